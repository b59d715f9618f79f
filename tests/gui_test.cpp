// SPDX-License-Identifier: GPL-3.0-or-later
// The window on Qt's offscreen platform, inside the sandbox: the fixed paths
// are the simulated device's, and free, swapon and swapoff are stand-ins.
#include "autorun.h"
#include "device_files.h"
#include "create_worker.h"
#include "route.h"
#include "main_window.h"
#include "reports.h"
#include "session_window.h"
#include "command_line.h"
#include "lock.h"
#include "paths.h"
#include "probes.h"
#include "swap_locations.h"
#include "window_find.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScroller>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <future>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string state = "/sandbox/state";

// Mounts that a test put over the device's paths, undone in cleanup.
std::vector<std::string> mountsMade;

bool mountOver(const char* path, const char* options)
{
    if (mount("tmpfs", path, "tmpfs", 0, options) != 0)
        return false;
    mountsMade.push_back(path);
    return true;
}

// A formatted swap file of mb MiB, enabled or not.
void swapFileMake(int mb, bool enable)
{
    fs::create_directories("/mmc/mmca1/.memcache");
    textPut(fixedLocations.swapFile, "");
    fs::permissions(fixedLocations.swapFile, fs::perms::owner_read | fs::perms::owner_write);
    fs::resize_file(fixedLocations.swapFile, std::uintmax_t(mb) << 20);
    QCOMPARE(commandRun(fixedLocations.formatSwap + " >/dev/null"), 0);
    if (enable)
        QCOMPARE(commandRun(fixedLocations.enableSwap + " >/dev/null"), 0);
}

// A compressed swap area in memory, as phones commonly have, in the stand-in
// kernel's list that the stand-in free counts.
void zramAdd()
{
    textPut(state + "/swaps",
            textGet(state + "/swaps") + "/dev/zram0\t\t\t\tpartition\t1048572\t\t3000\t\t100\n");
}

// Runs a command of the window, made when there is none yet, to its end,
// as its menu would, with the lists on 4M, AutoMount and Mount or Unmount:
// "mount", "unmount" or "delete". The text of the "Error!" it shows in
// dialog, or the title of whatever else it shows there.
QString commandError(const QString& command, const char* dialog)
{
    if (!mainWidget)
        mainWidget = new MyDialog;
    listPick("Size", "4M");
    listPick("IsAuto", "AutoMount");
    listPick("IsOpen", command == "mount" ? "Mount" : "Unmount");
    if (command == "delete")
        mainWidget->del();
    else
        mainWidget->set();
    if (!creationEnded())
        return "the creation never ended";
    ZMessageDlg* shown = messageFind(dialog);
    if (!shown)
        return QString("no ") + dialog;
    return shown->windowTitle() == "Error!" ? shown->text() : shown->windowTitle();
}

// The helper's way, with pkexec a stand-in of body that the phone's user
// may run; the helper itself is never reached.
Locations standinPkexec(const std::string& body)
{
    Locations loc = fixedLocations;
    loc.pkexec = "/tmp/pkexec-standin";
    loc.helper = "/bin/true";
    textPut(loc.pkexec, "#!/bin/sh\n" + body + "\n");
    fs::permissions(loc.pkexec, fs::perms::all);
    return loc;
}

// Keys such as Context1 have no text, which keyClick() insists on.
void keyPress(QWidget* widget, Qt::Key key)
{
    QTest::sendKeyEvent(QTest::Click, widget, key, QString(), Qt::NoModifier);
}

} // namespace

class GuiTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void classIsRegisteredWithItsSlots();
    void geometryOnThePhonesScreen();
    void widerWindowStretchesWithFingerSizedTargets();
    void nothingIsClipped_data();
    void nothingIsClipped();
    void withoutRootOrHelperNothingIsWritten();
    void refreshShowsTheState_data();
    void refreshShowsTheState();
    void menuItemsReachTheirSlots_data();
    void menuItemsReachTheirSlots();

    void mountCreatesEnablesAndAppliesTheStartupChoice();
    void mountKeepsAFileOfTheSameSize();
    void setWhileCreatingBringsTheProgressBack();
    void deleteWhileCreatingIsRefused();
    void deleteWithNoFile();
    void unmountWithNoSwapActive();
    void unmountStopsActiveSwap();
    void failuresAreReported_data();
    void failuresAreReported();
    void threadThatCannotStart();
    void startupFailureOnMountIsShownAtOnce();
    void cardPulledDuringTheWrite();
    void progressShowsItsPace_data();
    void progressShowsItsPace();
    void softKeysAnswerOnTheirHalfOfTheBar();
    void chosenRowIsReadableAndListsScrollByFinger();
    void paceSaysTheTimeLeft_data();
    void paceSaysTheTimeLeft();
    void hiddenProgressIsTheStatusLine();
    void statusFollowsTheKernelOnlyWhileLookedAt();
    void reportsSayWhy_data();
    void reportsSayWhy();
    void commandsWaitForAnotherPagestow_data();
    void commandsWaitForAnotherPagestow();
    void creationThatEndsBadlyPutsTheStartupChoiceBack_data();
    void creationThatEndsBadlyPutsTheStartupChoiceBack();
    void unsafeCardIsNeverTouched_data();
    void unsafeCardIsNeverTouched();
    void dialogsStandCentredWithTheirWholeText_data();
    void dialogsStandCentredWithTheirWholeText();

    void exitWhileCreatingRemovesThePartialFile();
    void exitEndsTheLoop_data();
    void exitEndsTheLoop();

    void menuTextIsWhole_data();
    void menuTextIsWhole();
    void startupLineSaysWhyAutoMountDidNot_data();
    void startupLineSaysWhyAutoMountDidNot();
    void helperAnswersSayWhatHappened_data();
    void helperAnswersSayWhatHappened();
    void waitForThePasswordEndsOnASignalOrCancel();
    void sessionAnswersOnlyItsOwnUser();
    void silentClientsHoldNothingUp();
};

void GuiTest::init()
{
    fs::remove_all("/mmc/mmca1/.memcache");
    fs::create_directories("/mmc/mmca1");
    textPut(state + "/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    textPut(state + "/log", "");
    fs::remove(state + "/fail-swapon");
    fs::remove(state + "/fail-swapoff");
    textPut("/ezxlocal/autorun.txt", "echo boot\n");
    createPause = 0ms;
    zApp->guiOpen();
}

void GuiTest::cleanup()
{
    MyDialog* window = mainWidget;
    mainWidget = nullptr;
    delete window;
    QTest::qWait(0);
    QStringList leaked;
    for (QWidget* top : QApplication::topLevelWidgets())
        leaked << top->metaObject()->className() + QString(" ") + top->objectName();
    for (; !mountsMade.empty(); mountsMade.pop_back())
        umount2(mountsMade.back().c_str(), MNT_DETACH);
    QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(", ")));
}

