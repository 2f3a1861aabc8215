/*
 * Checks how a previous and a current display list are paired strip by strip and blended into a
 * list in between. The tests build both lists with add_strip, then call pair_strips for the
 * pairing alone, or interpolate_lists for pairing, cut detection and blending together. A pair
 * names its strips by list and index, so the expected numbers depend on the order in which the
 * strips were added. Results come back through the pair vector, the output list and BlendStats,
 * some of which start with old content to show that it is replaced.
 */
#include "engine/pvr/interpolation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zarn::pvr {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A strip of n vertices from (x, y) in steps of 10 pixels, one polygon per tag.
void add_strip(DisplayList& list, uint32_t type, uint32_t tag, uint32_t n, float x, float y, float z = 1.0f,
               uint32_t colour = 0xFF000000) {
    Strip s{};
    // Must be read before the vertices are appended, as it is the index of the strip's first one:
    // after one three-vertex strip, the next gets first = 3.
    s.first = static_cast<uint32_t>(list.vertices.size());
    s.count = n;
    // Parameter type 4, a polygon, sits in the top three bits and the list type starts at bit 24,
    // so type 2 gives 0x82000000.
    s.pcw = 0x80000000 | type << 24;
    s.isp = tag;
    s.tsp2 = s.tcw2 = ~0u;
    for (uint32_t i = 0; i < n; ++i) {
        // u and colour change from vertex to vertex, so a test can tell whether an output vertex
        // took them from the right index.
        list.vertices.push_back({x + 10.0f * i, y, z, 0.1f * i, 0.5f, colour + i, 0});
    }
    list.lists[type].push_back(s);
}

// The strips share one position and length and differ in their tag alone, so the tags decide which
// of them pair.
DisplayList with_tags(const std::vector<uint32_t>& tags, uint32_t type = 0) {
    DisplayList list;
    for (uint32_t tag : tags) add_strip(list, type, tag, 3, 100, 100);
    return list;
}

