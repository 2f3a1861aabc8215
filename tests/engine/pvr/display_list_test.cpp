/*
 * Feeds hand-built parameter words to DisplayList::parse and checks what it leaves behind:
 * vertices, strips, modifier-volume triangles, counters and half-read state. Stream lays the words
 * out in blocks of eight, and parsed() runs a finished stream through a new list. Tests about
 * state that outlives a call keep their own list and call parse again, with or without reset in
 * between. Expected numbers are written out by hand beside the words that produce them, so a
 * change to a word usually means a change to the expectation next to it.
 */
#include "engine/pvr/display_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "param_words.h"
#include "support/alloc_counter.h"
#include "support/expect_vertex.h"

namespace zarn::pvr {
namespace {

using namespace test;  // parameter words
using zarn::test::expect_vertex;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// Passed as the flags of a vertex parameter, it makes that vertex the last of its strip.
constexpr uint32_t EOS = PCW_END_OF_STRIP;

// Parameter words block by block; a short block is padded with zeros.
struct Stream {
    std::vector<uint32_t> words;
    // Returns the stream itself so blocks can be chained, as in Stream()({...})({...}).
    Stream& operator()(std::initializer_list<uint32_t> block) {
        words.insert(words.end(), block);
        // Rounds up to a multiple of eight words: a block of 6 gives (6 + 7) / 8 * 8 = 8, and one
        // of exactly 8 gets no padding. Without it the next block would start in the middle of
        // this one.
        words.resize((words.size() + 7) / 8 * 8, 0);
        return *this;
    }
    // Needs no padding of its own, since both streams already end on a block boundary.
    Stream& operator()(const Stream& more) {
        words.insert(words.end(), more.words.begin(), more.words.end());
        return *this;
    }
};

// The length handed to parse counts 32-bit words, not bytes.
DisplayList parsed(const Stream& s) {
    DisplayList list;
    list.parse(s.words.data(), s.words.size());
    return list;
}

// A 32-byte vertex of the given words 4-7 at (x, y, z).
Stream vertex(float x, float y, float z, uint32_t w4 = 0, uint32_t w5 = 0, uint32_t w6 = 0, uint32_t w7 = 0,
              uint32_t flags = 0) {
    Stream s;
    // Words 4 to 7 go in as they are, so callers wrap floats in fw() and pass packed colours
    // directly.
    return s({pcw(VTX, 0, flags), fw(x), fw(y), fw(z), w4, w5, w6, w7});
}

// Compares edge by edge so that a failure names the edge that differs.
void expect_clip(const ClipRect& got, ClipRect want) {
    EXPECT_EQ(got.x0, want.x0);
    EXPECT_EQ(got.y0, want.y0);
    EXPECT_EQ(got.x1, want.x1);
    EXPECT_EQ(got.y1, want.y1);
}

// Each case is one or two headers followed by a single vertex parameter, whose meaning depends on
// the header's flag bits. The cases cover where the colour sits, whether the vertex takes 32 or 64
// bytes, and when texture coordinates and the offset colour are dropped to 0.
TEST(DisplayList, EveryVertexLayoutThatTheHeaderSelects) {
    const uint32_t TEX = PCW_TEXTURED, OFS = PCW_OFFSET, TWO = PCW_TWO_VOLUMES, UV16 = PCW_UV16;
    struct Case {
        const char* name;
        Stream before;  // headers
        Stream vertex;  // one vertex parameter, 32 or 64 bytes
        Vertex expected;
    };
    // Float channels come in the order alpha, red, green, blue, and 0.5 becomes 0x80, 0.25 becomes
    // 0x40. With 16-bit coordinates, word 4 holds the upper halves of two floats: 0x3E803F40 gives
    // u = 0x3E800000 = 0.25 and v = 0x3F400000 = 0.75, and word 5 is ignored. Intensity scales
    // red, green and blue but not alpha: face colour (1, 1, 0.5, 0) at 0.5 gives 0xFF804000. The
    // 0xDEADBEEF words belong to the second volume and must not reach the vertex.
    const Case cases[] = {
        {"packed, untextured, offset",
         Stream()({pcw(POLY, 0, OFS)}),
         Stream()({pcw(VTX, 0), fw(10), fw(20), fw(0.5f), 0x11111111, 0x22222222, 0xAABBCCDD, 0x01020304}),
         {10, 20, 0.5f, 0, 0, 0xAABBCCDD, 0x01020304}},
        {"packed, untextured, no offset bit",
         Stream()({pcw(POLY, 0)}),
         Stream()({pcw(VTX, 0), fw(10), fw(20), fw(0.5f), 0, 0, 0xAABBCCDD, 0x01020304}),
         {10, 20, 0.5f, 0, 0, 0xAABBCCDD, 0}},
        {"packed, textured",
         Stream()({pcw(POLY, 0, TEX | OFS)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.25f), fw(0.75f), 0xFF00FF00, 0x00102030}),
         {1, 2, 3, 0.25f, 0.75f, 0xFF00FF00, 0x00102030}},
        {"packed, textured, 16-bit coordinates",
         Stream()({pcw(POLY, 0, TEX | UV16)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), 0x3E803F40, fw(9), 0xFF00FF00, 0x00102030}),
         {1, 2, 3, 0.25f, 0.75f, 0xFF00FF00, 0}},
        {"float, untextured: 32 bytes and never an offset",
         Stream()({pcw(POLY, 0, FLOAT_COLOUR | OFS)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(1), fw(0.5f), fw(0.25f), fw(0)}),
         {1, 2, 3, 0, 0, 0xFF804000, 0}},
        {"float, textured: 64 bytes",
         Stream()({pcw(POLY, 0, TEX | FLOAT_COLOUR | OFS)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.5f), fw(1)})(
             {fw(1), fw(0), fw(1), fw(0.5f), fw(0.5f), fw(0.25f), fw(0), fw(1)}),
         {1, 2, 3, 0.5f, 1, 0xFF00FF80, 0x804000FF}},
        {"float, textured, no offset bit",
         Stream()({pcw(POLY, 0, TEX | FLOAT_COLOUR)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.5f), fw(1)})(
             {fw(1), fw(0), fw(1), fw(0.5f), fw(0.5f), fw(0.25f), fw(0), fw(1)}),
         {1, 2, 3, 0.5f, 1, 0xFF00FF80, 0}},
        {"intensity, face colour in a 32-byte header",
         Stream()({pcw(POLY, 0, INTENSITY | OFS), 0, 0, 0, fw(1), fw(1), fw(0.5f), fw(0)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), 0, 0, fw(0.5f), fw(1)}),
         {1, 2, 3, 0, 0, 0xFF804000, 0}},
        {"intensity, face and offset colours in a 64-byte header",
         Stream()({pcw(POLY, 0, TEX | INTENSITY | OFS)})(
             {fw(0.5f), fw(1), fw(0), fw(1), fw(0), fw(0.5f), fw(0.5f), fw(0.5f)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.25f), fw(0.5f), fw(0.5f), fw(1)}),
         {1, 2, 3, 0.25f, 0.5f, 0x80800080, 0x00808080}},
        {"intensity, previous face colour",
         Stream()({pcw(POLY, 0, INTENSITY), 0, 0, 0, fw(1), fw(0.5f), fw(1), fw(0.25f)})(
             {pcw(POLY, 0, INTENSITY_PREV | OFS), 0, 0, 0, fw(0), fw(0), fw(0), fw(0)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), 0, 0, fw(1), fw(1)}),
         {1, 2, 3, 0, 0, 0xFF80FF40, 0}},
        {"intensity, previous face colour with none before: white, no offset",
         Stream()({pcw(POLY, 0, INTENSITY_PREV | OFS)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), 0, 0, fw(0.5f), fw(1)}),
         {1, 2, 3, 0, 0, 0xFF808080, 0}},
        {"two volumes, untextured: colour in word 4, no offset",
         Stream()({pcw(POLY, 0, TWO | OFS), 0, 0, 0, 0x1234, 0x5678}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), 0xFF112233, 0xFF445566, 0xFF778899, 0x01010101}),
         {1, 2, 3, 0, 0, 0xFF112233, 0}},
        {"two volumes, textured: 64 bytes, the first volume only",
         Stream()({pcw(POLY, 0, TEX | TWO | OFS), 0, 0, 0, 0x1234, 0x5678}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.5f), fw(0.25f), 0xFF778899, 0x01010101})(
             {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}),
         {1, 2, 3, 0.5f, 0.25f, 0xFF778899, 0x01010101}},
        {"two volumes, intensity: 64-byte header, no face offset",
         Stream()({pcw(POLY, 0, TWO | INTENSITY | OFS)})(
             {fw(1), fw(1), fw(1), fw(0), fw(1), fw(1), fw(1), fw(1)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.5f), fw(1), fw(0), fw(0)}),
         {1, 2, 3, 0, 0, 0xFF808000, 0}},
        {"two volumes, textured intensity: 64-byte header and vertex",
         Stream()({pcw(POLY, 0, TEX | TWO | INTENSITY | OFS)})(
             {fw(1), fw(0), fw(1), fw(1), fw(1), fw(1), fw(1), fw(1)}),
         Stream()({pcw(VTX, 0), fw(1), fw(2), fw(3), fw(0.5f), fw(0.5f), fw(0.5f), fw(1)})({0xDEADBEEF}),
         {1, 2, 3, 0.5f, 0.5f, 0xFF008080, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayList list = parsed(Stream()(c.before)(c.vertex));
        // Stops here on a wrong count, because the next line indexes the vector.
        ASSERT_EQ(list.vertices.size(), 1u);
        expect_vertex(list.vertices[0], c.expected);
        // With nothing pending, a 64-byte vertex has used both of its blocks and a 32-byte one is
        // not waiting for another.
        EXPECT_EQ(list.pending, PENDING_NONE);
        // The vertex carries no end-of-strip flag, so its strip is still open with one vertex in
        // it.
        EXPECT_EQ(list.open.count, 1u);
        EXPECT_EQ(list.orphan_vertices + list.ignored_params, 0u);
    }
}