void GuiTest::classIsRegisteredWithItsSlots()
{
    mainWidget = new MyDialog;
    QCOMPARE(mainWidget->className(), "MyDialog");
    const QMetaObject* meta = mainWidget->metaObject();
    QCOMPARE(meta->superClass()->className(), "ZKbMainWidget");
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods << meta->method(i).methodSignature();
    QCOMPARE(methods, QStringList({"set()", "del()", "about()"}));
    QCOMPARE(mainWidget->objectName(), "ZMainWidget");
    QCOMPARE(mainWidget->windowTitle(), "Pagestow");
}

void GuiTest::geometryOnThePhonesScreen()
{
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWidget));
    QCOMPARE(mainWidget->size(), QSize(240, 320));
    // The places the window gives its label and lists on the phone's screen.
    QWidget* label = widgetFind<QWidget>("ZLabel");
    QCOMPARE(label->geometry(), QRect(10, 0, 240, label->heightForWidth(240)));
    int y = label->height();
    for (const char* name : {"Size", "IsOpen", "IsAuto"}) {
        QWidget* list = widgetFind<QWidget>(name);
        y += name == std::string("Size") ? 2 : 8;
        QCOMPARE(list->geometry(), QRect(10, y, 210, list->sizeHint().height()));
        QVERIFY(list->height() < 44);
        y += list->height();
    }
    QWidget* bar = widgetFind<QWidget>("SoftKey");
    QCOMPARE(bar->mapTo(mainWidget, QPoint(0, bar->height())).y(), 320);
}

void GuiTest::widerWindowStretchesWithFingerSizedTargets()
{
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    mainWidget->resize(360, 720);
    QVERIFY(QTest::qWaitFor([] { return widgetFind<QWidget>("SoftKeyLeft")->height() >= 44; }));
    for (const char* name : {"Size", "IsOpen", "IsAuto"}) {
        QWidget* list = widgetFind<QWidget>(name);
        QCOMPARE(list->width(), 340);
        QVERIFY(list->height() >= 44);
        // The same margin each side.
        QCOMPARE(list->mapTo(mainWidget, QPoint(0, 0)).x(),
                 mainWidget->width() - list->mapTo(mainWidget, QPoint(list->width(), 0)).x());
    }
    QVERIFY(widgetFind<QWidget>("ZLabel")->width() >= 340);
    // Back on the phone's screen, back to its own sizes.
    mainWidget->resize(240, 320);
    QVERIFY(QTest::qWaitFor([] { return widgetFind<QWidget>("SoftKeyLeft")->height() < 44; }));
    QCOMPARE(widgetFind<QWidget>("Size")->width(), 210);
}

void GuiTest::softKeysAnswerOnTheirHalfOfTheBar()
{
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    mainWidget->resize(360, 720);
    QWidget* bar = widgetFind<QWidget>("SoftKey");
    QVERIFY(QTest::qWaitFor([bar] { return bar->width() == 360; }));
    QSignalSpy exitPressed(widgetFind<QPushButton>("SoftKeyRight"), &QPushButton::clicked);
    // Just left of the middle, far from Options' own label: the menu opens.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2 - 4, bar->height() / 2));
    QMenu* menu = mainWidget->findChild<QMenu*>();
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    QCOMPARE(exitPressed.count(), 0);
    // Just right of it: Exit.
    disconnect(widgetFind<QPushButton>("SoftKeyRight"), &QPushButton::clicked, qApp, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2 + 4, bar->height() / 2));
    QCOMPARE(exitPressed.count(), 1);
}

void GuiTest::chosenRowIsReadableAndListsScrollByFinger()
{
    // The chosen row's text against its background: WCAG's contrast ratio.
    auto luminance = [](QColor c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    QPalette colours = QApplication::palette();
    double a = luminance(colours.color(QPalette::Highlight));
    double b = luminance(colours.color(QPalette::HighlightedText));
    double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    // A list that drops down and scrolls by dragging, with its row in view.
    mainWidget = new MyDialog;
    mainWidget->show();
    auto* sizes = widgetFind<ZComboBox>("Size");
    sizes->setCurrentItem(8);
    sizes->showPopup();
    QAbstractItemView* rows = sizes->view();
    QVERIFY(QTest::qWaitFor([rows] { return rows->isVisible(); }));
    QVERIFY(QScroller::hasScroller(rows->viewport()));
    QVERIFY(rows->viewport()->rect().intersects(rows->visualRect(rows->currentIndex())));
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ComboBox_Popup, nullptr, sizes), 0);
    sizes->hidePopup();
}

void GuiTest::nothingIsClipped_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("the phone's screen") << QSize(240, 320);
    QTest::newRow("upright") << QSize(360, 720);
    QTest::newRow("landscape") << QSize(720, 313);
    QTest::newRow("a large phone") << QSize(1080, 2340);
}

void GuiTest::nothingIsClipped()
{
    QFETCH(QSize, size);
    zramAdd();
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    mainWidget->resize(size);
    QVERIFY(QTest::qWaitFor([size] { return mainWidget->size() == size; }));
    QTest::qWait(50);
    // Four lines of status, each whole, and every list's longest entry.
    auto* label = widgetFind<ZLabel>("ZLabel");
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(label->height() >= 4 * label->fontMetrics().height());
    for (const char* name : {"Size", "IsOpen", "IsAuto"}) {
        auto* list = widgetFind<ZComboBox>(name);
        QVERIFY2(list->width() >= list->minimumSizeHint().width(), name);
        QVERIFY2(list->height() >= list->sizeHint().height(), name);
    }
    mainWidget->about();
    ZMessageDlg* about = messageFind("about");
    QVERIFY(about);
    auto* text = about->findChild<QLabel*>("Message");
    QVERIFY(text->height() >= text->heightForWidth(text->width()));
}

void GuiTest::withoutRootOrHelperNothingIsWritten()
{
    if (geteuid() != 0)
        QSKIP("needs root, to act as another user");
    if (access(fixedLocations.pkexec.c_str(), X_OK) == 0
        && access(fixedLocations.helper.c_str(), X_OK) == 0)
        QSKIP("pkexec and the helper are installed on this machine");
    // As the phone's user, the only way to root is missing.
    QVERIFY(seteuid(65534) == 0);
    QString mount = commandError("mount", "pxon");
    QString remove = commandError("delete", "pxdel");
    QVERIFY(seteuid(0) == 0);
    const QString missing = "Pagestow must run as root to change swap, and pkexec is not installed.";
    QCOMPARE(mount, "The swap file could not be created. " + missing);
    QCOMPARE(remove, "The swap file could not be deleted. " + missing);
    QVERIFY(!fs::exists("/mmc/mmca1/.memcache"));
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QCOMPARE(textGet(state + "/log").find("swap"), std::string::npos);
}

