// What the renderer's tests share: display lists built strip by strip, a
// renderer drawing into an offscreen target that reads every frame back, and
// the pictures kept as PNG files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pvr/display_list.h"
#include "engine/render/vk/offscreen_target.h"
#include "engine/render/vk/renderer.h"
#include "vk_test.h"

namespace zarn::test {

// A colour as the display list packs it: A << 24 | R << 16 | G << 8 | B.
constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// The words of a strip's header.
struct Words {
    uint32_t pcw = 0;
    uint32_t isp = 7u << 29;  // depth compare always
    uint32_t tsp = 2u << 22;  // no fog
    uint32_t tcw = 0;
    uint32_t clip_mode = 0;
    pvr::ClipRect clip_rect = pvr::NO_USER_CLIP;
};

// An axis-aligned rectangle of one depth and colour, u and v from 0 to 1.
struct Quad {
    float x0, y0, x1, y1;
    float z = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    uint32_t offset = 0;
};

// Appends the quad as a strip of four vertices to list `type`.
inline pvr::Strip& add_quad(pvr::DisplayList& list, pvr::ListType type, const Words& w, const Quad& q) {
    const uint32_t first = static_cast<uint32_t>(list.vertices.size());
    const float xs[2] = {q.x0, q.x1}, ys[2] = {q.y0, q.y1};
    for (int i = 0; i < 4; ++i) {
        list.vertices.push_back({xs[i & 1], ys[i >> 1], q.z, static_cast<float>(i & 1),
                                 static_cast<float>(i >> 1), q.colour, q.offset});
    }
    pvr::Strip s{};
    s.first = first;
    s.count = 4;
    s.pcw = w.pcw;
    s.isp = w.isp;
    s.tsp = w.tsp;
    s.tcw = w.tcw;
    s.tsp2 = ~0u;
    s.tcw2 = ~0u;
    s.clip_mode = w.clip_mode;
    s.clip_rect = w.clip_rect;
    std::vector<pvr::Strip>& strips = list.lists[static_cast<uint32_t>(type)];
    strips.push_back(s);
    return strips.back();
}

// A read-back frame.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // R in bits 0-7 up to A in 24-31
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[uint64_t{y} * width + x]; }
    uint32_t channel(uint32_t x, uint32_t y, int i) const { return (at(x, y) >> (8 * i)) & 0xFF; }
};

// 0-1 to the byte the attachment stores.
inline uint32_t unorm(float v) {
    return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
}

// Each of R, G, B, A within `tolerance` of the expected bytes.
inline ::testing::AssertionResult near_rgba(uint32_t got, uint32_t want, uint32_t tolerance = 1) {
    for (int i = 0; i < 4; ++i) {
        const int g = static_cast<int>((got >> (8 * i)) & 0xFF),
                  w = static_cast<int>((want >> (8 * i)) & 0xFF);
        if (std::abs(g - w) > static_cast<int>(tolerance)) {
            char text[96];
            std::snprintf(text, sizeof text, "got %08x (ABGR), want %08x, channel %d", got, want, i);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

inline VkResult wait_without_limit(VkDevice device, VkFence fence, uint64_t) {
    return vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
}

class RendererTest : public VulkanTest {
protected:
    static constexpr uint32_t VRAM_SIZE = 8u << 20;

    void SetUp() override {
        VulkanTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(target.create(context, target_width, target_height)) << target.error;
        target.readback = true;
        // Lavapipe compiles a pipeline's shaders at its first draw, and a
        // loaded machine may take longer than the target's second for a
        // frame of many new pipelines: these tests look at pictures, not at
        // the time they take.
        target.wait_for_fence = wait_without_limit;
        ASSERT_TRUE(renderer.init(context, target.render_pass)) << renderer.error;
        renderer.set_vram(vram.data(), vram.size(), palette.data(), 0);
    }
    void release() override {
        renderer.destroy();
        target.destroy();
    }

    // Renders the list, reads it back and keeps it as <name>.png.
    Picture render(const pvr::DisplayList& list, const render::vk::FrameParams& frame,
                   const std::string& name) {
        // A frame that did not come back reads as transparent black.
        Picture p{target.width, target.height,
                  std::vector<uint32_t>(uint64_t{target.width} * target.height, 0)};
        EXPECT_TRUE(target.render(renderer, list, frame)) << target.error;
        const uint8_t* bytes = target.pixels();
        EXPECT_NE(bytes, nullptr) << target.error;
        if (!bytes) return p;
        std::memcpy(p.pixels.data(), bytes, p.pixels.size() * 4);
        // Kept as the presenter shows it: opaque.
        std::vector<uint32_t> shown = p.pixels;
        for (uint32_t& px : shown) px |= 0xFF000000u;
        keep_png(std::string(VK_TEST_OUTPUT_DIR) + "/" + name + ".png", shown, p.width, p.height);
        return p;
    }

    uint32_t target_width = 640;
    uint32_t target_height = 480;
    render::vk::OffscreenTarget target;
    render::vk::Renderer renderer;
    std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM_SIZE, 0);
    std::vector<uint32_t> palette = std::vector<uint32_t>(1024, 0);
};

}  // namespace zarn::test
