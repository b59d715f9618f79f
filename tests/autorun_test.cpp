// SPDX-License-Identifier: GPL-3.0-or-later
#include "autorun.h"
#include "bytes.h"
#include "report.h"
#include "scratch.h"

#include <fstream>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <optional>
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

namespace {

// Spelt out: the entry text is what the device's scripts already hold.
const std::string E = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile";
using Text = std::optional<std::string>;

// No value leaves the file absent, while an empty string makes an empty file. The cases need both:
// scriptUpdate can add the entry to an empty script, but returns false when asked to add it where
// no script exists.
void textPut(const Scratch& s, const std::string& name, const Text& text)
{
    if (text)
        s.put(name, *text);
}

// An absent file comes back as no value, not as "", so a script created where none stood shows up
// in the comparison with what was expected.
Text textGet(const Scratch& s, const std::string& name)
{
    return s.has(name) ? Text(s.get(name)) : std::nullopt;
}

// The two scripts before the edit, what scriptHasEntry says of them, the setting asked for, and
// both scripts byte for byte afterwards. {} for a Text means that the file does not exist.
struct EditCase {
    const char* name;
    Text primary;
    Text fallback;
    bool hasEntry;
    bool automatic;
    Text primaryAfter;
    Text fallbackAfter;
};

// GoogleTest finds this by the type of its argument and prints the name when a case fails, in
// place of the struct's raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class ScriptEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ScriptEdit, editsOnlyTheEntryOfTheScriptThatExists)
{
    const EditCase& c = GetParam();
    Scratch s;
    textPut(s, "ezx/autorun.txt", c.primary);
    textPut(s, "ezx/startup.txt", c.fallback);

    // Asked before the update, which may change the answer.
    EXPECT_EQ(scriptHasEntry(s.loc), c.hasEntry);
    // Without a script only leaving the entry out can be done.
    EXPECT_EQ(scriptUpdate(s.loc, c.automatic), c.primary || c.fallback || !c.automatic);

    // Both files are compared, so an entry that lands in the wrong script fails, as does a script
    // that appears from nowhere.
    EXPECT_EQ(textGet(s, "ezx/autorun.txt"), c.primaryAfter);
    EXPECT_EQ(textGet(s, "ezx/startup.txt"), c.fallbackAfter);
    EXPECT_FALSE(s.has("ezx/install/autorun"));
    // Once a script exists the answer follows the setting, and without one it is false. In
    // bothPresentFallbackEntryIgnored it must be false although startup.txt still holds the entry,
    // because the primary script alone counts when both exist.
    EXPECT_EQ(scriptHasEntry(s.loc), c.primaryAfter || c.fallbackAfter ? c.automatic : false);
}

// A line is the entry only when it equals E exactly: a trailing blank, a CR or other capitals make
// it another line, which stays. An added entry goes last without a newline of its own, and an
// unterminated last line is closed first: "a\nb" becomes "a\nb\n" + E.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptEdit, testing::Values(
    EditCase{"addToEmpty", "", {}, false, true, E, {}},
    EditCase{"addAfterUnterminatedLastLine", "a\nb", {}, false, true, "a\nb\n" + E, {}},
    EditCase{"removeEveryCopy", "a\n" + E + "\nb\n" + E + "\nc\n", {}, true, false, "a\nb\nc\n", {}},
    EditCase{"removeTheOnlyLine", E, {}, true, false, "", {}},
    EditCase{"trailingBlankIsNoEntry", E + " \n", {}, false, true, E + " \n" + E, {}},
    EditCase{"otherCaseIsNoEntry", "SWAPON -p 1 -v /mmc/mmca1/.memcache/swapfile\n", {}, false, true,
             "SWAPON -p 1 -v /mmc/mmca1/.memcache/swapfile\n" + E, {}},
    EditCase{"bothPresentOnlyPrimaryEdited", "x\n", "y\n", false, true, "x\n" + E, "y\n"},
    EditCase{"bothPresentFallbackEntryIgnored", "x\n", "y\n" + E, false, false, "x\n", "y\n" + E},
    EditCase{"fallbackOnly", {}, "y\n", false, true, {}, "y\n" + E},
    EditCase{"noScriptCreatesNone", {}, {}, false, true, {}, {}},
    EditCase{"noScriptManualNeedsNothing", {}, {}, false, false, {}, {}},
    EditCase{"crlfEntryIsNoEntryAndKeepsItsCr", "a\r\n" + E + "\r\n", {}, false, true,
             "a\r\n" + E + "\r\n" + E, {}},
    EditCase{"crlfLinesKeptOnRemove", "a\r\n" + E + "\nb\r\n", {}, true, false, "a\r\nb\r\n", {}},
    EditCase{"automaticWhenPresentUntouched", "a\n" + E, {}, true, true, "a\n" + E, {}},
    EditCase{"manualWhenAbsentUntouched", "a", {}, false, false, "a", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptMode, newScriptKeepsModeAndOwner)
{
    Scratch s;
    s.put("ezx/autorun.txt", "a\n");
    // A freshly created file gets no execute bits by default, so 0751 shows that the mode was
    // carried over.
    chmod(s.loc.primaryAutorun.c_str(), 0751);
    bool root = geteuid() == 0;
    if (root) {
        // Root alone may give a file away, hence the condition. The ids differ from root's, so a
        // new file that kept its creator's ids would fail below.
        ASSERT_EQ(chown(s.loc.primaryAutorun.c_str(), 1234, 5678), 0);
    }
    ASSERT_TRUE(scriptUpdate(s.loc, true));
    struct stat st;
    ASSERT_EQ(stat(s.loc.primaryAutorun.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
}

// place is a plain function pointer, so its lambdas capture nothing and reach the device through
// the Scratch. It runs after both files are written and may rename or link them.
struct LinkCase {
    const char* name;
    void (*place)(Scratch&);
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ScriptLinks : public testing::TestWithParam<LinkCase> {};

// Whatever links stand around the script, the edit lands in the script's
// own file and in nothing else.
TEST_P(ScriptLinks, editReachesOnlyTheScript)
{
    Scratch s;
    s.put("ezx/other", "other\n");
    s.put("ezx/autorun.txt", "a\n");
    GetParam().place(s);
    // Both values are taken after place has run, since they describe what the edit must preserve.
    // With scriptIsALink, the script resolves to ezx/real.txt; a rename onto the link itself would
    // leave a regular file there and fail both comparisons.
    bool scriptLink = std::filesystem::is_symlink(s.loc.primaryAutorun);
    std::string script = std::filesystem::canonical(s.loc.primaryAutorun).string();

    ASSERT_TRUE(scriptUpdate(s.loc, true));
    EXPECT_EQ(s.get("ezx/autorun.txt"), "a\n" + E);
    EXPECT_EQ(s.get("ezx/other"), "other\n");
    EXPECT_EQ(std::filesystem::is_symlink(s.loc.primaryAutorun), scriptLink);
    EXPECT_EQ(std::filesystem::canonical(s.loc.primaryAutorun).string(), script);
    // symlink_status looks at the link itself, so even a link that leads nowhere would count as
    // something left at the copy's place.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.loc.autorunCopy)));
    // The entry is found where it was written, and taken out from there.
    EXPECT_TRUE(scriptHasEntry(s.loc));
    ASSERT_TRUE(scriptUpdate(s.loc, false));
    EXPECT_FALSE(scriptHasEntry(s.loc));
    // The newline that came before the entry belongs to the line "a", so taking the entry out
    // gives back the first text exactly.
    EXPECT_EQ(s.get("ezx/autorun.txt"), "a\n");
}

// In the first two cases, writing through what stands at the copy's place would change the script
// itself or ezx/other. The edit must therefore get rid of that name and not write into it.
INSTANTIATE_TEST_SUITE_P(Links, ScriptLinks, testing::Values(
    LinkCase{"symlinkToTheScriptAtTheCopysPlace",
             [](Scratch& s) { std::filesystem::create_symlink(s.loc.primaryAutorun, s.loc.autorunCopy); }},
    LinkCase{"hardLinkToAnotherFileAtTheCopysPlace",
             [](Scratch& s) { std::filesystem::create_hard_link(s.path("ezx/other"), s.loc.autorunCopy); }},
    LinkCase{"scriptIsALink",
             [](Scratch& s) {
                 std::filesystem::rename(s.loc.primaryAutorun, s.path("ezx/real.txt"));
                 // A relative target is resolved from the folder that holds the link, here ezx,
                 // and not from the working directory.
                 std::filesystem::create_symlink("real.txt", s.loc.primaryAutorun);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// spoil may change the files or s.loc itself, so it has to run before the update.
struct FailCase {
    const char* name;
    // Spoils the device; returns why the case cannot be set up here, or nothing.
    const char* (*spoil)(Scratch&);
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ScriptFail : public testing::TestWithParam<FailCase> {};

TEST_P(ScriptFail, leavesTheScriptAsItWas)
{
    Scratch s;
    // The entry ends in a CR here and so does not count, which leaves the update something to add.
    // With E as a line of its own there would be nothing to change, and the call could succeed
    // without reaching the failure. The unterminated "c" would show any partial edit.
    const std::string before = "a\nb\n" + E + "\r\nc";
    s.put("ezx/autorun.txt", before);
    if (const char* why = GetParam().spoil(s))
        GTEST_SKIP() << why;
    EXPECT_FALSE(scriptUpdate(s.loc, true));
    EXPECT_EQ(s.get("ezx/autorun.txt"), before);
    EXPECT_FALSE(std::filesystem::exists(s.loc.autorunCopy));
}

INSTANTIATE_TEST_SUITE_P(Failures, ScriptFail, testing::Values(
    FailCase{"copyCannotBeCreated",
             [](Scratch& s) -> const char* {
                 std::filesystem::remove_all(s.path("ezx/install"));
                 return nullptr;
             }},
    FailCase{"renameAcrossFilesystems",
             [](Scratch& s) -> const char* {
                 // A rename fails between filesystems, which st_dev tells apart. On a shared
                 // filesystem it would succeed and the case would show nothing, so it is skipped.
                 struct stat shm, ezx;
                 if (stat("/dev/shm", &shm) != 0 || stat(s.path("ezx").c_str(), &ezx) != 0
                     || shm.st_dev == ezx.st_dev)
                     return "no /dev/shm on a filesystem of its own";
                 // The scratch folder's name keeps the copies of different runs apart in the
                 // shared folder.
                 s.loc.autorunCopy = "/dev/shm/pagestow-test-copy-" + s.dir.filename().string();
                 return nullptr;
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs in the child that EXPECT_EXIT makes and does not return: 0 when the update was refused with
// EACCES, 1 for another outcome, 2 when the user could not be changed.
void updateAsAnotherUser(Scratch& s)
{
    // The store belongs to root; nobody else may put a copy there.
    chmod(s.path("ezx/install").c_str(), 0755);
    // The group goes first, because after setuid the process has lost the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(2);
    // Cleared so that an EACCES left by an earlier call cannot pass for the update's own.
    errno = 0;
    bool updated = scriptUpdate(s.loc, true);
    _exit(!updated && errno == EACCES ? 0 : 1);
}

TEST(ScriptFailPermission, saysThatRootIsNeeded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    Scratch s;
    s.put("ezx/autorun.txt", "a\n");
    // These three modes let the other user reach and read the script. What then stops it is the
    // copy's folder, which root alone may write.
    chmod(s.dir.c_str(), 0755);
    chmod(s.path("ezx").c_str(), 0755);
    chmod(s.loc.primaryAutorun.c_str(), 0644);
    EXPECT_EXIT(updateAsAnotherUser(s), testing::ExitedWithCode(0), "");
    EXPECT_EQ(s.get("ezx/autorun.txt"), "a\n");
}

struct UnsafeCase {
    const char* name;
    void (*place)(Scratch&);
};

void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }

class ScriptUnsafe : public testing::TestWithParam<UnsafeCase> {};

// Where another user can change the way to the script or to its copy, root
// could be made to write anywhere: the script is left alone.
TEST_P(ScriptUnsafe, leavesTheScriptAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of another user";
    Scratch s;
    s.put("ezx/autorun.txt", "a\n");
    s.put("target", "root's own\n");
    GetParam().place(s);
    // Cleared so that the cause compared below can come only from this update.
    errno = 0;
    EXPECT_FALSE(scriptUpdate(s.loc, true));
    EXPECT_EQ(errno, causeScriptUnsafe);
    EXPECT_EQ(s.get("target"), "root's own\n");
    // Two cases put a link in the script's place. For the others the regular file must still hold
    // its first text.
    if (!std::filesystem::is_symlink(s.loc.primaryAutorun)) {
        EXPECT_EQ(s.get("ezx/autorun.txt"), "a\n");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.loc.autorunCopy)));
}

// The tests that use it run as root, so this uid is neither root nor the user the program runs as,
// the two owners that are trusted.
constexpr uid_t otherUser = 65534;

INSTANTIATE_TEST_SUITE_P(Attacks, ScriptUnsafe, testing::Values(
    UnsafeCase{"scriptFolderOfAnotherUser",
               [](Scratch& s) { ASSERT_EQ(chown(s.path("ezx").c_str(), otherUser, 0), 0); }},
    UnsafeCase{"scriptFolderWritableByItsGroup",
               [](Scratch& s) { ASSERT_EQ(chmod(s.path("ezx").c_str(), 0775), 0); }},
    UnsafeCase{"copyFolderWritableByAll",
               [](Scratch& s) { ASSERT_EQ(chmod(s.path("ezx/install").c_str(), 0777), 0); }},
    UnsafeCase{"scriptLinkedIntoAUsersFolder",
               [](Scratch& s) {
                   // The link made below is root's own; what must cause the refusal is the folder
                   // it leads into, which its owner can change at will.
                   std::filesystem::create_directories(s.path("user"));
                   s.put("user/autorun.txt", "a\n");
                   ASSERT_EQ(chown(s.path("user").c_str(), otherUser, otherUser), 0);
                   std::filesystem::remove(s.loc.primaryAutorun);
                   std::filesystem::create_symlink(s.path("user/autorun.txt"), s.loc.primaryAutorun);
               }},
    UnsafeCase{"scriptLinkOfAnotherUserInAStickyFolder",
               [](Scratch& s) {
                   // The user's link would send root's edit to root's own file.
                   ASSERT_EQ(chmod(s.path("ezx").c_str(), 01777), 0);
                   std::filesystem::remove(s.loc.primaryAutorun);
                   std::filesystem::create_symlink(s.path("target"), s.loc.primaryAutorun);
                   // lchown changes the link itself, where chown would follow it and give away the
                   // target. In a sticky folder the owner of the part decides, so this is what
                   // makes the case untrusted.
                   ASSERT_EQ(lchown(s.loc.primaryAutorun.c_str(), otherUser, otherUser), 0);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The peak resident size, in KiB, since the last reset.
long peakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters long; stol skips the blanks after it and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Writing 5 to clear_refs sets the peak back to the present resident size. The flush makes the
// write happen before good() is asked, so a kernel that refuses it gives false.
bool peakReset()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return refs.good();
}

// Reads, adds the entry and reads again; the peak memory that took, in KiB.
long scriptPeak(Scratch& s)
{
    if (!peakReset())
        return -1;
    // Right after the reset the peak equals the present size, so the difference at the end is what
    // the three calls added.
    long base = peakKib();
    scriptHasEntry(s.loc);
    scriptUpdate(s.loc, true);
    scriptHasEntry(s.loc);
    return peakKib() - base;
}

// The one-line script gives the measure, so what the calls cost at any size cancels out. The large
// file may add less than 2 MiB to that, far below its own 100 MB.
TEST(ScriptMemory, aHugeScriptTakesNoMoreThanAOneLineScript)
{
    Scratch s;
    s.put("ezx/autorun.txt", "echo boot\n");
    long small = scriptPeak(s);
    if (small < 0)
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    // 100 MB, and one line of it longer than the buffer it is read through.
    std::string line = "echo a line of the phone's start-up script, as scripts hold them\n";
    std::string chunk;
    while (chunk.size() < (1 << 20))
        chunk += line;
    {
        // Opening truncates the script, so the entry added by the first measurement is gone and
        // the second one has to add it again. The enclosing block closes the stream, and so writes
        // everything out, before the size is taken.
        std::ofstream out(s.loc.primaryAutorun, std::ios::binary);
        out << std::string(300000, 'x') << "\n";
        for (long written = 0; written < 100'000'000; written += long(chunk.size()))
            out << chunk;
    }
    auto before = std::filesystem::file_size(s.loc.primaryAutorun);
    long huge = scriptPeak(s);
    EXPECT_LT(huge - small, 2048) << huge << " KiB against " << small << " KiB";
    EXPECT_TRUE(scriptHasEntry(s.loc));
    // The last chunk ends in a newline, so the file grows by the entry alone, with no separator.
    EXPECT_EQ(std::filesystem::file_size(s.loc.primaryAutorun), before + E.size());
}

TEST(ScriptFailUnreadable, changesNothingWhenTheScriptCannotBeRead)
{
    Scratch s;
    // root reads any file, but not a directory.
    std::filesystem::create_directory(s.path("ezx/autorun.txt"));
    EXPECT_FALSE(scriptHasEntry(s.loc));
    EXPECT_FALSE(scriptUpdate(s.loc, true));
    EXPECT_TRUE(std::filesystem::is_directory(s.path("ezx/autorun.txt")));
    EXPECT_FALSE(s.has("ezx/install/autorun"));
}

} // namespace

// An editor saves the script in place, truncating it and then writing, while
// AutoMount and Manual Mount edit it. The script never ends up without the
// editor's lines, and a save is lost only when it lands in the moment
// between the last look and the rename.
TEST(ScriptRace, anEditorsSaveInPlaceLeavesItsLines)
{
    Scratch s;
    // The round's number stands in each of the five lines, so the text left behind tells which
    // save it came from; -1 marks the script before the first round.
    auto saveOf = [](int round) {
        std::string save;
        for (int line = 0; line < 5; ++line)
            save += "echo round " + std::to_string(round) + " line " + std::to_string(line) + "\n";
        return save;
    };
    s.put("ezx/autorun.txt", saveOf(-1));
    int cut = 0, lost = 0, refused = 0;
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        std::string save = saveOf(round);
        std::thread editor([&s, &save, round] {
            // The delay runs from 0 to 360 microseconds in steps of 40, so round 7 waits 280. This
            // moves the save across different moments of the edit.
            std::this_thread::sleep_for(std::chrono::microseconds(round % 10 * 40));
            // Opened by name, so the save goes to whichever file stands there then: the old one
            // before the rename, the new one after it.
            int fd = open(s.loc.primaryAutorun.c_str(), O_WRONLY | O_TRUNC);
            [[maybe_unused]] bool written = bytesWrite(fd, save.data(), save.size());
            close(fd);
        });
        // Even rounds add the entry and odd ones remove it. A refusal is allowed, but only because
        // the script changed. errno belongs to the thread, so the editor's calls do not disturb
        // it.
        if (!scriptUpdate(s.loc, round % 2 == 0)) {
            EXPECT_EQ(errno, causeScriptChanged);
            ++refused;
        }
        // Joined before the script is read, so the save is complete by then.
        editor.join();
        std::string now = s.get("ezx/autorun.txt");
        // Some save's five lines, whole, first.
        bool whole = now.rfind("echo round ", 0) == 0 && now.find(" line 4\n") != std::string::npos;
        // If round 7 leaves the lines of round 6 whole, the save is lost but nothing is cut. A
        // script with no whole save counts as both.
        cut += !whole;
        lost += now.rfind(save, 0) != 0;
    }
    // Cut scripts are not tolerated at all, while lost saves are merely printed, since the timing
    // decides how many there are.
    EXPECT_EQ(cut, 0) << "of " << rounds << " rounds left the script without the editor's lines";
    std::printf("lost saves: %d, refused edits: %d, of %d\n", lost, refused, rounds);
    EXPECT_LT(refused, rounds / 2);
}

// Where no read lease can be had (a script of another user's edited without
// CAP_LEASE, or a filesystem without leases) the edit is made all the same.
TEST(ScriptLease, editWithoutALease)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a script of another user's";
    Scratch s;
    s.put("ezx/autorun.txt", "echo boot\n");
    ASSERT_EQ(chown(s.loc.primaryAutorun.c_str(), 65534, 65534), 0);
    // The capability is dropped in a child, so the test process keeps it for the tests that
    // follow.
    pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(2);
        // Version 3 splits the capabilities over two words of 32 bits. CAP_LEASE is 28, so this
        // clears bit 28 of the first word and leaves the others set.
        data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(3);
        // A lease needs the file's owner or CAP_LEASE, and the child is neither the owner nor
        // holds the capability any more. Exit code 4 says that the lease was granted nevertheless.
        int fd = open(s.loc.primaryAutorun.c_str(), O_RDONLY);
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            _exit(4); // a lease after all: nothing to show here
        close(fd);
        _exit(scriptUpdate(s.loc, true) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 4) << "the lease was granted without CAP_LEASE";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(s.get("ezx/autorun.txt"), "echo boot\n" + E);
}
