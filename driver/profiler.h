// The host-stack profiler of --profile: a sampling thread grabs the guest
// thread's call stack at a fixed interval and counts identical ones; the
// counts go to a text file, one line per distinct stack.
// Also the host profile table of ZARN_PROFILE runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/host/platform/stack_sampler.h"
#include "engine/sched/scheduler.h"

// The one profiler of the process, alive from start_profiler to stop_profiler.
struct HostProfiler {
    zarn::host::platform::StackSampler target_thread;  // the thread that called start_profiler
    std::thread sampler_thread;
    std::atomic<bool> stop{false};
    // Wakes the sampling thread from its wait when stop is set.
    std::mutex wake_mutex;
    std::condition_variable wake;
    uint32_t interval_us = 100;  // at least 100
    std::string path;
    // Stack text: frames joined by ";", innermost first, each "module+offset" in
    // lower-case hexadecimal, or "?+address" outside every module.
    std::unordered_map<std::string, uint64_t> stacks;
    uint64_t samples = 0;
    uint64_t failed = 0;  // ticks that recorded nothing
    uint64_t start_ns = 0;
};

// Starts sampling the calling thread every interval_us microseconds (at least
// 100) into path. Does nothing while a profiler runs.
void start_profiler(const std::string& path, uint32_t interval_us);
// The body of the sampling thread.
void profiler_thread(HostProfiler* profiler);
// Ends the sampling and writes the file. Does nothing while no profiler runs.
void stop_profiler();

// Prints the table of host time per timed scheduler event, with the live
// window's render time as one more row when it rendered at all, and what the
// rows leave of the elapsed time. Prints nothing when elapsed_seconds is not
// above 0.
void print_host_profile(const zarn::sched::Scheduler& scheduler, double elapsed_seconds, uint64_t render_ns,
                        uint64_t render_calls);