void GuiTest::refreshShowsTheState_data()
{
    QTest::addColumn<int>("fileMb");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("entry");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("zram");

    QTest::newRow("no file, no swap, no entry") << 0 << false << false << "16M" << "Mount"
        << "Manual Mount" << "Current Status: \nRunning: No\nSize: 0M" << false;
    QTest::newRow("64M enabled, with the entry") << 64 << true << true << "64M" << "Unmount"
        << "AutoMount" << "Current Status: \nRunning: Yes\nSize: 64M\nIn use: 0M of 64M" << false;
    QTest::newRow("100M made by hand") << 100 << false << false << "16M" << "Mount"
        << "Manual Mount" << "Current Status: \nRunning: No\nSize: 100M" << false;
    QTest::newRow("zram alone is not the swap file") << 0 << false << false << "16M" << "Mount"
        << "Manual Mount"
        << "Current Status: \nRunning: No\nSize: 0M\nOther swap: 1024M, 3M in use" << true;
    QTest::newRow("8M enabled beside zram") << 8 << true << false << "8M" << "Unmount"
        << "Manual Mount"
        << "Current Status: \nRunning: Yes\nSize: 8M\nIn use: 0M of 8M\nOther swap: 1024M, 3M in use"
        << true;
}

void GuiTest::refreshShowsTheState()
{
    QFETCH(int, fileMb);
    QFETCH(bool, enabled);
    QFETCH(bool, entry);
    QFETCH(bool, zram);
    if (zram)
        zramAdd();
    if (fileMb)
        swapFileMake(fileMb, enabled);
    if (entry)
        updateAutorun(true);

    mainWidget = new MyDialog;
    QTEST(listText("Size"), "size");
    QTEST(listText("IsOpen"), "open");
    QTEST(listText("IsAuto"), "start");
    QTEST(labelText(), "label");
}

void GuiTest::menuItemsReachTheirSlots_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");

    QTest::newRow("F1, Set: unmounts") << "F1" << 0 << "pxoff" << "Unmounted!";
    QTest::newRow("Context1, Delete PX File") << "Context1" << 1 << "pxdel" << "Deleted!";
    QTest::newRow("mouse, About") << "mouse" << 2 << "about" << "About";
}

void GuiTest::menuItemsReachTheirSlots()
{
    QFETCH(QString, opener);
    QFETCH(int, item);
    QFETCH(QString, dialog);
    swapFileMake(4, true);
    mainWidget = new MyDialog;
    mainWidget->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWidget));

    if (opener == "mouse")
        QTest::mouseClick(widgetFind<QPushButton>("SoftKeyLeft"), Qt::LeftButton);
    else
        keyPress(mainWidget, opener == "F1" ? Qt::Key_F1 : Qt::Key_Context1);
    QMenu* menu = mainWidget->findChild<QMenu*>();
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    QCOMPARE(items, QStringList({"Set", "Delete PX File", "About"}));
    for (int i = 0; i < item; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);

    ZMessageDlg* shown = messageFind(qPrintable(dialog));
    QVERIFY(shown);
    QTEST(shown->windowTitle(), "title");
    QTest::keyClick(shown, Qt::Key_Return);
    QVERIFY(!shown->isVisible());
}

