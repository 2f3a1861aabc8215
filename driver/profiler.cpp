/*
 * Samples the call stack of one thread from a second thread, counts identical stacks as text and
 * writes the counts to a file at the end. start_profiler allocates the shared state and launches
 * the sampling thread; that thread alone fills the counts until stop_profiler sets the stop flag,
 * wakes it and joins it, so the counts need no lock. The pointer to the running profiler is a
 * plain one, so starting and stopping must not overlap. print_host_profile is independent of this
 * and prints a table from the scheduler's own timings.
 */
#include "driver/profiler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/host/platform/clock.h"

namespace {

namespace platform = zarn::host::platform;

// Owns the running profiler and is null while none runs.
HostProfiler* running_profiler = nullptr;

// Module names are cut to what a 259-byte buffer holds with its terminator.
constexpr size_t MODULE_NAME_LIMIT = 258;

// The base address is the key, so a path is cut down to its file name only once per module. The
// returned reference stays valid as names are added, because unordered_map does not move its
// elements when it rehashes.
const std::string& module_name(std::unordered_map<uintptr_t, std::string>& cache, uintptr_t base,
                               const char* path) {
    auto found = cache.find(base);
    if (found != cache.end()) return found->second;
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > MODULE_NAME_LIMIT) name.resize(MODULE_NAME_LIMIT);
    return cache.emplace(base, std::move(name)).first->second;
}

void append_frame(std::string& text, std::unordered_map<uintptr_t, std::string>& cache, uintptr_t address) {
    // A 64-bit value prints as at most 16 hexadecimal digits; with the plus sign and the
    // terminator that is 18 characters.
    char offset[2 + 16 + 1];
    const char* path = nullptr;
    uintptr_t base = 0;
    if (platform::module_at(address, &path, &base)) {
        text += module_name(cache, base, path);
        // Relative to the base, the offset does not depend on where the loader placed the module.
        std::snprintf(offset, sizeof offset, "+%llx", static_cast<unsigned long long>(address - base));
    } else {
        text += '?';
        std::snprintf(offset, sizeof offset, "+%llx", static_cast<unsigned long long>(address));
    }
    text += offset;
}

// Waits one interval, or less when stop is set meanwhile; true when stopping.
bool wait_interval(HostProfiler* profiler) {
    std::unique_lock<std::mutex> lock(profiler->wake_mutex);
    // The form with a predicate returns the flag's value: a spurious wake-up goes back to waiting,
    // and a timeout without a stop gives false.
    return profiler->wake.wait_for(lock, std::chrono::microseconds(profiler->interval_us),
                                   [profiler] { return profiler->stop.load(); });
}

void write_profile(const HostProfiler& profiler) {
    const double elapsed = static_cast<double>(platform::now_ns() - profiler.start_ns) / 1'000'000'000.0;
    const unsigned long long samples = profiler.samples;
    const unsigned long long failed = profiler.failed;
    std::FILE* file = std::fopen(profiler.path.c_str(), "w");
    bool written = file != nullptr;
    if (file != nullptr) {
        std::fprintf(file, "# kelvara host profile: %llu samples over %.2f s, interval %u us, %llu failed\n",
                     samples, elapsed, profiler.interval_us, failed);
        // Lines come in the map's unspecified order, not by count.
        for (const auto& [text, count] : profiler.stacks) {
            std::fprintf(file, "%llu %s\n", static_cast<unsigned long long>(count), text.c_str());
        }
        written = std::ferror(file) == 0;
        // fclose can fail too, since buffered output may be written only then. It stands first in
        // the condition so that the file is closed even after a failed write.
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        std::fprintf(stderr, "profile: cannot write %s (%llu samples lost)\n", profiler.path.c_str(),
                     samples);
        return;
    }
    const double rate = elapsed > 0 ? static_cast<double>(samples) / elapsed : 0.0;
    std::printf("profile: %llu samples (%.0f per second, %llu failed) written to %s\n", samples, rate, failed,
                profiler.path.c_str());
}

}  // namespace

