// SPDX-License-Identifier: GPL-3.0-or-later
#include "create_worker.h"
#include "scratch.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records what the worker tells the window. The three vectors grow together, one element for each
// block, so the same index in each belongs to the same call. A test replaces cancel to act at a
// chosen block.
struct FakeUi : CreateUi {
    std::vector<int> progress;
    std::function<bool()> cancel = [] { return false; };
    std::vector<int> done;
    std::vector<int> left;
    int oldGoneAt = -1; // blocks written by then
    void progressSet(int step, int blocksDone, int, int secondsLeft) override
    {
        progress.push_back(step);
        done.push_back(blocksDone);
        left.push_back(secondsLeft);
    }
    bool cancelled() override { return cancel(); }
    // The number of blocks announced so far: 0 when the call comes before the writing, and still
    // -1 when it does not come at all.
    void oldGone() override { oldGoneAt = int(progress.size()); }
};

// A temporary device with its own window and stop. swapon is logged and succeeds unless a test
// replaces the command, so the log shows which commands ran and in what order.
struct Worker : Scratch {
    FakeUi ui;
    CreateStop stop;
    Worker() { loc.enableSwap = logging("swapon"); }
    // Kept because create returns the result alone, while some tests also need the cause.
    Report last;
    Result create(int sizeMb, std::chrono::milliseconds pause = 0ms)
    {
        last = swapCreate(loc, sizeMb, pause, stop, ui);
        return last.result;
    }
    long long fileSize() const
    {
        // -1 stands for nothing there, which keeps an absent file apart from an empty one. stat
        // follows links and also gives a size for a folder.
        struct stat st;
        return stat(loc.swapFile.c_str(), &st) == 0 ? st.st_size : -1;
    }
    // An old swap file of mb MiB, formatted as mkswap leaves it or not.
    void oldFile(int mb, bool formatted = true)
    {
        std::filesystem::create_directories(path("card/.memcache"));
        // truncate then extends the file with zeros and leaves "old" at its start, which lets the
        // tests tell a kept file from a rewritten one.
        put("card/.memcache/swapfile", "old");
        // A file that others can read is written anew even when its size fits, so without this
        // mode no test could see the old file kept.
        ASSERT_EQ(chmod(loc.swapFile.c_str(), 0600), 0);
        ASSERT_EQ(truncate(loc.swapFile.c_str(), static_cast<off_t>(mb) << 20), 0);
        if (formatted) {
            // Opened for reading and writing, because opening for writing alone would empty the
            // file.
            std::fstream file(loc.swapFile, std::ios::in | std::ios::out | std::ios::binary);
            // The signature fills the last ten bytes of the first page: offset 4086 with pages of
            // 4096 bytes.
            file.seekp(sysconf(_SC_PAGESIZE) - 10);
            file << "SWAPSPACE2";
        }
    }
    void oldActive(int mb)
    {
        oldFile(mb);
        // The usable size is 4 KiB less than the file, so 8 MiB gives 8188.
        put("free", "Swap:  " + std::to_string(mb * 1024 - 4) + "  0  0\n");
        put("swaps", get("swaps") + loc.swapFile + " file 0 0 1\n");
    }
};

