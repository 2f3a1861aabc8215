// Counts the heap allocations of this test binary (global operator new is
// replaced), so a test can show that a path allocates nothing, or nothing
// large.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::test {

// Allocations on every thread, and on the calling thread alone.
uint64_t heap_allocations();
uint64_t thread_heap_allocations();

// The largest single allocation counted since the last reset, on any thread:
// for a test that shows a path never claims a large block.
size_t largest_heap_allocation();
void reset_largest_heap_allocation();

// While one exists, the allocations of its thread are not counted: for calls
// into libraries (a driver, a layer) whose own bookkeeping is not the code
// under test.
class UncountedAllocations {
public:
    UncountedAllocations();
    ~UncountedAllocations();
    UncountedAllocations(const UncountedAllocations&) = delete;
    UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};

}  // namespace zarn::test
