// What a steady frame of the presenter costs: host allocations of its own and
// Vulkan objects made or rewritten. The Vulkan entry points the presenter
// calls are wrapped here (the program's own definitions win over the
// loader's), counting creations and keeping the layer's and the driver's
// bookkeeping out of the allocation count.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "engine/render/vk/presenter.h"
#include "support/alloc_counter.h"
#include "vk_test.h"

namespace {

// Vulkan objects are counted inside a Counting scope; host allocations are
// those of the recording thread, outside the wrapped Vulkan calls.
thread_local bool counting = false;
uint64_t host_allocations = 0;
std::atomic<uint64_t> vulkan_creations{0};
std::atomic<uint64_t> descriptor_writes{0};

struct Counting {
    Counting() : before(zarn::test::thread_heap_allocations()) { counting = true; }
    ~Counting() {
        counting = false;
        host_allocations += zarn::test::thread_heap_allocations() - before;
    }
    uint64_t before;
};

template <typename F>
F next(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) std::abort();
    return reinterpret_cast<F>(p);
}

using InVulkan = zarn::test::UncountedAllocations;

}  // namespace

// Object creations.
#define ZARN_COUNT_CREATION(name, params, args)                            \
    extern "C" VKAPI_ATTR VkResult VKAPI_CALL name params {                \
        if (counting) ++vulkan_creations;                                  \
        InVulkan in;                                                       \
        static const auto real = next<VkResult(VKAPI_PTR*) params>(#name); \
        return real args;                                                  \
    }
ZARN_COUNT_CREATION(vkCreateImage,
                    (VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a, VkImage* o),
                    (d, i, a, o))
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
ZARN_COUNT_CREATION(vkAllocateDescriptorSets,
                    (VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* o), (d, i, o))
ZARN_COUNT_CREATION(vkMapMemory,
                    (VkDevice d, VkDeviceMemory m, VkDeviceSize o, VkDeviceSize s, VkMemoryMapFlags f,
                     void** p),
                    (d, m, o, s, f, p))
#undef ZARN_COUNT_CREATION

extern "C" VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(VkDevice d, uint32_t n,
                                                             const VkWriteDescriptorSet* w, uint32_t m,
                                                             const VkCopyDescriptorSet* c) {
    if (counting) ++descriptor_writes;
    InVulkan in;
    static const auto real = next<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets");
    real(d, n, w, m, c);
}

// Commands the presenter records: not counted, and what they allocate inside
// the layer and the driver is not the presenter's.
#define ZARN_PASS_COMMAND(name, params, args)                          \
    extern "C" VKAPI_ATTR void VKAPI_CALL name params {                \
        InVulkan in;                                                   \
        static const auto real = next<void(VKAPI_PTR*) params>(#name); \
        real args;                                                     \
    }
ZARN_PASS_COMMAND(vkCmdPipelineBarrier,
                  (VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d, VkDependencyFlags f,
                   uint32_t mc, const VkMemoryBarrier* m, uint32_t bc, const VkBufferMemoryBarrier* b,
                   uint32_t ic, const VkImageMemoryBarrier* i),
                  (cb, s, d, f, mc, m, bc, b, ic, i))
ZARN_PASS_COMMAND(vkCmdCopyBufferToImage,
                  (VkCommandBuffer cb, VkBuffer b, VkImage i, VkImageLayout l, uint32_t n,
                   const VkBufferImageCopy* r),
                  (cb, b, i, l, n, r))
ZARN_PASS_COMMAND(vkCmdBindPipeline, (VkCommandBuffer cb, VkPipelineBindPoint b, VkPipeline p), (cb, b, p))
ZARN_PASS_COMMAND(vkCmdBindDescriptorSets,
                  (VkCommandBuffer cb, VkPipelineBindPoint b, VkPipelineLayout l, uint32_t f, uint32_t n,
                   const VkDescriptorSet* s, uint32_t dn, const uint32_t* d),
                  (cb, b, l, f, n, s, dn, d))
ZARN_PASS_COMMAND(vkCmdPushConstants,
                  (VkCommandBuffer cb, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o, uint32_t n,
                   const void* v),
                  (cb, l, s, o, n, v))
ZARN_PASS_COMMAND(vkCmdDraw, (VkCommandBuffer cb, uint32_t v, uint32_t i, uint32_t fv, uint32_t fi),
                  (cb, v, i, fv, fi))
#undef ZARN_PASS_COMMAND

namespace zarn::render::vk {
namespace {

class FrameCostTest : public test::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(target.create(context, {320, 240}));
        ASSERT_TRUE(presenter.create(context, target.render_pass)) << presenter.error;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(views[i].create(context, VK_FORMAT_R8G8B8A8_UNORM, {64, 48},
                                        VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
        }
        // The views only need the sampled layout for the GPU to read them.
        VkCommandBuffer cb = begin_commands();
        for (const Image& v : views) {
            image_barrier(cb, v.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
                          VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        }
        finish_commands(cb);
    }
    void release() override {
        presenter.destroy();
        target.destroy();
        for (Image& v : views) v.reset();
    }

    // One frame: an upload and a draw of the picture, or a draw_view of view
    // `view`; only the presenter's calls are counted.
    void frame(int view) {
        VkCommandBuffer cb = begin_commands();
        if (view < 0) {
            Counting c;
            EXPECT_TRUE(presenter.upload(cb, picture.data(), 160, 120, {}));
        }
        const float clear[4] = {0, 0, 0, 1};
        target.begin(cb, clear);
        {
            Counting c;
            if (view < 0) {
                EXPECT_TRUE(presenter.draw(cb, target.extent));
            } else {
                EXPECT_TRUE(presenter.draw_view(cb, views[view].view, 64, 48, target.extent));
            }
        }
        target.end(cb);
        finish_commands(cb);
    }

    void zero() {
        host_allocations = 0;
        vulkan_creations = 0;
        descriptor_writes = 0;
    }

    test::ColourTarget target;
    Presenter presenter;
    Image views[2];
    std::vector<uint32_t> picture = std::vector<uint32_t>(160 * 120, 0xFF336699u);
};

TEST_F(FrameCostTest, SteadyFramesAllocateAndCreateNothing) {
    // The counters see what they should.
    zero();
    {
        Counting c;
        std::string s(100, 'x');
    }
    EXPECT_EQ(host_allocations, 1u);

    // The first frames make each copy's image, staging buffer and view set.
    zero();
    frame(-1);
    EXPECT_GT(vulkan_creations, 0u);
    EXPECT_EQ(descriptor_writes, 1u);
    frame(-1);
    frame(0);
    EXPECT_EQ(descriptor_writes, 3u);
    frame(1);

    // From then on, uploads of the same size and draws of the views alternating
    // between two offscreen targets make and rewrite nothing.
    zero();
    for (int n = 0; n < 6; ++n) {
        frame(-1);
        frame(n & 1);
    }
    EXPECT_EQ(host_allocations, 0u);
    EXPECT_EQ(vulkan_creations, 0u);
    EXPECT_EQ(descriptor_writes, 0u);
}

}  // namespace
}  // namespace zarn::render::vk
