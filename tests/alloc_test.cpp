// SPDX-License-Identifier: GPL-3.0-or-later
// The writing loop allocates nothing, nor does the worker's hand-over to
// the window: every operator new of this test binary is counted, and apart
// those of the worker's thread.
#include "create_worker.h"
#include "route.h"
#include "scratch.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <thread>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> workerAllocations{0};
std::atomic<std::thread::id> workerThread{};
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (std::this_thread::get_id() == workerThread.load())
        ++workerAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Kept out of line: inlined, GCC takes the free() for one on memory from new.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace std::chrono_literals;

// Notes the count at the first block and after the last one.
struct CountingUi : CreateUi {
    int blocks;
    int asked = 0;
    long first = -1;
    long last = -1;
    explicit CountingUi(int blocks) : blocks(blocks) {}
    void progressSet(int, int, int, int) override
    {
        if (first < 0)
            first = allocations;
    }
    bool cancelled() override
    {
        if (++asked == blocks)
            last = allocations;
        return false;
    }
    void oldGone() override {}
};

TEST(WorkerAllocation, writingLoopAllocatesNothing)
{
    Scratch s;
    s.loc.enableSwap = "true";
    CountingUi ui(16 * blocksPerMb);
    CreateStop stop;
    ASSERT_EQ(swapCreate(s.loc, 16, 0ms, stop, ui).result, Result::mounted);
    ASSERT_GE(ui.first, 0);
    EXPECT_EQ(ui.last - ui.first, 0) << "allocations while writing 64 blocks";
}

// Notes the worker's count at the first block and at the last, as the
// window is told of them on the GUI thread.
struct CountingView : CreationView {
    long first = -1;
    long last = -1;
    void progressSet(int step, int done, int blocks, int secondsLeft) override
    {
        if (first < 0)
            first = workerAllocations;
        if (done == blocks - 1)
            last = workerAllocations;
        CreationView::progressSet(step, done, blocks, secondsLeft);
    }
};

TEST(WorkerAllocation, handOverToTheWindowAllocatesNothingOnTheWorker)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "alloc_test";
    char* argv[] = {name, nullptr};
    ZApplication app(argc, argv, ZApplication::GuiClient);
    app.guiOpen();
    Scratch s;
    s.loc.enableSwap = "true";
    createPause = 0ms;
    // The toolkit has threads of its own; only the worker's are counted.
    threadMake = [](void (*procedure)(int), int mb) {
        return std::thread([procedure, mb] {
            workerThread = std::this_thread::get_id();
            procedure(mb);
        });
    };
    CountingView view;
    auto route = routeSelfMake(view, s.loc);
    view.begin();
    ASSERT_EQ(route->mount(16, false).result, Result::mounted);
    while (view.creating)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    route->end();
    ASSERT_GE(view.first, 0);
    ASSERT_GE(view.last, 0);
    EXPECT_EQ(view.last - view.first, 0) << "worker allocations while writing 64 blocks";
}

} // namespace
