// SPDX-License-Identifier: GPL-3.0-or-later
// Real swap on a real card filesystem, with the machine's own tools. Runs in
// the sandbox, as root, with --real-tools and an ext4 image as the card;
// realswap.sh sets that up and always takes the swap down again.
#include "autorun.h"
#include "device_files.h"
#include "kernel_view.h"
#include "route.h"
#include "main_window.h"
#include "command_line.h"
#include "kernel_lists.h"
#include "probes.h"
#include "swap_locations.h"
#include "window_find.h"

#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Spare filesystems that realswap.sh mounted, to be put in place of the card
// or of the local store.
const char* const smallCard = "/sandbox/state/spare-card";
const char* const smallStore = "/sandbox/state/spare-store";
const char* const fatCard = "/sandbox/state/fat-card";
const char* const fakeCard = "/sandbox/state/fake-card";

// Whether realswap.sh could mount the spare card dir, or left it a folder.
bool spareMounted(const char* dir)
{
    // A mounted filesystem has a device number of its own, so a folder that shares its parent's
    // number is still a plain folder. A path that cannot be looked up counts as not mounted.
    struct stat card, state;
    return stat(dir, &card) == 0 && stat("/sandbox/state", &state) == 0
        && card.st_dev != state.st_dev;
}

// Goes through the window as a user would: pick the size, pick Mount, press set, then wait for the
// creation to end. A failed QVERIFY here returns from this helper only, so callers check the
// "pxon" message themselves.
void mountRun(const QString& size)
{
    listPick("Size", size);
    listPick("IsOpen", "Mount");
    mainWidget->set();
    QVERIFY(creationEnded());
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each of its data rows. The
// rows share the card folder, the store and the global mainWidget, so whatever a test changes
// there has to be put back before the next one starts.
class RealSwapTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mountUnmountAutoMountDelete();
    void cardTooSmall_data();
    void cardTooSmall();
    void fullStoreKeepsTheScript();
    void cardFilledDuringTheWritingKeepsNoPartialFile();
    void exitDuringCreationLeavesNoFile();
    void cardThroughALink();
    void spareCardsEndInTheirError_data();
    void spareCardsEndInTheirError();
    void pageCacheKeepsNoneOfTheFile();
    void immutableFilesAreProtected();
    void otherSwapIsShownApart();
    void inUseIsTheKernelsFigure();
    void swapOffOutsideIsFollowedWithoutATap();
    void cardFilesystems_data();
    void cardFilesystems();
    void cardGoneWhileInUseStaysInUse_data();
    void cardGoneWhileInUseStaysInUse();

private:
    // Targets in the order they were bound; cleanup() detaches them from the last to the first.
    std::vector<std::string> binds;
    // Puts back what a single test changed. A failed check returns from the test at once, so the
    // restoring cannot stand at the test's end; cleanup() calls this instead. It starts as an
    // empty function so that the call needs no check.
    std::function<void()> undo = [] {};
    void bindOver(const char* spare, const char* target)
    {
        if (mount(spare, target, nullptr, MS_BIND, nullptr) != 0)
            QSKIP("cannot bind a spare filesystem in the sandbox");
        // Recorded only once the mount has succeeded, so cleanup() does not detach something that
        // was not bound here.
        binds.push_back(target);
    }
};

void RealSwapTest::init()
{
    textPut("/ezxlocal/autorun.txt", "echo boot\n");
    // Tests that need the creation to last longer set their own pause after this, and the next
    // init() takes it back to zero.
    createPause = 0ms;
    zApp->guiOpen();
}

