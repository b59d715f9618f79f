// Real swap on a real card filesystem, with the machine's own tools. Runs in
// the sandbox, as root, with --real-tools and an ext4 image as the card;
// realswap.sh sets that up and always takes the swap down again.
#include "autorun.h"
#include "device_files.h"
#include "creation.h"
#include "main_window.h"
#include "swap_locations.h"
#include "window_find.h"

#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Spare filesystems that realswap.sh mounted, to be put in place of the card
// or of the local store.
const char* const smallCard = "/sandbox/state/spare-card";
const char* const smallStore = "/sandbox/state/spare-store";

// The priority the kernel lists the swap file with, or -100 when not listed.
int listedPriority()
{
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line);
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name, type;
        long size, used;
        int priority;
        if (fields >> name >> type >> size >> used >> priority && name == fixedLocations.swapFile)
            return priority;
    }
    return -100;
}

void mountRun(const QString& size)
{
    listPick("Size", size);
    listPick("IsOpen", "Mount");
    mainWidget->set();
    QVERIFY(creationEnded());
}

} // namespace

class RealSwapTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mountUnmountAutoMountDelete();
    void cardTooSmall_data();
    void cardTooSmall();
    void fullStoreKeepsTheScript();
    void exitDuringCreationLeavesNoFile();
    void cardThroughALink();

private:
    std::vector<std::string> binds;
    std::function<void()> undo = [] {};
    void bindOver(const char* spare, const char* target)
    {
        if (mount(spare, target, nullptr, MS_BIND, nullptr) != 0)
            QSKIP("cannot bind a spare filesystem in the sandbox");
        binds.push_back(target);
    }
};

void RealSwapTest::init()
{
    createPause = 0ms;
    zApp->guiOpen();
}

void RealSwapTest::cleanup()
{
    createEnd();
    delete mainWidget;
    mainWidget = nullptr;
    if (swapFileActive())
        commandRun(fixedLocations.disableSwap);
    fs::remove_all("/mmc/mmca1/.memcache");
    undo();
    undo = [] {};
    for (auto bind = binds.rbegin(); bind != binds.rend(); ++bind)
        umount2(bind->c_str(), MNT_DETACH);
    binds.clear();
    QCOMPARE(listedPriority(), -100);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void RealSwapTest::mountUnmountAutoMountDelete()
{
    mainWidget = new MyDialog;
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    struct stat st;
    QCOMPARE(stat(fixedLocations.swapFile.c_str(), &st), 0);
    QCOMPARE(st.st_size, 4LL << 20);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QVERIFY2(st.st_blocks * 512 >= st.st_size, "the swap file has holes");
    QCOMPARE(textGet(fixedLocations.swapFile).substr(4096 - 10, 10), "SWAPSPACE2");
    QCOMPARE(listedPriority(), 1);
    QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 4M");

    listPick("IsOpen", "Unmount");
    mainWidget->set();
    QCOMPARE(messageTitle("pxoff"), "Unmounted!");
    QCOMPARE(listedPriority(), -100);
    QCOMPARE(labelText(), "Current Status: \nRunning: No\nSize: 4M");

    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(autorunHasSwapon());
    // What the device does at boot: the script's entry line, run by the shell.
    std::string script = textGet(autorunFile());
    std::string last = script.substr(script.rfind('\n') + 1);
    QCOMPARE(last, fixedLocations.enableSwap);
    QCOMPARE(commandRun(last + " >/dev/null"), 0);
    QCOMPARE(listedPriority(), 1);

    mainWidget->del();
    QCOMPARE(messageTitle("pxdel"), "Deleted!");
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QCOMPARE(listedPriority(), -100);
}

void RealSwapTest::cardTooSmall_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("no old swap file") << false;
    QTest::newRow("an old swap file in use") << true;
}

void RealSwapTest::cardTooSmall()
{
    QFETCH(bool, oldFile);
    bindOver(smallCard, "/mmc/mmca1");
    mainWidget = new MyDialog;
    std::string old;
    if (oldFile) {
        mountRun("4M");
        QCOMPARE(messageTitle("pxon"), "Mounted!");
        old = textGet(fixedLocations.swapFile);
    }
    mountRun("16M");
    QCOMPARE(messageTitle("pxon"), "Error!");
    QCOMPARE(fs::exists(fixedLocations.swapFile), oldFile);
    if (oldFile) {
        QVERIFY(textGet(fixedLocations.swapFile) == old);
        QCOMPARE(listedPriority(), 1);
    } else {
        QCOMPARE(listedPriority(), -100);
    }
}

void RealSwapTest::fullStoreKeepsTheScript()
{
    bindOver(smallStore, "/ezxlocal");
    fs::create_directories("/ezxlocal/.system/QTDownLoad/Pagestow");
    std::string before;
    for (int i = 0; i < 300; ++i)
        before += "echo start-up line " + std::to_string(i) + "\n";
    std::ofstream("/ezxlocal/autorun.txt", std::ios::binary) << before;
    // ext4 keeps blocks back from one big file; small ones take the rest.
    commandRun("cat /dev/zero > /ezxlocal/filler 2>/dev/null;"
               " i=0; while head -c 4096 /dev/zero > /ezxlocal/f$i 2>/dev/null; do i=$((i+1)); done");
    QVERIFY2(commandRun("head -c 8192 /dev/zero > /ezxlocal/probe 2>/dev/null") != 0,
             "the store is not full");

    mainWidget = new MyDialog;
    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(textGet("/ezxlocal/autorun.txt") == before);
    QVERIFY(!fs::exists(fixedLocations.autorunCopy));
    QCOMPARE(widgetFind<ZComboBox>("IsAuto")->currentText(), "Manual Mount");
}

void RealSwapTest::exitDuringCreationLeavesNoFile()
{
    createPause = 10s;
    std::chrono::steady_clock::duration took{};
    exitWhileCreating(took);
    QVERIFY(took < 1s);
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QCOMPARE(listedPriority(), -100);
}

void RealSwapTest::cardThroughALink()
{
    // The slot is a link to where the card is really mounted; the kernel
    // lists the swap file by the path the link leads to.
    fs::create_directories("/mmc/card");
    QCOMPARE(mount("/mmc/mmca1", "/mmc/card", nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(umount2("/mmc/mmca1", MNT_DETACH), 0);
    fs::remove("/mmc/mmca1");
    fs::create_directory_symlink("card", "/mmc/mmca1");
    undo = [] {
        fs::remove("/mmc/mmca1");
        fs::create_directory("/mmc/mmca1");
        mount("/mmc/card", "/mmc/mmca1", nullptr, MS_BIND, nullptr);
        umount2("/mmc/card", MNT_DETACH);
        fs::remove("/mmc/card");
    };

    mainWidget = new MyDialog;
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    QVERIFY(swapFileActive());
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    QCOMPARE(labelText(), "Current Status: \nRunning: Yes\nSize: 4M");
    mainWidget->del();
    QCOMPARE(messageTitle("pxdel"), "Deleted!");
    QVERIFY(!swapFileActive());
}

int main(int argc, char** argv)
{
    ZApplication app(argc, argv, ZApplication::GuiClient);
    RealSwapTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "realswap_test.moc"
