// The texture cache on lavapipe under the validation layer. Textures looked up
// from video memory are read back through a draw that fetches every mip level
// unfiltered, and compared with the texel decoder's output; samplers are
// checked by sampling outside the texture. Counters, eviction, retirement,
// palette keys, packs and dumps, the switches, an exhausted descriptor pool
// and frames in flight on two targets follow.
#include "engine/render/vk/texture_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/png/png.h"
#include "engine/render/vk/pipeline_objects.h"
#include "support/patience.h"
#include "support/switches.h"
#include "tests/engine/render/vk/shaders/texel_probe_frag.h"
#include "tests/engine/render/vk/shaders/texel_probe_vert.h"
#include "vk_calls.h"
#include "vk_test.h"

namespace zarn::render::vk {
namespace {

using test::ColourTarget;
using test::ScopedSwitch;
using test::StderrTee;
using test::TempDir;

// The probe shader's push constants.
struct ProbePush {
    float scale[2] = {0, 0};  // uv = pixel centre x scale + offset
    float offset[2] = {0, 0};
    float lod = 0;
    int32_t level = 0;
    int32_t mode = 0;  // 0 fetch level, 1 sample, 2 level count
};

constexpr uint32_t TCW_VQ = 1u << 30;
constexpr uint32_t TCW_MIPMAPPED = 1u << 31;
constexpr uint32_t TCW_LINEAR = 1u << 26;
constexpr uint32_t TSP_CLAMP_V = 1u << 15, TSP_CLAMP_U = 1u << 16, TSP_FLIP_V = 1u << 17,
                   TSP_FLIP_U = 1u << 18;
constexpr uint32_t TSP_BILINEAR = 1u << 13;

uint32_t size_code(uint32_t n) {
    uint32_t code = 0;
    while ((8u << code) < n) ++code;
    return code;
}
uint32_t tsp_for(uint32_t width, uint32_t height, uint32_t extra = 0) {
    return size_code(width) << 3 | size_code(height) | extra;
}
// flags: VQ, mipmapped, linear, or a palette selector already in place.
uint32_t tcw_for(uint32_t format, uint32_t address, uint32_t flags = 0) {
    return format << 27 | address >> 3 | flags;
}

std::string output(const std::string& name) {
    return std::string(VK_TEST_OUTPUT_DIR) + "/texture_cache_" + name + ".png";
}

class TextureCacheTest : public test::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        if (HasFatalFailure()) return;
        vram.assign(0x800000, 0);
        palette_ram.assign(pvr::PALETTE_ENTRIES, 0);
        set_layout = render::vk::make_sampler_set_layout(context.device);
        ASSERT_NE(set_layout, VK_NULL_HANDLE);
        ASSERT_TRUE(cache.init(context, set_layout)) << cache.error;
        ASSERT_TRUE(target.create(context, {256, 256}));
        make_pipeline();
        cache.set_vram(vram.data(), vram.size(), palette_ram.data(), pvr::PAL_ARGB8888);
    }
    void release() override {
        cache.destroy();
        if (pipeline) vkDestroyPipeline(context.device, pipeline, nullptr);
        if (pipeline_layout) vkDestroyPipelineLayout(context.device, pipeline_layout, nullptr);
        for (VkShaderModule m : modules) {
            if (m) vkDestroyShaderModule(context.device, m, nullptr);
        }
        if (set_layout) vkDestroyDescriptorSetLayout(context.device, set_layout, nullptr);
        target.destroy();
    }

    void make_pipeline() {
        modules[0] = render::vk::make_shader_module(context.device, test::shaders::texel_probe_vert,
                                                    sizeof test::shaders::texel_probe_vert);
        modules[1] = render::vk::make_shader_module(context.device, test::shaders::texel_probe_frag,
                                                    sizeof test::shaders::texel_probe_frag);
        ASSERT_NE(modules[0], VK_NULL_HANDLE);
        ASSERT_NE(modules[1], VK_NULL_HANDLE);
        pipeline_layout = render::vk::make_pipeline_layout(context.device, set_layout, sizeof(ProbePush));
        ASSERT_NE(pipeline_layout, VK_NULL_HANDLE);
        render::vk::GraphicsPipelineState state;
        state.vertex = modules[0];
        state.fragment = modules[1];
        state.blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        pipeline = render::vk::make_graphics_pipeline(context.device, VK_NULL_HANDLE, pipeline_layout,
                                                      target.render_pass, state);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
    }

    // A lookup in a frame's command buffer, submitted and finished.
    VkDescriptorSet look(uint32_t tcw, uint32_t tsp, bool samples_outside = false) {
        VkCommandBuffer cb = begin_commands();
        const VkDescriptorSet set = cache.lookup(cb, tcw, tsp, samples_outside);
        finish_commands(cb);
        return set;
    }

