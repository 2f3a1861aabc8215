// A request from outside to stop the program: the first SIGINT (Ctrl-C) or
// SIGTERM is only noted, so that a run can stop at a point of its choosing
// and still write what it owes; another one of either, once the first is half
// a second old, ends the process at once, by the signal, as if nothing had
// caught it.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

enum class StopRequest { none, interrupt, terminate };

// Signals within this long of the first are taken as the same request: some
// tools (timeout(1) among them) signal a process and then its whole group,
// so one request arrives twice within microseconds.
constexpr uint64_t STOP_REPEAT_NS = 500'000'000;

// Takes SIGINT and SIGTERM over for the rest of the process.
void install_stop_request_handler();

// The first signal received since the handler was installed, or none. Safe
// to call from any thread, as often as needed: one relaxed atomic load.
StopRequest stop_request();

}  // namespace zarn::host::platform
