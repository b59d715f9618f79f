// SPDX-License-Identifier: GPL-3.0-or-later
// What the phone's start does with the swap file, against a temporary
// device, and the record it leaves for the window.
#include "boot.h"
#include "kernel_lists.h"
#include "lock.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A swap file as a Set leaves it: root's, mode 600, signed.
void swapFilePut(Scratch& s)
{
    // The signature takes the last ten bytes of the first page, so with pages of 4096 bytes it
    // starts at 4086. The mode is set last, because a file that others can read is turned down as
    // notPrivate.
    fs::create_directories(s.path("card/.memcache"));
    std::string page(size_t(sysconf(_SC_PAGESIZE)), '\0');
    page.replace(page.size() - 10, 10, "SWAPSPACE2");
    s.put("card/.memcache/swapfile", page + std::string(1 << 20, '\0'));
    fs::permissions(s.loc.swapFile, fs::perms::owner_read | fs::perms::owner_write);
}

struct BootCase {
    const char* name;
    std::function<void(Scratch&)> spoil;
    BootFound found;
    bool enabled; // swapon ran and the file is listed
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class Boot : public testing::TestWithParam<BootCase> {};

TEST_P(Boot, switchesOnOnlyAFileASetWouldKeep)
{
    const BootCase& c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, whose files a swap file must be";
    Scratch s;
    // swapon, as the kernel takes a file into its list, unless told to fail.
    s.loc.enableSwap = s.logging("swapon") + "; test ! -e " + s.path("fail")
        + " && printf '%s\\tfile\\t1020\\t0\\t1\\n' " + s.loc.swapFile + " >> " + s.path("swaps");
    // The entry is the text of enableSwap itself, so the command has to be final before the script
    // is written. A change after this line would leave a script without the entry.
    s.put("ezx/autorun.txt", "echo boot\n" + s.loc.enableSwap);
    swapFilePut(s);
    // Runs before the two snapshots below, so they hold what the start finds, including the
    // damage, and the comparison covers the start's own effect alone.
    c.spoil(s);
    std::string script = s.get("ezx/autorun.txt");
    std::string before = s.has("card/.memcache/swapfile") ? s.get("card/.memcache/swapfile") : "";

    BootRecord record = swapBoot(s.loc, 0ms);
    // Compared by name, so a failure prints words and not enum values.
    EXPECT_EQ(bootFoundName(record.found), std::string(bootFoundName(c.found)));
    EXPECT_EQ(record.bootId, "this-boot");
    // The log tells whether swapon ran, and the list below whether it took the file. With
    // swaponFails the command is logged but adds no row; with alreadyOn the row is there though
    // nothing ran.
    EXPECT_EQ(s.get("log").find("swapon") != std::string::npos, c.enabled) << s.get("log");
    EXPECT_EQ(swapListed(s.loc.activeSwaps, s.loc.swapFile, s.loc.card),
              c.found == BootFound::started || c.found == BootFound::alreadyOn);
    // Nothing is written, formatted or removed.
    EXPECT_EQ(s.get("log").find("mkswap"), std::string::npos);
    EXPECT_EQ(s.get("log").find("swapoff"), std::string::npos);
    EXPECT_EQ(s.get("ezx/autorun.txt"), script);
    EXPECT_EQ(s.has("card/.memcache/swapfile") ? s.get("card/.memcache/swapfile") : "", before);

    // The window finds it again, for this boot only.
    ASSERT_TRUE(bootRecordWrite(s.loc, record));
    BootRecord read;
    ASSERT_TRUE(bootRecordRead(s.loc, read));
    EXPECT_EQ(read.found, record.found);
    EXPECT_EQ(read.cause, record.cause);
    // The record must be readable by users other than the one who wrote it.
    EXPECT_EQ(fs::status(s.loc.bootRecord).permissions() & fs::perms::others_read,
              fs::perms::others_read);
    // The record carries "this-boot", so a changed boot id alone must make the read fail, although
    // the file is still there.
    s.put("boot_id", "the-next-boot\n");
    EXPECT_FALSE(bootRecordRead(s.loc, read));
}

INSTANTIATE_TEST_SUITE_P(Starts, Boot, testing::Values(
    BootCase{"entryAndAKeptFile", [](Scratch&) {}, BootFound::started, true},
    BootCase{"noEntry", [](Scratch& s) { s.put("ezx/autorun.txt", "echo boot\n"); },
             BootFound::noEntry, false},
    BootCase{"entryWithATrailingBlankIsNoEntry",
             [](Scratch& s) { s.put("ezx/autorun.txt", s.loc.enableSwap + " \n"); },
             BootFound::noEntry, false},
    BootCase{"alreadyOn",
             [](Scratch& s) {
                 // The row has the columns of the kernel's list: path, type, size, used and
                 // priority. The old text is kept in front, because put replaces the whole file.
                 s.put("swaps", s.get("swaps") + s.loc.swapFile + "\tfile\t1020\t0\t1\n");
             },
             BootFound::alreadyOn, false},
    BootCase{"noCard", [](Scratch& s) { s.put("mounts", ""); }, BootFound::noCard, false},
    BootCase{"cardWritableByAll",
             [](Scratch& s) { fs::permissions(s.loc.card, fs::perms::all); },
             BootFound::cardUnsafe, false},
    BootCase{"swapFolderOfAnotherUser",
             [](Scratch& s) {
                 [[maybe_unused]] int r = chown(s.path("card/.memcache").c_str(), 65534, 65534);
             },
             BootFound::cardUnsafe, false},
    BootCase{"noSwapFile", [](Scratch& s) { fs::remove(s.loc.swapFile); }, BootFound::noFile,
             false},
    BootCase{"aLinkAtTheSwapPath",
             [](Scratch& s) {
                 // The file behind the link would pass as it is, so the link alone must cause the
                 // refusal.
                 fs::rename(s.loc.swapFile, s.path("card/other"));
                 fs::create_symlink(s.path("card/other"), s.loc.swapFile);
             },
             BootFound::notFile, false},
    BootCase{"aUsersFile",
             [](Scratch& s) {
                 [[maybe_unused]] int r = chown(s.loc.swapFile.c_str(), 65534, 65534);
             },
             BootFound::notRoots, false},
    BootCase{"readableByOthers",
             [](Scratch& s) {
                 fs::permissions(s.loc.swapFile, fs::perms::others_read, fs::perm_options::add);
             },
             BootFound::notPrivate, false},
    BootCase{"notSigned",
             [](Scratch& s) { s.put("card/.memcache/swapfile", std::string(8192, '\0')); },
             BootFound::notSigned, false},
    BootCase{"swaponFails", [](Scratch& s) { s.put("fail", ""); }, BootFound::swaponFailed, true},
    BootCase{"aUsersScriptOnlyTheyMayRead",
             [](Scratch& s) {
                 // Root can read a script of mode 0600 whoever owns it, so its entry counts and
                 // the swap is started.
                 [[maybe_unused]] int r = chown(s.path("ezx/autorun.txt").c_str(), 65534, 65534);
                 fs::permissions(s.path("ezx/autorun.txt"), fs::perms(0600));
             },
             BootFound::started, true},
    BootCase{"aScriptFarLargerThanAnyStartUpScript",
             [](Scratch& s) {
                 // Sparse, with the entry beyond its first MiB.
                 s.put("ezx/autorun.txt", "");
                 // The added newline makes the entry a line of its own after the 2 MiB of zeros.
                 // The expected scriptRefused, and not noEntry, keeps a script too large to be
                 // looked through apart from one without the entry.
                 fs::resize_file(s.path("ezx/autorun.txt"), 2 << 20);
                 std::ofstream(s.path("ezx/autorun.txt"), std::ios::app) << "\n" + s.loc.enableSwap;
             },
             BootFound::scriptRefused, false},
    BootCase{"installFolderAllMayWrite",
             [](Scratch& s) { fs::permissions(s.path("ezx/install"), fs::perms::all); },
             BootFound::installUnsafe, false},
    BootCase{"installFolderMissing",
             [](Scratch& s) { fs::remove_all(s.path("ezx/install")); },
             BootFound::installMissing, false},
    BootCase{"installFolderReachedThroughAUsersFolder",
             [](Scratch& s) { [[maybe_unused]] int r = chown(s.path("ezx").c_str(), 65534, 65534); },
             BootFound::installUnsafe, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootBusy, waitsForTheLockThenSaysItWasBusy)
{
    Scratch s;
    s.put("ezx/autorun.txt", s.loc.enableSwap);
    // The same process holds the lock, and swapBoot must still find it taken.
    int held = lockTake(s.loc);
    ASSERT_GE(held, 0);
    auto start = std::chrono::steady_clock::now();
    BootRecord record = swapBoot(s.loc, 600ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(record.found, BootFound::busy);
    EXPECT_EQ(record.cause, 0);
    // The wait has to last its full 600 ms before giving up; the upper bound is loose so that a
    // slow machine passes.
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 5s);
    // No log means that no command ran while the lock was held by another.
    EXPECT_FALSE(s.has("log"));
    lockDrop(held);
}

TEST(BootFoundNow, aMissingRecordSaysTheCardIsUnmountedOnlyWhereTheUnitIs)
{
    // Without the unit a missing record means noEntry. With the unit, notMounted stands for a
    // missing record and for one of another boot alike; a record of this boot gives its own
    // answer.
    Scratch s;
    EXPECT_EQ(bootFoundNow(s.loc), BootFound::noEntry) << "no boot unit: nothing to say";
    s.put("pagestow-boot.service", "");
    EXPECT_EQ(bootFoundNow(s.loc), BootFound::notMounted);
    ASSERT_TRUE(bootRecordWrite(s.loc, {"this-boot", BootFound::started}));
    EXPECT_EQ(bootFoundNow(s.loc), BootFound::started);
    s.put("boot_id", "the-next-boot\n");
    EXPECT_EQ(bootFoundNow(s.loc), BootFound::notMounted) << "an earlier boot's record";
}

TEST(BootRelease, stopsOnlyTheSwapFile)
{
    Scratch s;
    s.put("free", "Swap:  1020  0  1020\n");
    swapFilePut(s);
    s.put("ezx/autorun.txt", "echo boot\n" + s.loc.enableSwap);
    s.put("swaps", s.get("swaps") + s.loc.swapFile + "\tfile\t1020\t0\t1\n");
    // sed deletes from the second line on, which leaves the header, as the kernel's list looks
    // once swap is off. Without it the file would stay listed after swapoff.
    s.loc.disableSwap = s.logging("swapoff") + "; sed -i '2,$d' " + s.path("swaps");
    EXPECT_TRUE(swapRelease(s.loc));
    EXPECT_NE(s.get("log").find("swapoff"), std::string::npos);
    EXPECT_TRUE(s.has("card/.memcache/swapfile"));
    // Releasing leaves the file and the entry in place, so the next start can switch the swap on
    // again.
    EXPECT_EQ(s.get("ezx/autorun.txt"), "echo boot\n" + s.loc.enableSwap);
    // Nothing on: nothing runs.
    s.put("log", "");
    // The list is empty by now, so the second call succeeds with nothing to do and the cleared log
    // stays empty.
    EXPECT_TRUE(swapRelease(s.loc));
    EXPECT_EQ(s.get("log"), "");
}

} // namespace
