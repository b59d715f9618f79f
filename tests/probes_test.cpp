#include "scratch.h"
#include "swap_locations.h"

#include <climits>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct FreeCase {
    const char* name;
    const char* output;
    int total;
};

void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

class FreeParse : public testing::TestWithParam<FreeCase> {};

TEST_P(FreeParse, readsTheSwapTotal)
{
    EXPECT_EQ(totalParse(GetParam().output), GetParam().total);
}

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
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    int total = totalRead("[ \"$LC_ALL\" = C ] && echo 'Swap: 7' || echo 'Auslagerungsspeicher: 7'");
    EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8");
    unsetenv("LC_ALL");
    EXPECT_EQ(total, 7);
}

void totalWithoutDescriptors()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    _exit(totalRead("echo 'Swap: 5'") == 0 ? 0 : 1);
}

TEST(FreeNoPipe, readsZeroWhenNoDescriptorIsLeft)
{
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
    if (GetParam().bytes >= 0) {
        s.put("card/swapfile", "");
        ASSERT_EQ(truncate(file.c_str(), GetParam().bytes), 0);
    }
    EXPECT_EQ(sizeRead(file), GetParam().mb);
}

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
    int fd = mkstemp(name);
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

TEST(SwapStop, disablesOnlyWhenSomeSwapIsActive)
{
    Scratch s;
    swapStop(s.loc);
    EXPECT_FALSE(s.has("log"));
    s.put("free", "Swap:  65532  0  65532\n");
    swapStop(s.loc);
    EXPECT_EQ(s.get("log"), "swapoff\n");
}

TEST(SwapListed, findsTheFileAmongTheActiveAreas)
{
    Scratch s;
    EXPECT_FALSE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    s.put("swaps", "Filename\tType\tSize\tUsed\tPriority\n"
                   "/dev/zram0                              partition\t65532\t0\t-2\n"
                   + s.loc.swapFile + "\\040(deleted)        file\t4092\t0\t1\n");
    EXPECT_FALSE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    s.put("swaps", s.get("swaps") + s.loc.swapFile + "        file\t4092\t0\t1\n");
    EXPECT_TRUE(swapListed(s.loc.activeSwaps, s.loc.swapFile));
    EXPECT_FALSE(swapListed(s.path("no-such-list"), s.loc.swapFile));
}

} // namespace