// Three things close a strip: a flagged vertex, the next header and the end of the list. A run of
// fewer than three vertices yields no strip, yet its vertices stay in the array and shift the
// first index of the strips that follow.
TEST(DisplayList, StripsEndAtTheirLastVertexTheNextHeaderAndTheEndOfTheList) {
    Stream s;
    s({pcw(POLY, 0, PCW_GOURAUD), 0x11, 0x22, 0x33});
    // Only the third vertex, i == 2, carries the flag.
    for (int i = 0; i < 3; ++i) s(vertex(i, 0, 1, 0, 0, 0, 0, i == 2 ? EOS : 0));
    // Two vertices ended by bit 28: kept, but no strip.
    s(vertex(5, 0, 1))(vertex(6, 0, 1, 0, 0, 0, 0, EOS));
    // Four more of the same header, ended by the next header.
    for (int i = 0; i < 4; ++i) s(vertex(10 + i, 0, 1));
    // With the two-volume bit, words 4 and 5 hold a second pair of texture words, which the strip
    // returns as tsp2 and tcw2.
    s({pcw(POLY, 0, PCW_TWO_VOLUMES), 0x44, 0x55, 0x66, 0x77, 0x88});
    // No vertex here is flagged, so it is the END parameter below that has to close this strip.
    for (int i = 0; i < 3; ++i) s(vertex(20 + i, 0, 1));
    s({pcw(END, 0)});
    const DisplayList list = parsed(s);

    // 3 + 2 + 4 + 3 vertices; the pair that made no strip still takes indexes 3 and 4, which is
    // why the second strip starts at 5.
    ASSERT_EQ(list.vertices.size(), 12u);
    ASSERT_EQ(list.lists[0].size(), 3u);
    EXPECT_EQ(list.strip_count, 3u);
    struct Want {
        // A header without a second volume leaves tsp2 and tcw2 at all ones.
        uint32_t first, count, pcw, isp, tsp, tcw, tsp2, tcw2;
    } want[3] = {
        {0, 3, pcw(POLY, 0, PCW_GOURAUD), 0x11, 0x22, 0x33, ~0u, ~0u},
        {5, 4, pcw(POLY, 0, PCW_GOURAUD), 0x11, 0x22, 0x33, ~0u, ~0u},
        {9, 3, pcw(POLY, 0, PCW_TWO_VOLUMES), 0x44, 0x55, 0x66, 0x77, 0x88},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Strip& strip = list.lists[0][i];
        EXPECT_EQ(strip.first, want[i].first);
        EXPECT_EQ(strip.count, want[i].count);
        EXPECT_EQ(strip.pcw, want[i].pcw);
        EXPECT_EQ(strip.isp, want[i].isp);
        EXPECT_EQ(strip.tsp, want[i].tsp);
        EXPECT_EQ(strip.tcw, want[i].tcw);
        EXPECT_EQ(strip.tsp2, want[i].tsp2);
        EXPECT_EQ(strip.tcw2, want[i].tcw2);
        // The x values were chosen per run (0, 10, 20), so this ties each strip's first index to
        // the right vertices and not just to the right number.
        EXPECT_EQ(list.vertices[strip.first].x, i == 0 ? 0.0f : i == 1 ? 10.0f : 20.0f);
    }
    // END closes the list as well as the strip, so a vertex after it would need a new header.
    EXPECT_EQ(list.current_list, static_cast<uint32_t>(ListType::none));
    EXPECT_FALSE(list.header_open);
}

