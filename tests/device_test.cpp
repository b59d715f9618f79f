// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside the sandbox: the fixed paths are real there, and free, swapon
// and swapoff are the stand-ins (or the real tools, as root, with --real-tools).
#include "autorun.h"
#include "create_worker.h"
#include "device_files.h"
#include "command_line.h"
#include "probes.h"
#include "swap_locations.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string script = "/ezxlocal/autorun.txt";
const std::string install = "/ezxlocal/.system/QTDownLoad/Pagestow";

struct NoUi : CreateUi {
    std::function<void(int)> onProgress = [](int) {};
    void progressSet(int step, int, int, int) override { onProgress(step); }
    bool cancelled() override { return false; }
    void oldGone() override {}
};

class Device : public testing::Test {
protected:
    void TearDown() override
    {
        stopSwap();
        fs::remove_all("/mmc/mmca1/.memcache");
        fs::remove(script);
        fs::remove("/ezxlocal/startup.txt");
    }
    // A size-limited tmpfs over dir, private to this sandbox.
    void tmpfsMount(const std::string& dir, const std::string& size)
    {
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root in the sandbox): "
                         << strerror(errno);
        mounted = dir;
    }
    ~Device() override
    {
        if (!mounted.empty())
            umount(mounted.c_str());
    }
    std::string mounted;
};

TEST_F(Device, probesFollowTheSwapFileOnAndOff)
{
    EXPECT_EQ(swapFileSize(), 0);
    EXPECT_EQ(swapTotal(), 0);
    NoUi ui;
    CreateStop stop;
    ASSERT_EQ(swapCreate(fixedLocations, 4, 0ms, stop, ui).result, Result::mounted);
    EXPECT_EQ(swapFileSize(), 4);
    EXPECT_NE(swapTotal(), 0);
    EXPECT_TRUE(swapFileActive());
    stopSwap();
    EXPECT_EQ(swapTotal(), 0);
    EXPECT_FALSE(swapFileActive());
}

TEST_F(Device, startupEntryGoesInAndOut)
{
    EXPECT_EQ(autorunFile(), "");
    textPut("/ezxlocal/startup.txt", "echo boot\n");
    EXPECT_EQ(autorunFile(), "/ezxlocal/startup.txt");
    textPut(script, "echo boot\n");
    EXPECT_EQ(autorunFile(), script);

    updateAutorun(true);
    EXPECT_TRUE(autorunHasSwapon());
    EXPECT_EQ(textGet(script), "echo boot\n" + fixedLocations.enableSwap);
    updateAutorun(false);
    EXPECT_FALSE(autorunHasSwapon());
    EXPECT_EQ(textGet(script), "echo boot\n");
    EXPECT_EQ(textGet("/ezxlocal/startup.txt"), "echo boot\n");
}

TEST_F(Device, fullStoreNeverTruncatesTheScript)
{
    tmpfsMount("/ezxlocal", "64k");
    fs::create_directories(install);
    std::string before;
    for (int i = 0; i < 400; ++i)
        before += "echo line " + std::to_string(i) + "\n";
    textPut(script, before);
    // Fill what is left, so that the new copy cannot be written in full.
    std::ofstream filler(install + "/filler", std::ios::binary);
    std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), chunk.size()))
        filler.flush();
    filler.close();

    updateAutorun(true);
    EXPECT_EQ(textGet(script), before);
    EXPECT_FALSE(fs::exists(fixedLocations.autorunCopy));
    EXPECT_FALSE(autorunHasSwapon());
}

} // namespace
