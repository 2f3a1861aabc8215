// Vulkan entry points wrapped for the tests of test_vk (the program's own
// definitions win over the loader's): object creations and descriptor writes
// are counted inside a Counting scope, the host allocations of the layer and
// the driver are kept out of the tests' allocation count, a few recorded
// commands are counted, and a test can make
// the descriptor-set allocation fail as an exhausted pool does.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/alloc_counter.h"

namespace zarn::test::vk_calls {

// Counted while a Counting scope is open on the calling thread.
extern uint64_t host_allocations;  // the thread's own, outside the wrapped calls
extern std::atomic<uint64_t> creations;
extern std::atomic<uint64_t> descriptor_writes;
// Every vkCreateImage, counted or not.
extern std::atomic<uint64_t> images_created;
// Commands recorded, counted like the creations.
extern std::atomic<uint64_t> pipeline_binds;
extern std::atomic<uint64_t> scissor_sets;
extern std::atomic<uint64_t> set_binds;  // vkCmdBindDescriptorSets
extern std::atomic<uint64_t> draws;
void zero();

class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

private:
    uint64_t before_;
};

// While set, vkAllocateDescriptorSets answers VK_ERROR_OUT_OF_POOL_MEMORY
// (lavapipe never runs out on its own).
extern std::atomic<bool> refuse_descriptor_sets;

}  // namespace zarn::test::vk_calls