// A strip takes the clip rectangle in force when its header is parsed. Words 4 to 7 of the clip
// parameter are tile numbers with both ends included, and tiles are 32 pixels wide and high.
TEST(DisplayList, UserTileClipAppliesToTheHeadersAfterIt) {
    Stream s;
    // Bits 16 and 17 of the control word are the clip mode; the three headers use 1, 2 and 3 so
    // that each strip can be told apart.
    s({pcw(POLY, 2, 1u << 16)});
    for (int i = 0; i < 2; ++i) s(vertex(i, 0, 1));
    // The open strip keeps the clip of its header.
    s({pcw(CLIP, 0), 0, 0, 0, 1, 2, 3, 4});
    // This vertex comes after the clip parameter and still joins the strip begun before it: a clip
    // neither ends a strip nor changes it.
    s(vertex(2, 0, 1, 0, 0, 0, 0, EOS));
    s({pcw(POLY, 2, 2u << 16)});
    for (int i = 0; i < 3; ++i) s(vertex(i, 0, 1, 0, 0, 0, 0, i == 2 ? EOS : 0));
    // Only the tile bits count.
    s({pcw(CLIP, 0), ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u});
    s({pcw(POLY, 2, 3u << 16)});
    for (int i = 0; i < 3; ++i) s(vertex(i, 0, 1, 0, 0, 0, 0, i == 2 ? EOS : 0));
    const DisplayList list = parsed(s);

    ASSERT_EQ(list.lists[2].size(), 3u);
    // No clip had been set at the first header, so the default of 1280 by 480 applies.
    expect_clip(list.lists[2][0].clip_rect, {0, 0, 1280, 480});
    // Tiles 1, 2 to 3, 4 give 1 * 32 = 32 and 2 * 32 = 64, then (3 + 1) * 32 = 128 and (4 + 1) *
    // 32 = 160.
    expect_clip(list.lists[2][1].clip_rect, {32, 64, 128, 160});
    // All-ones words are cut to 6 bits for x and 5 for y: tile 63 spans 2016 to 2048 and tile 31
    // spans 992 to 1024.
    expect_clip(list.lists[2][2].clip_rect, {2016, 992, 2048, 1024});
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.lists[2][i].clip_mode, i + 1);
}

