// StopRun ends a run by request: a hook that has seen enough throws it;
// translated code, the runtime and the machine let it pass, and the game body
// records its reason as the run's stop reason.
#pragma once

// Not a std::exception, so that no handler of standard exceptions on the way
// out can take it for a fault. Thrown by value, caught by reference.
struct StopRun {
    const char* reason;  // a string literal
};
