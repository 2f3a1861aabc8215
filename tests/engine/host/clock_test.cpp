// The per-thread cycle count follows the thread's own work, not the wall clock.
#include "engine/host/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zarn::host::platform;

TEST(Clock, ThreadCyclesCountOnlyThisThreadsWork) {
    thread_cycles();  // the first call measures the counter's rate
    const uint64_t c0 = thread_cycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t slept = thread_cycles() - c0;

    const uint64_t c1 = thread_cycles();
    const uint64_t t1 = now_ns();
    volatile uint64_t sink = 0;
    while (now_ns() - t1 < 30'000'000) sink = sink + 1;
    const uint64_t busy = thread_cycles() - c1;

    EXPECT_GT(busy, 0u);
    EXPECT_LT(slept * 4, busy);
    EXPECT_GT(wall_seconds(), 1'600'000'000u);
}
