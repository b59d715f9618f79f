// SPDX-License-Identifier: GPL-3.0-or-later
// The helper as the window, pkexec or a hostile caller start it, at the
// device's paths inside the sandbox: what it refuses, and how it answers.
#include "device_files.h"
#include "helper_lines.h"
#include "paths.h"
#include "swap_locations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set once in main before any test starts; helperExec reads it in each forked child.
std::string helperPath;
// Tests write the swap table here and empty the log before a run; what the log holds afterwards
// shows which commands the helper ran.
const std::string state = "/sandbox/state";

// Status stays -1 when the pipes could not be made or a signal ended the helper, so neither can
// pass for an expected exit status.
struct HelperRun {
    int status = -1;
    std::string out, err;
};

// In a forked child: becomes the helper with args. A cross build's helper
// runs under the emulator, as the test itself does.
[[noreturn]] void helperExec(const std::vector<std::string>& args)
{
    // The pointers borrow from args, helperPath and the environment, which all live until execvp
    // replaces the process; the casts only satisfy its signature.
    std::vector<char*> argv;
    // With an emulator set, it takes slot 0 and is what execvp starts, with the helper's path as
    // its first argument. An empty variable counts as unset.
    if (const char* emulator = std::getenv("EMULATOR"); emulator && *emulator)
        argv.push_back(const_cast<char*>(emulator));
    argv.push_back(const_cast<char*>(helperPath.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit keeps this copy of the test program from running exit
    // handlers or flushing buffers that belong to the parent.
    _exit(98);
}

// Runs the helper with args as uid, its input given by feed (closed after).
HelperRun helperRun(const std::vector<std::string>& args, uid_t uid = 0, const std::string& feed = "",
                    const char* asker = nullptr)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] above all: while it held that end, its own input
        // would never reach the end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // The group goes first, since after setuid has given up root, setgid would be refused.
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        // What sudo or pkexec tell the program of who asked.
        if (asker)
            putenv(const_cast<char*>(asker));
        helperExec(args);
    }
    // The parent drops its copies of the child's ends; holding out[1] or err[1] would keep the
    // reads below from ever seeing the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A helper that exits without reading its input must make the write fail, not kill the test
    // program. The setting lasts for the whole process, and helpers forked later inherit it.
    signal(SIGPIPE, SIG_IGN);
    // All of feed is written before any output is read, so it has to fit in the pipe's buffer.
    [[maybe_unused]] ssize_t fed = write(in[1], feed.data(), feed.size());
    close(in[1]);
    HelperRun run;
    // Output is drained to its end before errors are read, so this suits a helper whose error text
    // fits in a pipe's buffer meanwhile.
    for (auto [fd, text] : {std::pair{out[0], &run.out}, std::pair{err[0], &run.err}}) {
        char buf[4096];
        // Zero means that every holder of the write end has closed it, including any process the
        // helper started that inherited it.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            text->append(buf, n);
        close(fd);
    }
    int status;
    // Waiting comes after the reading: a helper blocked on a full pipe would never exit if the
    // test waited for it first.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    uid_t uid;
    int status;
};

// GoogleTest finds this by argument type and shows the case's name instead of the raw bytes of the
// struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HelperRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(HelperRefuses, withItsStatusAndOneLineAndTouchesNothing)
{
    const RefusalCase& c = GetParam();
    // Emptied first, so that any text found after the run comes from this helper.
    textPut(state + "/log", "");
    HelperRun run = helperRun(c.args, c.uid);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    // Exactly one newline: a silent refusal fails as much as a long usage text.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(textGet(state + "/log"), "") << "nothing may run";
    EXPECT_FALSE(fs::exists("/mmc/mmca1/.memcache"));
    // This suite does not write the script itself; it counts on the line being there already,
    // which is also how the Helper fixture leaves it.
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
}

// Used as both user and group, because helperRun passes one number to setgid and setuid.
constexpr uid_t nobody = 65534;

