// Waiting on an outcome in a test: a step repeated until a condition holds.
// The time limit only turns a hang into a failure; it never paces a test, so
// a loaded machine makes the wait longer, not the test red.
#pragma once

#include <chrono>

namespace zarn::test {

// Far beyond what any wait of a passing test takes, on any machine.
constexpr std::chrono::seconds WAIT_LIMIT{120};

// Runs step() until done() holds; false when WAIT_LIMIT passed first.
template <typename Step, typename Done>
bool repeat_until(Step step, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return done();
        step();
    }
    return true;
}

}  // namespace zarn::test
