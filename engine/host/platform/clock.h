// Host clocks: the steady clock with its sleeps, calendar time and the
// per-thread cycle count.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Nanoseconds of the host's steady clock (arbitrary origin). Async-signal-safe.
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
// Sleeps the calling thread until now_ns() reaches deadline_ns, on the
// system's high-resolution timer; at once when it already has. False when the
// timer cannot be used (the caller then sleeps another way).
bool sleep_until_ns(uint64_t deadline_ns);

}  // namespace zarn::host::platform