void GuiTest::mountCreatesEnablesAndAppliesTheStartupChoice()
{
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    listPick("IsOpen", "Mount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(widgetFind<ZProgressDlg>("createSWAPprogress")->isVisible());
    QVERIFY2(QTest::qWaitFor([] { return autorunHasSwapon(); }),
             "the start-up entry is written before the worker ends");
    QVERIFY(creationEnded());

    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    ZMessageDlg* mounted = messageFind("pxon");
    QVERIFY(mounted);
    QCOMPARE(mounted->windowTitle(), "Mounted!");
    QCOMPARE(mounted->text(), "Pagestow have been successfully started.");
    QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 4M\nIn use: 0M of 4M");
    QCOMPARE(listText("Size"), "4M");
    QCOMPARE(listText("IsOpen"), "Unmount");
    QCOMPARE(listText("IsAuto"), "AutoMount");
    QVERIFY(swapFileActive());
    struct stat st;
    QCOMPARE(stat(fixedLocations.swapFile.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
}

void GuiTest::mountKeepsAFileOfTheSameSize()
{
    swapFileMake(16, false);
    struct stat before;
    stat(fixedLocations.swapFile.c_str(), &before);
    mainWidget = new MyDialog;
    mainWidget->set();
    QVERIFY(creationEnded());
    QVERIFY(messageFind("pxon"));
    QCOMPARE(messageFind("pxon")->windowTitle(), "Mounted!");
    struct stat after;
    stat(fixedLocations.swapFile.c_str(), &after);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtime, before.st_mtime);
    QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 16M\nIn use: 0M of 16M");
}

void GuiTest::setWhileCreatingBringsTheProgressBack()
{
    createPause = 10s;
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    mainWidget->set();
    ZProgressDlg* progress = widgetFind<ZProgressDlg>("createSWAPprogress");
    QTest::mouseClick(progress->findChild<QPushButton*>("Hide"), Qt::LeftButton);
    QVERIFY(!progress->isVisible());
    QVERIFY(QTest::qWaitFor([] { return fs::exists(fixedLocations.swapFile); }));

    mainWidget->set();
    QCOMPARE(progressDlg(), progress);
    QVERIFY(progress->isVisible());
    QVERIFY(!messageFind("pxoff"));

    QTest::mouseClick(progress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    QVERIFY(creationEnded());
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QVERIFY(!messageFind("pxon"));
    QCOMPARE(labelText(), "Current Status: \nRunning: No\nSize: 0M");
    QVERIFY(textGet(state + "/log").find("swapon") == std::string::npos);
}

void GuiTest::deleteWhileCreatingIsRefused()
{
    createPause = 10s;
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    mainWidget->set();
    QVERIFY(QTest::qWaitFor([] { return fs::exists(fixedLocations.swapFile); }));
    QVERIFY(QTest::qWaitFor([] { return fs::file_size(fixedLocations.swapFile) == blockSize; }));

    mainWidget->del();
    ZMessageDlg* refused = messageFind("pxdel");
    QVERIFY(refused);
    QCOMPARE(refused->windowTitle(), "Error!");
    QCOMPARE(refused->text(), "You must cancel the mounting process first!");
    QVERIFY(fs::exists(fixedLocations.swapFile));
    QCOMPARE(fs::file_size(fixedLocations.swapFile), std::uintmax_t(blockSize));
    QVERIFY(creating());
}

void GuiTest::deleteWithNoFile()
{
    mainWidget = new MyDialog;
    mainWidget->del();
    QVERIFY(messageFind("pxdel"));
    QCOMPARE(messageFind("pxdel")->windowTitle(), "Deleted!");
    QCOMPARE(messageFind("pxdel")->text(), "Pagestow file was successfully deleted.");
}

void GuiTest::unmountWithNoSwapActive()
{
    mainWidget = new MyDialog;
    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(messageFind("pxoff"));
    QCOMPARE(messageFind("pxoff")->windowTitle(), "Unmounted!");
    QCOMPARE(messageFind("pxoff")->text(), "Pagestow have been successfully stopped.");
    QVERIFY(textGet(state + "/log").find("swapoff") == std::string::npos);
    QCOMPARE(textGet("/ezxlocal/autorun.txt"), "echo boot\n" + fixedLocations.enableSwap);
    QCOMPARE(listText("IsAuto"), "AutoMount");
}

void GuiTest::unmountStopsActiveSwap()
{
    swapFileMake(8, true);
    mainWidget = new MyDialog;
    QCOMPARE(listText("IsOpen"), "Unmount");
    mainWidget->set();
    QCOMPARE(messageFind("pxoff")->windowTitle(), "Unmounted!");
    QVERIFY(!swapFileActive());
    QCOMPARE(labelText(), "Current Status: \nRunning: No\nSize: 8M");
    QCOMPARE(listText("IsOpen"), "Mount");
}

void GuiTest::failuresAreReported_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("swapoffRuns");

    QTest::newRow("swapon fails: the file goes again") << "fail-swapon" << "set" << "pxon"
        << "Swap could not be started on the swap file."
        << "Current Status: \nRunning: No\nSize: 0M" << false;
    QTest::newRow("no card: nothing is written") << "no-card" << "set" << "pxon"
        << "There is no memory card." << "Current Status: \nRunning: No\nSize: 0M" << false;
    QTest::newRow("read-only card: the old file stays in use") << "ro-card" << "set" << "pxon"
        << "The memory card is read-only."
        << "Current Status: \nRunning: Yes\nSize: 8M\nIn use: 0M of 8M" << false;
    QTest::newRow("tmpfs card: the old file stays in use") << "tmpfs-card" << "set" << "pxon"
        << "This card's filesystem (tmpfs) cannot hold a swap file."
        << "Current Status: \nRunning: Yes\nSize: 1M\nIn use: 0M of 1M" << false;
    QTest::newRow("swapoff fails on unmount") << "fail-swapoff" << "set" << "pxoff"
        << "Swap could not be stopped."
        << "Current Status: \nRunning: Yes\nSize: 8M\nIn use: 0M of 8M" << true;
    QTest::newRow("start-up script on read-only storage, unmount") << "ro-store" << "set" << "pxoff"
        << "Swap was stopped, but the start-up choice could not be saved. The storage is read-only."
        << "Current Status: \nRunning: No\nSize: 8M" << true;
    QTest::newRow("the file cannot be removed") << "undeletable" << "del" << "pxdel"
        << "The swap file could not be deleted. Something other than a file stands in its place."
        << "Current Status: \nRunning: No\nSize: 0M"
        << false;
    QTest::newRow("swapoff fails on delete: the file stays") << "fail-swapoff" << "del" << "pxdel"
        << "Swap could not be stopped, so the swap file was kept."
        << "Current Status: \nRunning: Yes\nSize: 8M\nIn use: 0M of 8M" << true;
}

void GuiTest::failuresAreReported()
{
    QFETCH(QString, fault);
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    QFETCH(bool, swapoffRuns);
    if (fault == "fail-swapon") {
        textPut(state + "/fail-swapon", "");
    } else if (fault == "undeletable") {
        // Even root cannot remove a directory that is not empty.
        fs::create_directories(fixedLocations.swapFile + "/keep");
    } else if (fault == "no-card") {
        // The slot's directory is there, on the phone's own storage.
        QVERIFY(mountOver("/mmc", "size=1m"));
        fs::create_directories("/mmc/mmca1");
    } else if (fault == "ro-card") {
        QVERIFY(mountOver("/mmc/mmca1", "size=16m"));
        swapFileMake(8, true);
        QCOMPARE(mount(nullptr, "/mmc/mmca1", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else if (fault == "tmpfs-card") {
        QVERIFY(mountOver("/mmc/mmca1", "size=3m"));
        swapFileMake(1, true);
    } else if (fault == "ro-store") {
        swapFileMake(8, true);
        QVERIFY(mountOver("/ezxlocal", "size=1m"));
        fs::create_directories("/ezxlocal/.system/QTDownLoad/Pagestow");
        textPut("/ezxlocal/autorun.txt", "echo boot\n");
        QCOMPARE(mount(nullptr, "/ezxlocal", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        swapFileMake(8, true);
        textPut(state + "/fail-swapoff", "");
    }
    textPut(state + "/log", "");
    QString named = command == "del" ? "delete" : dialog == "pxon" ? "mount" : "unmount";
    QTEST(commandError(named, qPrintable(dialog)), "text");
    QTEST(labelText(), "label");
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QCOMPARE(textGet(state + "/log").find("swapoff") != std::string::npos, swapoffRuns);
    if (fault == "no-card")
        QVERIFY2(fs::is_empty("/mmc/mmca1"), "nothing may be written without a card");
    if (fault == "ro-store")
        QCOMPARE(listText("IsAuto"), "Manual Mount");
}

void GuiTest::startupFailureOnMountIsShownAtOnce()
{
    QVERIFY(mountOver("/ezxlocal", "size=1m"));
    fs::create_directories("/ezxlocal/.system/QTDownLoad/Pagestow");
    textPut("/ezxlocal/autorun.txt", "echo boot\n");
    QCOMPARE(mount(nullptr, "/ezxlocal", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    createPause = 10s;
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(creating());
    QVERIFY(QTest::qWaitFor([] { return messageFind("pxauto"); }));
    QVERIFY(creating());
    ZMessageDlg* shown = messageFind("pxauto");
    QCOMPARE(shown->windowTitle(), "Error!");
    QCOMPARE(shown->text(),
             "The start-up script could not be changed. The storage is read-only.");
    QCOMPARE(listText("IsAuto"), "Manual Mount");
    QCOMPARE(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
}

void GuiTest::cardPulledDuringTheWrite()
{
    // A card of its own, so that what stays on it can be looked at once it
    // is out; on the disk, as a card's filesystem can hold swap and tmpfs not.
    const std::string card = state + "/pulled-card";
    fs::create_directories(card);
    QCOMPARE(mount(card.c_str(), "/mmc/mmca1", nullptr, MS_BIND, nullptr), 0);
    createPause = 200ms;
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    mainWidget->set();
    QVERIFY(QTest::qWaitFor([] { return fs::exists(fixedLocations.swapFile); }));
    QCOMPARE(umount2("/mmc/mmca1", MNT_DETACH), 0);
    QVERIFY(creationEnded());

    ZMessageDlg* shown = messageFind("pxon");
    QVERIFY(shown);
    QCOMPARE(shown->windowTitle(), "Error!");
    QCOMPARE(shown->text(), "The memory card was removed while the swap file was written.");
    // The card, once back, holds no unfinished file that could pass for one.
    std::error_code gone;
    std::uintmax_t left = fs::file_size(card + "/.memcache/swapfile", gone);
    QVERIFY2(gone || left == 0, qPrintable(QString::number(left)));
    QVERIFY(textGet(state + "/log").find("swapon") == std::string::npos);
    fs::remove_all(card);
}

void GuiTest::progressShowsItsPace_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("pace");

    QTest::newRow("512M at the device's pace, before the first block") << "512M" << 1000
        << "^0 of 512 MiB, about 35 min left$";
    QTest::newRow("4M after its first MiB") << "4M" << 100 << "^1 of 4 MiB, about [12] s left$";
}

void GuiTest::progressShowsItsPace()
{
    QFETCH(QString, size);
    QFETCH(int, pauseMs);
    QFETCH(QString, pace);
    swapFileMake(8, true);
    createPause = std::chrono::milliseconds(pauseMs);
    mainWidget = new MyDialog;
    listPick("Size", size);
    listPick("IsOpen", "Mount");
    mainWidget->set();
    ZProgressDlg* progress = widgetFind<ZProgressDlg>("createSWAPprogress");
    QLabel* paceLabel = progress->findChild<QLabel*>("Pace");
    QRegularExpression wanted(pace);
    QVERIFY2(QTest::qWaitFor([&] { return wanted.match(paceLabel->text()).hasMatch(); }),
             qPrintable(paceLabel->text()));
    // The old file is gone by now, and the window says so; the lists stay
    // as the user set them.
    QCOMPARE(labelText(), "Current Status: \nRunning: No\nSize: 0M");
    QCOMPARE(listText("Size"), size);
    QTest::mouseClick(progress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    QVERIFY(creationEnded());
}

void GuiTest::paceSaysTheTimeLeft_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("64 s is about a minute") << 0 << 16 << 64 << "0 of 4 MiB, about 1 min left";
    QTest::newRow("89 s still") << 4 << 16 << 89 << "1 of 4 MiB, about 1 min left";
    QTest::newRow("90 s is about two") << 20 << 64 << 90 << "5 of 16 MiB, about 2 min left";
    QTest::newRow("512M at the device's pace") << 0 << 2048 << 2048
                                               << "0 of 512 MiB, about 34 min left";
    QTest::newRow("under a minute, in seconds") << 12 << 16 << 45 << "3 of 4 MiB, about 45 s left";
    QTest::newRow("nothing left to say") << 16 << 16 << 0 << "4 of 4 MiB";
}

void GuiTest::paceSaysTheTimeLeft()
{
    QFETCH(int, done);
    QFETCH(int, blocks);
    QFETCH(int, seconds);
    QTEST(paceText(done, blocks, seconds), "text");
}

void GuiTest::hiddenProgressIsTheStatusLine()
{
    createPause = 100ms;
    mainWidget = new MyDialog;
    listPick("Size", "16M");
    listPick("IsOpen", "Mount");
    mainWidget->set();
    ZProgressDlg* progress = widgetFind<ZProgressDlg>("createSWAPprogress");
    QLabel* pace = progress->findChild<QLabel*>("Pace");
    QVERIFY(QTest::qWaitFor([&] { return pace->text().startsWith("1 of 16 MiB"); }));
    QVERIFY2(!progress->findChild<QProgressBar*>("Progress")->isTextVisible(),
             "the bar's steps are a second unit beside the MiB");
    QTest::mouseClick(progress->findChild<QPushButton*>("Hide"), Qt::LeftButton);
    // The line follows the writing, with the dialog's own figures.
    QVERIFY(QTest::qWaitFor([&] { return pace->text().startsWith("2 of 16 MiB"); }));
    QVERIFY2(labelText().endsWith("\nWriting: " + pace->text()), qPrintable(labelText()));
    // Set brings the progress back, and the line goes.
    mainWidget->set();
    QVERIFY(progress->isVisible());
    QVERIFY2(!labelText().contains("Writing"), qPrintable(labelText()));
    QTest::mouseClick(progress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    QVERIFY(creationEnded());
    QVERIFY(!labelText().contains("Writing"));
}

void GuiTest::statusFollowsTheKernelOnlyWhileLookedAt()
{
    swapFileMake(8, true);
    mainWidget = new MyDialog;
    mainWidget->show();
    mainWidget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWidget));
    textPut(state + "/log", "");
    // Swapped out to the file, and another area switched on, by others.
    std::string swaps = textGet(state + "/swaps");
    size_t used = swaps.find("\t\t0\t\t1\n");
    QVERIFY(used != std::string::npos);
    textPut(state + "/swaps", swaps.replace(used, 9, "\t\t2048\t\t1\n"));
    zramAdd();
    QVERIFY(QTest::qWaitFor([] { return labelText().contains("Other swap"); }, 2500));
    QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 8M\nIn use: 2M of 8M"
                          "\nOther swap: 1024M, 3M in use");
    int looked = swapListReads(state + "/swaps", 4100ms);
    QVERIFY2(looked >= 1 && looked <= 3, qPrintable(QString::number(looked)));
    mainWidget->hide();
    QCOMPARE(swapListReads(state + "/swaps", 2500ms), 0);
    QCOMPARE(textGet(state + "/log"), ""); // no free, nor anything else
}

void GuiTest::threadThatCannotStart()
{
    auto realMake = threadMake;
    threadMake = [](void (*)(int), int) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    mainWidget = new MyDialog;
    mainWidget->set();
    threadMake = realMake;
    QVERIFY(!creating());
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QVERIFY(messageFind("pxon"));
    QCOMPARE(messageFind("pxon")->windowTitle(), "Error!");
    // Nothing stands in the way of the next try.
    mainWidget->del();
    QCOMPARE(messageFind("pxdel")->windowTitle(), "Deleted!");
}

void GuiTest::exitWhileCreatingRemovesThePartialFile()
{
    createPause = 10s;
    std::chrono::steady_clock::duration took{};
    exitWhileCreating(took);
    QVERIFY(took < 2s);
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QVERIFY(textGet(state + "/log").find("swapon") == std::string::npos);
}

void GuiTest::exitEndsTheLoop_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("F2") << "F2";
    QTest::newRow("Context2") << "Context2";
    QTest::newRow("mouse") << "mouse";
}

void GuiTest::exitEndsTheLoop()
{
    QFETCH(QString, how);
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWidget));
    QTimer::singleShot(0, mainWidget, [how] {
        if (how == "mouse")
            QTest::mouseClick(widgetFind<QPushButton>("SoftKeyRight"), Qt::LeftButton);
        else
            keyPress(mainWidget, how == "F2" ? Qt::Key_F2 : Qt::Key_Context2);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(zApp->exec(), 0);
}

void GuiTest::reportsSayWhy_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("root");
    QTest::addColumn<QString>("text");

    QTest::newRow("no right to create the file, not root") << int(Result::notCreated) << EACCES
        << false << "The swap file could not be created. Pagestow must run as root to do this.";
    QTest::newRow("swapon as another user") << int(Result::notEnabled) << EPERM << false
        << "Swap could not be started on the swap file. Pagestow must run as root to do this.";
    QTest::newRow("immutable file, as root") << int(Result::notDeleted) << EPERM << true
        << "The swap file could not be deleted. The file is protected against changes.";
    QTest::newRow("full store under the script") << int(Result::scriptUnchanged) << ENOSPC << true
        << "The start-up script could not be changed. The storage is full.";
    QTest::newRow("no such folder") << int(Result::notCreated) << ENOENT << true
        << "The swap file could not be created. A file or folder it needs is missing.";
    QTest::newRow("full card, said once") << int(Result::cardFull) << ENOSPC << true
        << "The memory card is full.";
    QTest::newRow("failing card") << int(Result::notWritten) << EIO << true
        << "The swap file could not be written. The memory card failed while it was written.";
    QTest::newRow("a folder in the file's place") << int(Result::notCreated) << EISDIR << true
        << "The swap file could not be created. Something other than a file stands in its place.";
    QTest::newRow("old file kept") << int(Result::oldNotRemoved) << EPERM << true
        << "The old swap file could not be removed. The file is protected against changes.";
    QTest::newRow("a cause without words") << int(Result::notWritten) << EXDEV << true
        << "The swap file could not be written.";
    QTest::newRow("another Pagestow") << int(Result::notUnmounted) << int(causeBusy) << true
        << "Swap could not be stopped. Another Pagestow is changing swap right now.";
    QTest::newRow("install folder others can change") << int(Result::notDeleted)
        << int(causeInstallUnsafe) << true << "The swap file could not be deleted. Pagestow's "
           "folder is not safe to use: other users can change it.";
    QTest::newRow("install folder missing") << int(Result::notUnmounted)
        << int(causeInstallMissing) << true << "Swap could not be stopped. Pagestow's folder "
           "/ezxlocal/.system/QTDownLoad/Pagestow is missing. Reinstall Pagestow.";
    QTest::newRow("busybox missing") << int(Result::notFormatted) << int(causeBusyboxMissing)
        << true << "The swap file could not be formatted. Pagestow's busybox is missing. "
           "Reinstall Pagestow.";
    QTest::newRow("busybox others can change") << int(Result::notCreated)
        << int(causeBusyboxUnsafe) << true << "The swap file could not be created. Pagestow's "
           "busybox is not safe to run: other users can change it.";
}

void GuiTest::reportsSayWhy()
{
    QFETCH(int, result);
    QFETCH(int, cause);
    QFETCH(bool, root);
    if (geteuid() != 0)
        QSKIP("needs root, to speak both as root and as another user");
    // Only the effective uid changes, and it is given back at once.
    QVERIFY(root || seteuid(65534) == 0);
    QString text = reportText({Result(result), cause});
    QVERIFY(root || seteuid(0) == 0);
    QTEST(text, "text");
}

void GuiTest::commandsWaitForAnotherPagestow_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");

    QTest::newRow("mount") << "mount" << "pxon"
        << "The swap file could not be created. Another Pagestow is changing swap right now.";
    QTest::newRow("unmount") << "unmount" << "pxoff"
        << "Swap could not be stopped. Another Pagestow is changing swap right now.";
    QTest::newRow("delete") << "delete" << "pxdel"
        << "The swap file could not be deleted. Another Pagestow is changing swap right now.";
}

void GuiTest::commandsWaitForAnotherPagestow()
{
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    swapFileMake(8, true);
    textPut(state + "/log", "");
    // Another Pagestow, in another mount namespace or as another user, holds
    // the same folder's lock; an open of its own is as far apart as that.
    int other = lockTake(fixedLocations);
    QVERIFY(other >= 0);
    QString text = commandError(command, qPrintable(dialog));
    lockDrop(other);
    QTEST(text, "text");
    QVERIFY(!widgetFind<ZProgressDlg>("createSWAPprogress"));
    QCOMPARE(textGet(state + "/log").find("swap"), std::string::npos);
    QCOMPARE(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
    QCOMPARE(fs::file_size(fixedLocations.swapFile), std::uintmax_t(8) << 20);
    QVERIFY(swapFileActive());
}

void GuiTest::creationThatEndsBadlyPutsTheStartupChoiceBack_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("entryBefore");

    QTest::newRow("cancelled, AutoMount asked") << "cancel" << false;
    QTest::newRow("no card, AutoMount asked") << "no-card" << false;
    QTest::newRow("swapon fails, Manual asked") << "fail-swapon" << true;
}

void GuiTest::creationThatEndsBadlyPutsTheStartupChoiceBack()
{
    QFETCH(QString, ending);
    QFETCH(bool, entryBefore);
    if (entryBefore)
        QVERIFY(updateAutorun(true));
    std::string script = textGet("/ezxlocal/autorun.txt");
    if (ending == "fail-swapon")
        textPut(state + "/fail-swapon", "");
    if (ending == "no-card") {
        QVERIFY(mountOver("/mmc", "size=1m"));
        fs::create_directories("/mmc/mmca1");
    }
    if (ending == "cancel")
        createPause = 10s;
    mainWidget = new MyDialog;
    listPick("Size", "4M");
    listPick("IsAuto", entryBefore ? "Manual Mount" : "AutoMount");
    mainWidget->set();
    if (ending == "cancel") {
        QVERIFY(QTest::qWaitFor([] { return fs::exists(fixedLocations.swapFile); }));
        QVERIFY2(autorunHasSwapon() != entryBefore, "the choice is saved while the file is written");
        QTest::mouseClick(widgetFind<QPushButton>("Cancel"), Qt::LeftButton);
    }
    QVERIFY(creationEnded());
    QCOMPARE(textGet("/ezxlocal/autorun.txt"), script);
    QCOMPARE(listText("IsAuto"), entryBefore ? "AutoMount" : "Manual Mount");
}

void GuiTest::unsafeCardIsNeverTouched_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");

    const QString unsafe = "The memory card is not safe for a swap file: other users can change it.";
    QTest::newRow("another user's swap folder, delete") << "user-folder" << "delete" << "pxdel"
        << "The swap file could not be deleted. " + unsafe;
    QTest::newRow("another user's swap folder, unmount") << "user-folder" << "unmount" << "pxoff"
        << "Swap could not be stopped. " + unsafe;
    QTest::newRow("another user's swap folder, mount") << "user-folder" << "mount" << "pxon"
        << "The swap file could not be created. " + unsafe;
    QTest::newRow("a link to the phone's own swap, delete") << "link" << "delete" << "pxdel"
        << "The swap file could not be deleted. Something other than a file stands in its place.";
    QTest::newRow("a FIFO, mount") << "fifo" << "mount" << "pxon"
        << "The swap file could not be created. Something other than a file stands in its place.";
}

void GuiTest::unsafeCardIsNeverTouched()
{
    QFETCH(QString, attack);
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    if (geteuid() != 0)
        QSKIP("needs root, to make files of another user");
    // The phone's own swap file elsewhere, in use.
    const std::string own = "/tmp/own-swap";
    textPut(own, "");
    fs::resize_file(own, 4 << 20);
    QCOMPARE(commandRun("/ezxlocal/.system/QTDownLoad/Pagestow/busybox mkswap " + own
                        + " >/dev/null && swapon " + own + " >/dev/null"), 0);
    fs::create_directories("/mmc/mmca1/.memcache");
    if (attack == "user-folder") {
        swapFileMake(8, true);
        QCOMPARE(chown("/mmc/mmca1/.memcache", 65534, 65534), 0);
    } else if (attack == "link") {
        fs::create_symlink(own, fixedLocations.swapFile);
    } else {
        QCOMPARE(mkfifo(fixedLocations.swapFile.c_str(), 0600), 0);
    }
    std::string swapsBefore = textGet(state + "/swaps");
    textPut(state + "/log", "");
    // A FIFO would hold the window here, before it shows, if it were opened.
    QTEST(commandError(command, qPrintable(dialog)), "text");
    std::string log = textGet(state + "/log");
    QVERIFY2(log.find("swapo") == std::string::npos, log.c_str());
    QCOMPARE(textGet(state + "/swaps"), swapsBefore);
    QVERIFY(fs::exists(fs::symlink_status(fixedLocations.swapFile)));
    QCOMPARE(fs::file_size(own), std::uintmax_t(4) << 20);
    // The start-up script is safe: Unmount saves its choice all the same.
    QCOMPARE(autorunHasSwapon(), command == "unmount");
    fs::remove_all("/mmc/mmca1/.memcache");
    fs::remove(own);
}

void GuiTest::dialogsStandCentredWithTheirWholeText_data()
{
    QTest::addColumn<bool>("parented");
    QTest::addColumn<int>("sentences");
    QTest::newRow("the window's own, one line") << true << 1;
    QTest::newRow("the window's own, many lines") << true << 8;
    QTest::newRow("without a parent, many lines") << false << 8;
    QTest::newRow("taller than the screen") << true << 200;
}

void GuiTest::dialogsStandCentredWithTheirWholeText()
{
    QFETCH(bool, parented);
    QFETCH(int, sentences);
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWidget));
    QString text = QString("The swap file could not be written. ").repeated(sentences).trimmed();
    ZMessageDlg* dialog = new ZMessageDlg("Error!", text, 2, 0, parented ? mainWidget : nullptr,
                                          "long", true, 0);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    QRect screen = dialog->screen()->availableGeometry();
    // The frame is the platform's; without a window manager there is none.
    QVERIFY(screen.contains(dialog->geometry()));
    QLabel* message = dialog->findChild<QLabel*>("Message");
    if (sentences < 100) {
        QPoint offset = dialog->frameGeometry().center() - mainWidget->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
    }
    delete dialog;
}

void GuiTest::menuTextIsWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("the phone's own screen, 240x320") << QSize(240, 320);
    QTest::newRow("a phone upright, 360x720") << QSize(360, 720);
    QTest::newRow("a phone in landscape, 720x313") << QSize(720, 313);
}

