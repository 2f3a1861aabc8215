// Sharp 2D over display lists made by hand: one quad a case, changed from a
// bilinear sprite that maps a 64 x 32 texture one texel to a pixel, and the
// tsp it is left with.
#include "framework/sharp_2d.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/list_builder.h"

namespace {

using zarn::pvr::Strip;
using zarn::pvr::Vertex;
using zarn::test::ListBuilder;
using zarn::test::PCW_SPRITE;
using zarn::test::PCW_TEXTURED_BIT;
using zarn::test::rectangle;

// 64 texels across (code 3 in bits 3-5), 32 down (code 2 in bits 0-2),
// bilinear, with blending bits that must survive.
constexpr uint32_t TSP_SIZE = 3u << 3 | 2u;
constexpr uint32_t TSP_BLEND = 4u << 29 | 5u << 26;
// The filter mode is a two-bit field, bits 13 and 14: 1 is bilinear, and the cases below put 2 and
// 3 there for the modes that are to be left alone.
constexpr uint32_t BILINEAR = 1u << 13;
constexpr uint32_t TSP = TSP_BLEND | BILINEAR | TSP_SIZE;
// What a switched quad must end with: the filter field cleared, the blending and size bits as they
// were.
constexpr uint32_t POINT = TSP_BLEND | TSP_SIZE;

// The defaults are a quad that qualifies: 164 - 100 = 64 pixels for 64 texels and 82 - 50 = 32 for
// 32. A tsp2 of all ones stands for no second volume. Each case then spoils or varies one
// property.
struct Quad {
    uint32_t pcw = PCW_SPRITE | PCW_TEXTURED_BIT;
    uint32_t tsp = TSP;
    uint32_t tcw = 1u << 27 | 0x1234;
    uint32_t tsp2 = ~0u;
    std::vector<Vertex> vertices = rectangle(100, 50, 164, 82, 7.0f);
};

TEST(Sharp2D, SwitchesQuadsThatMapATexelToAPixel) {
    struct Case {
        const char* name;
        std::function<void(Quad&)> change;
        uint32_t tsp;  // after the pass; changed when it is POINT
    };
    const auto shift_x = [](Quad& q, float by) {
        for (Vertex& v : q.vertices) v.x += by;
    };
    // The figures follow from the size of 64 x 32. A u of 0.5 to 1 is 32 texels over 132 - 100 =
    // 32 pixels, starting on texel 32, so it is switched; a u of 0 to 0.5 over 64 pixels shows
    // each texel twice and is not. The shift of 0.015 lies just under 1/64 = 0.015625. The quad
    // half a pixel wide keeps the 1:1 scale and is refused for its width. In the last case 64 rows
    // of texels fall on 32 pixels.
    const std::vector<Case> cases = {
        {"the sprite as it is", [](Quad&) {}, POINT},
        {"off whole pixels", [&](Quad& q) { shift_x(q, 0.5f); }, TSP},
        {"within 1/64 of whole pixels", [&](Quad& q) { shift_x(q, 0.015f); }, POINT},
        {"a 2:1 magnification", [](Quad& q) { q.vertices = rectangle(100, 50, 164, 82, 7, 0, 0.5f); }, TSP},
        {"mirrored: u from 1 to 0", [](Quad& q) { q.vertices = rectangle(100, 50, 164, 82, 7, 1, 0); },
         POINT},
        {"flipped: v from 1 to 0", [](Quad& q) { q.vertices = rectangle(100, 50, 164, 82, 7, 0, 1, 1, 0); },
         POINT},
        {"from a whole texel on", [](Quad& q) { q.vertices = rectangle(100, 50, 132, 82, 7, 0.5f, 1.0f); },
         POINT},
        {"from half a texel on",
         [](Quad& q) { q.vertices = rectangle(100, 50, 164, 82, 7, 0.5f / 64, 64.5f / 64); }, TSP},
        {"point sampling already", [](Quad& q) { q.tsp = POINT; }, POINT},
        {"tri-linear", [](Quad& q) { q.tsp = TSP_BLEND | 2u << 13 | TSP_SIZE; },
         TSP_BLEND | 2u << 13 | TSP_SIZE},
        {"anisotropic", [](Quad& q) { q.tsp = TSP_BLEND | 3u << 13 | TSP_SIZE; },
         TSP_BLEND | 3u << 13 | TSP_SIZE},
        {"untextured", [](Quad& q) { q.pcw = PCW_SPRITE; }, TSP},
        {"mip-mapped", [](Quad& q) { q.tcw |= 1u << 31; }, TSP},
        {"tcw bit 25", [](Quad& q) { q.tcw |= 1u << 25; }, TSP},
        {"a second volume", [](Quad& q) { q.tsp2 = TSP; }, TSP},
        {"3 vertices", [](Quad& q) { q.vertices.pop_back(); }, TSP},
        {"5 vertices", [](Quad& q) { q.vertices.push_back(q.vertices.back()); }, TSP},
        {"corners at two depths", [](Quad& q) { q.vertices[3].z = 7.5f; }, TSP},
        {"a corner off the rectangle", [](Quad& q) { q.vertices[1].x = 150; }, TSP},
        {"a corner off its side's u", [](Quad& q) { q.vertices[3].u = 0.99f; }, TSP},
        {"a corner off its side's v", [](Quad& q) { q.vertices[2].v = 0.99f; }, TSP},
        {"half a pixel wide", [](Quad& q) { q.vertices = rectangle(100, 50, 100.5f, 82, 7, 0, 0.5f / 64); },
         TSP},
        {"a 64 x 64 texture over 32 rows", [](Quad& q) { q.tsp = TSP_BLEND | BILINEAR | 3u << 3 | 3u; },
         TSP_BLEND | BILINEAR | 3u << 3 | 3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quad q;
        c.change(q);
        ListBuilder b;
        // A strip before it in another list, untouched either way.
        b.add(0, PCW_SPRITE, rectangle(0, 0, 10, 10, 1), TSP, 0);
        // The helper takes no second tsp, so it is set through the returned reference, before
        // anything else is added to the list.
        Strip& s = b.add(4, q.pcw, q.vertices, q.tsp, q.tcw);
        s.tsp2 = q.tsp2;
        const std::vector<Vertex> before = b.list.vertices;
        // The count is of changes, not of quads that end up point sampled: the case that starts as
        // POINT ends as POINT and counts 0.
        EXPECT_EQ(kelvara::sharpen_2d(b.list), c.tsp == POINT && q.tsp != POINT ? 1u : 0u);
        EXPECT_EQ(b.list.lists[4][0].tsp, c.tsp);
        EXPECT_EQ(b.list.lists[0][0].tsp, TSP);
        ASSERT_EQ(b.list.vertices.size(), before.size());
        // Only the filter may change; a quad slightly off whole pixels is not snapped to them.
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(b.list.vertices[i].x, before[i].x);
    }
}

TEST(Sharp2D, CountsEveryQuadOfEveryList) {
    ListBuilder b;
    // One qualifying quad goes into each of the five lists, so a list that the pass skipped would
    // lower the count.
    for (uint32_t list = 0; list < 5; ++list)
        b.add(list, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(100, 50, 164, 82, 2), TSP);
    EXPECT_EQ(kelvara::sharpen_2d(b.list), 5u);
    EXPECT_EQ(kelvara::sharpen_2d(b.list), 0u) << "point sampled by then";
}

// An extension may have left a strip pointing past the vertices.
TEST(Sharp2D, LeavesAStripBeyondTheVerticesAlone) {
    ListBuilder b;
    for (int i = 0; i < 3; ++i) b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(100, 50, 164, 82, 2), TSP);
    // Three quads of 4 make vertices 0 to 11, and this strip would now read 10 to 13.
    b.list.lists[4][1].first = 10;  // its last vertices lie past the 12
    // In 32 bits 0xFFFFFFFE + 4 wraps round to 2, which looks like an end inside the 12 vertices.
    // The bounds check must not be fooled by that sum; only the first, intact strip is counted.
    b.list.lists[4][2].first = 0xFFFFFFFE;
    EXPECT_EQ(kelvara::sharpen_2d(b.list), 1u);
    EXPECT_EQ(b.list.lists[4][1].tsp, TSP);
    EXPECT_EQ(b.list.lists[4][2].tsp, TSP);
}

}  // namespace