void RealSwapTest::cleanup()
{
    // The window goes first, so that it is not there to react while the swap and the mounts are
    // taken away under it.
    delete mainWidget;
    mainWidget = nullptr;
    // Swap has to be off before the file is removed and the card detached, since the kernel keeps
    // a swap file in use busy.
    if (swapFileActive())
        commandRun(fixedLocations.disableSwap);
    // Runs while the spare filesystems are still bound, because some of these functions remove
    // files or flags on them. It also has to come before remove_all, which throws if a file in the
    // folder is still immutable.
    undo();
    undo = [] {};
    // Done before the binds are detached, so it empties the spare card too. The same spare card
    // serves several rows, and each should find it without an old swap file.
    fs::remove_all("/mmc/mmca1/.memcache");
    for (auto bind = binds.rbegin(); bind != binds.rend(); ++bind)
        umount2(bind->c_str(), MNT_DETACH);
    binds.clear();
    // -100 is what the tests expect from listedPriority() when the swap file is not in use; with
    // the swap on they expect 1.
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
    // st_blocks counts units of 512 bytes, so a 4M file without holes has at least 8192 of them.
    // The kernel refuses a swap file with holes, and the size alone would not show them.
    QVERIFY2(st.st_blocks * 512 >= st.st_size, "the swap file has holes");
    // The swap signature is the last 10 bytes of the first 4096-byte page, so it starts at offset
    // 4086.
    QCOMPARE(textGet(fixedLocations.swapFile).substr(4096 - 10, 10), "SWAPSPACE2");
    QCOMPARE(listedPriority(), 1);
    QCOMPARE(labelText(), statusExpected(true, 4));

    listPick("IsOpen", "Unmount");
    mainWidget->set();
    QCOMPARE(messageTitle("pxoff"), "Unmounted!");
    QCOMPARE(listedPriority(), -100);
    QCOMPARE(labelText(), statusExpected(false, 4));

    // With swap already off, this pass only saves the start-up choice.
    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QVERIFY(autorunHasSwapon());
    // What the device does at boot: the script's entry line, run by the shell.
    std::string script = textGet(autorunFile());
    // The entry has to be the last line with no newline after it. With a trailing newline this
    // would give an empty string and the comparison below would fail.
    std::string last = script.substr(script.rfind('\n') + 1);
    QCOMPARE(last, fixedLocations.enableSwap);
    QCOMPARE(commandRun(last + " >/dev/null"), 0);
    QCOMPARE(listedPriority(), 1);

    // Deleting while the swap is on has to stop it first; both the file and the kernel's entry
    // must be gone afterwards.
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
    // 16M does not fit on the small card. In the row with an old file, the failed attempt must
    // leave that file byte for byte as it was and in use again at priority 1.
    mountRun("16M");
    QCOMPARE(messageTitle("pxon"), "Error!");
    QCOMPARE(fs::exists(fixedLocations.swapFile), oldFile);
    if (oldFile) {
        // QVERIFY with == keeps the contents of a 4M file out of the failure message.
        QVERIFY(textGet(fixedLocations.swapFile) == old);
        QCOMPARE(listedPriority(), 1);
    } else {
        QCOMPARE(listedPriority(), -100);
    }
}

void RealSwapTest::fullStoreKeepsTheScript()
{
    bindOver(smallStore, "/ezxlocal");
    // The bind hides the store that init() filled, so the folder and the script are made again on
    // the spare one.
    fs::create_directories("/ezxlocal/.system/QTDownLoad/Pagestow");
    std::string before;
    // The 300 lines come to 6790 bytes: 10 of 21, 90 of 22 and 200 of 23. That is more than one
    // 4096-byte block, so a new copy of the script cannot fit into a single leftover block.
    for (int i = 0; i < 300; ++i)
        before += "echo start-up line " + std::to_string(i) + "\n";
    std::ofstream("/ezxlocal/autorun.txt", std::ios::binary) << before;
    // ext4 keeps blocks back from one big file; small ones take the rest.
    commandRun("cat /dev/zero > /ezxlocal/filler 2>/dev/null;"
               " i=0; while head -c 4096 /dev/zero > /ezxlocal/f$i 2>/dev/null; do i=$((i+1)); done");
    // Proves the precondition: if two blocks could still be written, the test would say nothing
    // about a full store.
    QVERIFY2(commandRun("head -c 8192 /dev/zero > /ezxlocal/probe 2>/dev/null") != 0,
             "the store is not full");

    mainWidget = new MyDialog;
    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    // The script must be unchanged to the byte, no copy may be left behind, and the list must go
    // back to the choice that is really in force.
    QVERIFY(textGet("/ezxlocal/autorun.txt") == before);
    QVERIFY(!fs::exists(fixedLocations.autorunCopy));
    QCOMPARE(widgetFind<ZComboBox>("IsAuto")->currentText(), "Manual Mount");
}

