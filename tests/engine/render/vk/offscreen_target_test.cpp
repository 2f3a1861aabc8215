// The offscreen target on lavapipe: its failures, a cleared frame read back,
// the direct mode whose image the presenter samples in place, and frames that
// do not finish in time (a fence wait that gives up at once stands in for a
// GPU that is too slow).
#include "engine/render/vk/offscreen_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/render/vk/presenter.h"
#include "renderer_fixture.h"

namespace zarn::render::vk {
namespace {

using pvr::ListType;
using test::add_quad;
using test::RendererTest;
using test::rgba;

constexpr const char* TIMEOUT_TEXT = "the GPU did not finish the frame within a second";

uint32_t pixel_at(const uint8_t* bytes, uint32_t width, uint32_t x, uint32_t y) {
    uint32_t p;
    std::memcpy(&p, bytes + (uint64_t{y} * width + x) * 4, 4);
    return p;
}

// A red quad on the left half of the console picture.
pvr::DisplayList red_half() {
    pvr::DisplayList list;
    add_quad(list, ListType::opaque, {0, 7u << 29, FOG_NONE << TSP_FOG_SHIFT},
             {0, 0, 320, 480, 1, 0xFFFF0000u});
    return list;
}

// Fence waits that the tests steer: the first `waits_that_finish` calls wait
// for real, the rest give up as if the frame took too long.
int waits_that_finish = 0;
VkResult steered_wait(VkDevice device, VkFence fence, uint64_t) {
    if (waits_that_finish <= 0) return VK_TIMEOUT;
    --waits_that_finish;
    return vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
}

TEST_F(RendererTest, ATargetNeedsASizeAndARenderNeedsATarget) {
    OffscreenTarget t;
    EXPECT_FALSE(t.render(renderer, red_half(), FrameParams{}));
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.pixels(), nullptr);
    EXPECT_FALSE(t.read_back());
    for (const auto& size : {VkExtent2D{0, 480}, VkExtent2D{640, 0}}) {
        EXPECT_FALSE(t.create(context, size.width, size.height));
        EXPECT_EQ(t.error, "an offscreen target needs a non-empty size");
    }
    ASSERT_TRUE(t.create(context, 64, 48)) << t.error;
    EXPECT_EQ(t.pixels(), nullptr) << "nothing rendered yet";
    EXPECT_FALSE(t.read_back());
}

TEST_F(RendererTest, AClearedFrameReadsBackOpaqueBlack) {
    const pvr::DisplayList empty;
    ASSERT_TRUE(target.render(renderer, empty, FrameParams{})) << target.error;
    EXPECT_TRUE(target.in_flight);
    const uint8_t* first = target.pixels();
    ASSERT_NE(first, nullptr) << target.error;
    EXPECT_FALSE(target.in_flight);
    EXPECT_EQ(target.pixels(), first) << "the same frame at once";
    for (uint32_t y = 0; y < target.height; y += 7) {
        for (uint32_t x = 0; x < target.width; x += 5) {
            ASSERT_EQ(pixel_at(first, target.width, x, y), rgba(0, 0, 0, 255)) << x << ", " << y;
        }
    }
    // Two renders in a row: the second waits for the first.
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{}));
    ASSERT_TRUE(target.render(renderer, empty, FrameParams{}));
    EXPECT_EQ(target.frames, 3u);
    ASSERT_NE(target.pixels(), nullptr);
    EXPECT_EQ(pixel_at(target.pixels(), target.width, 10, 10), rgba(0, 0, 0, 255));

    // A new size forgets the frame of the old one.
    ASSERT_TRUE(target.create(context, 320, 240)) << target.error;
    EXPECT_EQ(target.pixels(), nullptr);
    EXPECT_EQ(target.frames, 3u);
}

class DirectTargetTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.create(context, {640, 480}));
        ASSERT_TRUE(presenter.create(context, window.render_pass)) << presenter.error;
        target.readback = false;
    }
    void release() override {
        presenter.destroy();
        window.destroy();
        RendererTest::release();
    }
    // The presenter samples the target's colour image in place into a window
    // target of the same size, read back.
    void present() {
        VkCommandBuffer cb = begin_commands();
        const float clear[4] = {0, 0, 1, 1};
        window.begin(cb, clear);
        EXPECT_TRUE(presenter.draw_view(cb, target.colour.view, target.width, target.height, window.extent));
        window.end(cb);
        finish_commands(cb);
    }

    test::ColourTarget window;
    Presenter presenter;
};

TEST_F(DirectTargetTest, TheImageIsSampledInPlaceAndReadBackOnRequest) {
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{})) << target.error;
    EXPECT_FALSE(target.copied);
    present();
    EXPECT_EQ(window.pixel(100, 100), rgba(255, 0, 0, 255));
    EXPECT_EQ(window.pixel(500, 100), rgba(0, 0, 0, 255));

    // One copy on request, after which the image is sampled again.
    const uint8_t* bytes = target.pixels();
    ASSERT_NE(bytes, nullptr) << target.error;
    EXPECT_EQ(pixel_at(bytes, target.width, 100, 100), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel_at(bytes, target.width, 500, 100), rgba(0, 0, 0, 255));
    EXPECT_EQ(target.pixels(), bytes);
    present();
    EXPECT_EQ(window.pixel(100, 100), rgba(255, 0, 0, 255));
}

TEST_F(RendererTest, AFrameThatDoesNotFinishInTimeKeepsTheTargetBusy) {
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{})) << target.error;
    target.wait_for_fence = steered_wait;
    waits_that_finish = 0;

    // The next render may not reset a command buffer the GPU may still run.
    EXPECT_FALSE(target.render(renderer, pvr::DisplayList{}, FrameParams{}));
    EXPECT_EQ(target.error, TIMEOUT_TEXT);
    EXPECT_TRUE(target.in_flight);
    EXPECT_EQ(target.frames, 1u);
    // Nor are unfinished pixels handed out.
    target.error.clear();
    EXPECT_EQ(target.pixels(), nullptr);
    EXPECT_EQ(target.error, TIMEOUT_TEXT);
    EXPECT_TRUE(target.in_flight);

    // Once the frame finishes it is there, whole.
    waits_that_finish = 1;
    const uint8_t* bytes = target.pixels();
    ASSERT_NE(bytes, nullptr) << target.error;
    EXPECT_EQ(pixel_at(bytes, target.width, 100, 100), rgba(255, 0, 0, 255));
    EXPECT_FALSE(target.in_flight);

    // The one-off copy of a direct frame, when its own wait gives up, stays in
    // flight for the next render to wait out.
    target.readback = false;
    waits_that_finish = 0;
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{})) << target.error;
    waits_that_finish = 1;
    EXPECT_EQ(target.pixels(), nullptr);
    EXPECT_EQ(target.error, TIMEOUT_TEXT);
    EXPECT_TRUE(target.in_flight);
    waits_that_finish = 3;  // the copy, the next frame and its copy
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{})) << target.error;
    ASSERT_NE(target.pixels(), nullptr) << target.error;

    // Destroyed while its frame does not finish in time: nothing the GPU may
    // use goes before the device is idle.
    ASSERT_TRUE(target.render(renderer, red_half(), FrameParams{})) << target.error;
    waits_that_finish = 0;
    target.destroy();
    EXPECT_FALSE(target.in_flight);
}

}  // namespace
}  // namespace zarn::render::vk
