/*
 * Replaces global operator new and delete with malloc and free so that allocations can be counted.
 * The new forms here go through allocate, which raises a process-wide total, a per-thread one and
 * the largest size seen, unless the calling thread holds an UncountedAllocations. Frees are not
 * counted, so the totals only grow.
 */
#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<size_t> g_largest{0};
thread_local uint64_t t_allocations = 0;
// A depth rather than a flag, so that scopes can nest: counting resumes when the outermost one
// ends.
thread_local int t_uncounted = 0;

void* allocate(std::size_t n) {
    if (t_uncounted == 0) {
        ++g_allocations;
        ++t_allocations;
        size_t largest = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads largest, so the loop ends once n is stored or another thread
        // has recorded at least as much.
        while (n > largest && !g_largest.compare_exchange_weak(largest, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which operator new would take for failure.
    return std::malloc(n ? n : 1);
}
}  // namespace

namespace zarn::test {
uint64_t heap_allocations() {
    return g_allocations.load();
}
uint64_t thread_heap_allocations() {
    return t_allocations;
}
size_t largest_heap_allocation() {
    return g_largest.load();
}
void reset_largest_heap_allocation() {
    g_largest = 0;
}
UncountedAllocations::UncountedAllocations() {
    ++t_uncounted;
}
UncountedAllocations::~UncountedAllocations() {
    --t_uncounted;
}
}  // namespace zarn::test

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
// Every form that frees with free() is replaced, so none meets a block the
// runtime's own allocator made.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
