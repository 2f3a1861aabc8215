// Counts the heap allocations of this test binary (global operator new is
// replaced), so a test can show that a path allocates nothing.
#pragma once

#include <cstdint>

namespace zarn::test {
uint64_t heap_allocations();
}