    // Records the probe's draw of set into the top-left width x height
    // pixels of `into`.
    void record_probe(VkCommandBuffer cb, const ColourTarget& into, VkDescriptorSet set, uint32_t width,
                      uint32_t height, const ProbePush& push, bool read_back) {
        const float clear[4] = {0, 0, 0, 0};
        into.begin(cb, clear);
        const VkRect2D scissor{{0, 0}, {width, height}};
        vkCmdSetScissor(cb, 0, 1, &scissor);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0, nullptr);
        vkCmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof push, &push);
        vkCmdDraw(cb, 3, 1, 0, 0);
        into.end(cb, read_back);
    }

    std::vector<uint32_t> draw(VkDescriptorSet set, uint32_t width, uint32_t height, const ProbePush& push) {
        VkCommandBuffer cb = begin_commands();
        record_probe(cb, target, set, width, height, push, true);
        finish_commands(cb);
        std::vector<uint32_t> out;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) out.push_back(target.pixel(x, y));
        }
        return out;
    }
    std::vector<uint32_t> fetch(VkDescriptorSet set, uint32_t width, uint32_t height, int32_t level = 0) {
        ProbePush push;
        push.level = level;
        return draw(set, width, height, push);
    }
    uint32_t levels_of(VkDescriptorSet set) {
        ProbePush push;
        push.mode = 2;
        return draw(set, 1, 1, push)[0] & 0xFF;
    }

    void fill_random(uint32_t address, uint32_t bytes, uint32_t seed) {
        std::mt19937 random(seed);
        for (uint32_t i = 0; i < bytes; ++i) vram[address + i] = static_cast<uint8_t>(random());
    }
    // A random ARGB8888 palette, handed to the cache.
    void random_palette(uint32_t seed) {
        std::mt19937 random(seed);
        for (uint32_t& word : palette_ram) word = random();
        cache.update_palette(palette_ram.data(), pvr::PAL_ARGB8888);
    }
    // What the texel decoder makes of the texture, with a palette of its own.
    std::vector<uint32_t> decoded(const pvr::TextureInfo& info) {
        std::vector<uint32_t> converted(pvr::PALETTE_ENTRIES), out;
        pvr::convert_palette(palette_ram.data(), pvr::PAL_ARGB8888, converted.data());
        EXPECT_TRUE(pvr::decode_texture(info, vram.data(), vram.size(), converted.data(), out));
        return out;
    }
    pvr::TextureInfo info_of(uint32_t tcw, uint32_t tsp) {
        pvr::TextureInfo info;
        EXPECT_TRUE(pvr::decode_texture_info(tcw, tsp, 0, info));
        return info;
    }

    std::vector<uint8_t> vram;
    std::vector<uint32_t> palette_ram;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkShaderModule modules[2] = {};
    ColourTarget target;
    TextureCache cache;
};

// --- Pixels ------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    uint32_t format;
    uint32_t flags;  // tcw flags and palette selector
    uint32_t width, height;
    uint32_t levels;  // mip levels uploaded
};

TEST_F(TextureCacheTest, UploadedLevelsEqualTheTexelDecoder) {
    const DecodeCase cases[] = {
        {"pal4", pvr::TEX_PAL4, 5u << 21, 64, 32, 1},
        {"pal8", pvr::TEX_PAL8, 2u << 25, 32, 64, 1},
        {"vq565", pvr::TEX_RGB565, TCW_VQ, 64, 64, 1},
        {"twiddled1555", pvr::TEX_ARGB1555, 0, 32, 32, 1},
        {"linear4444", pvr::TEX_ARGB4444, TCW_LINEAR, 64, 16, 1},
        {"twiddled565_mipmapped", pvr::TEX_RGB565, TCW_MIPMAPPED, 64, 64, 4},
        {"vq1555_mipmapped", pvr::TEX_ARGB1555, TCW_VQ | TCW_MIPMAPPED, 32, 32, 3},
        {"pal8_mipmapped", pvr::TEX_PAL8, TCW_MIPMAPPED | 1u << 25, 16, 16, 2},
        {"4444_mipmapped_8x8", pvr::TEX_ARGB4444, TCW_MIPMAPPED, 8, 8, 1},
    };
    random_palette(7);
    uint32_t address = 0x10000;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t tcw = tcw_for(c.format, address, c.flags), tsp = tsp_for(c.width, c.height);
        const pvr::TextureInfo info = info_of(tcw, tsp);
        fill_random(address, pvr::texture_size(info), address);
        address += 0x10000;

        const VkDescriptorSet set = look(tcw, tsp);
        ASSERT_NE(set, VK_NULL_HANDLE);
        EXPECT_EQ(levels_of(set), c.levels);
        for (uint32_t level = 0; level < c.levels; ++level) {
            pvr::TextureInfo level_info = info;
            level_info.width >>= level;
            level_info.height >>= level;
            const std::vector<uint32_t> got = fetch(set, level_info.width, level_info.height, int32_t(level));
            EXPECT_EQ(got, decoded(level_info)) << "level " << level;
            if (level == 0) test::keep_png(output(c.name), got, info.width, info.height);
        }
    }
    EXPECT_EQ(cache.decoded, std::size(cases));
    EXPECT_EQ(cache.failed, 0u);
}