// Parameters that fit nowhere must not disturb the lists. Vertices without a header are counted in
// orphan_vertices and dropped, and parameters that cannot be used are counted in ignored_params.
TEST(DisplayList, ListsOpenAndCloseAndStrayParametersAreCounted) {
    Stream s;
    // A header naming another list while one is open goes into the open one.
    s({pcw(POLY, 4)})({pcw(POLY, 2)});
    for (int i = 0; i < 3; ++i) s(vertex(i, 0, 1, 0, 0, 0, 0, i == 2 ? EOS : 0));
    s({pcw(END, 0)});
    // After the end of the list and before a header: an orphan.
    s(vertex(9, 9, 9));
    // Type 6 opens no list: the header goes, and what follows it is orphaned.
    s({pcw(POLY, 6)})(vertex(1, 1, 1))(vertex(2, 2, 2));
    // Reserved parameters are counted; object list sets are skipped.
    s({3u << 29})({6u << 29})({pcw(LIST_SET, 0), 1, 2, 3});
    const DisplayList list = parsed(s);

    EXPECT_EQ(list.lists[4].size(), 1u);
    EXPECT_EQ(list.lists[2].size(), 0u);
    // One vertex after END and two after the type 6 header.
    EXPECT_EQ(list.orphan_vertices, 3u);
    // The type 6 header and the two reserved parameters; the object list set adds nothing.
    EXPECT_EQ(list.ignored_params, 3u);
    // Just the strip in list 4: orphans are not stored.
    EXPECT_EQ(list.vertices.size(), 3u);
    EXPECT_EQ(list.current_list, static_cast<uint32_t>(ListType::none));
}