void GuiTest::menuTextIsWhole()
{
    QFETCH(QSize, size);
    mainWidget = new MyDialog;
    zApp->setMainWidget(mainWidget);
    mainWidget->show();
    mainWidget->resize(size);
    QVERIFY(QTest::qWaitFor([size] { return mainWidget->size() == size; }));
    QTest::mouseClick(widgetFind<QPushButton>("SoftKeyLeft"), Qt::LeftButton);
    QMenu* menu = mainWidget->findChild<QMenu*>();
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    QVERIFY2(menuTextsCut(menu).isEmpty(), qPrintable(menuTextsCut(menu).join(", ")));
    QVERIFY(menu->width() <= size.width());
    menu->hide();
}

void GuiTest::startupLineSaysWhyAutoMountDidNot_data()
{
    QTest::addColumn<QString>("record"); // what the start found, "" for no record
    QTest::addColumn<bool>("thisBoot");
    QTest::addColumn<bool>("entry");
    QTest::addColumn<QString>("line");

    QTest::newRow("no memory card") << "no-card 0" << true << true << "At start: no memory card";
    QTest::newRow("card not safe") << "card-unsafe 0" << true << true << "At start: card not safe";
    QTest::newRow("no swap file") << "no-file 0" << true << true << "At start: no swap file";
    QTest::newRow("a link, refused") << "not-a-file 0" << true << true << "At start: file refused";
    QTest::newRow("a user's file, refused") << "not-roots 0" << true << true
                                            << "At start: file refused";
    QTest::newRow("readable, refused") << "not-private 0" << true << true
                                       << "At start: file refused";
    QTest::newRow("unsigned, refused") << "not-signed 0" << true << true << "At start: file refused";
    QTest::newRow("swapon failed") << "swapon-failed 255" << true << true
                                   << "At start: swapon failed";
    QTest::newRow("install folder unsafe") << "install-unsafe 0" << true << true
                                           << "At start: folder unsafe";
    QTest::newRow("another Pagestow all along") << "busy 0" << true << true
                                                << "At start: Pagestow busy";
    QTest::newRow("read-only card") << "card-read-only 0" << true << true
                                    << "At start: card read-only";
    QTest::newRow("script too large") << "script-refused 27" << true << true
                                      << "At start: script refused";
    QTest::newRow("install folder missing") << "install-missing 0" << true << true
                                            << "At start: folder missing";
    QTest::newRow("started, then unmounted") << "started 0" << true << true << "";
    QTest::newRow("an earlier boot's") << "no-card 0" << false << true << "";
    QTest::newRow("no record") << "" << true << true << "";
    QTest::newRow("Manual Mount") << "no-card 0" << true << false << "";
}

