/*
 * Defines functions with the names of Vulkan entry points, so that calls from the program under
 * test arrive here and are then passed on to the real ones found with dlsym. While a Counting
 * object is alive on a thread, that thread's calls raise the counters, and the object's end adds
 * the heap allocations made meanwhile to host_allocations. Each wrapper holds an
 * UncountedAllocations object around the real call, which keeps the allocations of Vulkan itself
 * out of that sum. A test calls zero, runs the code inside a Counting scope and then reads the
 * counters.
 */
#include "vk_calls.h"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstdlib>

namespace {
// One flag per thread: a Counting object on one thread does not make calls from other threads
// count.
thread_local bool counting = false;
}  // namespace

namespace zarn::test::vk_calls {

// Not atomic, unlike the counters below, so Counting objects on different threads must not end at
// the same time, nor while another thread reads it.
uint64_t host_allocations = 0;
std::atomic<uint64_t> creations{0};
std::atomic<uint64_t> descriptor_writes{0};
// Raised whether or not counting is on, and left alone by zero. Tests have to compare it with a
// value read earlier.
std::atomic<uint64_t> images_created{0};
std::atomic<uint64_t> pipeline_binds{0};
std::atomic<uint64_t> scissor_sets{0};
std::atomic<uint64_t> set_binds{0};
std::atomic<uint64_t> draws{0};
// While true, vkAllocateDescriptorSets fails without reaching the driver. zero does not clear it,
// so whoever sets it must also take it back.
std::atomic<bool> refuse_descriptor_sets{false};

// To be called between Counting scopes. An open scope would still add its allocations when it
// ends, on top of the cleared sum.
void zero() {
    host_allocations = 0;
    creations = 0;
    descriptor_writes = 0;
    pipeline_binds = 0;
    scissor_sets = 0;
    set_binds = 0;
    draws = 0;
}

// The allocation count is taken first, then the flag goes up, so the starting value is in place
// before any call is counted.
Counting::Counting() : before_(thread_heap_allocations()) {
    counting = true;
}
// Has to run on the thread that built the object, as the flag is per thread. Scopes on one thread
// must not overlap: the first to end turns counting off for the other, and allocations in the
// shared stretch would be added twice.
Counting::~Counting() {
    counting = false;
    host_allocations += thread_heap_allocations() - before_;
}

}  // namespace zarn::test::vk_calls

namespace {

bool counted() {
    return counting;
}

using InVulkan = zarn::test::UncountedAllocations;

template <typename F>
F next(const char* name) {
    // dlsym returns a data pointer; turning it into a function pointer needs both to have the same
    // size.
    static_assert(sizeof(F) == sizeof(void*));
    // RTLD_NEXT starts the search after the object this code is in. A plain lookup by name could
    // find the wrapper itself, which would then call itself without end.
    void* p = dlsym(RTLD_NEXT, name);
    // There is nothing to forward to without the real function, so the run stops here instead of
    // jumping to a null pointer later.
    if (!p) std::abort();
    return reinterpret_cast<F>(p);
}

}  // namespace

