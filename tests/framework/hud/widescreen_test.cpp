// The widescreen HUD correction over display lists made by hand, one case a
// row: which flat pieces are HUD, how they group, the x they are moved to,
// the count, and the boxes of the snapshot. The picture is widened to twice
// 4:3, so the squeeze is one half exactly and every x below is exact.
#include "framework/hud/widescreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/list_builder.h"

namespace kelvara::hud {

// Kept in the type's own namespace so that gtest finds it by argument-dependent lookup. The floats
// are compared exactly, with no tolerance.
bool operator==(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
// The texture words are compared as a sequence, so their order counts as well as their values.
// Vectors of boxes compare through this too, which makes the order of a snapshot's elements part
// of each expectation.
bool operator==(const Box& a, const Box& b) {
    return a.screen == b.screen && a.console == b.console && a.anchor == b.anchor && a.in_hud == b.in_hud &&
           a.override_index == b.override_index && a.tcw == b.tcw;
}
void PrintTo(const Rect& r, std::ostream* os) {
    *os << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1;
}
// gtest picks this up by argument-dependent lookup and prints it when a comparison fails, so a
// mismatch shows both rectangles and the override index, where -1 stands for no override.
void PrintTo(const Box& b, std::ostream* os) {
    *os << (b.in_hud ? "hud " : "grey ") << anchor_name(b.anchor) << " #" << b.override_index << " screen ";
    PrintTo(b.screen, os);
    *os << " console ";
    PrintTo(b.console, os);
    *os << " tcw";
    // The stream goes back to decimal after each word. Without that, the override index of the
    // next box printed to the same stream would come out in hex.
    for (uint32_t w : b.tcw) *os << " " << std::hex << w << std::dec;
}

}  // namespace kelvara::hud

namespace {

using kelvara::hud::Anchor;
using kelvara::hud::Box;
using kelvara::hud::Config;
using kelvara::hud::Override;
using kelvara::hud::Rect;
using kelvara::hud::Snapshot;
using zarn::pvr::Vertex;
using zarn::test::ListBuilder;
using zarn::test::PCW_POLYGON;
using zarn::test::PCW_SPRITE;
using zarn::test::PCW_TEXTURED_BIT;

// The game port's parameters.
constexpr Config PORT{1, 2, 1000.0f, 600.0f, 0, 0.6f};
// Twice 4:3: the squeeze is exactly one half.
constexpr float ASPECT = 2 * 1.3333334f;
// About 213.33. An element whose centre lies beyond this is expected to be anchored to the centre
// instead of the left.
constexpr float LEFT_THIRD = 640.0f / 3;
constexpr float RIGHT_THIRD = 1280.0f / 3;

// One rectangle of a case, which build() turns into a strip of four corners. The defaults describe
// an untextured flat sprite in list 4, so a row spells out just what differs from that.
struct Piece {
    float x0, y0, x1, y1, z;
    uint32_t type = PCW_SPRITE;
    uint32_t list = 4;
    uint32_t tcw = 0;
    bool textured = false;
    bool solid = false;  // its last corner at another depth: 3D
};

Piece sprite(float x0, float y0, float x1, float y1, float z) {
    return {x0, y0, x1, y1, z};
}
// Sets the word and the flag together. build() passes the word on either way, but the strip counts
// as textured through the flag alone, and one case below depends on that difference.
Piece textured(Piece p, uint32_t tcw) {
    p.tcw = tcw;
    p.textured = true;
    return p;
}
Piece polygon(float x0, float y0, float x1, float y1, float z, uint32_t list = 0) {
    return {x0, y0, x1, y1, z, PCW_POLYGON, list};
}

// Adds one strip per piece, in the order given, so vertices 4i to 4i+3 belong to piece i. A solid
// piece has its fourth corner pushed one unit deeper, which is enough to stop the rectangle being
// flat.
ListBuilder build(const std::vector<Piece>& pieces) {
    ListBuilder b;
    for (const Piece& p : pieces) {
        std::vector<Vertex> v = zarn::test::rectangle(p.x0, p.y0, p.x1, p.y1, p.z);
        if (p.solid) v[3].z += 1;
        b.add(p.list, p.type | (p.textured ? PCW_TEXTURED_BIT : 0), v, 0, p.tcw);
    }
    return b;
}

// The pieces' strips in the order they were added (lists are visited in
// order, so a piece's strip is found by counting within its list).
std::vector<const zarn::pvr::Strip*> strips_of(const ListBuilder& b, const std::vector<Piece>& pieces) {
    // The pointers lead into the builder's own lists, so they hold while the builder lives and its
    // lists are not grown. For a polygon in list 0 followed by two sprites in list 4 the result is
    // lists[0][0], lists[4][0], lists[4][1]. The five counters cover lists 0 to 4.
    std::vector<const zarn::pvr::Strip*> out;
    size_t seen[5] = {};
    for (const Piece& p : pieces) out.push_back(&b.list.lists[p.list][seen[p.list]++]);
    return out;
}

// The box of a flat piece that is not HUD. It has not moved, so the screen and console rectangles
// are the same, and it carries no override. The key is 0 for an untextured strip.
Box grey(Rect r, uint32_t key = 0) {
    return {r, r, Anchor::stretch, false, -1, {key}};
}

// One row of the table. An unset elements or boxes means the row does not check that part of the
// snapshot, whereas an empty vector demands that the part be empty.
struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Override> overrides = {};
    bool edges = true;
    bool apply = true;
    Config config = PORT;
    std::vector<std::pair<float, float>> x = {};  // each piece's min and max x afterwards
    // The expected increase of the counter, in strips, not its final value: the loop below starts
    // the counter at 10.
    uint64_t moved = 0;
    std::optional<std::vector<Box>> elements = std::nullopt;
    std::optional<std::vector<Box>> boxes = std::nullopt;  // the snapshot's pieces
};

// The expected x follow from the anchor at a squeeze of one half: left gives x / 2, centre (x -
// 320) / 2 + 320, right (x - 640) / 2 + 640. So 100 becomes 50 on the left, 400 becomes 360 in the
// centre and 500 becomes 570 on the right. The anchor comes from the centre of the whole joined
// element unless an override names one, and the pieces of an element share it.
TEST(WidescreenHud, CorrectsTheHudOfEachCase) {
    // Centres exactly on the thirds.
    const float XL = 2 * LEFT_THIRD - 200, XR = 2 * RIGHT_THIRD - 420;
    // With XL near 226.67, a sprite from 200 to XL has its centre on the boundary itself. The
    // check is exact because a rounding error in XL would put the centre on one side and the case
    // would no longer test the boundary.
    ASSERT_EQ((200 + XL) / 2, LEFT_THIRD);
    ASSERT_EQ((420 + XR) / 2, RIGHT_THIRD);
    Piece solid = polygon(10, 10, 50, 50, 2);
    solid.solid = true;

    // The joining rows sit close to their limits. At height 10 a gap of 15 joins: 180 to 235 has
    // its centre at 207.5, left of 213.33, so 215 goes to 107.5. At a gap of 15.5 the second
    // sprite stands alone with its centre at 225.5 and is centred, so 215.5 goes to 267.75. For
    // extents that overlap vertically the limit lies between 3 and 3.5; at 3.5 the second sprite's
    // own centre is 213.5, just past the left third, so it is centred too.
    const std::vector<Case> cases = {
        {.name = "two sprites at one depth below 1000 are HUD; 3D strips are left alone",
         .pieces = {solid, sprite(100, 16, 132, 48, 500), sprite(132, 16, 164, 48, 500)},
         .x = {{10, 50}, {50, 66}, {66, 82}},
         .moved = 2,
         .elements = {{{{50, 16, 82, 48}, {100, 16, 164, 48}, Anchor::left, true, -1, {0}}}},
         .boxes = {{{{50, 16, 66, 48}, {100, 16, 132, 48}, Anchor::left, true, -1, {0}},
                    {{66, 16, 82, 48}, {132, 16, 164, 48}, Anchor::left, true, -1, {0}}}}},
        {.name = "without apply nothing moves and boxes are not squeezed",
         .pieces = {sprite(100, 16, 132, 48, 500), sprite(132, 16, 164, 48, 500)},
         .apply = false,
         .x = {{100, 132}, {132, 164}},
         .moved = 0,
         .elements = {{{{100, 16, 164, 48}, {100, 16, 164, 48}, Anchor::left, true, -1, {0}}}},
         .boxes = {{{{100, 16, 132, 48}, {100, 16, 132, 48}, Anchor::left, true, -1, {0}},
                    {{132, 16, 164, 48}, {132, 16, 164, 48}, Anchor::left, true, -1, {0}}}}},
        {.name = "depths: a lone sprite below 1000 is grey, one at 1000 is HUD, flat polygons are grey",
         .pieces = {sprite(100, 16, 132, 48, 500), sprite(300, 200, 340, 240, 300), sprite(400, 300, 432, 332, 500),
                    sprite(500, 400, 532, 432, 1000), polygon(10, 300, 50, 340, 1), sprite(600, 10, 601, 20, 7)},
         .x = {{50, 66}, {300, 340}, {360, 376}, {570, 586}, {10, 50}, {600, 601}},
         .moved = 3,
         .elements = {{grey({10, 300, 50, 340}), grey({300, 200, 340, 240}),
                       {{50, 16, 66, 48}, {100, 16, 132, 48}, Anchor::left, true, -1, {0}},
                       {{360, 300, 376, 332}, {400, 300, 432, 332}, Anchor::center, true, -1, {0}},
                       {{570, 400, 586, 432}, {500, 400, 532, 432}, Anchor::right, true, -1, {0}}}}},
        {.name = "a backdrop: 2D strips at one depth covering more than 0.6 of the picture",
         .pieces = {sprite(0, 0, 320, 480, 5), sprite(320, 0, 640, 480, 5), sprite(10, 10, 42, 42, 5)},
         .x = {{0, 320}, {320, 640}, {10, 42}},
         .moved = 0,
         .elements = std::vector<Box>{}},
        {.name = "automatic elements keep to the edge of their third; the thirds' own centres stay",
         .pieces = {sprite(84, 100, 116, 132, 1000), sprite(484, 100, 516, 132, 1001),
                    sprite(200, 300, XL, 332, 1002), sprite(420, 300, XR, 332, 1003)},
         .x = {{42, 58}, {562, 578}, {260, (XL - 320) * 0.5f + 320}, {370, (XR - 320) * 0.5f + 320}},
         .moved = 4},
        {.name = "a strip 640 wide is not HUD by itself",
         .pieces = {sprite(0, 400, 640, 440, 1000)},
         .x = {{0, 640}},
         .moved = 0,
         .elements = std::vector<Box>{}},
        {.name = "an override with full admits a strip 640 wide",
         .pieces = {sprite(0, 400, 640, 440, 1000)},
         .overrides = {{0, 380, 640, 460, {}, Anchor::left, true}},
         .x = {{0, 320}},
         .moved = 1,
         .elements = {{{{0, 400, 320, 440}, {0, 400, 640, 440}, Anchor::left, true, 0, {0}}}}},
        {.name = "an override without full does not",
         .pieces = {sprite(0, 400, 640, 440, 1000)},
         .overrides = {{0, 380, 640, 460, {}, Anchor::left, false}},
         .x = {{0, 640}},
         .moved = 0},
        {.name = "the centred layout pivots every element on the centre, anchored or not",
         .pieces = {sprite(84, 100, 116, 132, 1000), sprite(84, 200, 116, 232, 1001)},
         .overrides = {{0, 0, 200, 150, {}, Anchor::left, false}},
         .edges = false,
         .x = {{202, 218}, {202, 218}},
         .moved = 2,
         .elements = {{{{202, 100, 218, 132}, {84, 100, 116, 132}, Anchor::center, true, 0, {0}},
                       {{202, 200, 218, 232}, {84, 200, 116, 232}, Anchor::center, true, -1, {0}}}}},
        {.name = "of two overrides that match, the later wins",
         .pieces = {sprite(300, 100, 332, 132, 1000)},
         .overrides = {{0, 0, 640, 480, {}, Anchor::left, false}, {250, 50, 400, 200, {}, Anchor::right, false}},
         .x = {{470, 486}},
         .moved = 1,
         .elements = {{{{470, 100, 486, 132}, {300, 100, 332, 132}, Anchor::right, true, 1, {0}}}}},
        {.name = "a stretch override leaves its strips as drawn, one box an override",
         .pieces = {textured(sprite(100, 16, 132, 48, 500), 0x11), textured(sprite(140, 16, 172, 48, 500), 0x22),
                    textured(sprite(500, 16, 532, 48, 500), 0x11), textured(sprite(120, 20, 130, 30, 500), 0x11)},
         .overrides = {{0, 0, 300, 100, {}, Anchor::stretch, false}, {450, 0, 640, 100, {}, Anchor::stretch, false}},
         .x = {{100, 132}, {140, 172}, {500, 532}, {120, 130}},
         .moved = 0,
         .elements = {{{{100, 16, 172, 48}, {100, 16, 172, 48}, Anchor::stretch, true, 0, {0x11, 0x22}},
                       {{500, 16, 532, 48}, {500, 16, 532, 48}, Anchor::stretch, true, 1, {0x11}}}},
         .boxes = std::vector<Box>{}},
        {.name = "on one row, a gap of 1.5 times the height joins",
         .pieces = {sprite(180, 100, 200, 110, 500), sprite(215, 102, 235, 112, 500)},
         .x = {{90, 100}, {107.5f, 117.5f}},
         .moved = 2,
         .elements = {{{{90, 100, 117.5f, 112}, {180, 100, 235, 112}, Anchor::left, true, -1, {0}}}}},
        {.name = "on one row, a gap just above does not",
         .pieces = {sprite(180, 100, 200, 110, 500), sprite(215.5f, 102, 235.5f, 112, 500)},
         .x = {{90, 100}, {267.75f, 277.75f}},
         .moved = 2,
         .elements = {{{{90, 100, 100, 110}, {180, 100, 200, 110}, Anchor::left, true, -1, {0}},
                       {{267.75f, 102, 277.75f, 112}, {215.5f, 102, 235.5f, 112}, Anchor::center, true, -1, {0}}}}},
        {.name = "overlapping extents 3 apart join",
         .pieces = {sprite(180, 100, 200, 110, 500), sprite(203, 90, 223, 130, 500)},
         .x = {{90, 100}, {101.5f, 111.5f}},
         .moved = 2,
         .elements = {{{{90, 90, 111.5f, 130}, {180, 90, 223, 130}, Anchor::left, true, -1, {0}}}}},
        {.name = "overlapping extents 3.5 apart do not",
         .pieces = {sprite(180, 100, 200, 110, 500), sprite(203.5f, 90, 223.5f, 130, 500)},
         .x = {{90, 100}, {261.75f, 271.75f}},
         .moved = 2},
        {.name = "pieces of different overrides, or of one and none, never join",
         .pieces = {sprite(100, 16, 132, 48, 500), sprite(132, 16, 164, 48, 500), sprite(300, 16, 332, 48, 500),
                    sprite(332, 16, 364, 48, 500)},
         .overrides = {{90, 0, 120, 100, {}, Anchor::automatic, false},
                       {290, 0, 320, 100, {}, Anchor::automatic, false},
                       {340, 0, 350, 100, {}, Anchor::automatic, false}},
         .x = {{50, 66}, {66, 82}, {310, 326}, {326, 342}},
         .moved = 4,
         .elements = {{{{50, 16, 66, 48}, {100, 16, 132, 48}, Anchor::left, true, 0, {0}},
                       {{66, 16, 82, 48}, {132, 16, 164, 48}, Anchor::left, true, -1, {0}},
                       {{310, 16, 326, 48}, {300, 16, 332, 48}, Anchor::center, true, 1, {0}},
                       {{326, 16, 342, 48}, {332, 16, 364, 48}, Anchor::center, true, 2, {0}}}}},
        {.name = "an override's texture words match textured strips' tcw; untextured strips are key 0",
         .pieces = {textured(sprite(100, 16, 132, 48, 500), 0x55), [] {
                        // This sprite carries the override's word but lacks the textured flag. It
                        // must miss the override, keep the left anchor of its own position and
                        // report key 0 instead of 0x55.
                        Piece p = sprite(100, 200, 132, 232, 500);
                        p.tcw = 0x55;
                        return p;
                    }()},
         .overrides = {{0, 0, 640, 480, {0x55}, Anchor::right, false}},
         .x = {{370, 386}, {50, 66}},
         .moved = 2,
         .elements = {{{{370, 16, 386, 48}, {100, 16, 132, 48}, Anchor::right, true, 0, {0x55}},
                       {{50, 200, 66, 232}, {100, 200, 132, 232}, Anchor::left, true, -1, {0}}}}},
        {.name = "flat polygons count as 2D strips where the port says so",
         .pieces = {polygon(100, 16, 132, 48, 500, 0), polygon(132, 16, 164, 48, 500, 2)},
         .config = {1, 2, 1000.0f, 600.0f, 1, 0.6f},
         .x = {{50, 66}, {66, 82}},
         .moved = 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal on purpose, because the loop below indexes the expected x by piece and would read
        // past a shorter list.
        ASSERT_EQ(c.x.size(), c.pieces.size());
        // Each row runs twice on a freshly built list, since the correction edits vertices in
        // place. Asking for a snapshot must change neither the movement nor the count.
        for (const bool with_snapshot : {true, false}) {
            SCOPED_TRACE(with_snapshot ? "with a snapshot" : "without a snapshot");
            ListBuilder b = build(c.pieces);
            // A copy, because the list itself is about to be changed.
            const std::vector<Vertex> before = b.list.vertices;
            Snapshot snapshot;
            // Starting from 10 shows that the function adds to the caller's counter instead of
            // overwriting it.
            uint64_t moved = 10;
            kelvara::hud::correct_widescreen_hud(b.list, c.config, ASPECT, c.edges, c.apply, c.overrides,
                                                 with_snapshot ? &snapshot : nullptr, moved);
            EXPECT_EQ(moved, 10 + c.moved);
            const std::vector<const zarn::pvr::Strip*> strips = strips_of(b, c.pieces);
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                SCOPED_TRACE(i);
                const Vertex* v = &b.list.vertices[strips[i]->first];
                float x0 = v[0].x, x1 = v[0].x;
                // Takes the extremes over the four corners, so the check does not depend on the
                // order in which the rectangle's corners are stored.
                for (int k = 0; k < 4; ++k) x0 = std::min(x0, v[k].x), x1 = std::max(x1, v[k].x);
                EXPECT_EQ(x0, c.x[i].first);
                EXPECT_EQ(x1, c.x[i].second);
            }
            // Runs over every vertex, including those of strips that were not moved: the
            // correction may change x and nothing else of these fields.
            for (size_t i = 0; i < before.size(); ++i) {
                const Vertex& v = b.list.vertices[i];
                EXPECT_TRUE(v.y == before[i].y && v.z == before[i].z && v.u == before[i].u &&
                            v.v == before[i].v)
                    << "vertex " << i;
            }
            if (!with_snapshot) continue;
            if (c.elements) {
                EXPECT_EQ(snapshot.elements, *c.elements);
            }
            if (c.boxes) {
                EXPECT_EQ(snapshot.pieces, *c.boxes);
            }
            EXPECT_EQ(snapshot.aspect, ASPECT);
            EXPECT_EQ(snapshot.edges, c.edges);
        }
    }
}

// An extension may have left strips pointing past the vertices, or with none.
TEST(WidescreenHud, LeavesStripsBeyondTheVerticesAlone) {
    // Four touching sprites at one depth give 16 vertices, 0 to 15. Left intact they would join
    // into one element; the edits below spoil the last two.
    ListBuilder b = build({sprite(100, 16, 132, 48, 500), sprite(132, 16, 164, 48, 500),
                           sprite(164, 16, 196, 48, 500), sprite(196, 16, 228, 48, 500)});
    b.list.lists[4][2].first = 14;  // its last corners lie past the 16
    // In 32-bit arithmetic this start plus four corners wraps round to 2, so a bounds check made
    // on the sum would let the strip through.
    b.list.lists[4][3].first = 0xFFFFFFFE;
    b.list.lists[4].push_back(b.list.lists[4][0]);
    // An empty strip that shares its start with the first sprite. If it were taken for a real one,
    // the first sprite's corners could be squeezed a second time, from 50 to 25.
    b.list.lists[4].back().count = 0;
    const std::vector<Vertex> before = b.list.vertices;
    Snapshot snapshot;
    uint64_t moved = 0;
    kelvara::hud::correct_widescreen_hud(b.list, PORT, ASPECT, true, true, {}, &snapshot, moved);
    // Just the two intact sprites count. Together they span 100 to 164 and are anchored left, so
    // the outer edges checked next become 50 and 82.
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(b.list.vertices[0].x, 50);
    EXPECT_EQ(b.list.vertices[7].x, 82);
    // Vertices 8 to 15 belonged to the two spoiled strips and keep their x.
    for (size_t i = 8; i < before.size(); ++i) EXPECT_EQ(b.list.vertices[i].x, before[i].x) << i;
    EXPECT_EQ(snapshot.pieces.size(), 2u);
}

// Pins the values a reader sees before the first correction has filled a snapshot: no boxes, a 4:3
// picture and the edge layout.
TEST(WidescreenHud, ASnapshotStartsEmpty) {
    const Snapshot s;
    EXPECT_TRUE(s.elements.empty() && s.pieces.empty());
    EXPECT_EQ(s.aspect, 4.0f / 3.0f);
    EXPECT_TRUE(s.edges);
    EXPECT_EQ(s.serial, 0u);
    EXPECT_EQ(s.port_count, 0u);
    EXPECT_EQ(s.player_count, 0u);
    EXPECT_FALSE(s.unsaved);
    EXPECT_TRUE(s.status.empty() && s.path.empty());
}

}  // namespace