// A sprite parameter gives x, y and z for corners a, b and c but only x and y for d. The depth and
// texture coordinates of d must come from the plane through the other three, and where they lie on
// one line and span no plane, d takes the values of a.
TEST(DisplayList, SpritesGetTheirFourthCornerFromThePlaneOfTheOthers) {
    // Each half is the upper half of a float, so 0x3F80 is 1.0: a is (0, 0), b is (1, 0) and c is
    // (1, 1).
    const uint32_t uv_a = 0x00000000, uv_b = 0x3F800000, uv_c = 0x3F803F80;  // u << 16 | v
    struct Case {
        const char* name;
        uint32_t flags;
        float a[3], b[3], c[3], d[2];
        float dz, du, dv;
    };
    // In the second case depth rises by 0.1 per unit of x and 0.2 per unit of y: a = 1, b = 1 + 1
    // = 2, c = 1 + 1 + 2 = 4, so d at (0, 10) is 1 + 2 = 3. The third case has a and b at the same
    // x, which a solution dividing by their x difference could not handle.
    const Case cases[] = {
        {"axis-aligned", PCW_TEXTURED, {10, 20, 2}, {74, 20, 2}, {74, 84, 2}, {10, 84}, 2, 0, 1},
        {"tilted in depth", PCW_TEXTURED, {0, 0, 1}, {10, 0, 2}, {10, 10, 4}, {0, 10}, 3, 0, 1},
        {"b straight below a", PCW_TEXTURED, {0, 0, 1}, {0, 10, 2}, {10, 10, 4}, {10, 0}, 3, 0, 1},
        {"a, b and c on one line", PCW_TEXTURED, {0, 0, 5}, {10, 10, 2}, {20, 20, 4}, {0, 10}, 5, 0, 0},
        {"untextured", 0, {10, 20, 2}, {74, 20, 2}, {74, 84, 2}, {10, 84}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        // A sprite has one base and one offset colour for all four corners, and they sit in words
        // 4 and 5 of its header.
        s({pcw(SPRITE, 4, c.flags), 0x4800'0000, 0x22, 0x33, 0xFF112233, 0x00445566});
        s({pcw(VTX, 0, EOS), fw(c.a[0]), fw(c.a[1]), fw(c.a[2]), fw(c.b[0]), fw(c.b[1]), fw(c.b[2]),
           fw(c.c[0])});
        // The second block starts with the y and z of c, then the x and y of d; the coordinates of
        // a, b and c fill its last three words.
        s({fw(c.c[1]), fw(c.c[2]), fw(c.d[0]), fw(c.d[1]), 0, uv_a, uv_b, uv_c});
        const DisplayList list = parsed(s);

        ASSERT_EQ(list.vertices.size(), 4u);
        ASSERT_EQ(list.lists[4].size(), 1u);
        const Strip& strip = list.lists[4][0];
        EXPECT_EQ(strip.first, 0u);
        EXPECT_EQ(strip.count, 4u);
        EXPECT_EQ(strip.isp, 0x4000'0000u);  // culling modes 2 and 3 swapped
        EXPECT_EQ(strip.tcw, 0x33u);
        EXPECT_EQ(list.sprite_count, 1u);
        // Sprites have a count of their own and leave strip_count alone, although each adds an
        // entry to its list.
        EXPECT_EQ(list.strip_count, 0u);
        EXPECT_EQ(list.open.count, 0u);

        const bool textured = c.flags & PCW_TEXTURED;
        // The untextured case sends the same offset and coordinate words, and they must come out
        // as 0.
        const uint32_t offset = textured ? 0x00445566 : 0;
        const float ua = 0, va = 0, ub = 1, vb = 0, uc = 1, vc = 1;
        const auto uv = [&](float f) { return textured ? f : 0.0f; };
        // In the order d, c, a, b.
        expect_vertex(list.vertices[0], {c.d[0], c.d[1], c.dz, uv(c.du), uv(c.dv), 0xFF112233, offset});
        // As a strip this order makes the triangles d, c, a and c, a, b, which share the diagonal
        // between a and c and so cover the whole quad.
        expect_vertex(list.vertices[1], {c.c[0], c.c[1], c.c[2], uv(uc), uv(vc), 0xFF112233, offset});
        expect_vertex(list.vertices[2], {c.a[0], c.a[1], c.a[2], uv(ua), uv(va), 0xFF112233, offset});
        expect_vertex(list.vertices[3], {c.b[0], c.b[1], c.b[2], uv(ub), uv(vb), 0xFF112233, offset});
    }
}

// Triangles in lists 1 and 3 go to modvols instead of vertices. Each one keeps the ISP word of its
// header and a volume number that rises by one per header, so triangles with the same number form
// one volume.
TEST(DisplayList, ModifierVolumeTrianglesKeepTheirVolume) {
    Stream s;
    auto triangle = [&](float base, uint32_t flags) {
        // The nine floats run x, y, z corner by corner across both blocks: seven here, then the
        // last y and z in the second block.
        s({pcw(VTX, 0, flags), fw(base), fw(base + 1), fw(0.5f), fw(base + 2), fw(base + 3), fw(0.2f),
           fw(base + 4)});
        // Second halves are never taken for parameters, whatever their first word.
        s({fw(base + 5), fw(0.9f), 0, 0, 0, 0, 0, 0});
    };
    // Two triangles follow this header, so both must get volume 1; the later headers have one
    // triangle each.
    s({pcw(POLY, 1, PCW_TWO_VOLUMES), 0x2000'0000});
    triangle(0, 0);
    triangle(10, EOS);
    s({pcw(POLY, 1), 0x4800'0000});
    triangle(20, EOS);
    s({pcw(END, 0)});
    s({pcw(POLY, 3), 0x6000'0000});
    triangle(30, EOS);
    s({pcw(END, 0)});
    DisplayList list = parsed(s);

    ASSERT_EQ(list.modvols.size(), 4u);
    // The second triangle, built with base 10, shows every corner's coordinates landing in their
    // own place.
    const ModvolTriangle& t = list.modvols[1];
    const float x[3] = {10, 12, 14}, y[3] = {11, 13, 15}, z[3] = {0.5f, 0.2f, 0.9f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.x[i], x[i]);
        EXPECT_EQ(t.y[i], y[i]);
        EXPECT_EQ(t.z[i], z[i]);
    }
    const uint32_t isp[4] = {0x2000'0000, 0x2000'0000, 0x4800'0000, 0x6000'0000};
    const uint32_t volume[4] = {1, 1, 2, 3};
    // The flag follows the two-volume bit, which only the first header sets; translucent is 1 for
    // list 3 and 0 for list 1.
    const uint8_t flag[4] = {1, 1, 0, 0}, translucent[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.modvols[i].isp, isp[i]);
        EXPECT_EQ(list.modvols[i].volume, volume[i]);
        EXPECT_EQ(list.modvols[i].volume_flag, flag[i]);
        EXPECT_EQ(list.modvols[i].translucent, translucent[i]);
    }
    EXPECT_TRUE(list.vertices.empty());
    EXPECT_EQ(list.strip_count, 0u);
    // Modifier volumes take part in the depth range even though the list holds no vertex.
    EXPECT_EQ(list.min_z, 0.2f);
    EXPECT_EQ(list.max_z, 0.9f);

    // The header count runs on across renders.
    list.reset();
    // Three blocks are the first header and its first triangle. That header is now the fourth
    // seen, so its volume is 4 and not 1 again.
    list.parse(s.words.data(), 8 * 3);
    EXPECT_EQ(list.modvols.back().volume, 4u);
    EXPECT_EQ(list.modvol_headers, 4u);
}

// The range takes in strip vertices and all three corners of modifier-volume triangles. A NaN
// depth must neither become a bound nor spoil the ones found before it.
TEST(DisplayList, DepthRangeCoversEverythingAddedSinceReset) {
    Stream s;
    s({pcw(POLY, 0)});
    for (float z : {3.0f, 1.0f, NaN, 5.0f}) s(vertex(0, 0, z));
    s({pcw(END, 0)})({pcw(POLY, 1)});
    // Corner depths are 7 in word 3, 0.25 in word 6 and 2 in the second block; the first two lie
    // outside the strip's 1 to 5 and set both bounds.
    s({pcw(VTX, 0), 0, 0, fw(7), 0, 0, fw(0.25f), 0})({0, fw(2)});
    DisplayList list = parsed(s);
    EXPECT_EQ(list.min_z, 0.25f);
    EXPECT_EQ(list.max_z, 7.0f);

    list.reset();
    // An empty list reports 0 for both bounds.
    EXPECT_EQ(list.min_z, 0.0f);
    EXPECT_EQ(list.max_z, 0.0f);
    // Two blocks, the header and the vertex at depth 3. The minimum must become 3, so the 0
    // reported while empty cannot serve as a starting bound.
    list.parse(s.words.data(), 16);
    EXPECT_EQ(list.min_z, 3.0f);
    EXPECT_EQ(list.max_z, 3.0f);
}

// Input may stop anywhere. A 64-byte parameter cut after its first block is kept in pending_block
// until another call brings the rest, and trailing words short of a block are ignored.
TEST(DisplayList, OnlyWholeBlocksAreReadAndAFirstHalfWaitsForItsSecond) {
    struct Case {
        const char* name;
        Stream header;
        uint32_t pending;
        size_t added;  // vertices and triangles once complete
    };
    const Case cases[] = {
        {"64-byte vertex", Stream()({pcw(POLY, 0, PCW_TEXTURED | FLOAT_COLOUR)}), PENDING_VERTEX, 1},
        {"sprite", Stream()({pcw(SPRITE, 0)}), PENDING_SPRITE, 4},
        {"modifier-volume triangle", Stream()({pcw(POLY, 3)}), PENDING_MODVOL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s = c.header;
        // The same first half serves all three cases; the header before it decides what it is the
        // first half of.
        s({pcw(VTX, 0, EOS), fw(1), fw(2), fw(3), fw(4), fw(5), fw(6), fw(7)});
        DisplayList list = parsed(s);
        EXPECT_EQ(list.pending, c.pending);
        // The last word of the block shows that the whole of it was saved, not only its start.
        EXPECT_EQ(list.pending_block[7], fw(7));
        EXPECT_TRUE(list.vertices.empty());
        EXPECT_TRUE(list.modvols.empty());

        // The next block completes it, even in a later call.
        const uint32_t second[8] = {fw(8), fw(9), fw(10), fw(11), 0, 0, 0, 0};
        list.parse(second, 8);
        EXPECT_EQ(list.pending, PENDING_NONE);
        EXPECT_EQ(list.vertices.size() + list.modvols.size(), c.added);
    }

    // A 64-byte header's first half at the end leaves the face colours alone.
    Stream header;
    // Two volumes with intensity make a 64-byte header whose face colour lies in the second block,
    // which never arrives here.
    header({pcw(POLY, 0, PCW_TWO_VOLUMES | INTENSITY)});
    DisplayList list = parsed(header);
    EXPECT_EQ(list.pending, PENDING_HEADER);
    EXPECT_EQ(list.face_colour, 0xFFFFFFFFu);

    // Words after the last whole block are not read.
    Stream s;
    s({pcw(POLY, 0)})(vertex(1, 1, 1))(vertex(2, 2, 2));
    // The stream has 24 words, so cutting 1 to 7 leaves 23 to 17: two whole blocks, the header and
    // one vertex.
    for (size_t cut = 1; cut < 8; ++cut) {
        SCOPED_TRACE(cut);
        DisplayList partial;
        partial.parse(s.words.data(), s.words.size() - cut);
        EXPECT_EQ(partial.vertices.size(), 1u);
    }
    DisplayList none;
    // Seven words hold no block at all, so not even the header may be opened.
    none.parse(s.words.data(), 7);
    EXPECT_FALSE(none.header_open);
}

// Colour floats come from guest memory and can be anything. They are limited to 0 to 1, with NaN
// as 0, and then rounded to the nearest of 256 steps, since converting an out-of-range float to an
// integer is undefined in C++.
TEST(DisplayList, GuestFloatsOutOfRangeBecomeTheNearestByte) {
    struct Case {
        float f;
        uint32_t byte;
    };
    // Rounding shows near the bottom: 0.001 * 255 = 0.255 gives 0, while 0.002 * 255 = 0.51 gives
    // 1. In the middle 0.5 * 255 = 127.5 gives 128.
    const Case cases[] = {{NaN, 0},
                          {INF, 255},
                          {-INF, 0},
                          {1e30f, 255},
                          {-1e30f, 0},
                          {-0.5f, 0},
                          {0.0f, 0},
                          {0.5f, 128},
                          {1.0f, 255},
                          {1.5f, 255},
                          {0.001f, 0},
                          {0.002f, 1},
                          {254.0f / 255.0f, 254}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(float_to_byte(c.f), c.byte);
        // Through a float-colour vertex: every channel.
        const DisplayList list = parsed(
            Stream()({pcw(POLY, 0, FLOAT_COLOUR)})(vertex(0, 0, 1, fw(c.f), fw(c.f), fw(c.f), fw(c.f))));
        ASSERT_EQ(list.vertices.size(), 1u);
        // Multiplying by 0x01010101 repeats the byte in all four channels: 128 becomes 0x80808080.
        EXPECT_EQ(list.vertices[0].colour, c.byte * 0x01010101u);
        // As face colour channels of an intensity header, at full intensity.
        const DisplayList face = parsed(Stream()({pcw(POLY, 0, INTENSITY), 0, 0, 0, fw(1), fw(c.f), fw(c.f),
                                                  fw(c.f)})(vertex(0, 0, 1, 0, 0, fw(1))));
        ASSERT_EQ(face.vertices.size(), 1u);
        // The header's alpha is 1, so the top byte is 0xFF and the tested value fills the other
        // three.
        EXPECT_EQ(face.vertices[0].colour, 0xFF000000u | c.byte * 0x010101u);
    }

    struct Intensity {
        float i;
        uint32_t colour;
    };
    // Face colour 0xFF80FF00: red 128, green 255, blue 0.
    const Intensity intensities[] = {{NaN, 0xFF000000},   {INF, 0xFFFFFF00},    {-INF, 0xFF000000},
                                     {1e30f, 0xFFFFFF00}, {-1e30f, 0xFF000000}, {0.5f, 0xFF408000}};
    for (const Intensity& c : intensities) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(scale_by_intensity(0xFF80FF00, c.i), c.colour);
        // The 64-byte header gives face and offset the same red, green and blue but an offset
        // alpha of 0, so both results can be checked against one expected colour.
        const DisplayList list = parsed(Stream()({pcw(POLY, 0, PCW_TEXTURED | INTENSITY | PCW_OFFSET)})(
            {fw(1), fw(128.0f / 255.0f), fw(1), fw(0), fw(0), fw(128.0f / 255.0f), fw(1), fw(0)})(
            vertex(0, 0, 1, 0, 0, fw(c.i), fw(c.i))));
        ASSERT_EQ(list.vertices.size(), 1u);
        EXPECT_EQ(list.vertices[0].colour, c.colour);
        EXPECT_EQ(list.vertices[0].offset, c.colour & 0x00FFFFFF);
    }
}

// Zeroes the other fields, leaving a strip that only names a range of vertices.
Strip span(uint32_t first, uint32_t count) {
    Strip s{};
    s.first = first;
    s.count = count;
    return s;
}

// A strip counts as outside when a u or v leaves 0 to 1 by more than a small margin: 1.01 and
// -0.01 still pass, 1.02 and -0.02 do not. NaN does not count as outside, infinity does.
TEST(DisplayList, SamplesOutsideLooksAtTheStripsCoordinates) {
    struct Case {
        float u, v;
        bool outside;
    };
    const Case cases[] = {{0, 0, false},      {1.01f, 0, false}, {1.02f, 0, true},  {0, 1.02f, true},
                          {-0.01f, 0, false}, {-0.02f, 0, true}, {0, -0.02f, true}, {NaN, NaN, false},
                          {INF, 0, true},     {0, -INF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        DisplayList list;
        // The first vertex is well inside, so the answer for a range depends on whether it reaches
        // the second one.
        list.vertices = {{0, 0, 1, 0.5f, 0.5f, 0, 0}, {0, 0, 1, c.u, c.v, 0, 0}};
        EXPECT_EQ(list.samples_outside(span(0, 2)), c.outside);
        EXPECT_FALSE(list.samples_outside(span(0, 1)));
        // Never past the end of the vertices.
        EXPECT_EQ(list.samples_outside(span(1, 1000)), c.outside);
        EXPECT_FALSE(list.samples_outside(span(2, 1000)));
        // First plus count wraps around in 32 bits, giving 0xFFFFFFFE, so an end computed that way
        // would not reveal the overrun.
        EXPECT_FALSE(list.samples_outside(span(0xFFFFFFFF, 0xFFFFFFFF)));
    }
}

// Reset has to clear half-read parameters and header state too, or the next parse would take its
// first block for the rest of an old sprite.
TEST(DisplayList, ResetLeavesTheStateOfANewList) {
    DisplayList list;
    Stream s;
    s({pcw(CLIP, 0), 0, 0, 0, 1, 1, 2, 2})({pcw(POLY, 1, PCW_TWO_VOLUMES)})({pcw(END, 0)});
    // Only the first half of the sprite is sent, so the list is reset while it waits for the
    // second.
    s({pcw(SPRITE, 2), 0, 0, 0, 0x12345678, 0x9ABCDEF0})({pcw(VTX, 0)});
    list.parse(s.words.data(), s.words.size());
    ASSERT_EQ(list.pending, PENDING_SPRITE);
    list.reset();

    // Supplies the initial sprite colours, so they need not be repeated here as numbers.
    const DisplayList fresh;
    EXPECT_EQ(list.current_list, 5u);
    EXPECT_EQ(list.pending, PENDING_NONE);
    EXPECT_FALSE(list.sprite_open);
    EXPECT_FALSE(list.header_open);
    EXPECT_EQ(list.sprite_colour, fresh.sprite_colour);
    EXPECT_EQ(list.sprite_offset, fresh.sprite_offset);
    EXPECT_EQ(list.face_colour, 0xFFFFFFFFu);
    EXPECT_EQ(list.face_offset, 0u);
    expect_clip(list.user_clip, {0, 0, 1280, 480});
    expect_clip(list.open.clip_rect, {0, 0, 1280, 480});
    EXPECT_EQ(list.open.tsp2, ~0u);
    EXPECT_EQ(list.open.tcw2, ~0u);
    EXPECT_EQ(list.open.pcw, 0u);
    // The modifier-volume state stays.
    EXPECT_EQ(list.modvol_headers, 1u);
    EXPECT_EQ(list.modvol_flag, 1u);
    EXPECT_EQ(fresh.modvol_headers, 0u);
}

// After reset, a parse of the same stream must fit in the storage the first one acquired, so a
// reset that released the vectors would fail here.
TEST(DisplayList, ParsingAgainAllocatesNothing) {
    Stream s;
    // Each round adds 6 strip vertices, 1 modifier-volume triangle and 4 sprite vertices, reaching
    // every container checked below.
    for (int object = 0; object < 50; ++object) {
        s({pcw(POLY, 0, PCW_TEXTURED | FLOAT_COLOUR)});
        for (int i = 0; i < 6; ++i) {
            s({pcw(VTX, 0, i == 5 ? EOS : 0), fw(i), fw(i), fw(1)})({fw(1), fw(1), fw(1), fw(1)});
        }
        s({pcw(END, 0)})({pcw(POLY, 3)});
        s({pcw(VTX, 0, EOS), 0, 0, fw(1)})({0, fw(1)});
        s({pcw(END, 0)})({pcw(SPRITE, 4, PCW_TEXTURED)})(
            {pcw(VTX, 0, EOS), 0, 0, fw(1), fw(8), 0, fw(1), fw(8)})({fw(8), fw(1), 0, fw(8)})({pcw(END, 0)});
    }
    DisplayList list;
    const uint64_t before_first = zarn::test::heap_allocations();
    list.parse(s.words.data(), s.words.size());
    // Shows that the counter really sees the list's allocations; otherwise the equality below
    // would prove nothing.
    EXPECT_GT(zarn::test::heap_allocations(), before_first);
    const size_t vertices = list.vertices.size();

    list.reset();
    // Taken after reset, so only the second parse is measured.
    const uint64_t before = zarn::test::heap_allocations();
    list.parse(s.words.data(), s.words.size());
    EXPECT_EQ(zarn::test::heap_allocations(), before);
    EXPECT_EQ(list.vertices.size(), vertices);
    EXPECT_EQ(list.lists[0].size(), 50u);
    EXPECT_EQ(list.lists[4].size(), 50u);
    EXPECT_EQ(list.modvols.size(), 50u);
}

}  // namespace
}  // namespace zarn::pvr
