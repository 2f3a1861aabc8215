// The display-list renderer on lavapipe: strips drawn into an offscreen
// target and read back, each probe compared with the colour the test works
// out from the strip's words (blend codes, depth compare modes, fog, alpha
// test, tile clips, translucent order), beside the pipeline keys, flags and
// scissors as plain functions.
#include "engine/render/vk/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "renderer_fixture.h"
#include "support/switches.h"

namespace zarn::render::vk {
namespace {

using pvr::ListType;
using test::add_quad;
using test::argb;
using test::near_rgba;
using test::Picture;
using test::Quad;
using test::RendererTest;
using test::rgba;
using test::unorm;
using test::Words;

// Most tests here append quads in 640 x 480 console coordinates to a display list, have the
// fixture render it into a target, and probe single pixels of the picture that comes back. The
// colours they expect are worked out on the CPU as floats from 0 to 1 and packed into RGBA bytes.
// The PipelineKeys tests draw nothing: they hand strip words to the key, flag and scissor
// functions and compare the results with values written out by hand. Each drawing test lays its
// cases out side by side in one picture, so a quad's position and the probe that reads it must
// change together.
constexpr uint32_t ISP_ALWAYS = 7u << 29;
// The depth compare mode is the top three bits of the isp word, so an isp of 0 selects mode 0,
// which lets nothing through.
constexpr uint32_t ISP_GREATER_EQUAL = 6u << 29;
// Fog off is not the zero mode: this word gives 2u << 7 in the expected flags below. A strip whose
// tsp leaves it out picks another fog mode and its colour may change.
constexpr uint32_t TSP_NO_FOG = FOG_NONE << TSP_FOG_SHIFT;
constexpr uint32_t TEXTURED_OFFSET = pvr::PCW_TEXTURED | pvr::PCW_OFFSET;
// A texture of the reserved pixel format: its lookup fails, so the strip is
// drawn untextured, keeping its textured pcw and with it the offset colour.
constexpr uint32_t TCW_RESERVED = 7u << 27;

// Both codes must be 0 to 7. Nothing masks them, so a larger one would spill into neighbouring
// bits of the tsp word.
uint32_t blend(uint32_t src, uint32_t dst) {
    return src << TSP_SRC_BLEND_SHIFT | dst << TSP_DST_BLEND_SHIFT;
}

// A packed ARGB colour as RGBA bytes, R in bits 0-7.
uint32_t as_rgba(uint32_t packed) {
    // Swaps red and blue and leaves green and alpha in place: 0x40CC804D becomes 0x404D80CC. Alpha
    // needs no mask because the shift leaves only its eight bits.
    return rgba(packed >> 16 & 0xFF, packed >> 8 & 0xFF, packed & 0xFF, packed >> 24);
}
// Channel i runs from 0 for red to 3 for alpha; a byte of 204 gives 0.8.
float channel_of(uint32_t packed_rgba, int i) {
    return static_cast<float>((packed_rgba >> (8 * i)) & 0xFF) / 255.0f;
}

// Checks how the list a strip lies in overrides its own words. A sorted translucent strip with
// compare 0 gets compare 6 and no depth-write bit (8), and a punch-through strip gets compare 6
// with the write bit. The volume mark, bit 13, needs both the strip's bit and the caller's
// modvols, and translucent strips carry bit 12 in its place.
TEST(PipelineKeys, FoldTheWordsAsEachListNeeds) {
    struct Case {
        const char* name;
        uint32_t pcw, isp, tsp;
        // These four are arguments from the caller and not bits of the strip, so the same words
        // can give different keys.
        bool translucent, punch_through, autosort, modvols;
        uint32_t key;
    };
    const uint32_t words_tsp = blend(5, 3);
    // In the key the source code starts at bit 6 and the destination code at bit 9, so blend(5, 3)
    // becomes 0x140 | 0x600 = 0x740.
    const uint32_t blend_bits = 5u << 6 | 3u << 9;
    // The sorted translucent case adds up as 6 | 0x30 | 0x740 | 0x1000 = 0x1776: the forced
    // compare, isp bits 27-28 moved to bits 4-5, the blend codes and the translucent bit.
    const Case cases[] = {
        {"opaque keeps its compare and writes", 0, 3u << 29 | 2u << 27, words_tsp, false, false, true, true,
         3 | 8 | 2u << 4 | blend_bits},
        {"opaque without depth write", 0, 3u << 29 | ISP_NO_DEPTH_WRITE, 0, false, false, true, true, 3},
        {"opaque accepting volumes", PCW_MODVOL, 1u << 29, 0, false, false, true, true, 1 | 8 | 1u << 13},
        {"no mark without volumes", PCW_MODVOL, 1u << 29, 0, false, false, true, false, 1 | 8},
        {"punch-through: greater or equal, writes", PCW_MODVOL, 0, words_tsp, false, true, true, true,
         6 | 8 | blend_bits | 1u << 13},
        {"translucent, sorted by the hardware", PCW_MODVOL, 0u << 29 | 3u << 27, words_tsp, true, false, true,
         true, 6 | 3u << 4 | blend_bits | 1u << 12},
        {"translucent keeps its compare unsorted", 0, 4u << 29 | ISP_NO_DEPTH_WRITE, words_tsp, true, false,
         false, true, 4 | blend_bits | 1u << 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pvr::Strip s{};
        s.pcw = c.pcw;
        s.isp = c.isp;
        s.tsp = c.tsp;
        // Compares the raw value, since == on two keys ignores the bits above 13 and would let a
        // stray high bit pass.
        EXPECT_EQ(strip_pipeline_key(s, c.translucent, c.punch_through, c.autosort, c.modvols).value, c.key);
    }
    // Only bits 0-13 count.
    EXPECT_TRUE(PipelineKey{0x4005} == PipelineKey{0x0005});
    // Bit 13 is the highest that counts, so these two keys must stay apart.
    EXPECT_FALSE(PipelineKey{0x2005} == PipelineKey{0x0005});
    // The hash has to drop the same bits as ==. Otherwise two equal keys could land in different
    // buckets and a lookup would miss the pipeline already made.
    EXPECT_EQ(PipelineKeyHash()(PipelineKey{0xFFFF}), 0x3FFFu);
}

// The fog mode goes to bit 7 and up, above the shading, offset and alpha bits: the first case is 2
// + 4 + 8 + 256 = 270. With no_fog set the mode becomes 2 whatever the tsp says.
TEST(PipelineKeys, FlagsFollowTheStripAndItsTexture) {
    struct Case {
        const char* name;
        uint32_t pcw, tsp;
        // textured tells whether a texture was really bound, apart from the textured bit in pcw.
        // The offset flag, 0x10, follows pcw alone, so a strip whose texture lookup failed still
        // adds its offset colour.
        bool punch_through, textured, no_fog;
        uint32_t flags;
    };
    const uint32_t shading = 2u << TSP_SHADING_SHIFT;
    const Case cases[] = {
        {"textured, decal alpha, ignoring texture alpha", pvr::PCW_TEXTURED,
         shading | TSP_IGNORE_TEXTURE_ALPHA | TSP_NO_FOG, false, true, false, 2 | 4 | 8 | 2u << 7},
        {"no texture bound: no shading bits", pvr::PCW_TEXTURED, shading | TSP_IGNORE_TEXTURE_ALPHA, false,
         false, false, 0},
        {"offset needs textured and offset", TEXTURED_OFFSET, 1u << TSP_FOG_SHIFT, false, false, false,
         0x10 | 1u << 7},
        {"offset alone is nothing", pvr::PCW_OFFSET, TSP_NO_FOG, false, false, false, 2u << 7},
        {"punch-through tests alpha", 0, TSP_USE_ALPHA | 3u << TSP_FOG_SHIFT, true, false, false,
         0x20 | 0x40 | 3u << 7},
        {"ZARN_NO_FOG", 0, 0, false, false, true, 2u << 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pvr::Strip s{};
        s.pcw = c.pcw;
        s.tsp = c.tsp;
        EXPECT_EQ(strip_flags(s, c.punch_through, c.textured, c.no_fog), c.flags);
    }
    // An all-ones tsp shows which of its bits can reach the key: the low half becomes 0x3FFBF,
    // with bit 6 and everything from bit 18 up clear. The tcw fills the upper 32 bits unchanged.
    EXPECT_EQ(strip_texture_key(0x12345678, 0xFFFFFFFF), 0x1234567800000000ull | 0x3F | 0x7FFull << 7);
}

// The clip is taken relative to the frame's origin, scaled by target size over frame size, then
// cut to the target. In the last case x runs from (110 - 100) * 2 = 20 to (130 - 100) * 2 = 60,
// which gives offset 20 and width 40.
TEST(PipelineKeys, ClipRectanglesScaleToTheTarget) {
    struct Case {
        const char* name;
        pvr::ClipRect clip;
        FrameParams frame;
        VkExtent2D target;
        VkRect2D want;
    };
    FrameParams shifted;
    shifted.x = 100;
    shifted.width = 320;
    shifted.height = 240;
    // The extents are unsigned, so a clip wholly outside must have both edges cut to the same
    // value: 700 and 800 both become 640 and the width is 0, where an uncut left edge would wrap
    // round to a huge width.
    const Case cases[] = {
        {"inside", {32, 64, 96, 160}, FrameParams{}, {640, 480}, {{32, 64}, {64, 96}}},
        {"twice the size", {32, 64, 96, 160}, FrameParams{}, {1280, 960}, {{64, 128}, {128, 192}}},
        {"cut at the edges", {600, 0, 1280, 480}, FrameParams{}, {640, 480}, {{600, 0}, {40, 480}}},
        {"outside: empty", {700, 10, 800, 20}, FrameParams{}, {640, 480}, {{640, 10}, {0, 10}}},
        {"a rectangle of the frame", {110, 30, 130, 50}, shifted, {640, 480}, {{20, 60}, {40, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VkRect2D r = clip_scissor(c.clip, c.frame, c.target);
        EXPECT_EQ(r.offset.x, c.want.offset.x);
        EXPECT_EQ(r.offset.y, c.want.offset.y);
        EXPECT_EQ(r.extent.width, c.want.extent.width);
        EXPECT_EQ(r.extent.height, c.want.extent.height);
    }
}

// What the blend unit makes of source s over destination d, per channel, for
// the PowerVR's blend codes.
float blend_factor(uint32_t code, bool source, float s, float d, float sa, float da) {
    // Codes 2 and 3 read the opposite side's colour: the source factor looks at d and the
    // destination factor at s. With s = 0.8 and d = 0.2, code 3 gives 0.8 for the source and 0.2
    // for the destination. The alpha codes 4 to 7 mean the same on both sides, and the default
    // case is code 7.
    switch (code) {
        case 0:
            return 0.0f;
        case 1:
            return 1.0f;
        case 2:
            return source ? d : s;
        case 3:
            return source ? 1.0f - d : 1.0f - s;
        case 4:
            return sa;
        case 5:
            return 1.0f - sa;
        case 6:
            return da;
        default:
            return 1.0f - da;
    }
}

// Draws all 64 pairs at once in an 8 x 8 grid of 80 x 60 cells, with the source code choosing the
// column and the destination code the row.
TEST_F(RendererTest, EveryBlendCodePairMixesAsTheHardwareDoes) {
    const uint32_t dst = argb(128, 51, 102, 153), src = argb(64, 204, 128, 77);
    pvr::DisplayList list;
    for (uint32_t s = 0; s < 8; ++s) {
        for (uint32_t d = 0; d < 8; ++d) {
            const float x = 80.0f * s, y = 60.0f * d;
            // The opaque surface keeps its alpha, for the destination-alpha codes.
            add_quad(list, ListType::opaque, {0, ISP_ALWAYS, TSP_NO_FOG | TSP_USE_ALPHA},
                     {x, y, x + 80, y + 60, 1, dst});
            // Inset by 10 pixels, so a border of the opaque quad stays visible and shows that the
            // surface underneath was right before blending.
            add_quad(list, ListType::translucent, {0, ISP_ALWAYS, TSP_NO_FOG | TSP_USE_ALPHA | blend(s, d)},
                     {x + 10, y + 10, x + 70, y + 50, 2, src});
        }
    }
    const Picture p = render(list, FrameParams{}, "renderer-blend-codes");
    const uint32_t s_rgba = as_rgba(src), d_rgba = as_rgba(dst);
    const float sa = channel_of(s_rgba, 3), da = channel_of(d_rgba, 3);
    for (uint32_t s = 0; s < 8; ++s) {
        for (uint32_t d = 0; d < 8; ++d) {
            uint32_t want = 0;
            for (int i = 0; i < 4; ++i) {
                const float sc = channel_of(s_rgba, i), dc = channel_of(d_rgba, i);
                // For codes 4 and 5 red comes to 204 * 64/255 + 51 * 191/255 = 51.2 + 38.2, or 89.
                // Alpha goes through the same formula as the colours, as channel 3.
                const float v =
                    sc * blend_factor(s, true, sc, dc, sa, da) + dc * blend_factor(d, false, sc, dc, sa, da);
                want |= unorm(v) << (8 * i);
            }
            EXPECT_TRUE(near_rgba(p.at(80 * s + 40, 60 * d + 30), want, 2)) << "codes " << s << ", " << d;
            // Five pixels in from the cell's corner lies outside the inset quad, so this must
            // still be the opaque colour.
            EXPECT_TRUE(near_rgba(p.at(80 * s + 5, 60 * d + 5), d_rgba)) << "codes " << s << ", " << d;
        }
    }
}

TEST_F(RendererTest, DepthComparesAsTheIspModes) {
    // Per mode, a later strip farther than, level with and nearer than an
    // earlier one: depths grow with 1/w, and the modes compare the new
    // fragment (left) with the stored depth.
    const float later_z[3] = {1.0f, 2.0f, 4.0f};
    const auto passes = [](uint32_t mode, float later, float earlier) {
        switch (mode) {
            case 0:
                return false;
            case 1:
                return later < earlier;
            case 2:
                return later == earlier;
            case 3:
                return later <= earlier;
            case 4:
                return later > earlier;
            case 5:
                return later != earlier;
            case 6:
                return later >= earlier;
            default:
                return true;
        }
    };
    const uint32_t white = 0xFFFFFFFF, red = argb(255, 255, 0, 0);
    pvr::DisplayList list;
    for (uint32_t mode = 0; mode < 8; ++mode) {
        for (int k = 0; k < 3; ++k) {
            const float x = 80.0f * mode, y = 100.0f * k;
            add_quad(list, ListType::opaque, {0, ISP_ALWAYS, TSP_NO_FOG},
                     {x, y, x + 80, y + 100, 2.0f, white});
            // Modes 2 and 5 depend on the middle row, where both quads lie at 2.0 and their depths
            // must come out exactly equal although the quads differ in size.
            add_quad(list, ListType::opaque, {0, mode << 29, TSP_NO_FOG},
                     {x + 20, y + 20, x + 60, y + 80, later_z[k], red});
        }
    }
    // A strip that does not write depth leaves the next one compared with
    // what lay before it; a punch-through strip always compares greater or
    // equal and writes.
    const uint32_t green = argb(255, 0, 255, 0), blue = argb(255, 0, 0, 255);
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, TSP_NO_FOG}, {0, 300, 640, 480, 2.0f, white});
    // The stored depth stays 2.0 under this red quad, so the green one at 3.0 passes
    // greater-or-equal on the left quarter. Had red written its 4.0, green would fail and the
    // probe at x = 80 would read red.
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS | ISP_NO_DEPTH_WRITE, TSP_NO_FOG},
             {0, 300, 320, 480, 4.0f, red});
    add_quad(list, ListType::opaque, {0, ISP_GREATER_EQUAL, TSP_NO_FOG}, {0, 300, 160, 480, 3.0f, green});
    // The isp of 0 asks for mode 0, yet the strip must show, because the list forces greater or
    // equal.
    add_quad(list, ListType::punch_through, {0, 0, TSP_NO_FOG}, {320, 300, 640, 480, 3.0f, green});
    // The isp says always, but the forced compare rejects 2.5 against the 3.0 the green strip
    // stored. Blue here would mean that green wrote no depth or that the strip's own mode was
    // used.
    add_quad(list, ListType::punch_through, {0, ISP_ALWAYS, TSP_NO_FOG}, {480, 300, 640, 480, 2.5f, blue});
    const Picture p = render(list, FrameParams{}, "renderer-depth-modes");
    for (uint32_t mode = 0; mode < 8; ++mode) {
        for (int k = 0; k < 3; ++k) {
            const bool drawn = passes(mode, later_z[k], 2.0f);
            EXPECT_EQ(p.at(80 * mode + 40, 100 * k + 50), drawn ? as_rgba(red) : as_rgba(white))
                << "mode " << mode << ", later z " << later_z[k];
        }
    }
    EXPECT_EQ(p.at(80, 400), as_rgba(green));
    EXPECT_EQ(p.at(240, 400), as_rgba(red));
    EXPECT_EQ(p.at(400, 400), as_rgba(green));
    EXPECT_EQ(p.at(560, 400), as_rgba(green)) << "the punch-through strip wrote no depth";
}

TEST_F(RendererTest, TranslucentStripsSortByTheHardwareOrNot) {
    // Compare mode never: drawn only when the hardware sorts (then the
    // compare is greater or equal).
    pvr::DisplayList list;
    // Blend codes 1 and 0 replace the destination, so the probe reads pure white if the strip is
    // drawn and the cleared black if it is not.
    add_quad(list, ListType::translucent, {0, 0, TSP_NO_FOG | blend(1, 0)},
             {100, 100, 200, 200, 1.0f, 0xFFFFFFFF});
    FrameParams sorted;
    EXPECT_EQ(render(list, sorted, "renderer-autosort").at(150, 150), 0xFFFFFFFFu);
    FrameParams unsorted;
    unsorted.autosort = false;
    EXPECT_EQ(render(list, unsorted, "renderer-no-autosort").at(150, 150), rgba(0, 0, 0, 255));
}

TEST_F(RendererTest, TranslucentStripsGoFarToNearAndEqualDepthsInListOrder) {
    // Codes 4 and 5 weigh the source by its alpha and the destination by the remainder, which
    // makes the result depend on the drawing order.
    const uint32_t half_alpha = TSP_NO_FOG | TSP_USE_ALPHA | blend(4, 5);
    const uint32_t red = argb(128, 255, 0, 0), blue = argb(128, 0, 0, 255);
    pvr::DisplayList list;
    // Left: the near strip comes first in the list; right: equal depths.
    add_quad(list, ListType::translucent, {0, ISP_ALWAYS, half_alpha}, {0, 0, 320, 480, 3.0f, blue});
    add_quad(list, ListType::translucent, {0, ISP_ALWAYS, half_alpha}, {0, 0, 320, 480, 2.0f, red});
    add_quad(list, ListType::translucent, {0, ISP_ALWAYS, half_alpha}, {320, 0, 640, 480, 2.0f, blue});
    add_quad(list, ListType::translucent, {0, ISP_ALWAYS, half_alpha}, {320, 0, 640, 480, 2.0f, red});
    // A strip without vertices sorts last and draws nothing.
    list.lists[2].insert(list.lists[2].begin(),
                         pvr::Strip{0, 0, 0, ISP_ALWAYS, half_alpha, 0, ~0u, ~0u, 0, {}});
    const Picture p = render(list, FrameParams{}, "renderer-translucent-order");
    const float a = 128.0f / 255.0f;
    // Over the cleared black: first x a, then the second over it.
    const auto over = [a](float first, float second) { return unorm(second * a + first * a * (1.0f - a)); };
    // On the left red is drawn first and the nearer blue over it, giving red 64 and blue 128; on
    // the right list order puts red on top and the two values swap. Alpha is copied from the
    // picture itself, so it is not checked here.
    EXPECT_TRUE(near_rgba(p.at(160, 240), rgba(over(1, 0), 0, over(0, 1), p.channel(160, 240, 3))));
    EXPECT_TRUE(near_rgba(p.at(480, 240), rgba(over(0, 1), 0, over(1, 0), p.channel(480, 240, 3))));
}

TEST_F(RendererTest, FogFollowsEachStripsMode) {
    FrameParams frame;
    frame.fog.table_colour = rgba(0, 0, 255, 255);
    frame.fog.vertex_colour = rgba(0, 255, 0, 255);
    // The entries rise by 2 up to 254, which still fits a byte.
    for (int i = 0; i < 128; ++i) frame.fog.table_hi[i] = frame.fog.table_lo[i] = static_cast<uint8_t>(2 * i);
    // The expected amount comes from the CPU's own lookup, so the test compares the drawn fog with
    // that function and does not check the table arithmetic separately.
    const float z = 4.0f, f = frame.fog.lookup(z);
    // With an amount near 0 the fogged and plain greys would be too alike for the probes to tell
    // apart.
    ASSERT_GT(f, 0.1f);
    // For vertex fog the offset colour's alpha, 96, is the fog amount, while its red, green and
    // blue are added to the surface colour.
    const uint32_t grey = argb(255, 128, 128, 128), offset = argb(96, 32, 0, 64);
    const auto fog = [](uint32_t mode) { return mode << TSP_FOG_SHIFT; };
    pvr::DisplayList list;
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, fog(FOG_TABLE)}, {0, 0, 100, 100, z, grey});
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, fog(FOG_TABLE_MODE_2)}, {100, 0, 200, 100, z, grey});
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, fog(FOG_VERTEX)}, {200, 0, 300, 100, z, grey});
    add_quad(list, ListType::opaque, {TEXTURED_OFFSET, ISP_ALWAYS, fog(FOG_VERTEX), TCW_RESERVED},
             {300, 0, 400, 100, z, grey, offset});
    add_quad(list, ListType::opaque, {TEXTURED_OFFSET, ISP_ALWAYS, fog(FOG_NONE), TCW_RESERVED},
             {400, 0, 500, 100, z, grey, offset});

    const float g = 128.0f / 255.0f, oa = 96.0f / 255.0f;
    const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    const uint32_t table = rgba(unorm(mix(g, 0, f)), unorm(mix(g, 0, f)), unorm(mix(g, 1, f)), 255);
    // Mode 2 replaces the strip's colour with the table colour and puts the fog amount in alpha,
    // so grey has no part in it.
    const uint32_t table_2 = rgba(0, 0, 255, unorm(f));
    const float r = g + 32.0f / 255.0f, b = g + 64.0f / 255.0f;
    // The offset is added before the fog is mixed in. Red is (128 + 32) * 159/255 = 100, green
    // moves from 128 towards 255 and reaches 176, and blue is 192 * 159/255 = 120.
    const uint32_t vertex = rgba(unorm(mix(r, 0, oa)), unorm(mix(g, 1, oa)), unorm(mix(b, 0, oa)), 255);
    const uint32_t plain_offset = rgba(unorm(r), unorm(g), unorm(b), 255);
    {
        const Picture p = render(list, frame, "renderer-fog");
        EXPECT_TRUE(near_rgba(p.at(50, 50), table)) << "table";
        EXPECT_TRUE(near_rgba(p.at(150, 50), table_2)) << "table mode 2";
        EXPECT_EQ(p.at(250, 50), as_rgba(grey)) << "vertex fog needs the offset colour";
        EXPECT_TRUE(near_rgba(p.at(350, 50), vertex)) << "vertex";
        EXPECT_TRUE(near_rgba(p.at(450, 50), plain_offset)) << "offset colour without fog";
    }
    {
        test::ScopedSwitch no_fog("ZARN_NO_FOG", "");
        const Picture p = render(list, frame, "renderer-no-fog");
        EXPECT_EQ(p.at(50, 50), as_rgba(grey));
        EXPECT_EQ(p.at(150, 50), as_rgba(grey));
        // Turning fog off must not drop the offset colour: this cell goes from 100, 176, 120 to
        // 160, 128, 192.
        EXPECT_TRUE(near_rgba(p.at(350, 50), plain_offset));
    }
}

