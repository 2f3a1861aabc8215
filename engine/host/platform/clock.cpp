#include "engine/host/platform/clock.h"

#include <errno.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zarn::host::platform {

namespace {

uint64_t read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Time stamp counter ticks per nanosecond, over a 2 ms spin.
double measure_counter_rate() {
#if defined(__x86_64__) || defined(__i386__)
    const uint64_t t0 = read_clock(CLOCK_MONOTONIC_RAW);
    const uint64_t c0 = __rdtsc();
    uint64_t t1 = t0;
    while (t1 - t0 < 2'000'000) t1 = read_clock(CLOCK_MONOTONIC_RAW);
    const uint64_t c1 = __rdtsc();
    return static_cast<double>(c1 - c0) / static_cast<double>(t1 - t0);
#else
    return 1.0;
#endif
}

}  // namespace

uint64_t now_ns() {
    return read_clock(CLOCK_MONOTONIC);
}

void sleep_ms(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    // A signal cuts the sleep short; the rest is slept again.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool sleep_until_ns(uint64_t deadline_ns) {
    const timespec at{static_cast<time_t>(deadline_ns / 1'000'000'000u),
                      static_cast<long>(deadline_ns % 1'000'000'000u)};
    // An absolute wake-up on the clock now_ns reads: a signal that cuts it
    // short leaves the deadline as it was, so the wait simply starts again.
    for (;;) {
        const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (error == 0) return true;
        if (error != EINTR) return false;
    }
}

uint64_t wall_seconds() {
    return read_clock(CLOCK_REALTIME) / 1'000'000'000u;
}

uint64_t thread_cycles() {
    static const double rate = measure_counter_rate();
    return static_cast<uint64_t>(static_cast<double>(read_clock(CLOCK_THREAD_CPUTIME_ID)) * rate);
}

}  // namespace zarn::host::platform