void GuiTest::startupLineSaysWhyAutoMountDidNot()
{
    QFETCH(QString, record);
    QFETCH(bool, thisBoot);
    QFETCH(bool, entry);
    QFETCH(QString, line);
    fs::create_directories(folderOf(fixedLocations.bootRecord));
    fs::remove(fixedLocations.bootRecord);
    if (!record.isEmpty()) {
        std::string id = thisBoot ? textGet(fixedLocations.bootId) : "an-earlier-boot\n";
        textPut(fixedLocations.bootRecord, id + record.toStdString() + "\n");
    }
    if (entry)
        updateAutorun(true);
    mainWidget = new MyDialog;
    fs::remove(fixedLocations.bootRecord);
    QString label = "Current Status: \nRunning: No\nSize: 0M";
    QCOMPARE(labelText(), line.isEmpty() ? label : label + "\n" + line);
    QVERIFY(line.size() <= 24);
}

void GuiTest::helperAnswersSayWhatHappened_data()
{
    QTest::addColumn<QString>("pkexec");
    QTest::addColumn<QString>("text");

    QTest::newRow("no agent to ask") << "echo 'Error executing command as another user: No "
        "authentication agent found.' >&2; exit 127"
        << "The swap file could not be deleted. The phone could not ask for the password.";
    QTest::newRow("no terminal for pkexec's own agent") << "echo 'Error creating textual "
        "authentication agent: Error opening current controlling terminal' >&2; exit 127"
        << "The swap file could not be deleted. The phone could not ask for the password.";
    QTest::newRow("refused, or a wrong password") << "echo 'Error executing command as another "
        "user: Not authorized' >&2; exit 127"
        << "The swap file could not be deleted. The password was wrong, or this user may not "
           "change swap.";
    QTest::newRow("no polkit to ask") << "echo 'Error getting authority: Error initializing "
        "authority: Could not connect: No such file or directory' >&2; exit 127"
        << "The swap file could not be deleted. The phone's authorisation service could not be "
           "reached.";
    QTest::newRow("prompt dismissed") << "exit 126"
        << "The swap file could not be deleted. Nothing was changed: no password was given.";
    QTest::newRow("the helper's cause is root's") << "echo done " + QString::number(int(
        Result::notDeleted)) + " " + QString::number(EPERM)
        << "The swap file could not be deleted. The file is protected against changes.";
    QTest::newRow("a helper that is not root") << "exit 1"
        << "The swap file could not be deleted. Pagestow must run as root to do this.";
}