TEST_F(RendererTest, PunchThroughDiscardsBelowTheReferenceAndWritesOpaque) {
    FrameParams frame;
    // Written as 128/255 so that a vertex alpha byte of 128 meets it exactly. The test passes on
    // equality, so 127 leaves the cleared black while 128 and 129 are drawn, with alpha 255.
    frame.alpha_ref = 128.0f / 255.0f;
    pvr::DisplayList list;
    const uint32_t alphas[3] = {127, 128, 129};
    for (int i = 0; i < 3; ++i) {
        add_quad(list, ListType::punch_through, {0, 0, TSP_NO_FOG | TSP_USE_ALPHA},
                 {100.0f * i, 0, 100.0f * i + 100, 100, 1, argb(alphas[i], 200, 100, 50)});
    }
    // Without the use-alpha bit the alpha is 1 and always passes.
    add_quad(list, ListType::punch_through, {0, 0, TSP_NO_FOG}, {300, 0, 400, 100, 1, argb(0, 200, 100, 50)});
    const Picture p = render(list, frame, "renderer-punch-through");
    EXPECT_EQ(p.at(50, 50), rgba(0, 0, 0, 255)) << "alpha below the reference";
    EXPECT_EQ(p.at(150, 50), rgba(200, 100, 50, 255)) << "alpha equal to the reference";
    EXPECT_EQ(p.at(250, 50), rgba(200, 100, 50, 255));
    EXPECT_EQ(p.at(350, 50), rgba(200, 100, 50, 255));
}