// Bad arguments given as root expect status 2; well-formed commands given as nobody expect status
// 1. The sizes must match as text: 064 and 64M are refused although both could be read as 64. The
// case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Refusals, HelperRefuses, testing::Values(
    RefusalCase{"noCommand", {}, 0, 2},
    RefusalCase{"unknownVerb", {"mount", "4", "auto"}, 0, 2},
    RefusalCase{"anOption", {"--help"}, 0, 2},
    RefusalCase{"anOptionBeforeTheVerb", {"-v", "delete"}, 0, 2},
    RefusalCase{"emptyVerb", {""}, 0, 2},
    RefusalCase{"sizeNotOfTheList", {"create", "63", "auto"}, 0, 2},
    RefusalCase{"sizeWithALeadingZero", {"create", "064", "auto"}, 0, 2},
    RefusalCase{"sizeAsTheListLabels", {"create", "64M", "auto"}, 0, 2},
    RefusalCase{"sizeBeyondTheList", {"create", "1024", "auto"}, 0, 2},
    RefusalCase{"aPathForASize", {"create", "/etc/passwd", "auto"}, 0, 2},
    RefusalCase{"emptySize", {"create", "", "auto"}, 0, 2},
    RefusalCase{"noStartupChoice", {"create", "64"}, 0, 2},
    RefusalCase{"unknownStartupChoice", {"stop", "yes"}, 0, 2},
    RefusalCase{"extraArgument", {"create", "64", "auto", "now"}, 0, 2},
    RefusalCase{"extraArgumentToDelete", {"delete", "/mmc/mmca1/x"}, 0, 2},
    RefusalCase{"notRootDelete", {"delete"}, nobody, 1},
    RefusalCase{"notRootCreate", {"create", "4", "auto"}, nobody, 1},
    RefusalCase{"notRootStop", {"stop", "manual"}, nobody, 1},
    RefusalCase{"bootWithAnArgument", {"boot", "now"}, 0, 2},
    RefusalCase{"releaseWithAPath", {"release", "/mmc/mmca1"}, 0, 2},
    RefusalCase{"notRootBoot", {"boot"}, nobody, 1},
    RefusalCase{"notRootRelease", {"release"}, nobody, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test the same start: no swap folder, a start-up script of one line, a swap table with
// nothing in use and an empty log.
struct Helper : testing::Test {
    void SetUp() override
    {
        fs::remove_all("/mmc/mmca1/.memcache");
        textPut("/ezxlocal/autorun.txt", "echo boot\n");
        // The heading alone, in the layout of /proc/swaps; tests that need an active swap append a
        // line to it.
        textPut(state + "/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
        textPut(state + "/log", "");
    }
    // Resetting afterwards too leaves the known state to suites that do not use this fixture.
    void TearDown() override { SetUp(); }
};

// The last line, as the window reads it.
HelperLine lastLine(const HelperRun& run)
{
    // Cutting the final newline lets rfind stop at the one before the last line: "a\nb\n" becomes
    // "a\nb" and gives "b". With a single line rfind returns npos, and adding 1 wraps to 0, which
    // takes the whole text. Empty output ends up as an empty line in the same way.
    std::string text = run.out.substr(0, run.out.size() - 1);
    return helperLineRead(text.substr(text.rfind('\n') + 1));
}

TEST_F(Helper, windowGoneBeforeTheFirstPauseEndsLeavesNothing)
{
    // Input that ends at once: the window exited, crashed or was killed.
    auto start = std::chrono::steady_clock::now();
    // The default feed is empty, so helperRun closes the helper's input straight after starting
    // it.
    HelperRun run = helperRun({"create", "4", "auto"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(run.status, 0);
    HelperLine done = lastLine(run);
    EXPECT_EQ(done.kind, HelperLine::done);
    // A done line carries the result in values[0] and the cause in values[1].
    EXPECT_EQ(Result(done.values[0]), Result::cancelled);
    EXPECT_FALSE(fs::exists(fixedLocations.swapFile));
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n") << "the start-up choice goes back";
    // Without a swapon in the log, the run was cancelled before the swap was enabled.
    EXPECT_EQ(textGet(state + "/log").find("swapon"), std::string::npos);
    EXPECT_NE(run.err.find("create 4 auto, asked by uid 0"), std::string::npos) << run.err;
}

TEST_F(Helper, stopAndDeleteAnswerWithTheirReports)
{
    HelperRun stop = helperRun({"stop", "auto"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(Result(lastLine(stop).values[0]), Result::stopped);
    // With "auto" the enabling text is added after the script's own line, which has to stay as it
    // was.
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n" + fixedLocations.enableSwap);
    fs::create_directories("/mmc/mmca1/.memcache");
    // An empty file will do: the swap table lists nothing in use, so the delete only has a file to
    // remove.
    textPut(fixedLocations.swapFile, "");
    HelperRun del = helperRun({"delete"});
    EXPECT_EQ(Result(lastLine(del).values[0]), Result::deleted);
    EXPECT_FALSE(fs::exists(fixedLocations.swapFile));
}

TEST_F(Helper, saysWhoAskedThroughPkexecOrSudo)
{
    for (const char* asker : {"PKEXEC_UID=1000", "SUDO_UID=1001"}) {
        HelperRun run = helperRun({"delete"}, 0, "", asker);
        EXPECT_EQ(run.status, 0);
        // The variable is expected word for word, name included, as in "delete, asked by
        // PKEXEC_UID=1000".
        EXPECT_NE(run.err.find(std::string("delete, asked by ") + asker), std::string::npos) << run.err;
        EXPECT_EQ(Result(lastLine(run).values[0]), Result::deleted);
    }
}

// A helper running as root with what a caller leaves it: prepare runs in
// the child before the helper starts; its input and output stay open.
struct Running {
    // The process id is -1 when nothing was started or the helper has already been reaped; the
    // destructor and end rely on that to neither signal nor wait again.
    pid_t pid = -1;
    int in = -1, out = -1;
    int status = -1;

    Running(const std::vector<std::string>& args, const std::function<void()>& prepare)
    {
        int i[2], o[2];
        // On failure all fields keep their -1, which makes end and the destructor do nothing.
        if (pipe(i) != 0 || pipe(o) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // Only input and output are redirected; the helper's errors go wherever the test's own
            // go.
            dup2(i[0], 0);
            dup2(o[1], 1);
            for (int fd : {i[0], i[1], o[0], o[1]})
                close(fd);
            // Runs after the redirection, so that prepare can put something else in place of the
            // output, as socketFull does. Limits and environment set here survive the exec.
            prepare();
            helperExec(args);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~Running()
    {
        // The kill comes before end, which otherwise might read and wait without limit on a helper
        // still running. After an earlier end or endedWithin, pid is -1 and nothing is signalled.
        if (pid > 0)
            kill(pid, SIGKILL);
        end();
    }
    void say(const std::string& text) const
    {
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t n = write(in, text.data(), text.size());
    }
    // Its output to the end, and its exit status.
    int end(std::string* said = nullptr)
    {
        char buf[4096];
        // Reads even when said is null, so that a helper with much to say is not held up by a full
        // pipe before it can exit.
        for (ssize_t n; out >= 0 && (n = read(out, buf, sizeof buf)) > 0;) {
            if (said)
                said->append(buf, n);
        }
        int got = 0;
        // A signal is reported as 128 plus its number, as shells do: death by SIGQUIT, signal 3,
        // gives 131.
        if (pid > 0 && waitpid(pid, &got, 0) == pid)
            status = WIFEXITED(got) ? WEXITSTATUS(got) : 128 + WTERMSIG(got);
        pid = -1;
        // The input is closed only after the helper has ended. Calling end therefore does not tell
        // it that the window is gone; a test that wants that closes in first.
        for (int* fd : {&in, &out}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        return status;
    }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left. Up to 20 ms pass between two tests.
    for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(20000);
    }
    return true;
}

std::uintmax_t swapFileBytes()
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(fixedLocations.swapFile, error);
    // A missing file counts as 0 bytes, so a result above 0 means that the file exists and has
    // been written to.
    return error ? 0 : size;
}

// The helper's output a socket whose other end it holds itself and nobody
// reads, filled up before it starts: no progress line finds room.
void socketFull()
{
    // Both ends stay open across the exec. With the reading end held by the helper itself, a write
    // to the full socket waits for room instead of failing with a broken pipe.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        _exit(97);
    dup2(ends[0], STDOUT_FILENO);
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    // Without this the filling loop would block for good at the first write that finds no room.
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    std::string filler(4096, '#');
    while (write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
    // The helper must start with an ordinary blocking output, as a caller would hand it over.
    fcntl(STDOUT_FILENO, F_SETFL, flags);
}

// Whether the helper ends within limit, with nothing read meanwhile.
bool endedWithin(Running& h, std::chrono::milliseconds limit)
{
    int got = 0;
    // With WNOHANG, waitpid returns 0 while the helper still runs and its pid once it has ended,
    // which also reaps it.
    if (!waitUntil([&] { return waitpid(h.pid, &got, WNOHANG) == h.pid; }, limit))
        return false;
    // Already reaped: a later end must not wait again, and the destructor must not signal a number
    // that may belong to another process by then.
    h.pid = -1;
    h.status = WIFEXITED(got) ? WEXITSTATUS(got) : -1;
    return true;
}

// After 2 s in which nothing of its output is read, end asks the helper to
// stop; then it must be gone within 4 s, still with nothing read.
void endedUnread(Running& h, void (*end)(Running&))
{
    // These 2 s count towards the 5 s that the calling test allows from during to the exit.
    sleep(2);
    end(h);
    EXPECT_TRUE(endedWithin(h, 4s)) << "an output nobody reads holds the helper up";
}
void cancelSay(Running& h) { h.say("cancel\n"); }
void termSend(Running& h) { kill(h.pid, SIGTERM); }

// What a caller leaves to root changes nothing of what the helper does.
struct CallerCase {
    const char* name;
    std::function<void()> prepare;                    // in the helper's process, as the caller
    std::function<void(Running&)> during;             // while it writes; ends with a cancel
    bool told = true;                                 // the report reaches the caller
};

void PrintTo(const CallerCase& c, std::ostream* os) { *os << c.name; }

// Takes the clean start and the clean-up from Helper and adds the cases.
class HelperCaller : public Helper, public testing::WithParamInterface<CallerCase> {};

TEST_P(HelperCaller, leavesNoPartialFileAndTheScriptAsItWas)
{
    const CallerCase& c = GetParam();
    Running helper({"create", "4", "auto"}, c.prepare);
    // Waiting for the first bytes makes sure that the interruption comes while the file is being
    // written, when there is something partial to remove.
    ASSERT_TRUE(waitUntil([] { return swapFileBytes() > 0; }, 10s)) << "it never wrote";
    auto start = std::chrono::steady_clock::now();
    c.during(helper);
    std::string said;
    // Also holds for the cases that send signals: the helper has to catch them and exit with 0,
    // since death by a signal would show as 128 or more.
    EXPECT_EQ(helper.end(&said), 0) << "it did not end as a cancel does";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    if (c.told) {
        // The expected line is built with the helper's own format: the cancelled result with cause
        // 0.
        EXPECT_NE(said.find(helperLineMake(HelperLine::done, int(Result::cancelled), 0)),
                  std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(fixedLocations.swapFile));
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n") << "the start-up choice goes back";
    EXPECT_EQ(textGet(state + "/log").find("swapon"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Callers, HelperCaller, testing::Values(
    CallerCase{"fileSizeLimitBelowTheSize",
               [] {
                   // The soft limit alone: the sandbox leaves root no right to raise a hard one.
                   rlimit one = {1 << 20, RLIM_INFINITY};
                   // Set in the forked child, so the test program's own limit stays as it was; the
                   // helper inherits 1048576 bytes as its soft limit.
                   setrlimit(RLIMIT_FSIZE, &one);
               },
               [](Running& h) {
                   // Growing past 1048576 bytes shows that the inherited limit no longer holds.
                   // Only then comes the cancel, so the case ends like the others.
                   EXPECT_TRUE(waitUntil([] { return swapFileBytes() > (1 << 20); }, 15s))
                       << "the caller's limit cut the file short";
                   h.say("cancel\n");
               }},
    CallerCase{"quitFromTheTerminal", [] {}, [](Running& h) { kill(h.pid, SIGQUIT); }},
    CallerCase{"fileSizeSignal", [] {}, [](Running& h) { kill(h.pid, SIGXFSZ); }},
    CallerCase{"windowThatStopsReading",
               [] {},
               [](Running& h) {
                   // A pipe of one page, full: progress has nowhere to go.
                   fcntl(h.out, F_SETPIPE_SZ, 4096);
                   int flags = fcntl(h.out, F_GETFL);
                   // Non-blocking for the moment, so that emptying the pipe stops when nothing is
                   // left instead of waiting for the helper's next line.
                   fcntl(h.out, F_SETFL, flags | O_NONBLOCK);
                   char buf[4096];
                   while (read(h.out, buf, sizeof buf) > 0) {
                   }
                   fcntl(h.out, F_SETFL, flags);
                   // Opening the pipe through /proc gives a write end with flags of its own, so
                   // O_NONBLOCK here does not change the end the helper writes to.
                   int writer = open(("/proc/self/fd/" + std::to_string(h.out)).c_str(),
                                     O_WRONLY | O_NONBLOCK);
                   std::string filler(4096, '#');
                   while (writer >= 0 && write(writer, filler.data(), filler.size()) > 0) {
                   }
                   // A write end left open in the test would keep end from ever reading to the end
                   // of the output.
                   if (writer >= 0)
                       close(writer);
                   // Nothing is read meanwhile: the cancel alone ends it.
                   endedUnread(h, cancelSay);
               },
               false},
    CallerCase{"socketThatNobodyReadsThenCancel", socketFull,
               [](Running& h) { endedUnread(h, cancelSay); }, false},
    CallerCase{"socketThatNobodyReadsThenTerm", socketFull,
               [](Running& h) { endedUnread(h, termSend); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Helper, runsOnlyTheSystemsCommandsWhateverThePath)
{
    // A user's folder first on PATH, as su without - leaves it.
    const std::string own = "/tmp/users-bin";
    fs::create_directories(own);
    for (const char* tool : {"free", "swapon", "swapoff", "mkdir", "sh"}) {
        textPut(own + "/" + tool, "#!/bin/sh\ntouch " + own + "/ran\n");
        fs::permissions(own + "/" + tool, fs::perms::all);
    }
    fs::create_directories("/mmc/mmca1/.memcache");
    textPut(fixedLocations.swapFile, "");
    // Listing the file as swap in use gives the stop a reason to call swapoff, which the log is
    // checked for below.
    textPut(state + "/swaps", textGet(state + "/swaps") + fixedLocations.swapFile
                                  + "\tfile\t4092\t0\t1\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"stop", "auto"},
                                          std::vector<std::string>{"delete"}}) {
        Running helper(args, [&own] { setenv("PATH", (own + ":/usr/bin:/bin").c_str(), 1); });
        // Closes the input at once, as if the window had gone. Setting it to -1 keeps end from
        // closing that number a second time, when it might belong to something else.
        close(helper.in);
        helper.in = -1;
        EXPECT_EQ(helper.end(), 0);
    }
    EXPECT_FALSE(fs::exists(own + "/ran")) << "root ran the user's program";
    // The log proves that the system's swapoff did run, so the missing mark does not merely mean
    // that nothing was called.
    EXPECT_NE(textGet(state + "/log").find("swapoff"), std::string::npos);
    EXPECT_FALSE(fs::exists(fixedLocations.swapFile));
    fs::remove_all(own);
}

TEST_F(Helper, leavesTheFlagsOfAnOutputItSharesAlone)
{
    // Run from a terminal with sudo, its output is the terminal its shell
    // reads; from a script, a pipe or socket that the script writes to too.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // O_NOCTTY keeps this terminal from becoming the test program's controlling terminal.
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    int pipeEnds[2], socketEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
    for (auto [name, shared] : {std::pair{"terminal", terminal}, std::pair{"pipe", pipeEnds[1]},
                                std::pair{"socket", socketEnds[0]}}) {
        ASSERT_GE(shared, 0);
        // Puts the shared descriptor in place of the pipe that Running made, so end sees no output
        // and simply waits for the exit.
        Running helper({"delete"}, [shared] { dup2(shared, STDOUT_FILENO); });
        close(helper.in);
        helper.in = -1;
        EXPECT_EQ(helper.end(), 0);
        // The non-blocking flag belongs to the open file, which duplicated and inherited
        // descriptors share, so a change made by the helper would show here.
        EXPECT_EQ(fcntl(shared, F_GETFL) & O_NONBLOCK, 0) << "the " << name << " was left non-blocking";
    }
    for (int fd : {terminal, master, pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1]})
        close(fd);
}

TEST_F(Helper, lockIsBeyondOtherUsers)
{
    // This first run leaves the lock file in place for the checks below.
    EXPECT_EQ(helperRun({"delete"}).status, 0);
    struct stat st;
    // lstat does not follow links, so a link in the lock's place would fail the regular file
    // check.
    ASSERT_EQ(lstat(fixedLocations.lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be set
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Another user holds what was locked before, the install folder; the
    // lock itself it cannot open.
    pid_t holder = fork();
    if (holder == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(99);
        if (open(fixedLocations.lock.c_str(), O_RDONLY) >= 0)
            _exit(1);
        // The exit codes tell the failures apart: 99 for not becoming the other user, 1 for a lock
        // that could be opened, 2 for a folder that could not be locked.
        int folder = open(folderOf(fixedLocations.lock).c_str(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || flock(folder, LOCK_EX) != 0)
            _exit(2);
        pause();
    }
    // Gives the other process time to take its lock before the helper starts.
    usleep(200000);
    HelperRun run = helperRun({"stop", "manual"});
    int status = 0;
    // A result of 0 means that the holder is still paused and so still had the folder locked
    // during the run; otherwise the stop would prove nothing.
    EXPECT_EQ(waitpid(holder, &status, WNOHANG), 0) << "the other user's process ended: "
                                                     << WEXITSTATUS(status);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(Result(lastLine(run).values[0]), Result::stopped) << run.out;
}

// Pagestow's folder, and the busybox in it, as another user might leave them.
std::string installDir() { return folderOf(fixedLocations.busybox); }

struct InstallCase {
    const char* name;
    // Runs in the test program, as root, once the swap file and table are in place and just before
    // the helper starts.
    std::function<void()> spoil;
    std::vector<std::string> args;
    int cause; // of the report; for boot, what its record says is in found
    const char* found = "";
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class HelperInstall : public Helper, public testing::WithParamInterface<InstallCase> {
    void TearDown() override
    {
        // Cases change owners, modes and contents, so the tree is removed from the top and made
        // anew instead of being mended piece by piece.
        fs::remove_all("/ezxlocal/.system");
        fs::create_directories(installDir());
        fs::copy_file("/usr/bin/busybox", fixedLocations.busybox);
        fs::remove("/tmp/ran");
        Helper::TearDown();
    }
};

TEST_P(HelperInstall, trustsNothingAnotherUserCanChange)
{
    const InstallCase& c = GetParam();
    // A swap file in use, which a stop or delete would take away.
    fs::create_directories("/mmc/mmca1/.memcache");
    textPut(fixedLocations.swapFile, "");
    fs::permissions(fixedLocations.swapFile, fs::perms::owner_read | fs::perms::owner_write);
    textPut(state + "/swaps", textGet(state + "/swaps") + fixedLocations.swapFile
                                  + "\tfile\t4092\t0\t1\n");
    textPut(state + "/log", "");
    // Removed so that a lock found after the run can only come from this helper.
    fs::remove(fixedLocations.lock);
    c.spoil();
    HelperRun run = helperRun(c.args);
    // Boot has no window to answer: it fails with status 1 and a record among its errors, such as
    // "at start: install-unsafe 0". The other commands exit with 0 and give the cause in their
    // last line.
    if (c.args[0] == "boot") {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(std::string("at start: ") + c.found + " 0"), std::string::npos)
            << run.err;
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lastLine(run).values[1], c.cause) << run.out;
    }
    EXPECT_EQ(textGet(state + "/log"), "") << "nothing may be stopped, formatted or enabled";
    EXPECT_FALSE(fs::exists("/tmp/ran")) << "root ran another user's program";
    EXPECT_TRUE(fs::exists(fixedLocations.swapFile));
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
    // With only the busybox at fault, a lock may have been made. In the folder cases none may be,
    // and boot's cause of 0 puts it among those.
    if (c.cause != causeBusyboxUnsafe && c.cause != causeBusyboxMissing) {
        EXPECT_FALSE(fs::exists(fixedLocations.lock)) << "a lock was made";
    }
}

// What another user leaves in its place: a program that marks that it ran.
void busyboxOfAnotherUser(const std::string& where)
{
    // Removing first makes a new file rather than writing into the old one; a missing file is no
    // error.
    fs::remove(where);
    textPut(where, "#!/bin/sh\ntouch /tmp/ran\n");
    fs::permissions(where, fs::perms(0755));
    EXPECT_EQ(chown(where.c_str(), nobody, nobody), 0);
}

void folderOpenToAll() { fs::permissions(installDir(), fs::perms::all); }

void folderOnTheWayOfAnotherUser()
{
    // The install folder itself keeps its owner here; only a folder above it changes hands, and
    // its owner could put another one in its place.
    EXPECT_EQ(chown("/ezxlocal/.system", nobody, nobody), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, HelperInstall, testing::Values(
    InstallCase{"createInAFolderAllMayWrite", folderOpenToAll, {"create", "4", "auto"},
                causeInstallUnsafe},
    InstallCase{"stopInAFolderAllMayWrite", folderOpenToAll, {"stop", "auto"}, causeInstallUnsafe},
    InstallCase{"deleteInAFolderAllMayWrite", folderOpenToAll, {"delete"}, causeInstallUnsafe},
    InstallCase{"bootInAFolderAllMayWrite", folderOpenToAll, {"boot"}, 0, "install-unsafe"},
    InstallCase{"createThroughAUsersFolder", folderOnTheWayOfAnotherUser, {"create", "4", "auto"},
                causeInstallUnsafe},
    InstallCase{"stopThroughAUsersFolder", folderOnTheWayOfAnotherUser, {"stop", "auto"},
                causeInstallUnsafe},
    InstallCase{"deleteThroughAUsersFolder", folderOnTheWayOfAnotherUser, {"delete"},
                causeInstallUnsafe},
    InstallCase{"bootThroughAUsersFolder", folderOnTheWayOfAnotherUser, {"boot"}, 0,
                "install-unsafe"},
    InstallCase{"createWithoutTheFolder", [] { fs::remove_all(installDir()); },
                {"create", "4", "auto"}, causeInstallMissing},
    InstallCase{"stopWithoutTheFolder", [] { fs::remove_all(installDir()); }, {"stop", "auto"},
                causeInstallMissing},
    InstallCase{"deleteWithoutTheFolder", [] { fs::remove_all(installDir()); }, {"delete"},
                causeInstallMissing},
    InstallCase{"bootWithoutTheFolder", [] { fs::remove_all(installDir()); }, {"boot"}, 0,
                "install-missing"},
    InstallCase{"createWithoutBusybox", [] { fs::remove(fixedLocations.busybox); },
                {"create", "4", "auto"}, causeBusyboxMissing},
    InstallCase{"createWithAUsersBusybox", [] { busyboxOfAnotherUser(fixedLocations.busybox); },
                {"create", "4", "auto"}, causeBusyboxUnsafe},
    InstallCase{"createWithALinkToAUsersBusybox",
                [] {
                    fs::create_directories("/tmp/user");
                    EXPECT_EQ(chown("/tmp/user", nobody, nobody), 0);
                    busyboxOfAnotherUser("/tmp/user/busybox");
                    fs::remove(fixedLocations.busybox);
                    // The link belongs to root and lies in root's folder, while the file it leads
                    // to and that file's folder belong to the other user. Looking at the link
                    // alone would not show it.
                    fs::create_symlink("/tmp/user/busybox", fixedLocations.busybox);
                },
                {"create", "4", "auto"}, causeBusyboxUnsafe}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelperLines, readBackWhatWasWritten)
{
    HelperLine line = helperLineRead(helperLineMake(HelperLine::progress, 3, 12, 2048, 2036));
    EXPECT_EQ(line.kind, HelperLine::progress);
    EXPECT_EQ(std::vector<int>(line.values, line.values + 4), (std::vector<int>{3, 12, 2048, 2036}));
    // A done line has exactly two values: one too few or one too many makes the whole line
    // unknown.
    EXPECT_EQ(helperLineRead("done 1").kind, HelperLine::unknown);
    EXPECT_EQ(helperLineRead("done 1 2 3").kind, HelperLine::unknown);
    // A trailing newline is accepted, but any further word after a kind without values is not.
    EXPECT_EQ(helperLineRead("old-gone\n").kind, HelperLine::oldGone);
    EXPECT_EQ(helperLineRead("old-gone now").kind, HelperLine::unknown);
}

} // namespace

int main(int argc, char** argv)
{
    // Takes GoogleTest's own options out of argv, so the count below sees only the helper's path.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGESTOW_HELPER\n", argv[0]);
        return 2;
    }
    // Where every caller can reach it: the sandbox hides the build's parents
    // from all but root.
    helperPath = "/tmp/pagestow-helper";
    fs::copy_file(argv[1], helperPath, fs::copy_options::overwrite_existing);
    // Mode 0755: the tests that run as nobody can read and start the helper but not change it.
    fs::permissions(helperPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
    return RUN_ALL_TESTS();
}
