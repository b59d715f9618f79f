// SPDX-License-Identifier: GPL-3.0-or-later
#include "scratch.h"
#include "kernel_lists.h"
#include "lock.h"
#include "probes.h"
#include "report.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each row feeds its text straight to totalParse without running a command, so the layouts of
// different free programs can be checked on one machine.
struct FreeCase {
    const char* name;
    const char* output;
    int total;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

class FreeParse : public testing::TestWithParam<FreeCase> {};

TEST_P(FreeParse, readsTheSwapTotal)
{
    EXPECT_EQ(totalParse(GetParam().output), GetParam().total);
}

// The old busybox case indents its rows and ends with a Total row of 113676; only the Swap row's
// 65532 may count. A row cut off after the word Swap gives 0. The last two totals do not fit an
// int: 99999999999999 still fits a long long, the 24-digit one does not, and both must come out as
// INT_MAX instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Outputs, FreeParse, testing::Values(
    FreeCase{"procps",
        "               total        used        free      shared  buff/cache   available\n"
        "Mem:        24563148      330000    23000000       13000      410000    23000000\n"
        "Swap:        1048572           0     1048572\n", 1048572},
    FreeCase{"busybox",
        "              total        used        free      shared  buff/cache   available\n"
        "Mem:       16318976     1005176    13936260       13172     1377540    15019304\n"
        "Swap:         65532           0       65532\n", 65532},
    FreeCase{"oldBusyboxWithTotalRow",
        "              total         used         free       shared      buffers\n"
        "  Mem:        48144        46688         1456            0         1616\n"
        " Swap:        65532            0        65532\n"
        "Total:       113676        46688        66988\n", 65532},
    FreeCase{"zeroSwap", "Mem: 1 1 1\nSwap: 0 0 0\n", 0},
    FreeCase{"noSwapRow", "Mem: 1 1 1\n", 0},
    FreeCase{"empty", "", 0},
    FreeCase{"swapAtTheVeryEnd", "Mem: 1\nSwap", 0},
    FreeCase{"hugeTotalSaturates", "Swap: 99999999999999 0 0\n", INT_MAX},
    FreeCase{"beyondLongLongSaturates", "Swap: 999999999999999999999999 0 0\n", INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the text is a shell command for totalRead to run, so starting the child, reading its output
// and its failures are tested along with the parsing.
struct CommandCase {
    const char* name;
    const char* command;
    int total;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class FreeRun : public testing::TestWithParam<CommandCase> {};

TEST_P(FreeRun, readsTheCommandsOutput)
{
    EXPECT_EQ(totalRead(GetParam().command), GetParam().total);
}

// totalRead looks at a limited stretch of output only. After 1000 filler bytes and a newline the
// Swap row ends at byte 1009 and is found; after 1030 it starts past the limit and the total is 0.
// The command yes never ends by itself, so a reader that waited for the end of the output would
// hang there.
INSTANTIATE_TEST_SUITE_P(Commands, FreeRun, testing::Values(
    CommandCase{"printed", "printf 'Mem: 1\\nSwap:  42  0 42\\n'", 42},
    CommandCase{"commandMissing", "no-such-free-command 2>/dev/null", 0},
    CommandCase{"commandFails", "exit 3", 0},
    CommandCase{"rowWithinBuffer", "head -c 1000 /dev/zero | tr '\\0' x; echo; echo 'Swap: 9'", 9},
    CommandCase{"rowBeyondBuffer", "head -c 1030 /dev/zero | tr '\\0' x; echo; echo 'Swap: 9'", 0},
    CommandCase{"endlessOutput", "yes 'Swap: 3'", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreeLocale, childRunsInTheCLocaleOnly)
{
    // The parent gets a German locale so that a child which merely inherited it would print the
    // translated row, without the word Swap. The command prints the 7 under Swap only when it sees
    // LC_ALL as C.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    int total = totalRead("[ \"$LC_ALL\" = C ] && echo 'Swap: 7' || echo 'Auslagerungsspeicher: 7'");
    // The C locale must be set for the child alone: the calling program's own setting has to be
    // the same after the call.
    EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8");
    unsetenv("LC_ALL");
    EXPECT_EQ(total, 7);
}

// Lowers the limit in the calling process for good, so it may run only in a child made for it.
// With a limit of 0 no new descriptor can be opened, though those already open keep working. The
// result leaves as the exit code: 0 when totalRead gave 0.
void totalWithoutDescriptors()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    _exit(totalRead("echo 'Swap: 5'") == 0 ? 0 : 1);
}

TEST(FreeNoPipe, readsZeroWhenNoDescriptorIsLeft)
{
    // EXPECT_EXIT runs the function in a child process, which keeps the descriptor limit away from
    // the other tests.
    EXPECT_EXIT(totalWithoutDescriptors(), testing::ExitedWithCode(0), "");
}

struct SizeCase {
    const char* name;
    long long bytes; // -1: no file
    int mb;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FileSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FileSize, readsWholeMebibytes)
{
    Scratch s;
    std::string file = s.path("card/swapfile");
    // With -1 nothing is put at the path, so sizeRead meets a missing file and must answer 0, the
    // same as for an empty one.
    if (GetParam().bytes >= 0) {
        s.put("card/swapfile", "");
        // truncate sets the length without writing data, so even the 5 GiB case takes almost no
        // space where sparse files are supported.
        ASSERT_EQ(truncate(file.c_str(), GetParam().bytes), 0);
    }
    EXPECT_EQ(sizeRead(file), GetParam().mb);
}

// Sizes round down: 1048575 bytes are 0 MiB, and 4 MiB and one byte are 4. The last two need
// 64-bit sizes: 4 GiB and 1 MiB is 4097 MiB, but cut to 32 bits it would read as 1.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSize, testing::Values(
    SizeCase{"noFile", -1, 0},
    SizeCase{"empty", 0, 0},
    SizeCase{"oneByteShortOfOneMiB", (1 << 20) - 1, 0},
    SizeCase{"oneMiB", 1 << 20, 1},
    SizeCase{"exactlyFourMiB", 4 << 20, 4},
    SizeCase{"fourMiBAndOneByte", (4 << 20) + 1, 4},
    SizeCase{"fiveGiBSparse", 5LL << 30, 5120},
    SizeCase{"beyond32BitsByOneMiB", (4LL << 30) + (1 << 20), 4097}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSizeHuge, saturatesBeyondTheIntRange)
{
    // Only tmpfs takes a sparse file this large.
    char name[] = "/dev/shm/pagestow-XXXXXX";
    // mkstemp writes the name it chose over the X's, so name must be a writable array; it holds
    // the real path from here on.
    int fd = mkstemp(name);
    // 1LL << 52 bytes are 4294967296 MiB, twice what an int can hold. Its low 32 bits are all
    // zero, so a plain cast would give 0 where INT_MAX is wanted.
    if (fd < 0 || ftruncate(fd, 1LL << 52) != 0) {
        if (fd >= 0) {
            close(fd);
            unlink(name);
        }
        GTEST_SKIP() << "no filesystem here takes a 4 PiB sparse file";
    }
    close(fd);
    EXPECT_EQ(sizeRead(name), INT_MAX);
    unlink(name);
}

TEST(SwapStop, disablesOnlyWhenTheSwapFileIsListed)
{
    Scratch s;
    s.put("card/swapfile", "");
    s.loc.swapFile = s.path("card/swapfile");
    swapStop(s.loc);
    // No log may exist after this call or the next, so that the one swapoff line expected at the
    // end can only come from the third.
    EXPECT_FALSE(s.has("log"));
    // Some other area, such as zram, is not a reason to run swapoff.
    s.put("free", "Swap:  65532  0  65532\n");
    s.put("swaps", s.get("swaps") + "/dev/zram0 partition 65532 0 100\n");
    swapStop(s.loc);
    EXPECT_FALSE(s.has("log"));
    // The row is added to the list that already names zram: the file has to be found behind
    // another area.
    s.put("swaps", s.get("swaps") + s.loc.swapFile + " file 4092 0 1\n");
    swapStop(s.loc);
    EXPECT_EQ(s.get("log"), "swapoff\n");
}

TEST(SwapListed, findsTheFileAmongTheActiveAreas)
{
    Scratch s;
    EXPECT_FALSE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    // The kernel adds " (deleted)" to the name of a swap file that was unlinked, with the blank
    // written as \040. Such a row starts with the right path but is not the file that stands there
    // now, so a comparison of the beginning alone would be wrong.
    s.put("swaps", "Filename\tType\tSize\tUsed\tPriority\n"
                   "/dev/zram0                              partition\t65532\t0\t-2\n"
                   + s.loc.swapFile + "\\040(deleted)        file\t4092\t0\t1\n");
    EXPECT_FALSE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    s.put("swaps", s.get("swaps") + s.loc.swapFile + "        file\t4092\t0\t1\n");
    EXPECT_TRUE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    // A list that cannot be opened counts as one without the file.
    EXPECT_FALSE(swapListed(s.path("no-such-list"), s.loc.swapFile));
}

TEST(SwapListed, knowsTheFileByWhatItIsNotByItsName)
{
    Scratch s;
    s.put("card/swap file", "");
    // The link gives the same file a second path, so the name asked for and the name listed differ
    // although both lead to one file.
    std::filesystem::create_symlink(s.path("card"), s.path("link"));
    const std::string heading = "Filename\tType\tSize\tUsed\tPriority\n";
    // The kernel writes a blank in a name as \040.
    s.put("swaps", heading + s.path("card/swap\\040file") + " file 4092 0 1\n");
    EXPECT_TRUE(swapListed(s.loc.activeSwaps, s.path("link/swap file")));
    s.put("card/other", "");
    EXPECT_FALSE(swapListed(s.loc.activeSwaps, s.path("card/other")));
}

TEST(SwapListed, fileOnACardWhoseMountMovedIsStillTheSwapFile)
{
    // mount --move: nothing stands at the swap path, and the kernel names the
    // file by where its card is mounted now.
    Scratch s;
    std::filesystem::create_directories(s.path("moved/.memcache"));
    s.put("moved/.memcache/swapfile", "");
    const std::string heading = "Filename\tType\tSize\tUsed\tPriority\n";
    s.put("swaps", heading + s.path("moved/.memcache/swapfile") + " file 4092 0 1\n");
    // The moved file's 4092 KiB must not be counted as other swap as well, hence the 0 expected
    // for otherKib.
    SwapState moved = swapStateRead(s.loc.activeSwaps, s.loc.swapFile, s.loc.card);
    EXPECT_TRUE(moved.fileActive);
    EXPECT_TRUE(moved.cardGone);
    EXPECT_EQ(moved.otherKib, 0);
    // With the swap file in its place, the other one is only another area.
    std::filesystem::create_directories(s.path("card/.memcache"));
    s.put("card/.memcache/swapfile", "");
    // The list is unchanged since the first reading; only the file now standing at the swap path
    // turns the same row into another area, and its 4092 KiB move to otherKib.
    SwapState apart = swapStateRead(s.loc.activeSwaps, s.loc.swapFile, s.loc.card);
    EXPECT_FALSE(apart.fileActive);
    EXPECT_EQ(apart.otherKib, 4092);
}

struct CardCase {
    const char* name;
    const char* mounts; // CARD stands for the card's directory, SLOTS for its parent
    bool cardDir;
    CardState state;
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class CardFind : public testing::TestWithParam<CardCase> {};

TEST_P(CardFind, tellsACardFromAnEmptySlot)
{
    Scratch s;
    const CardCase& c = GetParam();
    if (!c.cardDir)
        std::filesystem::remove_all(s.loc.card);
    // The scratch directory's path is known only at run time, so the table holds placeholder words
    // that are replaced here before the list is written.
    std::string mounts = c.mounts;
    for (size_t at; (at = mounts.find("CARD")) != std::string::npos;)
        mounts.replace(at, 4, s.loc.card);
    for (size_t at; (at = mounts.find("SLOTS")) != std::string::npos;)
        mounts.replace(at, 5, s.dir.string());
    s.put("mounts", mounts);
    EXPECT_EQ(cardCheck(s.loc.card, s.loc.mounts), c.state);
}

// A card needs both its directory and a mount on exactly that path. Order counts too: a later
// mount on the parent covers the card's, although its row is still in the list. With only the
// parent mounted, the card's path is an ordinary folder in it.
INSTANTIATE_TEST_SUITE_P(Cards, CardFind, testing::Values(
    CardCase{"mountedThere", "/dev/root / ext4 rw 0 0\n/dev/mmcblk0p1 CARD vfat rw 0 0\n", true,
             CardState::present},
    CardCase{"emptySlotDirectory", "/dev/root / ext4 rw 0 0\n", true, CardState::missing},
    CardCase{"noSlotDirectory", "/dev/mmcblk0p1 CARD vfat rw 0 0\n", false, CardState::missing},
    CardCase{"mountHiddenByALaterOneAbove",
             "/dev/mmcblk0p1 CARD vfat rw 0 0\ntmpfs SLOTS tmpfs rw 0 0\n", true,
             CardState::missing},
    CardCase{"mountedBelowAnotherCard", "/dev/mmcblk0p1 SLOTS vfat rw 0 0\n", true,
             CardState::missing},
    CardCase{"noMountList", "", true, CardState::missing}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignCase {
    const char* name;
    long long size;
    long long at; // where "SWAPSPACE2" is written, from the page's end; -1 for nowhere
    bool formatted;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class SwapSign : public testing::TestWithParam<SignCase> {};

TEST_P(SwapSign, onlyAFormattedFileCounts)
{
    Scratch s;
    const SignCase& c = GetParam();
    // The signature fills the last ten bytes of the first page, and the page size differs between
    // machines, so it is asked for instead of assumed.
    long page = sysconf(_SC_PAGESIZE);
    std::string file = s.path("card/swapfile");
    s.put("card/swapfile", "");
    ASSERT_EQ(truncate(file.c_str(), c.size), 0);
    if (c.at >= 0) {
        // Opening for reading as well keeps the file's length; opening for output alone would cut
        // it to nothing.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        // With 4096-byte pages, 10 gives offset 4086 and the ten characters end exactly at the
        // page's end; 11 gives 4085, one byte early, which must not count.
        out.seekp(page - c.at);
        out << "SWAPSPACE2";
    }
    EXPECT_EQ(swapSigned(file), c.formatted);
}

INSTANTIATE_TEST_SUITE_P(Files, SwapSign, testing::Values(
    SignCase{"formatted", 4 << 20, 10, true},
    SignCase{"allZero", 4 << 20, -1, false},
    SignCase{"signatureOneByteEarly", 4 << 20, 11, false},
    SignCase{"shorterThanAPage", 100, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwapSign, noFileIsNoSwapArea)
{
    Scratch s;
    EXPECT_FALSE(swapSigned(s.path("card/none")));
}

// Another user of the phone, and what it prepares for root.
constexpr uid_t otherUser = 65534;

// prepare is a plain function pointer, so the lambdas in the table may not capture anything; all
// they need comes through the Scratch.
struct LockCase {
    const char* name;
    void (*prepare)(Scratch&);
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockUnsafe : public testing::TestWithParam<LockCase> {};

TEST_P(LockUnsafe, isNeitherMadeNorOpenedWhereOthersCanChangeIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of another user";
    Scratch s;
    GetParam().prepare(s);
    // Both structs start zeroed: where no lock exists lstat leaves them so, and the owner and mode
    // comparisons below still hold.
    struct stat before {};
    bool there = lstat(s.loc.lock.c_str(), &before) == 0;
    EXPECT_EQ(lockTake(s.loc), -1);
    // The cause travels in errno, so nothing that could change errno may come between lockTake and
    // this check.
    EXPECT_EQ(errno, causeInstallUnsafe);
    struct stat after {};
    EXPECT_EQ(lstat(s.loc.lock.c_str(), &after) == 0, there) << "a lock was made";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// The whole way to the lock counts, not just its folder: whoever owns a folder above can swap what
// lies below it. In the link case the target folder itself stays root's and only its parent
// belongs to the other user.
INSTANTIATE_TEST_SUITE_P(Folders, LockUnsafe, testing::Values(
    LockCase{"installFolderAllMayWrite",
             [](Scratch& s) { chmod(s.path("ezx/install").c_str(), 0777); }},
    LockCase{"installFolderAllMayWriteWithAUsersLock",
             [](Scratch& s) {
                 chmod(s.path("ezx/install").c_str(), 0777);
                 s.put("ezx/install/lock", "");
                 EXPECT_EQ(chown(s.loc.lock.c_str(), otherUser, otherUser), 0);
             }},
    LockCase{"installFolderReachedThroughAUsersFolder",
             [](Scratch& s) { EXPECT_EQ(chown(s.path("ezx").c_str(), otherUser, otherUser), 0); }},
    LockCase{"installFolderALinkIntoAUsersFolder",
             [](Scratch& s) {
                 std::filesystem::create_directories(s.path("user/install"));
                 EXPECT_EQ(chown(s.path("user").c_str(), otherUser, otherUser), 0);
                 // The real folder has to go first, since a link cannot be made where something
                 // already stands.
                 std::filesystem::remove_all(s.path("ezx/install"));
                 std::filesystem::create_symlink(s.path("user/install"), s.path("ezx/install"));
             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lock, saysWhenPagestowsFolderIsMissing)
{
    Scratch s;
    std::filesystem::remove_all(s.path("ezx/install"));
    EXPECT_EQ(lockTake(s.loc), -1);
    EXPECT_EQ(errno, causeInstallMissing);
    EXPECT_FALSE(s.has("ezx/install")) << "nothing is made in its place";
}

TEST(Lock, isOneAtATimeAndRootsAlone)
{
    Scratch s;
    int held = lockTake(s.loc);
    ASSERT_GE(held, 0);
    // The second attempt comes from the same process and must fail at once instead of waiting. A
    // record lock by fcntl belongs to the process and would let it through.
    EXPECT_EQ(lockTake(s.loc), -1);
    EXPECT_EQ(errno, causeBusy);
    struct stat st;
    ASSERT_EQ(lstat(s.loc.lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    lockDrop(held);
    // Dropping must really free the lock, whatever the first holder left on the disk.
    int again = lockTake(s.loc);
    EXPECT_GE(again, 0);
    lockDrop(again);
}

} // namespace