// Renders at twice the console size on each axis. Display lists and clip rectangles keep their 640
// x 480 coordinates, while probes use target pixels. The size is set in the constructor because
// gtest runs that before SetUp.
class RendererScaledTest : public test::RendererTest {
protected:
    RendererScaledTest() {
        target_width = 1280;
        target_height = 960;
    }
};

TEST_F(RendererScaledTest, TileClipsCutInsideOrOutsideTheirRectangle) {
    const uint32_t white = 0xFFFFFFFF;
    pvr::DisplayList list;
    // The fifth word is the clip mode: 2 keeps what lies inside the rectangle and 3 what lies
    // outside it. The rectangle is left, top, right, bottom in console pixels.
    Words inside{0, ISP_ALWAYS, TSP_NO_FOG, 0, 2, {100, 100, 200, 200}};
    Words outside{0, ISP_ALWAYS, TSP_NO_FOG, 0, 3, {400, 100, 500, 200}};
    Words beyond{0, ISP_ALWAYS, TSP_NO_FOG, 0, 2, {700, 0, 800, 480}};
    add_quad(list, ListType::opaque, inside, {0, 0, 320, 480, 1, white});
    add_quad(list, ListType::translucent,
             {0, ISP_ALWAYS, TSP_NO_FOG | blend(1, 0), 0, 3, {400, 100, 500, 200}},
             {320, 0, 640, 240, 1, white});
    // The quad starts at y = 240, below its rectangle, so the inverse clip must leave it whole.
    add_quad(list, ListType::opaque, outside, {320, 240, 640, 480, 1, white});
    // The last opaque strip, covering the screen with compare always: if its empty clip were
    // ignored it would turn every opaque probe red.
    add_quad(list, ListType::opaque, beyond, {0, 0, 640, 480, 1, argb(255, 255, 0, 0)});
    const uint32_t black = rgba(0, 0, 0, 255), drawn = as_rgba(white);
    {
        const Picture p = render(list, FrameParams{}, "renderer-tile-clip");
        // Console pixels twice over: the rectangles double.
        EXPECT_EQ(p.at(300, 300), drawn);
        // Pixels 199 and 200, and 399 and 400 below, straddle the doubled edges, so a rectangle
        // off by one pixel fails.
        EXPECT_EQ(p.at(199, 300), black);
        EXPECT_EQ(p.at(200, 200), drawn);
        EXPECT_EQ(p.at(399, 300), drawn);
        EXPECT_EQ(p.at(400, 300), black);
        EXPECT_EQ(p.at(900, 300), black) << "inverse clip, translucent";
        EXPECT_EQ(p.at(700, 300), drawn);
        EXPECT_EQ(p.at(900, 700), drawn) << "inverse clip beside its rectangle";
        EXPECT_EQ(p.at(1100, 300), drawn);
        EXPECT_EQ(p.at(1100, 700), drawn) << "a rectangle beyond the target draws nothing";
    }
    {
        test::ScopedSwitch no_clip("ZARN_NO_TILE_CLIP", "1");
        const Picture p = render(list, FrameParams{}, "renderer-no-tile-clip");
        const uint32_t red = as_rgba(argb(255, 255, 0, 0));
        // With clips off the red quad covers all the opaque strips, and only the translucent white
        // one, drawn after them, still shows on top.
        EXPECT_EQ(p.at(100, 100), red) << "every strip on the whole target";
        EXPECT_EQ(p.at(900, 700), red);
        EXPECT_EQ(p.at(900, 300), drawn) << "no inverse clip";
    }
}