TEST(WorkerProgress, fourMebibytesStepsThroughEightValues)
{
    Worker w;
    EXPECT_EQ(w.create(4), Result::mounted);
    // The step is the eighth of the work reached: with 16 blocks, block 5 gives 5 * 8 / 16 = 2.
    // The last block starts at 15, so the step ends at 7 and does not reach 8.
    EXPECT_EQ(w.ui.progress, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
    EXPECT_EQ(w.ui.done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(w.ui.oldGoneAt, 0) << "the window hears of the old file's end before writing";
    EXPECT_EQ(w.get("log"), "mkswap\nswapon\n");
}

TEST(WorkerProgress, estimatesTheTimeLeftFromThePace)
{
    Worker w;
    // The pauses add up to 0.8 s, which is shown as 1: the estimate is rounded up. One pause of 50
    // ms is still shown as 1 at the last block, so the time left does not read 0 while work
    // remains.
    ASSERT_EQ(w.create(4, 50ms), Result::mounted);
    // 16 pauses of 50 ms before the first block; then what the blocks took.
    EXPECT_EQ(w.ui.left.front(), 1);
    EXPECT_EQ(w.ui.left.back(), 1);
    EXPECT_GE(w.ui.left[8], 1);
}

class WorkerBlocks : public testing::TestWithParam<int> {};

TEST_P(WorkerBlocks, writesFourZeroBlocksPerMebibyte)
{
    Worker w;
    int mb = GetParam();
    ASSERT_EQ(w.create(mb), Result::mounted);
    // Four blocks for each MiB, so 512 MiB means 2048 calls.
    EXPECT_EQ(w.ui.progress.size(), size_t(mb) * 4);
    EXPECT_EQ(w.fileSize(), static_cast<long long>(mb) << 20);
    EXPECT_EQ(w.ui.progress.front(), 0);
    EXPECT_EQ(w.ui.progress.back(), 7);
    struct stat st;
    stat(w.loc.swapFile.c_str(), &st);
    // st_blocks counts units of 512 bytes, so a smaller product means that part of the file has no
    // room on the disk. swapon refuses a file with holes, hence the zeros are really written.
    EXPECT_GE(st.st_blocks * 512, st.st_size) << "holes in the swap file";
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkerBlocks, testing::Values(4, 128, 512),
                         [](const auto& info) { return std::to_string(info.param) + "M"; });

TEST(WorkerSameSize, keepsTheFileAndOnlyEnablesIt)
{
    Worker w;
    // Same size, signed and private to its owner, so nothing is written and mkswap does not run.
    w.oldFile(16);
    EXPECT_EQ(w.create(16), Result::mounted);
    EXPECT_TRUE(w.ui.progress.empty());
    EXPECT_EQ(w.get("card/.memcache/swapfile").substr(0, 3), "old");
    EXPECT_EQ(w.get("log"), "swapon\n");
}

TEST(WorkerSameSize, rewritesAFileThatWasNeverFormatted)
{
    // What a power cut during the writing leaves behind.
    Worker w;
    // The size fits but the signature is missing, so size alone must not be enough to keep the
    // file.
    w.oldFile(4, false);
    EXPECT_EQ(w.create(4), Result::mounted);
    EXPECT_EQ(w.ui.progress.size(), 16u);
    EXPECT_NE(w.get("card/.memcache/swapfile").substr(0, 3), "old");
    EXPECT_EQ(w.get("log"), "mkswap\nswapon\n");
}

TEST(WorkerOtherSize, stopsTheActiveSwapFirstAndRewrites)
{
    Worker w;
    w.oldActive(64);
    // The command is extended to leave just the header in the list. If the file stayed listed
    // after swapoff, the run would end as notStopped.
    w.loc.disableSwap += "; sed -i '2,$d' " + w.path("swaps");
    EXPECT_EQ(w.create(128), Result::mounted);
    EXPECT_EQ(w.get("log"), "swapoff\nmkswap\nswapon\n");
    EXPECT_EQ(w.ui.progress.size(), 512u);
    EXPECT_EQ(w.fileSize(), 128LL << 20);
    EXPECT_NE(w.get("card/.memcache/swapfile").substr(0, 3), "old");
}

TEST(WorkerMode, createsTheFileForItsOwnerOnly)
{
    Worker w;
    // With the mask at 0 the file's mode must come from the worker itself; a usual mask could hide
    // a mode that is too wide. It is restored before the first ASSERT, since a failing one returns
    // at once and would leave it to later tests.
    mode_t before = umask(0);
    Result result = w.create(4);
    umask(before);
    ASSERT_EQ(result, Result::mounted);
    struct stat st;
    ASSERT_EQ(stat(w.loc.swapFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WorkerCancel, duringTheFirstBlockLeavesNoFile)
{
    Worker w;
    long long writtenAtCancel = -1;
    // The file already holds one whole block when the question comes, while progress counts one
    // call. The order for a block is therefore progress, write, question.
    w.ui.cancel = [&] {
        writtenAtCancel = w.fileSize();
        return true;
    };
    EXPECT_EQ(w.create(4), Result::cancelled);
    EXPECT_EQ(writtenAtCancel, blockSize);
    EXPECT_EQ(w.ui.progress.size(), 1u);
    EXPECT_FALSE(w.has("card/.memcache/swapfile"));
    EXPECT_FALSE(w.has("log")) << "nothing may run after a cancel";
}

TEST(WorkerCancel, endsThePauseAtOnce)
{
    Worker w;
    std::promise<void> written;
    // A promise can be set just once, and progress has one element when the first block's question
    // comes.
    w.ui.cancel = [&] {
        if (w.ui.progress.size() == 1)
            written.set_value();
        return false;
    };
    std::thread canceller([&] {
        // Into the pause after the first block.
        written.get_future().wait();
        // Gives the worker time to enter the 10 s pause, so that the stop has to wake it there.
        std::this_thread::sleep_for(50ms);
        w.stop.stop();
    });
    auto start = std::chrono::steady_clock::now();
    Result result = w.create(4, 10s);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(result, Result::cancelled);
    // A pause that ran to its end would take 10 s, so a time below 1 s shows that it was cut
    // short.
    EXPECT_LT(took, 1s);
    EXPECT_EQ(w.ui.progress.size(), 1u) << "no block may follow a cancel";
    EXPECT_FALSE(w.has("card/.memcache/swapfile"));
}

TEST(WorkerCancel, afterTheLastBlockStillRemovesTheFile)
{
    Worker w;
    int asked = 0;
    w.ui.cancel = [&] {
        // The stop comes with the question after the last of the 16 blocks, and that question is
        // answered with false. Only a look at the stop after the writing can still notice it,
        // before mkswap runs.
        if (++asked == 16)
            w.stop.stop();
        return false;
    };
    EXPECT_EQ(w.create(4), Result::cancelled);
    EXPECT_FALSE(w.has("card/.memcache/swapfile"));
    EXPECT_FALSE(w.has("log"));
}

TEST(WorkerCancel, beforeTheOldFileIsStoppedKeepsIt)
{
    Worker w;
    w.oldActive(8);
    // Stopped before it starts, so the run must end before swapoff.
    w.stop.stop();
    EXPECT_EQ(w.create(4), Result::cancelled);
    EXPECT_EQ(w.fileSize(), 8LL << 20);
    EXPECT_FALSE(w.has("log"));
}

TEST(WorkerCancel, whileTheOldFileIsStoppedKeepsItAndItsSwap)
{
    Worker w;
    w.oldActive(8);
    // swapoff takes a while on a full device; the user cancels meanwhile.
    w.loc.disableSwap = "sleep 0.3; " + w.logging("swapoff") + "; sed -i '2,$d' " + w.path("swaps");
    // 100 ms falls within the 300 ms that swapoff takes here. swapoff runs to its end, the cancel
    // is noticed before the old file is removed, and swapon follows.
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        w.stop.stop();
    });
    Result result = w.create(4);
    canceller.join();
    EXPECT_EQ(result, Result::cancelled);
    EXPECT_EQ(w.fileSize(), 8LL << 20);
    EXPECT_EQ(w.get("card/.memcache/swapfile").substr(0, 3), "old");
    EXPECT_EQ(w.get("log"), "swapoff\nswapon\n") << "the swap the user had is given back";
}

TEST(WorkerCard, missingCardChangesNothing)
{
    Worker w;
    w.oldActive(8);
    // No mount is listed for the card, so its folder exists but holds no card.
    w.put("mounts", "/dev/root / ext4 rw 0 0\n");
    EXPECT_EQ(w.create(4), Result::noCard);
    EXPECT_EQ(w.fileSize(), 8LL << 20);
    EXPECT_FALSE(w.has("log")) << "not even swapoff may run";
}

TEST(WorkerCard, cardReachedThroughALinkIsRecognisedAsActive)
{
    // The kernel lists the resolved path; the program names the link.
    Worker w;
    std::filesystem::rename(w.path("card"), w.path("real-card"));
    std::filesystem::create_symlink(w.path("real-card"), w.path("card"));
    // The mounts and the swap list name the real folder while loc keeps the link, so the paths
    // match only after they are resolved.
    w.put("mounts", "/dev/mmcblk0p1 " + w.path("real-card") + " vfat rw 0 0\n");
    w.oldFile(16);
    w.put("swaps", w.get("swaps") + w.path("real-card/.memcache/swapfile") + " file 0 0 1\n");
    // With swapon failing, mounted can come only from the file being found in the list.
    w.loc.enableSwap = "false"; // swapon refuses a file already in use
    EXPECT_EQ(w.create(16), Result::mounted);
}

// log holds the commands expected to have run up to the failure, and fileAfter what must then
// stand at the swap path.
struct FailCase {
    const char* name;
    void (*spoil)(Worker&);
    Result result;
    long long fileAfter; // bytes, or -1 for no file
    const char* log;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class WorkerFail : public testing::TestWithParam<FailCase> {};

TEST_P(WorkerFail, reportsTheFailureAndRunsNothingFurther)
{
    const FailCase& c = GetParam();
    Worker w;
    c.spoil(w);
    EXPECT_EQ(w.create(4), c.result);
    EXPECT_EQ(w.fileSize(), c.fileAfter);
    EXPECT_EQ(w.has("log") ? w.get("log") : "", c.log);
}

// A failure once the new file exists removes it again, hence -1 for formatFails and enableFails.
// Replacing makeSwapDir with "true" makes the command succeed without creating the folder.
INSTANTIATE_TEST_SUITE_P(Failures, WorkerFail, testing::Values(
    FailCase{"fileCannotBeCreated",
             [](Worker& w) { w.loc.makeSwapDir = "true"; },
             Result::notCreated, -1, ""},
    FailCase{"oldFileNotRemovable",
             [](Worker& w) {
                 // A directory in its place cannot be unlinked, and is not ours to replace.
                 w.loc.makeSwapDir = "true";
                 // The 4096 expected below is the size stat gives for the folder itself, which
                 // must still be there.
                 std::filesystem::create_directories(w.path("card/.memcache/swapfile"));
             },
             Result::notCreated, 4096, ""},
    FailCase{"formatFails",
             [](Worker& w) { w.loc.formatSwap = "false"; },
             Result::notFormatted, -1, ""},
    FailCase{"enableFails",
             [](Worker& w) { w.loc.enableSwap = "false"; },
             Result::notEnabled, -1, "mkswap\n"},
    FailCase{"oldFileStillActive",
             [](Worker& w) {
                 // swapoff is logged here but leaves the list as it is, so the file counts as
                 // still in use and must not be removed.
                 w.oldFile(8);
                 w.put("free", "Swap:  8188  0  8188\n");
                 w.put("swaps", w.get("swaps") + w.loc.swapFile + " file 8188 0 1\n");
             },
             Result::notStopped, 8 << 20, "swapoff\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerFailRoom, changesNothingWhenTheCardCannotHoldTheSize)
{
    Worker w;
    w.oldFile(8);
    w.put("free", "Swap:  8188  0  8188\n");
    // 1 << 30 MiB is 2^50 bytes, far more than a card holds. The room is checked before the old
    // swap is stopped, so a refusal costs the user nothing.
    EXPECT_EQ(w.create(1 << 30), Result::noRoom);
    EXPECT_EQ(w.fileSize(), 8LL << 20);
    EXPECT_EQ(w.get("card/.memcache/swapfile").substr(0, 3), "old");
    EXPECT_FALSE(w.has("log")) << "not even swapoff may run";
}

void createPastTheFileLimit()
{
    Worker w;
    // Writes past the limit fail as they do on a full card.
    signal(SIGXFSZ, SIG_IGN);
    // Room for three blocks: the fourth write fails, and since progress comes before each write,
    // four calls are expected.
    struct rlimit limit = {3 * blockSize, 3 * blockSize};
    setrlimit(RLIMIT_FSIZE, &limit);
    Result result = w.create(4);
    bool ok = result == Result::notWritten && w.ui.progress.size() == 4
        && !w.has("card/.memcache/swapfile") && !w.has("log");
    // _exit runs no destructors, so the scratch folder has to be removed by hand.
    std::filesystem::remove_all(w.dir);
    _exit(ok ? 0 : 1);
}

TEST(WorkerFailWrite, removesThePartialFile)
{
    // The limit holds for the whole process, so it is set in a child and cannot cut short the
    // files of other tests.
    EXPECT_EXIT(createPastTheFileLimit(), testing::ExitedWithCode(0), "");
}

// Another user on the same phone, and what it prepares on the card.
constexpr uid_t otherUser = 65534;

// Changes a link itself and not what it leads to.
void otherUserGive(const std::string& path)
{
    EXPECT_EQ(lchown(path.c_str(), otherUser, otherUser), 0) << path;
}

struct AttackCase {
    const char* name;
    void (*prepare)(Worker&);
    Result result;
    int cause;
};

void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.name; }

class WorkerAttack : public testing::TestWithParam<AttackCase> {};

TEST_P(WorkerAttack, nothingOutsideTheCardIsTouched)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of another user";
    const AttackCase& c = GetParam();
    Worker w;
    // An active swap area of the phone's own, and a file of root's beside the card.
    w.put("victim", "root's own\n");
    // Listed as active, so a run that mistakes this file for its own old swap would stop it, and
    // swapoff would appear in the log.
    w.put("swaps", w.get("swaps") + w.path("victim") + " file 4092 0 -2\n");
    w.put("free", "Swap:  4092  0  4092\n");
    c.prepare(w);
    EXPECT_EQ(w.create(4), c.result);
    EXPECT_EQ(w.last.cause, c.cause);
    EXPECT_EQ(w.get("victim"), "root's own\n");
    std::string log = w.has("log") ? w.get("log") : "";
    if (c.result != Result::mounted)
        EXPECT_EQ(log, "") << "nothing may be stopped, formatted or enabled";
    else
        EXPECT_EQ(log, "mkswap\nswapon\n");
    struct stat st;
    if (c.result == Result::mounted) {
        // lstat does not follow links, so a link left at the swap path would be seen as such and
        // not as its target.
        ASSERT_EQ(lstat(w.loc.swapFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A sticky card is accepted as long as the swap folder has a trusted owner, whereas a card open to
// all without the sticky bit is refused. A missing busybox is reported as notFormatted and an
// untrusted one as notCreated, and in both cases no command is logged.
INSTANTIATE_TEST_SUITE_P(Attacks, WorkerAttack, testing::Values(
    AttackCase{"stickyCardWithAUsersSwapFolder",
               [](Worker& w) {
                   chmod(w.loc.card.c_str(), 01777);
                   std::filesystem::create_directories(w.path("card/.memcache"));
                   otherUserGive(w.path("card/.memcache"));
               },
               Result::notCreated, causeCardUnsafe},
    AttackCase{"stickyCardWithRootsSwapFolder",
               [](Worker& w) { chmod(w.loc.card.c_str(), 01777); },
               Result::mounted, 0},
    AttackCase{"cardOwnedByAnotherUser",
               [](Worker& w) { otherUserGive(w.loc.card); },
               Result::notCreated, causeCardUnsafe},
    AttackCase{"cardWritableByAll",
               [](Worker& w) { chmod(w.loc.card.c_str(), 0777); },
               Result::notCreated, causeCardUnsafe},
    AttackCase{"cardReachedThroughAUsersFolder",
               [](Worker& w) {
                   // The link is root's, but the folder it stands in is not.
                   std::filesystem::create_directories(w.path("user"));
                   otherUserGive(w.path("user"));
                   std::filesystem::create_symlink(w.loc.card, w.path("user/card"));
                   // Both paths are changed, because swapFile holds a full path of its own and
                   // does not follow card.
                   w.loc.card = w.path("user/card");
                   w.loc.swapFile = w.path("user/card/.memcache/swapfile");
               },
               Result::notCreated, causeCardUnsafe},
    AttackCase{"swapFolderIsALinkToAnotherFolder",
               [](Worker& w) {
                   // The folder belongs to root and would do as such, but the swap folder has to
                   // be a real one. The card itself may be reached through a link.
                   std::filesystem::create_directories(w.path("elsewhere"));
                   std::filesystem::create_symlink(w.path("elsewhere"), w.path("card/.memcache"));
               },
               Result::notCreated, causeCardUnsafe},
    AttackCase{"swapFileIsALinkToAnActiveSwapArea",
               [](Worker& w) {
                   std::filesystem::create_directories(w.path("card/.memcache"));
                   std::filesystem::create_symlink(w.path("victim"), w.loc.swapFile);
               },
               Result::notCreated, causeNotFile},
    AttackCase{"fifoAtTheSwapPath",
               [](Worker& w) {
                   std::filesystem::create_directories(w.path("card/.memcache"));
                   // Opening a FIFO can wait for its other end without limit, so the type has to
                   // be found out without blocking.
                   mkfifo(w.loc.swapFile.c_str(), 0600);
               },
               Result::notCreated, causeNotFile},
    AttackCase{"folderAtTheSwapPath",
               [](Worker& w) { std::filesystem::create_directories(w.loc.swapFile); },
               Result::notCreated, causeNotFile},
    AttackCase{"deviceAtTheSwapPath",
               [](Worker& w) {
                   std::filesystem::create_directories(w.path("card/.memcache"));
                   mknod(w.loc.swapFile.c_str(), S_IFCHR | 0600, makedev(1, 3));
               },
               Result::notCreated, causeNotFile},
    AttackCase{"usersReadableSwapFileIsWrittenAnew",
               [](Worker& w) {
                   // Size and signature fit, so the owner and mode alone force the rewrite. The
                   // test then expects mkswap in the log and a file of root's with mode 0600.
                   w.oldFile(4);
                   otherUserGive(w.loc.swapFile);
                   chmod(w.loc.swapFile.c_str(), 0644);
               },
               Result::mounted, 0},
    AttackCase{"rootsReadableSwapFileIsWrittenAnew",
               [](Worker& w) {
                   w.oldFile(4);
                   chmod(w.loc.swapFile.c_str(), 0644);
               },
               Result::mounted, 0},
    AttackCase{"busyboxInAFolderAllMayWrite",
               [](Worker& w) { chmod(w.path("ezx/install").c_str(), 0777); },
               Result::notCreated, causeBusyboxUnsafe},
    AttackCase{"busyboxReachedThroughAUsersFolder",
               [](Worker& w) { otherUserGive(w.path("ezx")); },
               Result::notCreated, causeBusyboxUnsafe},
    AttackCase{"busyboxWritableByAll",
               [](Worker& w) { chmod(w.loc.busybox.c_str(), 0777); },
               Result::notCreated, causeBusyboxUnsafe},
    AttackCase{"busyboxOfAnotherUser",
               [](Worker& w) { otherUserGive(w.loc.busybox); },
               Result::notCreated, causeBusyboxUnsafe},
    AttackCase{"busyboxALinkToRootsOwnProgram",
               [](Worker& w) {
                   std::filesystem::create_directories(w.path("bin"));
                   std::filesystem::rename(w.loc.busybox, w.path("bin/busybox"));
                   // The target is resolved from the link's own folder, ezx/install, so two steps
                   // up lead to the scratch folder. Each folder on the way is root's, so the link
                   // is accepted.
                   std::filesystem::create_symlink("../../bin/busybox", w.loc.busybox);
               },
               Result::mounted, 0},
    AttackCase{"busyboxALinkIntoAUsersFolder",
               [](Worker& w) {
                   std::filesystem::create_directories(w.path("user"));
                   otherUserGive(w.path("user"));
                   // The program remains root's; the folder it now lies in is not, and that is
                   // enough to refuse it.
                   std::filesystem::rename(w.loc.busybox, w.path("user/busybox"));
                   std::filesystem::create_symlink(w.path("user/busybox"), w.loc.busybox);
               },
               Result::notCreated, causeBusyboxUnsafe},
    AttackCase{"busyboxMissing",
               [](Worker& w) { std::filesystem::remove(w.loc.busybox); },
               Result::notFormatted, causeBusyboxMissing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerAttack, swapFolderLooserThanItShouldBeIsTightened)
{
    Worker w;
    std::filesystem::create_directories(w.path("card/.memcache"));
    // The folder has a trusted owner and is merely too open, so it is corrected to 0755 and not
    // refused, unlike a folder of another user.
    chmod(w.path("card/.memcache").c_str(), 0777);
    ASSERT_EQ(w.create(4), Result::mounted);
    struct stat st;
    ASSERT_EQ(stat(w.path("card/.memcache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(WorkerEnable, swapAlreadyOnTheFileCountsAsMounted)
{
    Worker w;
    w.oldFile(16);
    // Every swapon fails here, so the success rests on the file's row in the list.
    w.loc.enableSwap = "false";
    w.put("swaps", w.get("swaps") + w.loc.swapFile + " file 16380 0 1\n");
    EXPECT_EQ(w.create(16), Result::mounted);
}

} // namespace
