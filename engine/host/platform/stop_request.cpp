#include "engine/host/platform/stop_request.h"

#include <signal.h>

#include <algorithm>
#include <atomic>

#include "engine/host/platform/clock.h"

namespace zarn::host::platform {

namespace {

// Written by the handler alone, which may run on any thread.
std::atomic<uint64_t> first_at_ns{0};  // when the first signal came; 0 before
std::atomic<int> first_signal{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler needs lock-free atomics");

void on_stop_signal(int signal_number) {
    // 0 marks "no signal yet".
    const uint64_t now = std::max<uint64_t>(now_ns(), 1);
    uint64_t first = 0;
    if (first_at_ns.compare_exchange_strong(first, now)) {
        first_signal.store(signal_number, std::memory_order_relaxed);
        return;
    }
    if (now - first < STOP_REPEAT_NS) return;
    // A second request: the default action, which for both signals ends the
    // process as soon as this handler returns.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void install_stop_request_handler() {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress go on; the run looks at the request itself.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopRequest stop_request() {
    switch (first_signal.load(std::memory_order_relaxed)) {
        case SIGINT:
            return StopRequest::interrupt;
        case SIGTERM:
            return StopRequest::terminate;
        default:
            return StopRequest::none;
    }
}

}  // namespace zarn::host::platform
