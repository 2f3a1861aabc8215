// What a steady frame of the renderer costs (pipeline binds, scissor sets,
// descriptor binds, texture lookups, host allocations), and two targets
// rendering with one renderer, whose textures outlive the frames in flight.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "renderer_fixture.h"
#include "vk_calls.h"

namespace zarn::render::vk {
namespace {

using pvr::ListType;
using test::add_quad;
using test::RendererTest;
using test::Words;
namespace calls = test::vk_calls;

constexpr uint32_t ISP_ALWAYS = 7u << 29;
constexpr uint32_t ISP_GREATER_EQUAL = 6u << 29;
constexpr uint32_t TSP_NO_FOG = FOG_NONE << TSP_FOG_SHIFT;

// An 8 x 8 RGB565 texture of one colour in scan order; its tcw.
uint32_t put_texture(std::vector<uint8_t>& vram, uint32_t address, uint16_t texel) {
    for (uint32_t i = 0; i < 64; ++i) std::memcpy(&vram[address + 2 * i], &texel, 2);
    return pvr::TEX_RGB565 << pvr::TCW_FORMAT_SHIFT | pvr::TCW_SCAN_ORDER | address >> 3;
}

uint32_t lookups(const TextureCache& cache) {
    return cache.hits + cache.decoded + cache.failed;
}

TEST_F(RendererTest, ASteadyFrameBindsAndSetsOnlyWhatChangesAndAllocatesNothing) {
    const uint32_t first = put_texture(vram, 0x20000, 0xF800), second = put_texture(vram, 0x21000, 0x07E0);
    const pvr::ClipRect rect{100, 100, 300, 300};
    const Words a_first{pvr::PCW_TEXTURED, ISP_ALWAYS, TSP_NO_FOG, first};
    const Words a_second{pvr::PCW_TEXTURED, ISP_ALWAYS, TSP_NO_FOG, second, 2, rect};
    const Words b_second{pvr::PCW_TEXTURED, ISP_GREATER_EQUAL, TSP_NO_FOG, second, 2, rect};
    const Words blended{0, ISP_ALWAYS, TSP_NO_FOG | 1u << TSP_SRC_BLEND_SHIFT | 1u << TSP_DST_BLEND_SHIFT};
    pvr::DisplayList list;
    // Pipelines A A B B A A, then the translucent one; the clip rectangle from
    // the third strip on; the second texture shared by four strips.
    for (const Words* w : {&a_first, &a_first, &b_second, &b_second, &a_second, &a_second}) {
        add_quad(list, ListType::opaque, *w, {0, 0, 640, 480});
    }
    add_quad(list, ListType::translucent, blended, {0, 0, 320, 240, 2});
    add_quad(list, ListType::translucent, blended, {320, 240, 640, 480, 2});

    const auto frame = [&] {
        calls::Counting counting;
        renderer.texture_cache.begin_frame();
        EXPECT_TRUE(target.render(renderer, list, FrameParams{})) << target.error;
        EXPECT_NE(target.pixels(), nullptr);
    };
    // Warm: pipelines, textures, buffers.
    for (int i = 0; i < 5; ++i) frame();
    const uint32_t pipelines = renderer.pipeline_count;

    calls::zero();
    const uint32_t lookups_before = lookups(renderer.texture_cache);
    constexpr uint64_t FRAMES = 4;
    for (uint64_t i = 0; i < FRAMES; ++i) frame();
    EXPECT_EQ(calls::host_allocations, 0u);
    EXPECT_EQ(calls::creations, 0u);
    EXPECT_EQ(calls::descriptor_writes, 0u);
    EXPECT_EQ(renderer.pipeline_count, pipelines);
    EXPECT_EQ(lookups(renderer.texture_cache) - lookups_before, 2 * FRAMES)
        << "each texture key once a frame";
    EXPECT_EQ(calls::pipeline_binds, 4 * FRAMES) << "A, B, A and the translucent one";
    // The target's own, the clip rectangle, the whole target before the
    // translucent strips and once more at the end.
    EXPECT_EQ(calls::scissor_sets, 4 * FRAMES);
    EXPECT_EQ(calls::set_binds, 3 * FRAMES) << "the two textures and the white one";
    EXPECT_EQ(calls::draws, 8 * FRAMES);
}

TEST_F(RendererTest, TexturesOutliveTheFramesOfEveryTargetThatUsesThem) {
    // Two targets (as with frame interpolation): the one that sampled a
    // texture is waited for when the cache lets the texture go.
    OffscreenTarget other;
    ASSERT_TRUE(other.create(context, 64, 64)) << other.error;
    other.readback = true;
    std::vector<uint64_t> waits;
    struct Unhook {
        TextureCache& cache;
        ~Unhook() { cache.wait_for_frames = nullptr; }
    } unhook{renderer.texture_cache};
    renderer.texture_cache.wait_for_frames = [&](uint64_t through) {
        waits.push_back(through);
        target.wait_for_texture_frames(through);
        other.wait_for_texture_frames(through);
    };
    const uint32_t shown = put_texture(vram, 0x30000, 0x001F), kept = put_texture(vram, 0x31000, 0xFFFF);
    pvr::DisplayList on_other, on_target;
    add_quad(on_other, ListType::opaque, {pvr::PCW_TEXTURED, ISP_ALWAYS, TSP_NO_FOG, shown},
             {0, 0, 640, 480});
    add_quad(on_target, ListType::opaque, {pvr::PCW_TEXTURED, ISP_ALWAYS, TSP_NO_FOG, kept},
             {0, 0, 640, 480});

    renderer.texture_cache.begin_frame();
    const uint64_t sampled_in = renderer.texture_cache.frame;
    ASSERT_TRUE(other.render(renderer, on_other, FrameParams{})) << other.error;
    EXPECT_EQ(other.texture_frame, sampled_in);
    // The texture's memory is written while the frame that samples it is
    // still unwaited for; the cache retires it and destroys it frames later.
    EXPECT_EQ(renderer.texture_cache.invalidate(0x30000, 0x30080, false), 1u);
    for (int f = 0; f < 6; ++f) {
        renderer.texture_cache.begin_frame();
        ASSERT_TRUE(target.render(renderer, on_target, FrameParams{})) << target.error;
    }
    EXPECT_TRUE(renderer.texture_cache.retired.empty());
    EXPECT_FALSE(other.in_flight);
    ASSERT_FALSE(waits.empty());
    EXPECT_GE(waits.front(), sampled_in);
    // Its pixels are there, whole.
    const uint8_t* bytes = other.pixels();
    ASSERT_NE(bytes, nullptr) << other.error;
    uint32_t p;
    std::memcpy(&p, bytes + (32 * 64 + 32) * 4, 4);
    EXPECT_EQ(p, test::rgba(0, 0, 255, 255));
}

}  // namespace
}  // namespace zarn::render::vk