TEST_F(TextureCacheTest, SamplersFollowClampFlipAndTheSamplesOutsideFlag) {
    // An 8 x 8 texture whose texels say their own coordinates.
    const uint32_t address = 0x2000;
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address, TCW_LINEAR);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint16_t t = static_cast<uint16_t>(x << 11 | y << 5);
            vram[address + 2 * (y * 8 + x)] = t & 0xFF;
            vram[address + 2 * (y * 8 + x) + 1] = t >> 8;
        }
    }
    enum Mode { clamp, repeat, mirror };
    const auto texel = [](int at, Mode mode) {
        if (mode == clamp) return std::clamp(at, 0, 7);
        const int wrapped = ((at % 8) + 8) % 8;
        if (mode == repeat) return wrapped;
        return (((at % 16) + 16) % 16) < 8 ? wrapped : 7 - wrapped;
    };
    struct Case {
        uint32_t tsp_bits;
        bool outside;
        Mode u, v;
    } cases[] = {
        {0, false, clamp, clamp},
        {TSP_FLIP_U | TSP_FLIP_V, false, clamp, clamp},
        {0, true, repeat, repeat},
        {TSP_FLIP_U | TSP_FLIP_V, true, mirror, mirror},
        {TSP_CLAMP_U | TSP_FLIP_V, true, clamp, mirror},
        {TSP_FLIP_U | TSP_CLAMP_U | TSP_CLAMP_V, true, clamp, clamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "tsp bits 0x" << std::hex << c.tsp_bits << " outside " << c.outside);
        const VkDescriptorSet set = look(tcw, tsp_for(8, 8, c.tsp_bits), c.outside);
        ASSERT_NE(set, VK_NULL_HANDLE);
        // 32 x 32 pixels over uv -1 to 3: pixel p samples texel p - 8.
        ProbePush push;
        push.scale[0] = push.scale[1] = 1.0f / 8;
        push.offset[0] = push.offset[1] = -1.0f;
        push.mode = 1;
        const std::vector<uint32_t> got = draw(set, 32, 32, push);
        int wrong = 0;
        for (int py = 0; py < 32; ++py) {
            for (int px = 0; px < 32; ++px) {
                const uint32_t p = got[size_t(py) * 32 + px];
                const int x = int(test::channel(p, 0) >> 3), y = int(test::channel(p, 1) >> 2);
                if (x != texel(px - 8, c.u) || y != texel(py - 8, c.v)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Filter, clamp and flip bits name the sampler; the size and the flag's
    // unused bits do not make another.
    const size_t made = cache.samplers.size();
    EXPECT_EQ(cache.sampler(tsp_for(64, 64), false), cache.sampler(0, false));
    EXPECT_EQ(cache.samplers.size(), made);

    // Bilinear filtering blends neighbours: halfway between the centres of
    // texels 0 and 1 of a row lies their mean.
    const VkDescriptorSet linear = look(tcw, tsp_for(8, 8, TSP_BILINEAR));
    ProbePush push;
    push.scale[0] = push.scale[1] = 0;
    push.offset[0] = 1.0f / 8;
    push.offset[1] = 0.5f / 8;
    push.mode = 1;
    const uint32_t mid = draw(linear, 1, 1, push)[0];
    EXPECT_NEAR(double(test::channel(mid, 0)), 4.0, 1.0);  // texel 0's red is 0, texel 1's 8
}

TEST_F(TextureCacheTest, MipBiasSharpensTheLevelChosen) {
    const uint32_t address = 0x4000;
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address, TCW_MIPMAPPED);
    const pvr::TextureInfo info = info_of(tcw, tsp_for(64, 64));
    fill_random(address, pvr::texture_size(info), 3);
    pvr::TextureInfo level3 = info;
    level3.width = level3.height = 8;
    const std::vector<uint32_t> top = decoded(info), small = decoded(level3);
    // Level of detail 3 with the D-adjust biases: none (level 3), -4 (level 0).
    for (const uint32_t d_adjust : {0u, 1u}) {
        SCOPED_TRACE(d_adjust);
        const VkDescriptorSet set = look(tcw, tsp_for(64, 64, d_adjust << 8));
        ProbePush push;
        push.scale[0] = push.scale[1] = 1.0f / 64;
        push.lod = 3;
        push.mode = 1;
        const std::vector<uint32_t> got = draw(set, 64, 64, push);
        std::vector<uint32_t> want(64 * 64);
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                want[y * 64 + x] = d_adjust == 0 ? small[(y / 8) * 8 + x / 8] : top[y * 64 + x];
            }
        }
        EXPECT_EQ(got, want);
    }
}

// --- Counters, keys, eviction and retirement ---------------------------------