// Object creations.
#define ZARN_COUNT_CREATION(name, params, args)                            \
    extern "C" VKAPI_ATTR VkResult VKAPI_CALL name params {                \
        if (counted()) ++zarn::test::vk_calls::creations;                  \
        InVulkan in;                                                       \
        static const auto real = next<VkResult(VKAPI_PTR*) params>(#name); \
        return real args;                                                  \
    }
// The count goes up before the real call, so failed calls count too. The guard object is built
// before the static pointer, which leaves allocations made by the first lookup uncounted as well;
// later calls reuse the pointer. Mapping memory is included among the creations.
ZARN_COUNT_CREATION(vkCreateImageView,
                    (VkDevice d, const VkImageViewCreateInfo* i, const VkAllocationCallbacks* a,
                     VkImageView* o),
                    (d, i, a, o))
ZARN_COUNT_CREATION(vkAllocateMemory,
                    (VkDevice d, const VkMemoryAllocateInfo* i, const VkAllocationCallbacks* a,
                     VkDeviceMemory* o),
                    (d, i, a, o))
ZARN_COUNT_CREATION(vkCreateBuffer,
                    (VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a, VkBuffer* o),
                    (d, i, a, o))
ZARN_COUNT_CREATION(vkCreateSampler,
                    (VkDevice d, const VkSamplerCreateInfo* i, const VkAllocationCallbacks* a, VkSampler* o),
                    (d, i, a, o))
ZARN_COUNT_CREATION(vkMapMemory,
                    (VkDevice d, VkDeviceMemory m, VkDeviceSize o, VkDeviceSize s, VkMemoryMapFlags f,
                     void** p),
                    (d, m, o, s, f, p))
#undef ZARN_COUNT_CREATION

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkCreateImage(VkDevice d, const VkImageCreateInfo* i,
                                                        const VkAllocationCallbacks* a, VkImage* o) {
    // Written out instead of using the macro because a second counter goes up here, one that does
    // not depend on the flag.
    if (counted()) ++zarn::test::vk_calls::creations;
    ++zarn::test::vk_calls::images_created;
    InVulkan in;
    static const auto real = next<PFN_vkCreateImage>("vkCreateImage");
    return real(d, i, a, o);
}

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkAllocateDescriptorSets(VkDevice d,
                                                                   const VkDescriptorSetAllocateInfo* i,
                                                                   VkDescriptorSet* o) {
    // One per call, however many sets the call asks for. It stands before the refusal, so refused
    // attempts are counted too.
    if (counted()) ++zarn::test::vk_calls::creations;
    // Returns the error a drained pool gives and leaves the output array unwritten, so a test can
    // drive the caller's fallback without using up a real pool.
    if (zarn::test::vk_calls::refuse_descriptor_sets) return VK_ERROR_OUT_OF_POOL_MEMORY;
    InVulkan in;
    static const auto real = next<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets");
    return real(d, i, o);
}

extern "C" VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(VkDevice d, uint32_t n,
                                                             const VkWriteDescriptorSet* w, uint32_t m,
                                                             const VkCopyDescriptorSet* c) {
    // Counts calls, not descriptors: one call with n writes and m copies adds 1.
    if (counted()) ++zarn::test::vk_calls::descriptor_writes;
    InVulkan in;
    static const auto real = next<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets");
    real(d, n, w, m, c);
}

// Commands the code under test records: not counted, and what they allocate
// inside the layer and the driver is not that code's.
#define ZARN_PASS_COMMAND(name, params, args)                          \
    extern "C" VKAPI_ATTR void VKAPI_CALL name params {                \
        InVulkan in;                                                   \
        static const auto real = next<void(VKAPI_PTR*) params>(#name); \
        real args;                                                     \
    }
// The last argument repeats the parameter names in their order, since the macro pastes it as the
// argument list of the real call. Two swapped names of the same type, such as s and d here, would
// compile and pass the stages the wrong way round.
ZARN_PASS_COMMAND(vkCmdPipelineBarrier,
                  (VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d, VkDependencyFlags f,
                   uint32_t mc, const VkMemoryBarrier* m, uint32_t bc, const VkBufferMemoryBarrier* b,
                   uint32_t ic, const VkImageMemoryBarrier* i),
                  (cb, s, d, f, mc, m, bc, b, ic, i))
ZARN_PASS_COMMAND(vkCmdCopyBufferToImage,
                  (VkCommandBuffer cb, VkBuffer b, VkImage i, VkImageLayout l, uint32_t n,
                   const VkBufferImageCopy* r),
                  (cb, b, i, l, n, r))
ZARN_PASS_COMMAND(vkCmdPushConstants,
                  (VkCommandBuffer cb, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o, uint32_t n,
                   const void* v),
                  (cb, l, s, o, n, v))
ZARN_PASS_COMMAND(vkCmdSetViewport, (VkCommandBuffer cb, uint32_t f, uint32_t n, const VkViewport* v),
                  (cb, f, n, v))
ZARN_PASS_COMMAND(vkCmdBindVertexBuffers,
                  (VkCommandBuffer cb, uint32_t f, uint32_t n, const VkBuffer* b, const VkDeviceSize* o),
                  (cb, f, n, b, o))
ZARN_PASS_COMMAND(vkCmdBeginRenderPass,
                  (VkCommandBuffer cb, const VkRenderPassBeginInfo* i, VkSubpassContents c), (cb, i, c))
ZARN_PASS_COMMAND(vkCmdEndRenderPass, (VkCommandBuffer cb), (cb))
ZARN_PASS_COMMAND(vkCmdCopyImageToBuffer,
                  (VkCommandBuffer cb, VkImage i, VkImageLayout l, VkBuffer b, uint32_t n,
                   const VkBufferImageCopy* r),
                  (cb, i, l, b, n, r))
#undef ZARN_PASS_COMMAND

// Commands that are counted as well.
#define ZARN_COUNT_COMMAND(name, counter, params, args)                \
    extern "C" VKAPI_ATTR void VKAPI_CALL name params {                \
        if (counted()) ++zarn::test::vk_calls::counter;                \
        InVulkan in;                                                   \
        static const auto real = next<void(VKAPI_PTR*) params>(#name); \
        real args;                                                     \
    }
ZARN_COUNT_COMMAND(vkCmdBindPipeline, pipeline_binds,
                   (VkCommandBuffer cb, VkPipelineBindPoint b, VkPipeline p), (cb, b, p))
ZARN_COUNT_COMMAND(vkCmdSetScissor, scissor_sets,
                   (VkCommandBuffer cb, uint32_t f, uint32_t n, const VkRect2D* r), (cb, f, n, r))
ZARN_COUNT_COMMAND(vkCmdBindDescriptorSets, set_binds,
                   (VkCommandBuffer cb, VkPipelineBindPoint b, VkPipelineLayout l, uint32_t f, uint32_t n,
                    const VkDescriptorSet* s, uint32_t dn, const uint32_t* d),
                   (cb, b, l, f, n, s, dn, d))
ZARN_COUNT_COMMAND(vkCmdDraw, draws, (VkCommandBuffer cb, uint32_t v, uint32_t i, uint32_t fv, uint32_t fi),
                   (cb, v, i, fv, fi))
#undef ZARN_COUNT_COMMAND

// Calls around a submission, uncounted like the commands.
#define ZARN_PASS_RESULT(name, params, args)                               \
    extern "C" VKAPI_ATTR VkResult VKAPI_CALL name params {                \
        InVulkan in;                                                       \
        static const auto real = next<VkResult(VKAPI_PTR*) params>(#name); \
        return real args;                                                  \
    }
ZARN_PASS_RESULT(vkResetCommandBuffer, (VkCommandBuffer cb, VkCommandBufferResetFlags f), (cb, f))
ZARN_PASS_RESULT(vkBeginCommandBuffer, (VkCommandBuffer cb, const VkCommandBufferBeginInfo* i), (cb, i))
ZARN_PASS_RESULT(vkEndCommandBuffer, (VkCommandBuffer cb), (cb))
ZARN_PASS_RESULT(vkResetFences, (VkDevice d, uint32_t n, const VkFence* f), (d, n, f))
ZARN_PASS_RESULT(vkQueueSubmit, (VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f), (q, n, s, f))
ZARN_PASS_RESULT(vkWaitForFences, (VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t),
                 (d, n, f, all, t))
#undef ZARN_PASS_RESULT
