// Waiting on an outcome in a test (a line printed, a file written, an event
// seen). The limit only turns a hang into a failure, however loaded the
// machine: a wait ends on the outcome itself, so a slow machine makes it
// longer, never red.
#pragma once

#include <chrono>

namespace zarn::test {

// Far beyond what any wait of a passing test takes, on any machine.
inline constexpr std::chrono::seconds PATIENCE{120};

// Runs step() until done() holds; false when PATIENCE ran out first.
template <typename Step, typename Done>
bool repeat_until(Step step, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return done();
        step();
    }
    return true;
}

}  // namespace zarn::test
