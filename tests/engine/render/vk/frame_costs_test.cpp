// What a steady frame of the presenter costs: host allocations of its own and
// Vulkan objects made or rewritten, counted by the wrapped entry points of
// vk_calls.h.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>

#include "engine/render/vk/presenter.h"
#include "vk_calls.h"
#include "vk_test.h"

namespace zarn::render::vk {
namespace {

using test::vk_calls::Counting;
using test::vk_calls::creations;
using test::vk_calls::descriptor_writes;
using test::vk_calls::host_allocations;
using test::vk_calls::zero;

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
    EXPECT_GT(creations, 0u);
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
    EXPECT_EQ(creations, 0u);
    EXPECT_EQ(descriptor_writes, 0u);
}

}  // namespace
}  // namespace zarn::render::vk