void GuiTest::helperAnswersSayWhatHappened()
{
    QFETCH(QString, pkexec);
    if (geteuid() != 0)
        QSKIP("needs root, to act as the phone's user");
    Locations loc = standinPkexec(pkexec.toStdString());
    CreationView view;
    auto route = routeHelperMake(view, loc);
    // As the phone's user, whose window reaches root only through the helper.
    QVERIFY(seteuid(65534) == 0);
    QString text = reportText(route->remove());
    QVERIFY(seteuid(0) == 0);
    QTEST(text, "text");
}

void GuiTest::waitForThePasswordEndsOnASignalOrCancel()
{
    // A prompt that nobody answers, and a pkexec that reads nothing.
    Locations loc = standinPkexec("exec sleep 60");
    CreationView view;
    auto route = routeHelperMake(view, loc);
    connect(&view, &CreationView::cancelAsked, [&route] { route->cancel(); });
    zApp->signalsCatch();

    // The phone shutting down during Unmount's prompt.
    auto start = std::chrono::steady_clock::now();
    Report report{Result::stopped};
    QTimer::singleShot(0, [&] { report = route->unmount(false); });
    QTimer::singleShot(300, [] { raise(SIGTERM); });
    QCOMPARE(zApp->exec(), 0);
    QVERIFY(std::chrono::steady_clock::now() - start < 4s);
    QCOMPARE(report.result, Result::notUnmounted);
    zApp->guiOpen();

    // Cancel during Set's prompt.
    view.begin();
    QCOMPARE(route->mount(4, false).result, Result::mounted);
    start = std::chrono::steady_clock::now();
    QTest::mouseClick(view.progressDlg->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !view.creating; }, 4000));
    QVERIFY(std::chrono::steady_clock::now() - start < 4s);
    QVERIFY(!view.progressDlg);
    QCOMPARE(view.mountedDlg->windowTitle(), "Mounted!");
    QVERIFY(!view.mountedDlg->isVisible());
}