TEST_F(TextureCacheTest, HitsMissesAndFailuresAreCounted) {
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, 0x1000), tsp = tsp_for(32, 32);
    const VkDescriptorSet first = look(tcw, tsp);
    ASSERT_NE(first, VK_NULL_HANDLE);
    EXPECT_EQ(look(tcw, tsp), first);
    // The samples-outside flag makes a texture of its own.
    const VkDescriptorSet outside = look(tcw, tsp, true);
    ASSERT_NE(outside, VK_NULL_HANDLE);
    EXPECT_NE(outside, first);
    EXPECT_EQ(cache.decoded, 2u);
    EXPECT_EQ(cache.hits, 1u);
    EXPECT_EQ(cache.textures.size(), 2u);
    EXPECT_NE(cache.textures.begin()->second.image, std::next(cache.textures.begin())->second.image);

    // Words that do not decode (the reserved format) and a texture past the
    // end of video memory fail once, then answer null from the map.
    const uint64_t images = test::vk_calls::images_created;
    const uint32_t reserved = tcw_for(pvr::TEX_RESERVED, 0x1000);
    const uint32_t past_end = tcw_for(pvr::TEX_RGB565, 0x7FFC00);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(look(reserved, tsp), VK_NULL_HANDLE);
        EXPECT_EQ(look(past_end, tsp), VK_NULL_HANDLE);
    }
    EXPECT_EQ(cache.failed, 2u);
    EXPECT_EQ(cache.hits, 3u);
    EXPECT_EQ(test::vk_calls::images_created, images);
    EXPECT_EQ(cache.decoded, 2u);
    EXPECT_GT(cache.decode_ns, 0u);
    EXPECT_GT(cache.upload_ns, 0u);
}

TEST_F(TextureCacheTest, PaletteChangeOfOneBankRekeysOnlyTheTexturesThatReadIt) {
    random_palette(11);
    const uint32_t tsp = tsp_for(16, 16);
    const uint32_t words[] = {
        tcw_for(pvr::TEX_PAL4, 0x1000, 3u << 21),  // bank 3
        tcw_for(pvr::TEX_PAL4, 0x1000, 4u << 21),  // bank 4
        tcw_for(pvr::TEX_PAL8, 0x1000, 0u << 25),  // banks 0-15
        tcw_for(pvr::TEX_PAL8, 0x1000, 1u << 25),  // banks 16-31
    };
    std::vector<VkDescriptorSet> before;
    for (uint32_t tcw : words) before.push_back(look(tcw, tsp));
    EXPECT_EQ(cache.decoded, 4u);

    EXPECT_FALSE(cache.update_palette(palette_ram.data(), pvr::PAL_ARGB8888));
    palette_ram[3 * 16 + 5] ^= 0x00FF0000;
    EXPECT_TRUE(cache.update_palette(palette_ram.data(), pvr::PAL_ARGB8888));
    EXPECT_FALSE(cache.update_palette(palette_ram.data(), pvr::PAL_ARGB8888));
    EXPECT_FALSE(cache.update_palette(nullptr, pvr::PAL_ARGB8888));

    const bool rekeyed[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const VkDescriptorSet set = look(words[i], tsp);
        EXPECT_EQ(set == before[i], !rekeyed[i]);
    }
    EXPECT_EQ(cache.decoded, 6u);
    EXPECT_EQ(cache.hits, 2u);
    // The old textures stay until evicted.
    EXPECT_EQ(cache.textures.size(), 6u);
    // The new bank-3 texture shows the new colour.
    const pvr::TextureInfo info = info_of(words[0], tsp);
    EXPECT_EQ(fetch(look(words[0], tsp), 16, 16), decoded(info));
}

TEST_F(TextureCacheTest, EvictionStartsAbove1535AndKeepsTheLastTwoFrames) {
    // 8 x 8 565 textures 128 bytes apart; no palette, so the key is tcw << 32.
    const auto word = [](uint32_t i) { return tcw_for(pvr::TEX_RGB565, i * 128); };
    const auto fill_to = [&](uint32_t count) {
        VkCommandBuffer cb = begin_commands();
        for (uint32_t i = 0; i < count; ++i) cache.lookup(cb, word(i), 0, false);
        finish_commands(cb);
    };
    fill_to(1600);
    ASSERT_EQ(cache.textures.size(), 1600u);
    // Used in the previous frame: kept.
    cache.begin_frame();
    EXPECT_EQ(cache.evicted, 0u);
    // Older: down to 1024, the lowest keys of the oldest frame first.
    cache.begin_frame();
    EXPECT_EQ(cache.evicted, 576u);
    EXPECT_EQ(cache.textures.size(), 1024u);
    EXPECT_EQ(cache.textures.count(uint64_t{word(575)} << 32), 0u);
    EXPECT_EQ(cache.textures.count(uint64_t{word(576)} << 32), 1u);

    // 1535 entries start nothing; the 1536th, used in the present frame,
    // starts an eviction of older ones only.
    VkCommandBuffer cb = begin_commands();
    for (uint32_t i = 1600; i < 1600 + 511; ++i) cache.lookup(cb, word(i), 0, false);
    finish_commands(cb);
    ASSERT_EQ(cache.textures.size(), 1535u);
    cache.begin_frame();
    cache.begin_frame();
    EXPECT_EQ(cache.evicted, 576u);
    EXPECT_NE(look(word(4000), 0), VK_NULL_HANDLE);
    cache.begin_frame();
    EXPECT_EQ(cache.evicted, 576u + 512u);
    EXPECT_EQ(cache.textures.size(), 1024u);
    EXPECT_EQ(cache.textures.count(uint64_t{word(4000)} << 32), 1u);
}

