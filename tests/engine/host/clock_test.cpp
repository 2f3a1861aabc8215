// The per-thread cycle count follows the thread's own work, not the wall
// clock; the high-resolution sleep keeps to its deadline.
#include "engine/host/platform/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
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

namespace {

void on_signal(int) {}

}  // namespace

TEST(Clock, TheHighResolutionSleepWakesAtItsDeadlineThroughSignals) {
    // A past deadline returns without waiting. The bound is loose on
    // purpose: a loaded machine can hold the thread off the CPU for tens of
    // milliseconds, while a deadline misread as relative would wait for ever.
    const uint64_t t0 = now_ns();
    EXPECT_TRUE(sleep_until_ns(t0 > 1000 ? t0 - 1000 : 0));
    EXPECT_LT(now_ns() - t0, 1'000'000'000u);

    // Signals that interrupt the wait do not end it early.
    struct sigaction action {};
    action.sa_handler = on_signal;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const uint64_t c0 = thread_cycles();
    const uint64_t deadline = now_ns() + 40'000'000;
    EXPECT_TRUE(sleep_until_ns(deadline));
    const uint64_t woke = now_ns();
    const uint64_t used = thread_cycles() - c0;
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(woke, deadline);
    // It slept: far less CPU time than the 40 ms of a spin, which costs
    // some 100 million cycles at this machine's clock. Waking for each signal
    // costs cycles too, more on a loaded machine, hence the margin.
    EXPECT_LT(used, 20'000'000u) << "cycles used in 40 ms of sleep";
}