void start_profiler(const std::string& path, uint32_t interval_us) {
    if (running_profiler != nullptr) return;
    auto* profiler = new HostProfiler;
    profiler->interval_us = std::max<uint32_t>(interval_us, 100);
    profiler->path = path;
    profiler->start_ns = platform::now_ns();
    // A thread that cannot be attached makes every tick a failed one.
    profiler->target_thread.attach_current_thread();
    // Launched once the interval, the target and the start time are set, because the new thread
    // reads the profiler without a lock.
    profiler->sampler_thread = std::thread(profiler_thread, profiler);
    running_profiler = profiler;
    std::printf("profile: sampling the game thread every %u us into %s\n", profiler->interval_us,
                profiler->path.c_str());
}

void profiler_thread(HostProfiler* profiler) {
    platform::raise_thread_priority();
    std::unordered_map<uintptr_t, std::string> module_names;
    uintptr_t frames[platform::MAX_STACK_FRAMES];
    std::string text;
    // Every round waits the interval and then samples, so the time spent sampling lengthens the
    // period: at 1000 us the rate stays somewhat below 1000 per second, and the rate printed at
    // the end is the measured one.
    while (!profiler->stop.load()) {
        // A stop during the wait ends the loop before another sample.
        if (wait_interval(profiler)) break;
        const size_t count = profiler->target_thread.sample(frames, platform::MAX_STACK_FRAMES);
        if (count == 0) {
            ++profiler->failed;
            continue;
        }
        text.clear();
        for (size_t i = 0; i < count; ++i) {
            if (i != 0) text += ';';
            append_frame(text, module_names, frames[i]);
        }
        ++profiler->stacks[text];
        ++profiler->samples;
    }
}

void stop_profiler() {
    HostProfiler* profiler = running_profiler;
    if (profiler == nullptr) return;
    {
        // Setting the flag under the mutex keeps it from changing between the sampler's check and
        // its going to sleep. Otherwise the notification could be missed and the join would last
        // for the rest of the interval.
        std::lock_guard<std::mutex> lock(profiler->wake_mutex);
        profiler->stop.store(true);
    }
    profiler->wake.notify_all();
    profiler->sampler_thread.join();
    write_profile(*profiler);
    profiler->target_thread.detach();
    delete profiler;
    running_profiler = nullptr;
}

void print_host_profile(const zarn::sched::Scheduler& scheduler, double elapsed_seconds, uint64_t render_ns,
                        uint64_t render_calls) {
    // Written as a negation so that a NaN is turned away as well.
    if (!(elapsed_seconds > 0)) return;
    struct Row {
        std::string name;
        double seconds;
        uint64_t calls;
    };
    std::vector<Row> rows;
    for (const zarn::sched::Event& event : scheduler.events) {
        if (event.runs > 0)
            rows.push_back({event.name, static_cast<double>(event.host_ns) * 1e-9, event.runs});
    }
    if (render_calls > 0) {
        rows.push_back({"pvr render (TA list -> GPU)", static_cast<double>(render_ns) * 1e-9, render_calls});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    std::printf("host profile (%.2f s):\n", elapsed_seconds);
    // Starts as the whole run and loses each row's time: 10 s with rows of 4 s and 2.5 s leaves
    // 3.5 s, printed as 35.0%.
    double rest = elapsed_seconds;
    for (const Row& row : rows) {
        std::printf("  %6.1f%%  %8.3f s  %10llu calls  %s\n", row.seconds * 100 / elapsed_seconds,
                    row.seconds, static_cast<unsigned long long>(row.calls), row.name.c_str());
        rest -= row.seconds;
    }
    std::printf("  %6.1f%%  %8.3f s  %10s        guest code, interrupts, HLE (the rest)\n",
                rest * 100 / elapsed_seconds, rest, "");
}
