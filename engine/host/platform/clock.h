// Host clocks: the steady clock, calendar time and the per-thread cycle count.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Nanoseconds of the host's steady clock (arbitrary origin).
uint64_t now_ns();
// Calendar time in whole seconds since 1970. Async-signal-safe.
uint64_t wall_seconds();
// CPU cycles the calling thread has run, in the sense of a per-thread cycle
// counter: the thread's CPU time (CLOCK_THREAD_CPUTIME_ID) scaled by the time
// stamp counter's rate, which is measured once, against the steady clock, on
// the first call. Where there is no time stamp counter the rate is taken as
// 1 GHz, so the count is the thread's CPU time in nanoseconds.
uint64_t thread_cycles();
// Sleeps the calling thread for at least ms milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace zarn::host::platform
