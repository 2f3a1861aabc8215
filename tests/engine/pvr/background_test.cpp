/*
 * Sets up background plane words in a zeroed video memory and register array, runs
 * DisplayList::add_background on them, and checks the strip and the four vertices it adds. The
 * tests store an instruction word, and where needed two texture words and three vertices, with
 * put, then point ISP_BACKGND_T at them and set the depth in ISP_BACKGND_D through reg. Memory and
 * registers must be filled before add, which passes them on as they stand. The display list keeps
 * its contents between calls, so loops over cases reset it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/pvr/display_list.h"
#include "param_words.h"

namespace zarn::pvr {
namespace {

using test::fw;

// Bits of the plane's instruction word as stored in memory. The strip's pcw is checked against the
// separate PCW_ constants.
constexpr uint32_t TEXTURED = 1u << 25, OFFSET = 1u << 24, GOURAUD = 1u << 23, UV16 = 1u << 22;
// A bit of ISP_BACKGND_T, not of the instruction word.
constexpr uint32_t SHADOW = 1u << 27;

// The plane's words are written as the game writes them: through the 32-bit path.
struct Background : ::testing::Test {
    uint32_t regs[2048] = {};
    // GoogleTest makes a new fixture for each test, so words that a test doesn't put read as zero;
    // the last two tests rely on this.
    std::vector<uint8_t> vram = std::vector<uint8_t>(mem::VRAM_SIZE);
    DisplayList list;

    // The address is mapped by mem::vram64_offset before it indexes the store, so neighbouring
    // words must each go through put rather than one long copy.
    void put(uint32_t address, uint32_t word) { std::memcpy(&vram[mem::vram64_offset(address)], &word, 4); }
    // Takes a byte offset and returns the word itself, so tests can assign to it; offsets must
    // stay below 0x2000.
    uint32_t& reg(uint32_t offset) { return regs[offset >> 2]; }
    bool add() { return list.add_background(regs, vram.data(), vram.size()); }
};

// Serves both for vertices as stored and for those expected. It has no z because all four corners
// share one depth, passed separately.
struct Corner {
    float x, y, u, v;
    uint32_t colour, offset;
};

void expect_corners(const DisplayList& list, uint32_t first, const Corner (&want)[4], float z) {
    // A failed ASSERT leaves only this helper, not the calling test; here it prevents reads past
    // the end of the vertices.
    ASSERT_GE(list.vertices.size(), first + 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Vertex& v = list.vertices[first + i];
        EXPECT_EQ(v.x, want[i].x);
        EXPECT_EQ(v.y, want[i].y);
        // Only u is compared with a tolerance, because widening the plane computes it, as in -0.4;
        // the other values must match exactly.
        EXPECT_FLOAT_EQ(v.u, want[i].u);
        EXPECT_EQ(v.v, want[i].v);
        EXPECT_EQ(v.z, z);
        EXPECT_EQ(v.colour, want[i].colour);
        EXPECT_EQ(v.offset, want[i].offset);
    }
}

TEST_F(Background, AnUntexturedPlaneCoversTheWidenedScreenAsTheFirstOpaqueStrip) {
    // A strip parsed before, which the plane goes in front of.
    const uint32_t words[] = {test::pcw(test::POLY, 0),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              test::pcw(test::VTX, 0),
                              0,
                              0,
                              fw(2),
                              0,
                              0,
                              0,
                              0,
                              test::pcw(test::VTX, 0),
                              0,
                              0,
                              fw(3),
                              0,
                              0,
                              0,
                              0,
                              test::pcw(test::VTX, 0, PCW_END_OF_STRIP),
                              0,
                              0,
                              fw(4),
                              0,
                              0,
                              0,
                              0};
    // Leaves vertices 0 to 2 with depths 2, 3 and 4, so the plane's own vertices start at index 3.
    list.parse(words, std::size(words));
    ASSERT_EQ(list.lists[0].size(), 1u);

    const uint32_t a = 0x1000;
    put(a, 0xDC80'0123 | GOURAUD);  // depth compare and bits 26-28 are replaced
    put(a + 4, 0x2080'0000);
    put(a + 8, 0);
    const float xy[3][2] = {{10, 20}, {30, 40}, {50, 60}};
    for (uint32_t i = 0; i < 3; ++i) {
        put(a + 12 + 16 * i, fw(xy[i][0]));
        put(a + 16 + 16 * i, fw(xy[i][1]));
        // A stored depth of 99 must be ignored: the expected depth comes from ISP_BACKGND_D.
        put(a + 20 + 16 * i, fw(99));
        put(a + 24 + 16 * i, 0xFF000010 + i);
    }
    // The skip count is in bits 24 and up; with skip 1 a vertex takes (3 + 1) * 4 = 16 bytes. The
    // address counts 4-byte words from bit 3, which equals the byte address shifted left by one:
    // 0x1000 becomes 0x2000.
    reg(PVR_ISP_BACKGND_T) = 1u << 24 | a << 1;
    reg(PVR_ISP_BACKGND_D) = fw(0.5f);
    ASSERT_TRUE(add());

    ASSERT_EQ(list.lists[0].size(), 2u);
    // The list now holds two strips, but the count stays at the one that was parsed.
    EXPECT_EQ(list.strip_count, 1u);
    const Strip& plane = list.lists[0][0];
    // The plane comes first in the list while its vertices go at the end, so the parsed strip
    // keeps its first index of 0.
    EXPECT_EQ(plane.first, 3u);
    EXPECT_EQ(plane.count, 4u);
    EXPECT_EQ(plane.pcw, PCW_GOURAUD);
    // The top three bits go from 6 to 7 and bits 26-28 are cleared, so the top byte 0xDC becomes
    // 0xE0; the rest is kept.
    EXPECT_EQ(plane.isp, 0xE080'0123u | GOURAUD);
    EXPECT_EQ(plane.tsp, 0x2080'0000u);
    EXPECT_EQ(plane.tcw, 0u);
    EXPECT_EQ(plane.tsp2, ~0u);
    EXPECT_EQ(plane.tcw2, ~0u);
    EXPECT_EQ(plane.clip_mode, 0u);
    EXPECT_EQ(plane.clip_rect.x1, 1280);
    EXPECT_EQ(plane.clip_rect.y1, 480);
    EXPECT_EQ(list.lists[0][1].first, 0u);
    // The stored x and y are not used here: the plane spans 640 pixels plus 256 on either side,
    // -256 to 896. The fourth corner takes the third vertex's colour.
    expect_corners(list, 3,
                   {{-256, 0, 0, 0, 0xFF000010, 0},
                    {896, 0, 0, 0, 0xFF000011, 0},
                    {-256, 480, 0, 0, 0xFF000012, 0},
                    {896, 480, 0, 0, 0xFF000012, 0}},
                   0.5f - 0.000001f);
    EXPECT_EQ(list.min_z, 0.5f - 0.000001f);
    EXPECT_EQ(list.max_z, 4.0f);
}

TEST_F(Background, VertexLayoutsFollowTheInstructionWordAndTheSkipCount) {
    struct Case {
        const char* name;
        uint32_t isp;
        uint32_t t_extra;     // ISP_BACKGND_T bits besides skip and address
        uint32_t shad_scale;  // FPU_SHAD_SCALE
        uint32_t param_base;  // PARAM_BASE
        uint32_t skip;
        // Three words plus the skip, or twice the skip when shadows apply: skip 2 gives 20 bytes,
        // or (3 + 4) * 4 = 28 when doubled. It may exceed the words a vertex uses, leaving a gap.
        uint32_t stride;  // expected vertex size in bytes
        uint32_t first;   // expected index of the first vertex read
        Corner a, b, c;   // as stored
        Corner want[4];
        uint32_t pcw;
    };
    // Widening by 256 of 640 pixels extends u by 0.4 of its range on each side: 0 to 1 becomes
    // -0.4 to 1.4, and 0.25 to 0.75 becomes 0.05 to 0.95. v is not changed.
    const Case cases[] = {
        {"textured: u widened by 0.4 either side",
         TEXTURED,
         0,
         0,
         0,
         3,
         24,
         0,
         {0, 0, 0, 0, 0xFF0000AA, 0},
         {640, 0, 1, 0, 0xFF0000BB, 0},
         {0, 480, 0, 1, 0xFF0000CC, 0},
         {{-256, 0, -0.4f, 0, 0xFF0000AA, 0},
          {896, 0, 1.4f, 0, 0xFF0000BB, 0},
          {-256, 480, -0.4f, 1, 0xFF0000CC, 0},
          {896, 480, 1.4f, 1, 0xFF0000CC, 0}},
         PCW_TEXTURED},
        {"textured, b and c one above the other: c takes a's x and u",
         TEXTURED | OFFSET,
         0,
         0,
         0,
         4,
         28,
         0,
         {0, 0, 0.25f, 0, 0xFF0000AA, 1},
         {640, 0, 0.75f, 0, 0xFF0000BB, 2},
         {640, 480, 0.75f, 1, 0xFF0000CC, 3},
         {{-256, 0, 0.05f, 0, 0xFF0000AA, 1},
          {896, 0, 0.95f, 0, 0xFF0000BB, 2},
          {-256, 480, 0.05f, 1, 0xFF0000CC, 3},
          {896, 480, 0.95f, 1, 0xFF0000CC, 3}},
         PCW_TEXTURED | PCW_OFFSET},
        {"16-bit coordinates, v in the high half",
         TEXTURED | UV16,
         0,
         0,
         0,
         2,
         20,
         0,
         {0, 0, 0, 0.5f, 0xFF0000AA, 0},
         {640, 0, 1, 0.5f, 0xFF0000BB, 0},
         {0, 480, 0, 1, 0xFF0000CC, 0},
         {{-256, 0, -0.4f, 0.5f, 0xFF0000AA, 0},
          {896, 0, 1.4f, 0.5f, 0xFF0000BB, 0},
          {-256, 480, -0.4f, 1, 0xFF0000CC, 0},
          {896, 480, 1.4f, 1, 0xFF0000CC, 0}},
         PCW_TEXTURED | PCW_UV16},
        {"shadowed with shadows on: twice the skip",
         OFFSET,
         SHADOW,
         1u << 8,
         0,
         2,
         28,
         0,
         {1, 2, 0, 0, 0xFF0000AA, 7},
         {3, 4, 0, 0, 0xFF0000BB, 8},
         {5, 6, 0, 0, 0xFF0000CC, 9},
         {{-256, 0, 0, 0, 0xFF0000AA, 7},
          {896, 0, 0, 0, 0xFF0000BB, 8},
          {-256, 480, 0, 0, 0xFF0000CC, 9},
          {896, 480, 0, 0, 0xFF0000CC, 9}},
         1u << 7 | PCW_OFFSET},
        {"shadowed with shadows off, from the second vertex, above PARAM_BASE",
         0,
         SHADOW | 1,
         0,
         0x200000,
         2,
         20,
         1,
         {1, 2, 0, 0, 0xFF0000AA, 0},
         {3, 4, 0, 0, 0xFF0000BB, 0},
         {5, 6, 0, 0, 0xFF0000CC, 0},
         {{-256, 0, 0, 0, 0xFF0000AA, 0},
          {896, 0, 0, 0, 0xFF0000BB, 0},
          {-256, 480, 0, 0, 0xFF0000CC, 0},
          {896, 480, 0, 0, 0xFF0000CC, 0}},
         1u << 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's words, which a different stride could otherwise pick up.
        std::fill(vram.begin(), vram.end(), 0);
        list.reset();
        const uint32_t a = c.param_base + 0x2000;
        // Bit 6 keeps the word from being zero in the case whose isp is 0; a plane with all its
        // words zero is refused.
        put(a, c.isp | 0x40);
        put(a + 4, 0x1234);
        put(a + 8, 0x5678);
        const Corner stored[3] = {c.a, c.b, c.c};
        for (uint32_t i = 0; i < 3; ++i) {
            // In the last case the first vertex read is number 1, at 0x202000 + 12 + 20 =
            // 0x202020.
            uint32_t at = a + 12 + (c.first + i) * c.stride;
            put(at, fw(stored[i].x));
            put(at + 4, fw(stored[i].y));
            at += 12;
            if (c.isp & TEXTURED) {
                if (c.isp & UV16) {
                    // Each coordinate keeps the upper half of its float: u = 1 and v = 0.5 pack as
                    // 0x3F003F80. The values used have zero lower halves, so nothing is lost.
                    put(at, fw(stored[i].u) >> 16 | (fw(stored[i].v) & 0xFFFF0000));
                    at += 4;
                } else {
                    put(at, fw(stored[i].u));
                    put(at + 4, fw(stored[i].v));
                    at += 8;
                }
            }
            put(at, stored[i].colour);
            if (c.isp & OFFSET) put(at + 4, stored[i].offset);
        }
        reg(PVR_PARAM_BASE) = c.param_base;
        reg(PVR_FPU_SHAD_SCALE) = c.shad_scale;
        // The address is relative to PARAM_BASE, so this field is 0x4000 in every case.
        reg(PVR_ISP_BACKGND_T) = c.skip << 24 | (a - c.param_base) << 1 | c.t_extra;
        reg(PVR_ISP_BACKGND_D) = fw(1.0f);
        ASSERT_TRUE(add());
        ASSERT_EQ(list.lists[0].size(), 1u);
        EXPECT_EQ(list.lists[0][0].pcw, c.pcw);
        EXPECT_EQ(list.lists[0][0].tsp, 0x1234u);
        EXPECT_EQ(list.lists[0][0].tcw, 0x5678u);
        expect_corners(list, 0, c.want, 1.0f - 0.000001f);
    }
}

TEST_F(Background, NoPlaneWithoutItsWordsAndWordsBeyondVideoMemoryReadAsZero) {
    // Memory is still all zero here, so the register points at an empty plane.
    reg(PVR_ISP_BACKGND_T) = 1u << 24 | 0x1000 << 1;
    EXPECT_FALSE(add());
    EXPECT_TRUE(list.vertices.empty());
    EXPECT_TRUE(list.lists[0].empty());

    // With a non-zero word in place, each refusal below is due to the missing registers, missing
    // memory or zero size.
    put(0x1000, 0x10);
    EXPECT_FALSE(list.add_background(nullptr, vram.data(), vram.size()));
    EXPECT_FALSE(list.add_background(regs, nullptr, vram.size()));
    EXPECT_FALSE(list.add_background(regs, vram.data(), 0));
    EXPECT_TRUE(list.vertices.empty());

    // The words lie in the store; the textured vertices beyond its end.
    put(0x1000, TEXTURED);
    // Ends the store where the first vertex would begin.
    const size_t size = mem::vram64_offset(0x1000 + 12);
    ASSERT_TRUE(list.add_background(regs, vram.data(), size));
    // A textured plane is widened from its stored x, here 0, giving -256 to 256. Its stored width
    // is zero too, and u must still come out as 0, not NaN.
    expect_corners(list, 0,
                   {{-256, 0, 0, 0, 0, 0}, {256, 0, 0, 0, 0, 0}, {-256, 0, 0, 0, 0, 0}, {256, 0, 0, 0, 0, 0}},
                   1e-11f);
}

TEST_F(Background, DepthIsKeptInFrontOfZero) {
    put(0x1000, 0x10);
    reg(PVR_ISP_BACKGND_T) = 0x1000 << 1;
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float d, z;
    };
    // NaN compares false with everything, so it needs its own case beside zero and the negative
    // depth.
    for (const Case& c :
         {Case{0.0f, 1e-11f}, Case{-5.0f, 1e-11f}, Case{NaN, 1e-11f}, Case{2.0f, 2.0f - 0.000001f}}) {
        SCOPED_TRACE(c.d);
        // Without this, min_z and max_z would still include the previous case's depth.
        list.reset();
        reg(PVR_ISP_BACKGND_D) = fw(c.d);
        ASSERT_TRUE(add());
        EXPECT_EQ(list.vertices[0].z, c.z);
        EXPECT_EQ(list.min_z, c.z);
        EXPECT_EQ(list.max_z, c.z);
    }
}

}  // namespace
}  // namespace zarn::pvr
