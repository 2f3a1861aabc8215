// The largest single allocation of the test executable since the last reset
// (this executable replaces the global operator new to see them).
#pragma once

#include <cstddef>

namespace zarn::test {

void reset_largest_allocation();
size_t largest_allocation();

}  // namespace zarn::test
