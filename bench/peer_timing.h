// CPU time of this thread and of a peer program, for benchmarks that put one
// of our cores beside a reference run in the same process.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>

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

}  // namespace zarn::bench
