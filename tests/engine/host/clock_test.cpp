// The per-thread cycle count follows the thread's own work, not the wall
// clock; the high-resolution sleep never wakes before its deadline, signals
// or not, and sleeps rather than spins. How close to the deadline it wakes is
// bench_sleep's figure.
#include "engine/host/platform/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zarn::host::platform;

namespace {

// The cycles of a fixed amount of this thread's work: a yardstick that a
// loaded machine makes no shorter, since it counts the thread's own time.
uint64_t cycles_of_work() {
    const uint64_t c0 = thread_cycles();
    volatile uint64_t sink = 0;
    for (int i = 0; i < 30'000'000; ++i) sink = sink + 1;
    return thread_cycles() - c0;
}

void on_signal(int) {}

}  // namespace

TEST(Clock, ThreadCyclesCountOnlyThisThreadsWork) {
    thread_cycles();  // the first call measures the counter's rate
    const uint64_t c0 = thread_cycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t slept = thread_cycles() - c0;
    const uint64_t busy = cycles_of_work();

    EXPECT_GT(busy, 0u);
    EXPECT_LT(slept * 4, busy);
    EXPECT_GT(wall_seconds(), 1'600'000'000u);
}

TEST(Clock, TheHighResolutionSleepWakesAtItsDeadlineThroughSignals) {
    // A past deadline returns: one misread as relative would wait for ever.
    const uint64_t t0 = now_ns();
    EXPECT_TRUE(sleep_until_ns(t0 > 1000 ? t0 - 1000 : 0));
    EXPECT_TRUE(sleep_until_ns(0));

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
    // It slept: its own time, waking for each signal included, is well under
    // half that of the fixed work, itself a fraction of a 40 ms spin's.
    EXPECT_LT(used * 2, cycles_of_work()) << "cycles used in 40 ms of sleep: " << used;
}