// A stream socket at the session's path, connected or listening as uid.
int sessionSocket(const std::string& path, uid_t uid, bool listening)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (seteuid(uid) != 0)
        return -1;
    auto* at = reinterpret_cast<sockaddr*>(&address);
    bool made = listening ? bind(fd, at, sizeof address) == 0 && listen(fd, 4) == 0
                          : ::connect(fd, at, sizeof address) == 0;
    if (seteuid(0) != 0 || !made) {
        close(fd);
        return -1;
    }
    return fd;
}

// The one socket in the session's runtime folder, once a window listens.
std::string sessionPath(const std::string& runtime)
{
    for (const auto& entry : fs::directory_iterator(runtime))
        return entry.path().string();
    return {};
}

void GuiTest::sessionAnswersOnlyItsOwnUser()
{
    if (geteuid() != 0)
        QSKIP("needs root, to act as another user");
    // A runtime folder that another user reaches too, as with su without -.
    const std::string runtime = "/tmp/runtime-shared";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::all);
    qputenv("XDG_RUNTIME_DIR", runtime.c_str());
    QWidget window;
    std::string path;
    {
        SessionWindow probe;
        probe.listen(&window);
        path = sessionPath(runtime);
    }
    // Another user's window at the path is not root's to hand over to.
    int listening = sessionSocket(path, 65534, true);
    QVERIFY(listening >= 0);
    auto answered = std::async(std::launch::async, [listening] {
        int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        [[maybe_unused]] ssize_t n = send(fd, "raised\n", 7, MSG_NOSIGNAL);
        return fd;
    });
    QVERIFY(!SessionWindow().otherRaise());
    close(answered.get());
    close(listening);
    fs::remove(path);

    // Root's window answers no other user.
    SessionWindow ours;
    ours.listen(&window);
    fs::permissions(path, fs::perms::all);
    int client = sessionSocket(path, 65534, false);
    QVERIFY(client >= 0);
    [[maybe_unused]] ssize_t n = send(client, "raise\n", 6, MSG_NOSIGNAL);
    char buf[16] = {};
    QTest::qWait(300);
    // Closed unanswered: the end of the stream, or a reset for what it left unread.
    ssize_t got = recv(client, buf, sizeof buf, MSG_DONTWAIT);
    QVERIFY2(got == 0 || (got < 0 && errno == ECONNRESET), buf);
    close(client);
    qunsetenv("XDG_RUNTIME_DIR");
}

void GuiTest::silentClientsHoldNothingUp()
{
    const std::string runtime = "/tmp/runtime-silent";
    fs::create_directories(runtime);
    qputenv("XDG_RUNTIME_DIR", runtime.c_str());
    QWidget window;
    SessionWindow first;
    first.listen(&window);
    std::string path = sessionPath(runtime);
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(sessionSocket(path, 0, false));
    QTest::qWait(50);
    auto start = std::chrono::steady_clock::now();
    auto raised = std::async(std::launch::async, [] { return SessionWindow().otherRaise(); });
    QVERIFY(QTest::qWaitFor([&] { return raised.wait_for(0s) == std::future_status::ready; }, 5000));
    QVERIFY(raised.get());
    QVERIFY(std::chrono::steady_clock::now() - start < 1s);
    for (int fd : silent)
        close(fd);
    qunsetenv("XDG_RUNTIME_DIR");
}

int main(int argc, char** argv)
{
    ZApplication app(argc, argv, ZApplication::GuiClient);
    GuiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_test.moc"
