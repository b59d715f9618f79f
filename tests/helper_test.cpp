// SPDX-License-Identifier: GPL-3.0-or-later
// The helper as the window, pkexec or a hostile caller start it, at the
// device's paths inside the sandbox: what it refuses, and how it answers.
#include "device_files.h"
#include "helper_lines.h"
#include "swap_locations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string helperPath;
const std::string state = "/sandbox/state";

struct HelperRun {
    int status = -1;
    std::string out, err;
};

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
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        // What sudo or pkexec tell the program of who asked.
        if (asker)
            putenv(const_cast<char*>(asker));
        // A cross build's helper runs under the emulator, as the test itself does.
        std::vector<char*> argv;
        if (const char* emulator = std::getenv("EMULATOR"); emulator && *emulator)
            argv.push_back(const_cast<char*>(emulator));
        argv.push_back(const_cast<char*>(helperPath.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t fed = write(in[1], feed.data(), feed.size());
    close(in[1]);
    HelperRun run;
    for (auto [fd, text] : {std::pair{out[0], &run.out}, std::pair{err[0], &run.err}}) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            text->append(buf, n);
        close(fd);
    }
    int status;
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

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HelperRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(HelperRefuses, withItsStatusAndOneLineAndTouchesNothing)
{
    const RefusalCase& c = GetParam();
    textPut(state + "/log", "");
    HelperRun run = helperRun(c.args, c.uid);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(textGet(state + "/log"), "") << "nothing may run";
    EXPECT_FALSE(fs::exists("/mmc/mmca1/.memcache"));
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n");
}

constexpr uid_t nobody = 65534;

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
    RefusalCase{"notRootStop", {"stop", "manual"}, nobody, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct Helper : testing::Test {
    void SetUp() override
    {
        fs::remove_all("/mmc/mmca1/.memcache");
        textPut("/ezxlocal/autorun.txt", "echo boot\n");
        textPut(state + "/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
        textPut(state + "/log", "");
    }
    void TearDown() override { SetUp(); }
};

// The last line, as the window reads it.
HelperLine lastLine(const HelperRun& run)
{
    std::string text = run.out.substr(0, run.out.size() - 1);
    return helperLineRead(text.substr(text.rfind('\n') + 1));
}

TEST_F(Helper, windowGoneBeforeTheFirstPauseEndsLeavesNothing)
{
    // Input that ends at once: the window exited, crashed or was killed.
    auto start = std::chrono::steady_clock::now();
    HelperRun run = helperRun({"create", "4", "auto"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(run.status, 0);
    HelperLine done = lastLine(run);
    EXPECT_EQ(done.kind, HelperLine::done);
    EXPECT_EQ(Result(done.values[0]), Result::cancelled);
    EXPECT_FALSE(fs::exists(fixedLocations.swapFile));
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n") << "the start-up choice goes back";
    EXPECT_EQ(textGet(state + "/log").find("swapon"), std::string::npos);
    EXPECT_NE(run.err.find("create 4 auto, asked by uid 0"), std::string::npos) << run.err;
}

TEST_F(Helper, stopAndDeleteAnswerWithTheirReports)
{
    HelperRun stop = helperRun({"stop", "auto"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(Result(lastLine(stop).values[0]), Result::stopped);
    EXPECT_EQ(textGet("/ezxlocal/autorun.txt"), "echo boot\n" + fixedLocations.enableSwap);
    fs::create_directories("/mmc/mmca1/.memcache");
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
        EXPECT_NE(run.err.find(std::string("delete, asked by ") + asker), std::string::npos) << run.err;
        EXPECT_EQ(Result(lastLine(run).values[0]), Result::deleted);
    }
}

TEST(HelperLines, readBackWhatWasWritten)
{
    HelperLine line = helperLineRead(helperLineMake(HelperLine::progress, 3, 12, 2048, 2036));
    EXPECT_EQ(line.kind, HelperLine::progress);
    EXPECT_EQ(std::vector<int>(line.values, line.values + 4), (std::vector<int>{3, 12, 2048, 2036}));
    EXPECT_EQ(helperLineRead("done 1").kind, HelperLine::unknown);
    EXPECT_EQ(helperLineRead("done 1 2 3").kind, HelperLine::unknown);
    EXPECT_EQ(helperLineRead("old-gone\n").kind, HelperLine::oldGone);
    EXPECT_EQ(helperLineRead("old-gone now").kind, HelperLine::unknown);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGESTOW_HELPER\n", argv[0]);
        return 2;
    }
    // Where every caller can reach it: the sandbox hides the build's parents
    // from all but root.
    helperPath = "/tmp/pagestow-helper";
    fs::copy_file(argv[1], helperPath, fs::copy_options::overwrite_existing);
    fs::permissions(helperPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
    return RUN_ALL_TESTS();
}
