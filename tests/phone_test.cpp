// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a phone's own compositor (phoc, headless), as its shell
// gives it the screen: upright at 360x720 logical pixels and in landscape
// at 720x313. phone_test.sh starts phoc; commands are given here, since a
// headless phoc has no seat to take input from.
#include "route.h"
#include "main_window.h"
#include "command_line.h"
#include "window_find.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTest>
#include <QWindow>

namespace {

constexpr int finger = 44;

QWidget* byName(const char* name)
{
    return widgetFind<QWidget>(name);
}

// Every tap target, by the logical pixels it has.
void fingerSized(const QWidget* widget)
{
    QVERIFY(widget);
    QVERIFY2(widget->height() >= finger && widget->width() >= finger,
             qPrintable(widget->objectName() + QString(" is %1x%2").arg(widget->width()).arg(widget->height())));
}

// The compositor's picture of the screen, taken with grim.
QImage screenTake(const QString& keep)
{
    QString file = "/tmp/pagestow-phone.png";
    // Through the shell, as the program runs its commands: qemu-user cannot
    // run QProcess's way of starting one. Commands get no environment, so
    // the compositor's is given.
    std::string display = "XDG_RUNTIME_DIR=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()
        + " WAYLAND_DISPLAY=" + qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
    if (commandRun(display + " grim " + file.toStdString()) != 0)
        return {};
    QImage picture(file);
    if (!keep.isEmpty())
        picture.save(keep);
    return picture;
}

// How many rows from the bottom up are the soft-key bar's colour.
int barRows(const QImage& picture)
{
    const QColor bar(0x20, 0x3a, 0x60);
    int rows = 0;
    for (int y = picture.height() - 1; y >= 0 && picture.pixelColor(4, y) == bar; --y)
        ++rows;
    return rows;
}

// The heights of the frames that column x crosses between from and to: a
// frame runs from a dark row to the next dark row after a light one.
QList<int> frameHeights(const QImage& picture, int x, int from, int to)
{
    QList<int> edges;
    bool dark = false;
    for (int y = from; y < to; ++y) {
        bool now = picture.pixelColor(x, y).lightness() < 200;
        if (now && !dark)
            edges << y;
        if (!now && dark)
            edges << y - 1;
        dark = now;
    }
    // Each edge is a pair of rows where it starts and ends.
    QList<int> heights;
    for (int i = 0; i + 3 < edges.size(); i += 4)
        heights << edges[i + 3] - edges[i] + 1;
    return heights;
}

} // namespace

class PhoneTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        createPause = std::chrono::milliseconds(200);
        zApp->guiOpen();
        mainWidget = new MyDialog;
        zApp->setMainWidget(mainWidget);
        mainWidget->show();
        QVERIFY(QTest::qWaitForWindowExposed(mainWidget));
    }
    void cleanup()
    {
        delete mainWidget;
        mainWidget = nullptr;
        QTest::qWait(0);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void uprightFillsTheScreenWithFingerSizedTargets()
    {
        QVERIFY(QTest::qWaitFor([] { return mainWidget->size() == QSize(360, 720); }));
        // The layout follows the new size once the toolkit has had its turn.
        [[maybe_unused]] bool laidOut =
            QTest::qWaitFor([] { return byName("SoftKeyLeft")->height() >= finger; }, 2000);
        for (const char* name : {"Size", "IsOpen", "IsAuto"}) {
            fingerSized(byName(name));
            // The same margin each side.
            QCOMPARE(byName(name)->width(), 360 - 10 - 10);
        }
        fingerSized(byName("SoftKeyLeft"));
        fingerSized(byName("SoftKeyRight"));
        QWidget* bar = byName("SoftKey");
        QCOMPARE(bar->mapTo(mainWidget, QPoint(0, bar->height())).y(), mainWidget->height());
        QVERIFY(QApplication::font().pointSizeF() >= 9);

        // What the compositor shows, at its scale of 2.
        QTest::qWait(300);
        QImage picture = screenTake(qEnvironmentVariable("PHONE_SHOT"));
        QVERIFY2(!picture.isNull(), "grim took no picture");
        QCOMPARE(picture.size(), QSize(720, 1440));
        QVERIFY2(barRows(picture) >= 2 * finger, qPrintable(QString::number(barRows(picture))));
        QWidget* size = byName("Size");
        int top = 2 * size->mapTo(mainWidget, QPoint(0, 0)).y() - 4;
        QList<int> frames = frameHeights(picture, 2 * 300, top, 2 * 500);
        QVERIFY2(frames.size() >= 3, qPrintable(QString::number(frames.size())));
        for (int frame : frames.mid(0, 3))
            QVERIFY2(frame >= 2 * finger, qPrintable(QString::number(frame)));

        // The lists' rows, and the menu's, four pixels apart.
        auto* list = qobject_cast<ZComboBox*>(size);
        list->showPopup();
        QVERIFY(QTest::qWaitFor([list] { return list->view()->isVisible(); }));
        QVERIFY(list->view()->visualRect(list->model()->index(0, 0)).height() >= finger);
        list->hidePopup();
        QTest::keyClick(mainWidget, Qt::Key_F1);
        QMenu* menu = mainWidget->findChild<QMenu*>();
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
        for (QAction* item : menu->actions())
            QVERIFY(menu->actionGeometry(item).height() >= finger + 4);
        QVERIFY2(menuTextsCut(menu).isEmpty(), qPrintable(menuTextsCut(menu).join(", ")));
        QTest::keyClick(menu, Qt::Key_Escape);

        // Dialogs stay with the window: About, and the progress that has no parent.
        mainWidget->about();
        ZMessageDlg* about = messageFind("about");
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QCOMPARE(about->windowHandle()->transientParent(), mainWidget->windowHandle());
        fingerSized(about->findChild<QPushButton*>("OK"));
        about->hide();
        listPick("Size", "4M");
        listPick("IsOpen", "Mount");
        mainWidget->set();
        QVERIFY(QTest::qWaitForWindowExposed(progressDlg()));
        QCOMPARE(progressDlg()->windowHandle()->transientParent(), mainWidget->windowHandle());
        fingerSized(progressDlg()->findChild<QPushButton*>("Cancel"));
        fingerSized(progressDlg()->findChild<QPushButton*>("Hide"));
        QTest::mouseClick(progressDlg()->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        QVERIFY(creationEnded());
    }

    void landscapeKeepsEveryCommandReachable()
    {
        QVERIFY(QTest::qWaitFor([] { return mainWidget->size() == QSize(720, 313); }));
        [[maybe_unused]] bool laidOut =
            QTest::qWaitFor([] { return byName("SoftKeyLeft")->height() >= finger; }, 2000);
        QRect window = mainWidget->rect();
        for (const char* name : {"SoftKeyLeft", "SoftKeyRight"}) {
            QWidget* key = byName(name);
            fingerSized(key);
            QVERIFY(window.contains(QRect(key->mapTo(mainWidget, QPoint(0, 0)), key->size())));
        }
        // Each list can be scrolled to, whole.
        auto* panel = mainWidget->findChild<QScrollArea*>();
        for (const char* name : {"Size", "IsOpen", "IsAuto"}) {
            QWidget* list = byName(name);
            fingerSized(list);
            panel->ensureWidgetVisible(list, 0, 0);
            QRect seen(list->mapTo(panel->viewport(), QPoint(0, 0)), list->size());
            QVERIFY2(panel->viewport()->rect().contains(seen), name);
        }
        // The size list in landscape: its rows do not all fit, and a finger
        // drags it to 512M, then back to 4M, with no pointer hovering.
        for (const QString& wanted : {QString("512M"), QString("4M")}) {
            auto* sizes = qobject_cast<QComboBox*>(byName("Size"));
            panel->ensureWidgetVisible(sizes, 0, 0);
            QTest::mouseClick(sizes, Qt::LeftButton);
            QAbstractItemView* rows = sizes->view();
            QVERIFY(QTest::qWaitFor([rows] { return rows->isVisible(); }));
            QVERIFY2(rows->visualRect(rows->currentIndex()).intersects(rows->viewport()->rect()),
                     "the current row is not in view");
            QModelIndex row = rows->model()->index(sizes->findText(wanted), 0);
            QVERIFY(!rows->viewport()->rect().contains(rows->visualRect(row)));
            QWidget* pad = rows->viewport();
            // Towards the row: drag the list the other way, in steps, until it shows.
            int step = wanted == "512M" ? -30 : 30;
            for (int tries = 0; tries < 20 && !pad->rect().contains(rows->visualRect(row)); ++tries) {
                QPoint at = pad->rect().center();
                QTest::mousePress(pad, Qt::LeftButton, {}, at);
                for (int i = 1; i <= 5; ++i)
                    QTest::mouseMove(pad, at + QPoint(0, step * i), 20);
                QTest::mouseRelease(pad, Qt::LeftButton, {}, at + QPoint(0, step * 5), 20);
                QTest::qWait(300);
                QVERIFY2(rows->isVisible(), "a drag closed the list");
            }
            QVERIFY2(pad->rect().contains(rows->visualRect(row)), qPrintable(wanted));
            // A tap, as a finger makes one once the list has come to rest:
            // press, and lift a moment later.
            QVERIFY(QTest::qWaitFor(
                [pad] { return QScroller::scroller(pad)->state() == QScroller::Inactive; }));
            QPoint tap = rows->visualRect(row).center();
            QTest::mousePress(pad, Qt::LeftButton, {}, tap);
            QTest::mouseRelease(pad, Qt::LeftButton, {}, tap, 80);
            QVERIFY(QTest::qWaitFor([rows] { return !rows->isVisible(); }));
            QCOMPARE(sizes->currentText(), wanted);
        }
        // The menu's text whole, in landscape too: the left soft key opens it.
        QTest::mouseClick(byName("SoftKeyLeft"), Qt::LeftButton);
        QMenu* menu = mainWidget->findChild<QMenu*>();
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
        QVERIFY2(menuTextsCut(menu).isEmpty(), qPrintable(menuTextsCut(menu).join(", ")));
        QTest::keyClick(menu, Qt::Key_Escape);
        panel->ensureWidgetVisible(byName("ZLabel"), 0, 0);
        QTest::qWait(300);
        QImage picture = screenTake(qEnvironmentVariable("PHONE_SHOT"));
        QCOMPARE(picture.size(), QSize(1440, 626));
        QVERIFY(barRows(picture) >= 2 * finger);
    }
};

int main(int argc, char** argv)
{
    ZApplication app(argc, argv, ZApplication::GuiClient);
    PhoneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "phone_test.moc"