// Pairs hold (previous index, current index) and keep the order of both lists. For {1, 2} against
// {2, 1} either tag could be found one step ahead; the step in the previous list wins, giving (1,
// 0), and tag 1 then stays unpaired because pairs do not cross.
TEST(Interpolation, StripsPairWithTheirTwinsWithinTheWindow) {
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        std::vector<uint32_t> previous, current;
        uint32_t window;
        Pairs pairs;
    };
    // Tag 1 stands at index 9, nine steps ahead of its twin at index 0: a window of 9 reaches it
    // and one of 8 does not.
    const std::vector<uint32_t> nine_then_one = {9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
    const Case cases[] = {
        {"the same strips", {1, 2, 3}, {1, 2, 3}, 8, {{0, 0}, {1, 1}, {2, 2}}},
        {"an extra strip before the others", {1, 2, 3}, {9, 1, 2, 3}, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {"a strip gone", {9, 1, 2}, {1, 2}, 8, {{1, 0}, {2, 1}}},
        {"unequal lengths", {1, 2, 3, 4, 5}, {1, 2}, 8, {{0, 0}, {1, 1}}},
        {"the twin just beyond the window", {1}, nine_then_one, 8, {}},
        {"the twin at the window's edge", {1}, nine_then_one, 9, {{0, 9}}},
        {"the previous list is looked at first", {1, 2}, {2, 1}, 8, {{1, 0}}},
        {"nothing alike", {1, 2}, {3, 4}, 8, {}},
        {"no window", {1, 2}, {9, 1, 2}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayList previous = with_tags(c.previous), current = with_tags(c.current);
        BlendStats stats{};
        stats.paired_vertices = 99;  // starts again from 0
        // A leftover pair from an earlier call; it must be gone afterwards, or the comparison of
        // got with the expected pairs fails.
        std::vector<StripPair> pairs = {{1, 2, 3}};
        pair_strips(stats, previous, current, c.window, pairs);
        Pairs got;
        for (const StripPair& p : pairs) {
            EXPECT_EQ(p.list, 0u);
            got.emplace_back(p.previous, p.current);
        }
        EXPECT_EQ(got, c.pairs);
        EXPECT_EQ(stats.pairs, c.pairs.size());
        EXPECT_EQ(stats.previous_strips, c.previous.size());
        EXPECT_EQ(stats.current_strips, c.current.size());
        EXPECT_EQ(stats.current_vertices, 3 * c.current.size());
        EXPECT_EQ(stats.paired_vertices, 3 * c.pairs.size());
    }
}

// Twins need the same list and the same vertex count besides equal header words. Position, place
// in the vertex array and clipping may differ, which is why the moved strip in list 2 still pairs.
TEST(Interpolation, EachListPairsOnItsOwnAndOnlyTheHeaderWordsAndCountMatter) {
    DisplayList previous, current;
    add_strip(previous, 0, 1, 3, 0, 0);
    add_strip(previous, 2, 1, 4, 0, 0);
    add_strip(previous, 4, 5, 3, 0, 0);
    add_strip(current, 2, 1, 4, 50, 50);  // moved, elsewhere in the vertices, clipped otherwise
    current.lists[2].back().clip_rect = {1, 2, 3, 4};
    current.lists[2].back().clip_mode = 3;
    add_strip(current, 0, 1, 3, 0, 0);
    add_strip(current, 4, 5, 4, 0, 0);  // another vertex count
    // This copy keeps first and count, so two strips of list 0 now share the same three vertices.
    Strip other_tsp = current.lists[0].back();
    other_tsp.tsp = 7;
    current.lists[0].push_back(other_tsp);

    BlendStats stats{};
    std::vector<StripPair> pairs;
    pair_strips(stats, previous, current, 8, pairs);
    ASSERT_EQ(pairs.size(), 2u);
    // Pairs come out in list order, 0 before 2, although the current list 2 was filled first.
    EXPECT_EQ(pairs[0].list, 0u);
    EXPECT_EQ(pairs[1].list, 2u);
    EXPECT_EQ(stats.previous_strips, 3u);
    EXPECT_EQ(stats.current_strips, 4u);
    // Counts are summed over strips: 4 + 3 + 4 + 3 = 14, while the vertex array holds 11 because
    // the copied strip shares its vertices. The paired ones are 3 + 4 = 7.
    EXPECT_EQ(stats.current_vertices, 14u);
    EXPECT_EQ(stats.paired_vertices, 7u);
}

// A blended vertex takes the midpoint in x, y and z, and its colour and texture coordinates from
// the current list. The counters and modifier volumes also come from the current list.
TEST(Interpolation, PairedVerticesMoveHalfwayAndTheRestIsTheCurrentList) {
    DisplayList previous, current;
    add_strip(previous, 2, 1, 3, 100, 200, 1.0f, 0xFF000000);
    add_strip(current, 2, 1, 3, 110, 196, 3.0f, 0xFF00FF00);
    add_strip(current, 0, 2, 3, 10, 10);  // no twin
    // The depth range has to cover both inputs: the smaller minimum, 0.25, is from the previous
    // list and the larger maximum, 3, from the current one.
    previous.min_z = 0.25f, previous.max_z = 2.0f;
    current.min_z = 0.5f, current.max_z = 3.0f;
    current.strip_count = 7, current.sprite_count = 1, current.orphan_vertices = 2,
    current.ignored_params = 3;
    current.modvols.push_back({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 0x20000000, 5, 1, 0});
    previous.modvols.push_back({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, 0x20000000, 4, 1, 0});

    DisplayList out;
    add_strip(out, 1, 9, 5, 0, 0);  // replaced
    out.current_list = 2;           // parser state: not copied
    BlendStats stats{};
    std::vector<StripPair> pairs;
    ASSERT_TRUE(interpolate_lists(previous, current, BlendParams{}, pairs, out, stats));

    EXPECT_FLOAT_EQ(stats.median_motion, std::sqrt(10.0f * 10.0f + 4.0f * 4.0f));
    EXPECT_FALSE(stats.cut);
    EXPECT_EQ(stats.blended, 1u);
    EXPECT_EQ(stats.rejected, 0u);
    EXPECT_EQ(stats.pairs, 1u);
    ASSERT_EQ(out.vertices.size(), current.vertices.size());
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Vertex& v = out.vertices[i];
        // For i = 0 the midpoint of 100 and 110 is 105; in y, 200 and 196 give 198, and in z, 1
        // and 3 give 2.
        EXPECT_EQ(v.x, 105.0f + 10.0f * i);
        EXPECT_EQ(v.y, 198.0f);
        EXPECT_EQ(v.z, 2.0f);
        EXPECT_EQ(v.colour, current.vertices[i].colour);
        EXPECT_EQ(v.u, current.vertices[i].u);
    }
    // Vertices 3 to 5 belong to the unpaired strip. They follow the order of adding, not the list
    // number, so list 0 comes second here.
    for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(out.vertices[i].x, current.vertices[i].x);
    EXPECT_TRUE(out.lists[1].empty());
    EXPECT_EQ(out.lists[0].size(), 1u);
    EXPECT_EQ(out.lists[2].size(), 1u);
    ASSERT_EQ(out.modvols.size(), 1u);
    EXPECT_EQ(out.modvols[0].x[0], 1.0f);  // never moved
    EXPECT_EQ(out.modvols[0].volume, 5u);
    EXPECT_EQ(out.min_z, 0.25f);
    EXPECT_EQ(out.max_z, 3.0f);
    EXPECT_EQ(out.strip_count, 7u);
    EXPECT_EQ(out.sprite_count, 1u);
    EXPECT_EQ(out.orphan_vertices, 2u);
    EXPECT_EQ(out.ignored_params, 3u);
    EXPECT_EQ(out.current_list, 2u);
}

// A large median motion means a cut: interpolate_lists then returns false, blends nothing and
// hands back the current vertices. Medians of 20 and 30 pixels still blend and 50 does not. With
// no motions to measure, the median is 0 and there is no cut.
TEST(Interpolation, TheMedianMotionOfOnScreenPairsTellsACameraCut) {
    struct Case {
        std::vector<float> motions;  // in x, of the strips' first vertices
        float median;
        bool cut;
    };
    const Case cases[] = {
        {{10, 50, 60}, 50, true},      {{10, 20, 50}, 20, false},
        {{60, 10, 50, 20}, 50, true},  // the upper of the two middle values
        {{30, 10, 50, 20}, 30, false}, {{}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.median);
        DisplayList previous, current;
        uint32_t tag = 0;
        for (float m : c.motions) {
            add_strip(previous, 0, ++tag, 3, 300, 240);
            add_strip(current, 0, tag, 3, 300 + m, 240);
        }
        // Unpaired, or paired off screen: not part of the median.
        add_strip(current, 0, 99, 3, 0, 0);
        add_strip(previous, 4, 7, 3, 100, 100);
        // This pair moves 600 pixels but ends off screen. If it counted, the motions 10, 20 and 50
        // would become 10, 20, 50 and 600, whose upper middle value is 50, and the case would
        // wrongly turn into a cut.
        add_strip(current, 4, 7, 3, 700, 100);
        add_strip(previous, 4, 8, 3, 100, 100);
        add_strip(current, 4, 8, 3, NaN, 100);

        DisplayList out;
        BlendStats stats{};
        std::vector<StripPair> pairs;
        EXPECT_EQ(interpolate_lists(previous, current, BlendParams{}, pairs, out, stats), !c.cut);
        EXPECT_EQ(stats.median_motion, c.median);
        EXPECT_EQ(stats.cut, c.cut);
        if (c.cut) {
            EXPECT_EQ(stats.blended + stats.rejected, 0u);
            for (size_t i = 0; i < out.vertices.size(); ++i) {
                // One x is NaN, which is unequal even to itself, so the bits are compared instead
                // of the floats.
                EXPECT_EQ(std::bit_cast<uint32_t>(out.vertices[i].x),
                          std::bit_cast<uint32_t>(current.vertices[i].x));
            }
        } else {
            EXPECT_EQ(stats.blended, c.motions.size());
            EXPECT_EQ(stats.rejected, 2u);  // 600 pixels, and NaN
        }
    }
}

// The limit applies to each axis and includes 64 pixels. One vertex that is out of range or not
// finite rejects its whole strip, but neither the other pairs nor the call as a whole.
TEST(Interpolation, AStripThatMovedTooFarOrLeftTheNumbersKeepsItsPlace) {
    struct Case {
        const char* name;
        float dx, dy, x_prev, z_cur;
        bool blended;
    };
    const Case cases[] = {
        {"64 pixels in x", 64, 0, 0, 1, true},       {"65 pixels in x", 65, 0, 0, 1, false},
        {"64 pixels in y", 0, -64, 0, 1, true},      {"65 pixels in y", 0, -65, 0, 1, false},
        {"infinite before", 0, 0, INF, 1, false},    {"NaN depth now", 0, 0, 0, NaN, false},
        {"infinite depth now", 0, 0, 0, INF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayList previous, current;
        // Eleven still strips keep the median at 0, one moves in its last vertex only.
        for (uint32_t tag = 1; tag <= 11; ++tag) {
            add_strip(previous, 0, tag, 3, 10.0f * tag, 100);
            add_strip(current, 0, tag, 3, 10.0f * tag, 100);
        }
        add_strip(previous, 0, 12, 3, 200, 200);
        add_strip(current, 0, 12, 3, 200, 200);
        // The reference stays valid because no vertex is added to the current list after this
        // point.
        Vertex& moved = current.vertices.back();
        moved.x += c.dx;
        moved.y += c.dy;
        moved.z = c.z_cur;
        // This is the middle vertex, so the infinite case shows that a bad value is found away
        // from both ends of the strip.
        previous.vertices[previous.vertices.size() - 2].x += c.x_prev;

        DisplayList out;
        BlendStats stats{};
        std::vector<StripPair> pairs;
        ASSERT_TRUE(interpolate_lists(previous, current, BlendParams{}, pairs, out, stats));
        EXPECT_EQ(stats.blended, c.blended ? 12u : 11u);
        EXPECT_EQ(stats.rejected, c.blended ? 0u : 1u);
        const Vertex& got = out.vertices.back();
        if (c.blended) {
            // For 64 pixels in x the last vertex goes from 220 to 284 and lands on 252, half the
            // motion short of its current place.
            EXPECT_EQ(got.x, moved.x - c.dx / 2);
            EXPECT_EQ(got.y, moved.y - c.dy / 2);
        } else {
            EXPECT_EQ(got.x, moved.x);
            EXPECT_EQ(got.y, moved.y);
            const size_t second = out.vertices.size() - 2;  // the whole strip stays
            // In the infinite case the middle vertex keeps its current 210; a midpoint with
            // infinity would be infinite.
            EXPECT_EQ(out.vertices[second].x, current.vertices[second].x);
        }
    }
}

// Pairing compares headers and counts without touching vertices, so the strip with the bad index
// still pairs. It is turned down later, when its vertex range is checked for blending.
TEST(Interpolation, EditedListsWithStripsOutsideTheirVerticesAreNotRead) {
    DisplayList previous, current;
    add_strip(previous, 0, 1, 3, 100, 100);
    add_strip(current, 0, 1, 3, 101, 100);
    add_strip(previous, 0, 2, 3, 100, 100);
    add_strip(current, 0, 2, 3, 101, 100);
    current.lists[0][1].first = 1000;  // an extension moved it past the end
    // With a count of 0 there are no vertices to reject, so this pair counts as blended.
    Strip empty{};
    empty.tsp2 = empty.tcw2 = ~0u;
    previous.lists[3].push_back(empty);
    current.lists[3].push_back(empty);

    DisplayList out;
    BlendStats stats{};
    std::vector<StripPair> pairs;
    BlendParams params;
    // A negative window acts like 0: strips at the same index still pair.
    params.window = -5;  // no look-ahead
    ASSERT_TRUE(interpolate_lists(previous, current, params, pairs, out, stats));
    EXPECT_EQ(stats.pairs, 3u);
    EXPECT_EQ(stats.blended, 2u);  // the first strip and the empty one
    EXPECT_EQ(stats.rejected, 1u);
    // The first strip alone gives a motion, from 100 to 101; the other two pairs have no vertex to
    // measure.
    EXPECT_EQ(stats.median_motion, 1.0f);
    EXPECT_EQ(out.vertices[0].x, 100.5f);
    // The rejected strip's vertices are still copied from the current list, so 101 stays instead
    // of becoming 100.5.
    EXPECT_EQ(out.vertices[3].x, 101.0f);
}

}  // namespace
}  // namespace zarn::pvr