TEST_F(RendererTest, StripsOutsideTheVertexArrayAreSkippedAndCounted) {
    pvr::DisplayList list;
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, TSP_NO_FOG}, {0, 0, 100, 100, 1, 0xFFFFFFFF});
    // An edit that left strips pointing past the vertices, one of them so far
    // that 32-bit arithmetic would wrap back inside.
    pvr::Strip bad = list.lists[0][0];
    bad.first = 2;
    bad.count = 4;
    list.lists[0].push_back(bad);
    // First plus count is 0xFFFFFFFF + 3, which wraps to 2 in 32 bits and would look like a valid
    // range. The strip below does the same through its count: 1 + 0xFFFFFFFF wraps to 0.
    bad.first = 0xFFFFFFFFu;
    bad.count = 3;
    list.lists[2].push_back(bad);
    bad.first = 1;
    bad.count = 0xFFFFFFFFu;
    list.lists[4].push_back(bad);
    const Picture p = render(list, FrameParams{}, "renderer-strips-out-of-range");
    EXPECT_EQ(p.at(50, 50), 0xFFFFFFFFu);
    // One bad strip went into each of three lists, so each of those lists must be checked. The
    // good quad in the first one must still be drawn.
    EXPECT_EQ(renderer.strips_out_of_range, 3u);

    // A list without vertices leaves the cleared target.
    pvr::DisplayList empty;
    // Only the strips are copied, so even the good one now points past the end of an empty vertex
    // array.
    empty.lists[0] = list.lists[0];
    EXPECT_EQ(render(empty, FrameParams{}, "renderer-empty").at(50, 50), rgba(0, 0, 0, 255));
}