void RealSwapTest::cardFilledDuringTheWritingKeepsNoPartialFile()
{
    bindOver(smallCard, "/mmc/mmca1");
    // The pauses stretch the writing, so that the timer below gets its turn while the file is
    // still incomplete.
    createPause = 50ms;
    mainWidget = new MyDialog;
    // Something else fills the card once the swap file is being written.
    QTimer filler;
    connect(&filler, &QTimer::timeout, [&filler] {
        if (fs::exists(fixedLocations.swapFile)) {
            // cat ends when the card has no room left, and the timer is then stopped, so the card
            // is filled once.
            commandRun("cat /dev/zero > /mmc/mmca1/filler 2>/dev/null");
            filler.stop();
        }
    });
    filler.start(10);
    undo = [] { fs::remove("/mmc/mmca1/filler"); };
    mountRun("8M");
    QCOMPARE(messageFind("pxon")->text(), "The memory card is full.");
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QCOMPARE(listedPriority(), -100);
}

void RealSwapTest::exitDuringCreationLeavesNoFile()
{
    // The pause is ten times the limit checked below, so the test passes only if leaving cuts the
    // pause short instead of waiting it out.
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
    // The second mount is made before the first is detached, so the card stays reachable
    // throughout. Only then is /mmc/mmca1 a bare folder that can be replaced by the link.
    QCOMPARE(mount("/mmc/mmca1", "/mmc/card", nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(umount2("/mmc/mmca1", MNT_DETACH), 0);
    fs::remove("/mmc/mmca1");
    fs::create_directory_symlink("card", "/mmc/mmca1");
    // The steps above in reverse. fs::remove deletes the link and not what it points to, and the
    // card is bound back to its slot before /mmc/card is let go.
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
    // Mounting again while the swap is on shows that the file in use is recognised although the
    // kernel lists it under another path than the slot's.
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    QCOMPARE(labelText(), statusExpected(true, 4, "/mmc/card/.memcache/swapfile"));
    mainWidget->del();
    QCOMPARE(messageTitle("pxdel"), "Deleted!");
    QVERIFY(!swapFileActive());
}

void RealSwapTest::spareCardsEndInTheirError_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("missing"); // why realswap.sh could not make it
    QTest::newRow("a vfat card cannot keep the file private") << fatCard << "4M"
        << "The swap file could not be created. The memory card cannot keep a swap file private."
           " Mount it with umask=077."
        << "no FAT card here: no vfat in the kernel";
    QTest::newRow("a fake-capacity card fails the writing") << fakeCard << "16M"
        << "The swap file could not be written. The memory card failed while it was written."
        << "no fake-capacity card here: no loop device to shrink";
}

void RealSwapTest::spareCardsEndInTheirError()
{
    QFETCH(QString, card);
    QFETCH(QString, size);
    QFETCH(QString, missing);
    const std::string dir = card.toStdString();
    // The skip stands in the test itself, since QSKIP returns only from the function it is written
    // in.
    if (!spareMounted(dir.c_str()))
        QSKIP(qPrintable(missing));
    bindOver(dir.c_str(), "/mmc/mmca1");
    mainWidget = new MyDialog;
    mountRun(size);
    QCOMPARE(messageTitle("pxon"), "Error!");
    // QTEST compares with the "text" column of the current row, which is why that column is not
    // fetched above.
    QTEST(messageFind("pxon")->text(), "text");
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QCOMPARE(listedPriority(), -100);
}

void RealSwapTest::pageCacheKeepsNoneOfTheFile()
{
    // While it writes, at the device's pace shortened to a tenth, and after.
    createPause = 100ms;
    mainWidget = new MyDialog;
    long long most = 0;
    QTimer look;
    // Looks every 20 ms, so several samples fall into one pause of 100 ms. Because most starts at
    // 0, a negative result would go unseen here; the check after the 32M creation rules that out.
    connect(&look, &QTimer::timeout, [&most] {
        most = std::max(most, residentBytes(fixedLocations.swapFile));
    });
    look.start(20);
    mountRun("8M");
    look.stop();
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    qInfo("resident while writing 8M: at most %lld bytes", most);
    // The limit is 1 MiB, an eighth of the file being written. The shift binds tighter than the
    // comparison, so no brackets are needed.
    QVERIFY2(most <= 1 << 20, qPrintable(QString::number(most)));
    createPause = 0ms;
    mountRun("32M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    long long resident = residentBytes(fixedLocations.swapFile);
    qInfo("resident after a 32M creation: %lld bytes", resident);
    QVERIFY(resident >= 0);
    QVERIFY2(resident <= 1 << 20, qPrintable(QString::number(resident)));
}

void RealSwapTest::immutableFilesAreProtected()
{
    mainWidget = new MyDialog;
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    listPick("IsOpen", "Unmount");
    // Swap is stopped first, so that the deletion below can fail only because of the protection
    // and not because the file is in use.
    mainWidget->set();
    if (commandRun("chattr +i " + fixedLocations.swapFile + " /ezxlocal/autorun.txt 2>/dev/null") != 0)
        QSKIP("no immutable files on this filesystem");
    // Without this the flag would outlive the test, and neither cleanup() nor the next init()
    // could change these files.
    undo = [] { commandRun("chattr -i " + fixedLocations.swapFile + " /ezxlocal/autorun.txt"); };
    mainWidget->del();
    QCOMPARE(messageFind("pxdel")->text(),
             "The swap file could not be deleted. The file is protected against changes.");
    QVERIFY(fs::exists(fixedLocations.swapFile));
    listPick("IsOpen", "Unmount");
    listPick("IsAuto", "AutoMount");
    mainWidget->set();
    QCOMPARE(messageFind("pxoff")->text(), "Swap was stopped, but the start-up choice could not be"
                                           " saved. The file is protected against changes.");
    QCOMPARE(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
}

void RealSwapTest::otherSwapIsShownApart()
{
    // Another swap file of the phone's, outside Pagestow's folder.
    const std::string other = "/mmc/mmca1/other-swap";
    QCOMPARE(commandRun("dd if=/dev/zero of=" + other + " bs=1M count=8 status=none && chmod 600 "
                        + other + " && mkswap " + other + " >/dev/null && swapon " + other),
             0);
    // The path is captured by value, because cleanup() calls this after the test's local variables
    // are gone.
    undo = [other] {
        commandRun("swapoff " + other);
        fs::remove(other);
    };
    mainWidget = new MyDialog;
    // With only the other swap on, the window must report its own as not running with a size of 0,
    // and offer Mount.
    QCOMPARE(labelText(), statusExpected(false, 0));
    QCOMPARE(listText("IsOpen"), "Mount");
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    QCOMPARE(labelText(), statusExpected(true, 4));
    listPick("IsOpen", "Unmount");
    mainWidget->set();
    QCOMPARE(labelText(), statusExpected(false, 4));
    QVERIFY(swapListed("/proc/swaps", other));
}

void RealSwapTest::cardGoneWhileInUseStaysInUse_data()
{
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("listedAs");
    // umount -l with the swap file on: the kernel goes on swapping to it, and
    // names it by its path below the card.
    QTest::newRow("unmounted lazily") << false << "/.memcache/swapfile";
    // mount --move: by the path where the card is now.
    QTest::newRow("mount moved") << true << "/mmc/keep/.memcache/swapfile";
}

void RealSwapTest::cardGoneWhileInUseStaysInUse()
{
    QFETCH(bool, moved);
    QFETCH(QString, listedAs);
    mainWidget = new MyDialog;
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    // Another mount of the card is kept to take the swap file down by.
    fs::create_directories("/mmc/keep");
    if (moved) {
        // MS_MOVE takes the mount itself to the new place. The other branch adds a second mount
        // and detaches the first, so the slot is empty in both cases while the swap stays on.
        QCOMPARE(mount("/mmc/mmca1", "/mmc/keep", nullptr, MS_MOVE, nullptr), 0);
    } else {
        QCOMPARE(mount("/mmc/mmca1", "/mmc/keep", nullptr, MS_BIND, nullptr), 0);
        QCOMPARE(umount2("/mmc/mmca1", MNT_DETACH), 0);
    }
    undo = [] {
        // Swap is stopped by the path where the card can still be reached, and only then is the
        // card put back in its slot.
        commandRun("swapoff /mmc/keep/.memcache/swapfile");
        mount("/mmc/keep", "/mmc/mmca1", nullptr, MS_BIND, nullptr);
        umount2("/mmc/keep", MNT_DETACH);
        fs::remove("/mmc/keep");
    };
    // The newline and the space tie the match to a whole path at the start of a line. Otherwise
    // "/.memcache/swapfile" would also be found at the end of "/mmc/keep/.memcache/swapfile".
    const std::string listed = ("\n" + listedAs + " ").toStdString();
    QVERIFY2(textGet("/proc/swaps").find(listed) != std::string::npos,
             textGet("/proc/swaps").c_str());
    const QString gone = "The swap file is still in use on a card that is no longer mounted."
                         " Restart the phone before removing the card.";

    mainWidget->refresh();
    QVERIFY(labelText().startsWith("Current Status: \nRunning: Yes\n"));
    QCOMPARE(listText("IsOpen"), "Unmount");
    mainWidget->set();
    QCOMPARE(messageFind("pxoff")->text(), "Swap could not be stopped. " + gone);
    // The swap cannot be stopped, so deleting has to give up as well; the last check confirms that
    // the kernel still lists the file.
    mainWidget->del();
    QCOMPARE(messageFind("pxdel")->text(),
             "Swap could not be stopped, so the swap file was kept. " + gone);
    QVERIFY(textGet("/proc/swaps").find(listed) != std::string::npos);
}

// The window shown, and looked at, as a person holding the phone does.
void windowLookedAt()
{
    mainWidget->show();
    mainWidget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWidget));
}

void RealSwapTest::inUseIsTheKernelsFigure()
{
    if (std::getenv("EMULATOR") && *std::getenv("EMULATOR"))
        QSKIP("qemu-user passes no page-out advice on to the kernel");
    mainWidget = new MyDialog;
    mountRun("16M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    windowLookedAt();
    // Memory of this process's own, pushed out to swap: the file has the
    // highest priority, so that is where it goes.
    const size_t size = 8 << 20;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(memory != MAP_FAILED);
    // Pages that were never written have nothing to swap out, so the memory is filled first.
    std::memset(memory, 0x5a, size);
    QCOMPARE(madvise(memory, size, MADV_PAGEOUT), 0);
    const std::string& file = fixedLocations.swapFile;
    // The kernel may not push out every page, so half of the 8 MiB, 4096 KiB, is enough, with up
    // to five seconds to get there.
    QVERIFY2(QTest::qWaitFor([&] { return listedKib(file, true) >= 4096; }, 5000),
             textGet("/proc/swaps").c_str());
    // Within a MiB of the kernel's figure, and without a tap.
    auto shownMb = [] {
        QString label = labelText();
        int at = label.indexOf("In use: ");
        return at < 0 ? -1 : label.mid(at + 8).section('M', 0, 0).toInt();
    };
    // The label is in MiB and the list in KiB: 7 shown against 7900 listed is 7168 against 7900, a
    // difference of 732, which passes. Both are read anew on each try, as the kernel's figure can
    // move.
    QVERIFY2(QTest::qWaitFor([&] { return std::abs(shownMb() * 1024 - listedKib(file, true)) <= 1024; },
                             2500),
             qPrintable(labelText() + " against " + QString::number(listedKib(file, true)) + " KiB"));
    qInfo("In use: %d M shown, the kernel lists %lld KiB", shownMb(), listedKib(file, true));
    munmap(memory, size);
}

void RealSwapTest::swapOffOutsideIsFollowedWithoutATap()
{
    mainWidget = new MyDialog;
    mountRun("4M");
    QCOMPARE(messageTitle("pxon"), "Mounted!");
    windowLookedAt();
    QVERIFY(labelText().contains("Running: Yes"));
    auto start = std::chrono::steady_clock::now();
    // Run behind the window's back; nothing in the test calls refresh(), so the label has to
    // change by itself within two seconds.
    QCOMPARE(commandRun("swapoff " + fixedLocations.swapFile), 0);
    QVERIFY(QTest::qWaitFor([] { return labelText().contains("Running: No"); }, 2000));
    qInfo("followed in %lld ms", static_cast<long long>(std::chrono::duration_cast<
        std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    // The same in the other direction: swap that was turned on outside has to show up as well.
    QCOMPARE(commandRun(fixedLocations.enableSwap + " >/dev/null"), 0);
    QVERIFY(QTest::qWaitFor([] { return labelText().contains("Running: Yes"); }, 2000));
}

void RealSwapTest::cardFilesystems_data()
{
    QTest::addColumn<QString>("card"); // a folder of /sandbox/state/fs
    QTest::addColumn<QString>("text"); // of the refusal; empty for "Mounted!"
    const QString fuse = "This card's filesystem (FUSE) cannot hold a swap file.";
    QTest::newRow("xfs") << "xfs" << "";
    QTest::newRow("btrfs, the file without copy-on-write") << "btrfs" << "";
    QTest::newRow("tmpfs") << "tmpfs" << "This card's filesystem (tmpfs) cannot hold a swap file.";
    QTest::newRow("exFAT through FUSE") << "exfat-fuse" << fuse;
    QTest::newRow("FAT through FUSE") << "fusefat" << fuse;
    QTest::newRow("a folder bound through bindfs") << "bindfs" << fuse;
}

void RealSwapTest::cardFilesystems()
{
    QFETCH(QString, card);
    QFETCH(QString, text);
    const std::string dir = "/sandbox/state/fs/" + card.toStdString();
    if (!fs::exists(dir))
        QSKIP("no such card here: realswap.sh says why");
    bindOver(dir.c_str(), "/mmc/mmca1");
    mainWidget = new MyDialog;
    auto start = std::chrono::steady_clock::now();
    mountRun("4M");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                      - start);
    qInfo("%s: \"%s\" after %lld ms", qPrintable(card), qPrintable(messageTitle("pxon")),
          static_cast<long long>(took.count()));
    if (text.isEmpty()) {
        // The message text is printed on failure, as it gives the reason where the title would
        // not.
        QVERIFY2(messageTitle("pxon") == "Mounted!", qPrintable(messageFind("pxon")->text()));
        QCOMPARE(listedPriority(), 1);
        mainWidget->del();
        QCOMPARE(messageTitle("pxdel"), "Deleted!");
    } else {
        QCOMPARE(messageFind("pxon")->text(), text);
        // A refusal has to come quickly and before anything is written: no folder on the card, and
        // the start-up script as init() left it.
        QVERIFY(took < 1s);
        QVERIFY2(!fs::exists("/mmc/mmca1/.memcache"), "something was made on the card");
        QCOMPARE(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
    }
}

int main(int argc, char** argv)
{
    // Widgets need an application object, so it is made before the tests run.
    ZApplication app(argc, argv, ZApplication::GuiClient);
    RealSwapTest test;
    // qExec returns the number of failed tests, so the exit status is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "realswap_test.moc"
