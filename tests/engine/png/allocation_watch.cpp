/*
 * Sends the global new and delete through malloc and free, and keeps the largest size asked for in
 * one atomic that tests reset and read.
 */
#include "allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> largest{0};

void* allocate(size_t size) {
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends when another thread has stored a size
    // at least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would be taken for running out of memory.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace zarn::test {

void reset_largest_allocation() {
    largest = 0;
}
size_t largest_allocation() {
    return largest;
}

}  // namespace zarn::test

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