TEST_F(TextureCacheTest, InvalidatedTexturesRetireForFiveFrames) {
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, 0x8000), tsp = tsp_for(32, 32);  // 2 KiB
    cache.frame = 9;
    cache.begin_frame();
    ASSERT_NE(look(tcw, tsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache.invalidate(0x8000, 0x8000, true), 0u);
    EXPECT_EQ(cache.invalidate(0x8800, 0x9000, false), 0u);  // just past its end
    EXPECT_EQ(cache.invalidate(0x87FF, 0x8800, false), 1u);
    EXPECT_EQ(cache.overwritten, 1u);
    EXPECT_TRUE(cache.textures.empty());
    ASSERT_EQ(cache.retired.size(), 1u);
    EXPECT_EQ(cache.retired[0].frame, 10u);
    // Looked up again, it is decoded again.
    ASSERT_NE(look(tcw, tsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache.decoded, 2u);
    for (uint64_t f = 11; f <= 14; ++f) {
        cache.begin_frame();
        EXPECT_EQ(cache.retired.size(), 1u) << "frame " << f;
    }
    cache.begin_frame();
    EXPECT_EQ(cache.frame, 15u);
    EXPECT_TRUE(cache.retired.empty());
    EXPECT_TRUE(cache.remembered.empty());  // nothing to remember without a pack or dumps
}

TEST_F(TextureCacheTest, AnUploadBeyondTheRingUsesItsOwnStagingBuffer) {
    ASSERT_NE(look(tcw_for(pvr::TEX_RGB565, 0), tsp_for(8, 8)), VK_NULL_HANDLE);
    const uint64_t used = cache.staging_used;
    EXPECT_EQ(used, 8u * 8 * 4);
    // 1536 x 1536 pixels: 9 MiB.
    std::vector<uint32_t> pixels(1536 * 1536, 0xFF00FF00u);
    CachedTexture big;
    VkCommandBuffer cb = begin_commands();
    EXPECT_TRUE(cache.upload(cb, big, pixels.data(), 1536, 1536, nullptr, 0));
    finish_commands(cb);
    EXPECT_NE(big.staging.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(big.staging.size, 9u << 20);
    EXPECT_EQ(cache.staging_used, used);
    cache.destroy_texture(big);
    EXPECT_EQ(big.image, VK_NULL_HANDLE);
    EXPECT_EQ(big.staging.buffer, VK_NULL_HANDLE);
}

// --- Packs, dumps and switches -------------------------------------------------

TEST_F(TextureCacheTest, PackReplacementIsUploadedAndCounted) {
    const uint32_t address = 0x20000;
    const uint32_t tcw = tcw_for(pvr::TEX_ARGB1555, address, TCW_MIPMAPPED), tsp = tsp_for(32, 32);
    const pvr::TextureInfo info = info_of(tcw, tsp);
    fill_random(address, pvr::texture_size(info), 5);
    uint64_t key = 0;
    ASSERT_TRUE(texture_key(info, vram.data(), vram.size(), cache.palette.data(), &key));

    // A 16 x 16 replacement of the 32 x 32 texture.
    TempDir folder("zarn-texture-pack");
    std::vector<uint32_t> art(16 * 16);
    for (uint32_t i = 0; i < art.size(); ++i) art[i] = 0xFF000000u | i * 0x010203u;
    char name[64];
    std::snprintf(name, sizeof name, "art_%016llx.png", static_cast<unsigned long long>(key));
    ASSERT_TRUE(png::write_file(folder / name, art.data(), 16, 16));
    std::string message;
    ASSERT_TRUE(cache.pack.load(folder.path(), &message)) << message;

    const VkDescriptorSet set = look(tcw, tsp);
    ASSERT_NE(set, VK_NULL_HANDLE);
    EXPECT_EQ(fetch(set, 16, 16), art);
    EXPECT_EQ(levels_of(set), 1u);  // a replacement brings no smaller levels
    EXPECT_EQ(cache.pack.replaced, 1u);
    EXPECT_EQ(cache.pack.hashed, 1u);
    EXPECT_EQ(cache.decode_ns, 0u);  // nothing decoded without a dump folder

    // A replacement larger than the device allows is refused as a file the
    // pack cannot use, once: the texels are decoded instead, then and later.
    const uint32_t other = 0x40000;
    const uint32_t other_tcw = tcw_for(pvr::TEX_ARGB1555, other, TCW_MIPMAPPED);
    const pvr::TextureInfo other_info = info_of(other_tcw, tsp);
    fill_random(other, pvr::texture_size(other_info), 6);
    ASSERT_TRUE(texture_key(other_info, vram.data(), vram.size(), cache.palette.data(), &key));
    std::snprintf(name, sizeof name, "big_%016llx.png", static_cast<unsigned long long>(key));
    ASSERT_TRUE(png::write_file(folder / name, art.data(), 16, 16));
    ASSERT_TRUE(cache.pack.load(folder.path(), &message)) << message;
    const uint32_t limit = context.max_image_dimension_2d;
    context.max_image_dimension_2d = 8;
    StderrTee tee;
    const VkDescriptorSet decoded_set = look(other_tcw, tsp);
    tee.stop();
    context.max_image_dimension_2d = limit;
    EXPECT_EQ(tee.text(), "texture pack: " + (folder / name).string() +
                              ": 16x16 is larger than this GPU allows (8)\n");
    EXPECT_EQ(fetch(decoded_set, 32, 32), decoded(other_info));
    cache.set_vram(vram.data(), vram.size(), nullptr, 0);
    EXPECT_EQ(fetch(look(other_tcw, tsp), 32, 32), decoded(other_info));
    EXPECT_EQ(cache.pack.replaced, 1u);
    EXPECT_EQ(cache.pack.failed, 1u);
}

TEST_F(TextureCacheTest, DumpsSkipRememberedRanges) {
    TempDir folder("zarn-texture-dump");
    std::string message;
    ASSERT_TRUE(cache.pack.set_dump_dir(folder.path(), &message)) << message;
    const uint32_t tsp = tsp_for(8, 8);
    for (uint32_t address = 0x1000; address < 0x4000; address += 0x1000) fill_random(address, 128, address);

    // 64 ranges are remembered, an identical one once, the 65th not at all.
    EXPECT_EQ(cache.invalidate(0x1000, 0x1080, true), 0u);
    EXPECT_EQ(cache.invalidate(0x1000, 0x1080, true), 0u);
    for (uint32_t i = 1; i < 64; ++i) cache.invalidate(0x100000 + i * 0x100, 0x100000 + i * 0x100 + 1, true);
    EXPECT_EQ(cache.remembered.size(), 64u);
    cache.invalidate(0x2000, 0x2080, true);
    EXPECT_EQ(cache.remembered.size(), 64u);

    // Inside a remembered range: neither hashed nor dumped; elsewhere both.
    ASSERT_NE(look(tcw_for(pvr::TEX_RGB565, 0x1000), tsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache.pack.hashed, 0u);
    for (uint32_t address : {0x2000u, 0x3000u}) {
        const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address);
        ASSERT_NE(look(tcw, tsp), VK_NULL_HANDLE);
        const pvr::TextureInfo info = info_of(tcw, tsp);
        uint64_t key = 0;
        ASSERT_TRUE(texture_key(info, vram.data(), vram.size(), cache.palette.data(), &key));
        png::Image dumped;
        ASSERT_TRUE(png::read_file(folder / dump_name(info, key), dumped, &message)) << message;
        EXPECT_EQ(dumped.rgba, decoded(info));
    }
    EXPECT_EQ(cache.pack.hashed, 2u);
    EXPECT_EQ(cache.pack.dumped, 2u);
}

TEST_F(TextureCacheTest, MipSwitches) {
    const uint32_t address = 0x30000;
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address, TCW_MIPMAPPED), tsp = tsp_for(32, 32);
    const pvr::TextureInfo info = info_of(tcw, tsp);
    fill_random(address, pvr::texture_size(info), 9);
    {
        ScopedSwitch off("ZARN_NO_MIPMAPS", "");
        EXPECT_EQ(levels_of(look(tcw, tsp)), 1u);
    }
    // The chain is dumped level by level, each as the decoder makes it.
    TempDir folder("zarn-mip-dump");
    ScopedSwitch dump("ZARN_DUMP_MIPS", folder.path().c_str());
    EXPECT_EQ(levels_of(look(tcw, tsp, true)), 3u);
    const char* names[] = {"030000_l0_32.png", "030000_l1_16.png", "030000_l2_8.png"};
    for (uint32_t level = 0; level < 3; ++level) {
        png::Image image;
        std::string message;
        ASSERT_TRUE(png::read_file(folder / names[level], image, &message)) << message;
        pvr::TextureInfo level_info = info;
        level_info.width = level_info.height = 32 >> level;
        EXPECT_EQ(image.rgba, decoded(level_info)) << names[level];
    }
}

TEST_F(TextureCacheTest, TexSlowReportsDecodesAboveItsThreshold) {
    const uint32_t tsp = tsp_for(8, 8);
    struct Case {
        const char* value;
        bool reported;
    } cases[] = {{"0", true}, {nullptr, false}, {"", false}, {"100000", false}};
    uint32_t address = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedSwitch slow("ZARN_TEX_SLOW", c.value);
        StderrTee tee;
        const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address += 0x100);
        look(tcw, tsp);
        tee.stop();
        const std::string expected = ": " + pvr::describe_texture(info_of(tcw, tsp)) + "\n";
        const std::string text = tee.text();
        EXPECT_EQ(
            text.find("texture decode ") != std::string::npos && text.find(expected) != std::string::npos,
            c.reported)
            << text;
    }
}

