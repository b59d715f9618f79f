// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a phone's own compositor (phoc, headless), as its shell
// gives it the screen: upright at 360x720 logical pixels and in landscape
// at 720x313. phone_test.sh starts phoc; commands are given here, since a
// headless phoc has no seat to take input from.
#include "route.h"
#include "main_window.h"
#include "command_line.h"
#include "device_files.h"
#include "window_find.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QMap>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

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

// PHONE_SHOT with a name of its own for another picture: shot-NAME.png.
QString shotNamed(const QString& name)
{
    QString shot = qEnvironmentVariable("PHONE_SHOT");
    return shot.isEmpty() ? shot : shot.left(shot.size() - 4) + "-" + name + ".png";
}

// WCAG's contrast ratio of two colours.
double contrast(QColor a, QColor b)
{
    auto luminance = [](QColor c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The status label's text whole: as tall as its lines need, and on the screen.
void statusWhole()
{
    QWidget* label = byName("ZLabel");
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QRect seen(label->mapTo(mainWidget, QPoint(0, 0)), label->size());
    QVERIFY2(mainWidget->rect().contains(seen), "the status runs off the screen");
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

    // The status as a person reads it: the swap file partly in use beside
    // zram, then the writing with its progress put away; and the chosen row
    // of a list, whose contrast is measured in the picture.
    void statusLinesWholeOnThePhone()
    {
        QVERIFY(QTest::qWaitFor([] { return mainWidget->size() == QSize(360, 720); }));
        fs::create_directories("/mmc/mmca1/.memcache");
        textPut(fixedLocations.swapFile, "");
        fs::permissions(fixedLocations.swapFile, fs::perms::owner_read | fs::perms::owner_write);
        fs::resize_file(fixedLocations.swapFile, std::uintmax_t(64) << 20);
        QCOMPARE(commandRun(fixedLocations.formatSwap + " >/dev/null"), 0);
        textPut("/sandbox/state/swaps",
                "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                "/dev/zram0\t\t\t\tpartition\t524284\t\t81920\t\t100\n"
                + fixedLocations.swapFile + "\tfile\t\t65532\t\t12288\t\t1\n");
        mainWidget->refresh();
        QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 64M\nIn use: 12M of 64M"
                              "\nOther swap: 512M, 80M in use");
        statusWhole();
        QTest::qWait(300);
        QVERIFY(!screenTake(shotNamed("in-use")).isNull());

        // The writing, with the progress put away.
        textPut("/sandbox/state/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
        listPick("Size", "32M");
        listPick("IsOpen", "Mount");
        mainWidget->set();
        QVERIFY(QTest::qWaitForWindowExposed(progressDlg()));
        QLabel* pace = progressDlg()->findChild<QLabel*>("Pace");
        QVERIFY(QTest::qWaitFor([pace] { return pace->text().startsWith("1 of 32 MiB"); }));
        QTest::mouseClick(progressDlg()->findChild<QPushButton*>("Hide"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return labelText().contains("\nWriting: "); }));
        statusWhole();
        QTest::qWait(300);
        QVERIFY(!screenTake(shotNamed("writing")).isNull());
        mainWidget->set();
        QTest::mouseClick(progressDlg()->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        QVERIFY(creationEnded());

        // The chosen row of the size list, as the compositor shows it.
        auto* sizes = qobject_cast<ZComboBox*>(byName("Size"));
        sizes->showPopup();
        QAbstractItemView* rows = sizes->view();
        QVERIFY(QTest::qWaitFor([rows] { return rows->isVisible(); }));
        QTest::qWait(300);
        QImage picture = screenTake(shotNamed("list"));
        QRect row = rows->visualRect(rows->currentIndex());
        QRect onScreen(rows->viewport()->mapToGlobal(row.topLeft())
                           - mainWidget->mapToGlobal(QPoint(0, 0)), row.size());
        // At the compositor's scale: the row's commonest colour is its
        // background, and the one that differs from it most its text.
        QRect scaled(onScreen.topLeft() * 2, onScreen.size() * 2);
        QMap<QRgb, int> seen;
        for (int y = scaled.top(); y <= scaled.bottom(); ++y)
            for (int x = scaled.left(); x <= scaled.right(); ++x)
                ++seen[picture.pixel(x, y)];
        QRgb background = std::max_element(seen.keyValueBegin(), seen.keyValueEnd(),
                                           [](auto a, auto b) { return a.second < b.second; })->first;
        double best = 1;
        for (auto [colour, count] : seen.asKeyValueRange())
            best = std::max(best, contrast(QColor(background), QColor(colour)));
        qInfo("the chosen row: background %s, its text %.1f:1", qPrintable(QColor(background).name()),
              best);
        QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));
        sizes->hidePopup();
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