TEST_F(RendererTest, KeysDifferingInTheModifierVolumeMarkAreSeparatePipelines) {
    const VkPipeline plain = renderer.pipeline(PipelineKey{6 | 8});
    const VkPipeline marked = renderer.pipeline(PipelineKey{6 | 8 | PipelineKey::MODVOL_MARK});
    ASSERT_NE(plain, VK_NULL_HANDLE) << renderer.error;
    ASSERT_NE(marked, VK_NULL_HANDLE) << renderer.error;
    EXPECT_NE(plain, marked);
    EXPECT_EQ(renderer.pipeline(PipelineKey{6 | 8 | 0x4000}), plain) << "bits above 13 do not count";
    // Also shows that the lookup with the extra high bit built nothing new.
    EXPECT_EQ(renderer.pipeline_count, 2u);
}

// An ARGB4444 texel as RGBA bytes.
uint32_t texel_4444(uint16_t t) {
    // Repeats the four bits, so 0 stays 0, 8 becomes 0x88 and 15 becomes 255. The texel 0x8F40
    // gives red 255, green 68, blue 0, alpha 136.
    const auto widen = [](uint32_t v) { return v << 4 | v; };
    return rgba(widen(t >> 8 & 15), widen(t >> 4 & 15), widen(t & 15), widen(t >> 12 & 15));
}