// --- The mended paths -----------------------------------------------------------

TEST_F(TextureCacheTest, AnExhaustedPoolKeepsTheImageAndRetriesTheSet) {
    const uint32_t address = 0x5000;
    const uint32_t tcw = tcw_for(pvr::TEX_RGB565, address), tsp = tsp_for(16, 16);
    fill_random(address, 512, 1);
    const uint64_t images = test::vk_calls::images_created;
    test::vk_calls::refuse_descriptor_sets = true;
    EXPECT_EQ(look(tcw, tsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache.error, "the descriptor pool is exhausted");
    EXPECT_EQ(look(tcw, tsp), VK_NULL_HANDLE);
    VkCommandBuffer cb = begin_commands();
    EXPECT_EQ(cache.white_texture(cb), VK_NULL_HANDLE);
    finish_commands(cb);
    test::vk_calls::refuse_descriptor_sets = false;
    EXPECT_EQ(cache.failed, 1u);
    EXPECT_EQ(cache.pool_exhausted, 3u);
    EXPECT_EQ(cache.decoded, 0u);
    EXPECT_EQ(test::vk_calls::images_created, images + 2);  // the texture's and the white one
    ASSERT_EQ(cache.textures.size(), 1u);
    EXPECT_NE(cache.textures.begin()->second.view, VK_NULL_HANDLE);

    // The next hit only allocates the set; the image holds the texels.
    const VkDescriptorSet set = look(tcw, tsp);
    ASSERT_NE(set, VK_NULL_HANDLE);
    EXPECT_EQ(test::vk_calls::images_created, images + 2);
    EXPECT_EQ(cache.decoded, 1u);
    EXPECT_EQ(cache.hits, 2u);
    EXPECT_EQ(fetch(set, 16, 16), decoded(info_of(tcw, tsp)));
    cb = begin_commands();
    const VkDescriptorSet white = cache.white_texture(cb);
    finish_commands(cb);
    ASSERT_NE(white, VK_NULL_HANDLE);
    EXPECT_EQ(fetch(white, 1, 1)[0], 0xFFFFFFFFu);
}

TEST_F(TextureCacheTest, SteadyFramesAllocateAndCreateNothing) {
    std::vector<std::pair<uint32_t, uint32_t>> words;
    for (uint32_t i = 0; i < 24; ++i)
        words.emplace_back(tcw_for(pvr::TEX_RGB565, i * 0x800), tsp_for(32, 32));
    words.emplace_back(tcw_for(pvr::TEX_PAL8, 0x10000), tsp_for(32, 32));
    const auto frame = [&](size_t misses) {
        VkCommandBuffer cb = begin_commands();
        {
            test::vk_calls::Counting counting;
            cache.begin_frame();
            cache.invalidate(0x700000, 0x701000, false);
            cache.update_palette(palette_ram.data(), pvr::PAL_ARGB8888);
            cache.white_texture(cb);
            for (const auto& [tcw, tsp] : words) EXPECT_NE(cache.lookup(cb, tcw, tsp, false), VK_NULL_HANDLE);
        }
        // A miss fills a ring slot made earlier.
        for (size_t i = 0; i < misses; ++i) {
            test::vk_calls::Counting counting;
            cache.lookup(cb, tcw_for(pvr::TEX_RGB565, 0x400000 + uint32_t(cache.frame * 8 + i) * 0x800),
                         tsp_for(32, 32), false);
        }
        finish_commands(cb);
    };
    // Each ring slot gets made in the first four frames.
    for (int i = 0; i < 4; ++i) frame(1);

    test::vk_calls::zero();
    for (int i = 0; i < 8; ++i) frame(0);
    EXPECT_EQ(test::vk_calls::host_allocations, 0u);
    EXPECT_EQ(test::vk_calls::creations, 0u);
    EXPECT_EQ(test::vk_calls::descriptor_writes, 0u);

    // A miss makes its image, memory, view and set, and no staging buffer.
    test::vk_calls::zero();
    frame(1);
    EXPECT_EQ(test::vk_calls::creations, 4u);
    EXPECT_EQ(test::vk_calls::descriptor_writes, 1u);
}

// Two command buffers in flight, as two offscreen targets are: b, the
// interpolated frame's, renders once and is then left unwaited while a
// renders every frame, waiting for its own previous frame first. One queue
// runs both, and a fence covers every submission made before its own, so
// what b recorded before a's last waited frame is known to be done.
struct InFlightCase {
    const char* name;
    bool b_first;  // b records before a in the frame it renders
    bool evict;    // b's texture is evicted, else retired after an invalidate
    bool hook;     // the owner waits through wait_for_frames
    bool in_use;   // without a wait, the validation layer sees the texture destroyed in use
};
void PrintTo(const InFlightCase& c, std::ostream* os) {
    *os << c.name;
}

class TextureCacheInFlightTest : public TextureCacheTest, public testing::WithParamInterface<InFlightCase> {
protected:
    struct Submitter {
        ColourTarget target;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        uint64_t frame = 0;  // the cache's frame when the pending submission was recorded
        bool pending = false;
        HostBuffer marker;  // written by the GPU at the end of each submission
    };

    void SetUp() override {
        TextureCacheTest::SetUp();
        if (HasFatalFailure()) return;
        for (Submitter* s : {&a, &b}) {
            ASSERT_TRUE(s->target.create(context, {16, 16}));
            ASSERT_TRUE(s->marker.ensure(context, 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
            VkCommandBufferAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            info.commandPool = pool;
            info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            info.commandBufferCount = 1;
            ASSERT_EQ(vkAllocateCommandBuffers(context.device, &info, &s->cb), VK_SUCCESS);
            VkFenceCreateInfo fence_info{};
            fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            ASSERT_EQ(vkCreateFence(context.device, &fence_info, nullptr, &s->fence), VK_SUCCESS);
        }
    }
    void release() override {
        vkDeviceWaitIdle(context.device);
        for (Submitter* s : {&a, &b}) {
            if (s->fence) vkDestroyFence(context.device, s->fence, nullptr);
            s->target.destroy();
            s->marker.reset();
        }
        TextureCacheTest::release();
    }

    void wait(Submitter& s) {
        if (!s.pending) return;
        vkWaitForFences(context.device, 1, &s.fence, VK_TRUE, UINT64_MAX);
        s.pending = false;
    }
    // Like an offscreen target's render: waits for its previous frame, looks
    // up the textures, draws the first, submits.
    void render(Submitter& s, const std::vector<uint32_t>& tcws) {
        wait(s);
        vkResetCommandBuffer(s.cb, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(s.cb, &begin);
        VkDescriptorSet first = VK_NULL_HANDLE;
        for (uint32_t tcw : tcws) {
            const VkDescriptorSet set = cache.lookup(s.cb, tcw, 0, false);
            if (!first) first = set;
        }
        ASSERT_NE(first, VK_NULL_HANDLE);
        record_probe(s.cb, s.target, first, 8, 8, ProbePush{}, false);
        // The marker tells the test, and not the validation layer, that the
        // GPU is done with the submission.
        VkMemoryBarrier before{};
        before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        before.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        before.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(s.cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                             &before, 0, nullptr, 0, nullptr);
        vkCmdFillBuffer(s.cb, s.marker.buffer, 0, 4, uint32_t(cache.frame));
        vkEndCommandBuffer(s.cb);
        vkResetFences(context.device, 1, &s.fence);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &s.cb;
        ASSERT_EQ(vkQueueSubmit(context.queue, 1, &submit, s.fence), VK_SUCCESS);
        s.frame = cache.frame;
        s.pending = true;
    }
    // Waits, out of the validation layer's sight, until the GPU has run the
    // submission: objects it used may then be destroyed without harm, though
    // the layer still sees them in use.
    void spin_until_done(const Submitter& s) {
        ASSERT_TRUE(test::repeat_until(
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
            [&] { return *reinterpret_cast<volatile uint32_t*>(s.marker.mapped) == uint32_t(s.frame); }))
            << "the GPU did not run the submission";
    }

    Submitter a, b;
};

TEST_P(TextureCacheInFlightTest, NoTextureIsDestroyedWhileASubmittedFrameMayUseIt) {
    const InFlightCase& c = GetParam();
    std::vector<uint64_t> waits;
    if (c.hook) {
        // The owner's side: every pending submission recorded at or before the frame.
        cache.wait_for_frames = [&](uint64_t through) {
            waits.push_back(through);
            for (Submitter* s : {&a, &b}) {
                if (s->pending && s->frame <= through) wait(*s);
            }
        };
    } else if (c.in_use) {
        expected_messages = {"VUID-vkFreeDescriptorSets-pDescriptorSets-00309",
                             "VUID-vkDestroyImage-image-01000"};
    }
    const uint32_t shown = tcw_for(pvr::TEX_RGB565, 0x1000);  // only b samples it
    const uint32_t other = tcw_for(pvr::TEX_RGB565, 0x2000);

    // Frame 2: b and a render; b is not rendered again.
    cache.begin_frame();
    const uint64_t first = cache.frame;
    if (!c.b_first) render(a, {other});
    render(b, {shown});
    if (!c.evict) {
        EXPECT_EQ(cache.invalidate(0x1000, 0x1080, true), 1u);  // written back by b's frame
    }
    if (c.b_first) render(a, {other});
    if (!c.hook) spin_until_done(b);
    if (c.evict) {
        // The next frame fills the map past the eviction threshold.
        cache.begin_frame();
        std::vector<uint32_t> many{other};
        for (uint32_t i = 0; i < 1600; ++i) many.push_back(tcw_for(pvr::TEX_RGB565, 0x100000 + i * 128));
        render(a, many);
    }
    const uint32_t evicted = cache.evicted;
    for (int f = 0; f < 5; ++f) {
        cache.begin_frame();
        render(a, {other});
    }
    if (c.evict) {
        EXPECT_GT(cache.evicted, evicted);
        EXPECT_EQ(cache.textures.count(uint64_t{shown} << 32), 0u);
    } else {
        EXPECT_TRUE(cache.retired.empty());
    }
    if (c.hook) {
        // b's frame was waited for, once, when its texture went.
        EXPECT_FALSE(b.pending);
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(waits.front(), first);
        EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TextureCacheInFlightTest,
                         testing::Values(InFlightCase{"evicted_unwaited", false, true, false, true},
                                         InFlightCase{"evicted_waits", false, true, true, false},
                                         InFlightCase{"evicted_unwaited_b_first", true, true, false, false},
                                         InFlightCase{"retired_unwaited", false, false, false, false},
                                         InFlightCase{"retired_waits", false, false, true, false}),
                         [](const testing::TestParamInfo<InFlightCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zarn::render::vk
