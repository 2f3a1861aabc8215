// How long a test waits for an outcome (a line printed, a file written, an
// event seen) before it gives up. Only a test that would otherwise hang ever
// reaches it, however loaded the machine: waits end on the outcome itself.
#pragma once

#include <chrono>

namespace zarn::test {

inline constexpr std::chrono::seconds PATIENCE{120};

}  // namespace zarn::test