TEST_F(RendererTest, TexturesShadeByTheirInstructionAlphaBitsAndOffset) {
    // An 8 x 8 ARGB4444 texture in scan order: the left half one texel, the
    // right half another.
    const uint32_t address = 0x10000;
    // Only the first texel has an alpha below full, so the left half is where ignoring the
    // texture's alpha makes a difference.
    const uint16_t texels[2] = {0x8F40, 0xF0F8};
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint16_t t = texels[x / 4];
            std::memcpy(&vram[address + 2 * (y * 8 + x)], &t, 2);
        }
    }
    // The tcw holds the address in units of 8 bytes, so the texture must start on a multiple of 8;
    // 0x10000 is stored as 0x2000.
    const uint32_t tcw = pvr::TEX_ARGB4444 << pvr::TCW_FORMAT_SHIFT | pvr::TCW_SCAN_ORDER | address >> 3;
    const uint32_t colour = argb(0x80, 0x80, 0xC0, 0x40), offset = argb(0x00, 0x20, 0x10, 0x40);

    struct Cell {
        uint32_t shading;
        bool ignore_alpha, use_alpha, with_offset;
    };
    std::vector<Cell> cells;
    for (int row = 0; row < 3; ++row) {
        for (uint32_t shading = 0; shading < 4; ++shading) {
            // Row 0 uses the vertex alpha, row 1 does not, and row 2 uses it and adds the offset
            // colour. Each row has eight cells, so the index alone gives the place: cell 13 is row
            // 1, column 5, shading 2 with the texture alpha ignored.
            for (bool ignore : {false, true}) cells.push_back({shading, ignore, row != 1, row == 2});
        }
    }
    pvr::DisplayList list;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        uint32_t tsp = TSP_NO_FOG | c.shading << TSP_SHADING_SHIFT;
        if (c.ignore_alpha) tsp |= TSP_IGNORE_TEXTURE_ALPHA;
        if (c.use_alpha) tsp |= TSP_USE_ALPHA;
        const uint32_t pcw = pvr::PCW_TEXTURED | (c.with_offset ? pvr::PCW_OFFSET : 0);
        const float x = 80.0f * (i % 8), y = 80.0f * (i / 8);
        add_quad(list, ListType::opaque, {pcw, ISP_ALWAYS, tsp, tcw},
                 {x, y, x + 64, y + 64, 1, colour, offset});
    }
    const Picture p = render(list, FrameParams{}, "renderer-texture-modes");

    const uint32_t c_rgba = as_rgba(colour), o_rgba = as_rgba(offset);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        for (int half = 0; half < 2; ++half) {
            const uint32_t t_rgba = texel_4444(texels[half]);
            const float ta = c.ignore_alpha ? 1.0f : channel_of(t_rgba, 3);
            const float ca = c.use_alpha ? channel_of(c_rgba, 3) : 1.0f;
            uint32_t want = 0;
            for (int k = 0; k < 3; ++k) {
                const float t = channel_of(t_rgba, k), b = channel_of(c_rgba, k);
                // Shading 0 shows the texel alone, 2 mixes from the vertex colour to the texel by
                // the texel's alpha, and 1 and 3 multiply the two. For shading 2 on the left half,
                // red is 128 + (255 - 128) * 136/255 = 196.
                float v = c.shading == 0 ? t : c.shading == 2 ? b + (t - b) * ta : t * b;
                // The sum can pass 1, as with 255 + 32 for the left texel's red in shading 0, so
                // the packing below needs unorm to keep it within a byte.
                if (c.with_offset) v += channel_of(o_rgba, k);
                want |= unorm(v) << (8 * k);
            }
            // Shading 2 takes the vertex alpha alone, 3 the product, and 0 and 1 the texel's
            // alpha. The offset colour does not add to alpha.
            const float a = c.shading == 2 ? ca : c.shading == 3 ? ta * ca : ta;
            want |= unorm(a) << 24;
            // The quads are 64 pixels wide, so 12 falls in the left texel's half and 52 in the
            // right one's, both well away from the seam.
            const uint32_t x = 80 * static_cast<uint32_t>(i % 8) + (half ? 52 : 12);
            const uint32_t y = 80 * static_cast<uint32_t>(i / 8) + 32;
            EXPECT_TRUE(near_rgba(p.at(x, y), want))
                << "shading " << c.shading << (c.ignore_alpha ? ", no texture alpha" : "")
                << (c.use_alpha ? ", alpha" : "") << (c.with_offset ? ", offset" : "") << ", texel " << half;
        }
    }
}

}  // namespace
}  // namespace zarn::render::vk
