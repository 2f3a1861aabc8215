// CPU time of this thread and of a peer program, for benchmarks that put one
// of our cores beside a reference run in the same process.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarn::bench {

inline double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The best of three runs of a child program, in its user plus system CPU
// time; run_once starts it, waits for it and says whether it did its work.
// 0 when a run failed.
template <typename Run>
double best_child_seconds(Run run_once) {
    const auto seconds = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        rusage before, after;
        getrusage(RUSAGE_CHILDREN, &before);
        const bool ok = run_once();
        getrusage(RUSAGE_CHILDREN, &after);
        if (!ok) return 0;
        best = std::min(best, seconds(after) - seconds(before));
    }
    return best;
}

// Our path and its floor or peer, timed one after the other in every
// iteration on this thread's CPU clock, so that both see the same load.
struct SideBySide {
    double ours_ns = 0, other_ns = 0;

    template <typename F>
    static double time(F&& f) {
        const double t0 = thread_seconds();
        f();
        return (thread_seconds() - t0) * 1e9;
    }
    template <typename F>
    void ours(F&& f) {
        ours_ns += time(f);
    }
    template <typename F>
    void other(F&& f) {
        other_ns += time(f);
    }
    // "x_<floor>": how many times the floor's time ours takes (lower is better).
    void report_over_floor(benchmark::State& state, const std::string& floor) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["ours_us"] = ours_ns / n * 1e-3;
        state.counters[floor + "_us"] = other_ns / n * 1e-3;
        state.counters["x_" + floor] = ours_ns / other_ns;
    }
    // "ratio": the peer's time over ours (higher is better, 1 is a tie).
    void report_against_peer(benchmark::State& state, const std::string& peer) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["ours_us"] = ours_ns / n * 1e-3;
        state.counters[peer + "_us"] = other_ns / n * 1e-3;
        state.counters["ratio"] = other_ns / ours_ns;
    }
};

// For ->ComputeStatistics("min", zarn::bench::smallest): repetitions then
// report their smallest figure beside the mean and the median
// (--benchmark_repetitions=5 --benchmark_report_aggregates_only=true).
inline double smallest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

}  // namespace zarn::bench
