// SPDX-License-Identifier: GPL-3.0-or-later
// The writing loop allocates nothing: every operator new of this test
// binary is counted.
#include "create_worker.h"
#include "scratch.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    ++allocations;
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

} // namespace
