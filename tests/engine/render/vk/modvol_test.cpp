// Modifier volumes on lavapipe: boxes of triangles over white surfaces, read
// back inside and outside: shaded by the frame's shadow scale where a closed
// group holds the surface, and nowhere else.
#include <gtest/gtest.h>

#include <cstdint>

#include "renderer_fixture.h"
#include "support/switches.h"

namespace zarn::render::vk {
namespace {

using pvr::ListType;
using test::add_quad;
using test::Picture;
using test::Quad;
using test::RendererTest;

constexpr uint32_t ISP_ALWAYS = 7u << 29;
constexpr uint32_t TSP_NO_FOG = FOG_NONE << TSP_FOG_SHIFT;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t NORMAL = 0, INSIDE_LAST = 1, OUTSIDE_LAST = 2;

struct Box {
    float x0, y0, x1, y1;
    float z_front, z_back;
};

// How a box's last volume, the one that closes its group, is made.
enum class Closing {
    edge_on,                // a side face, edge-on to the screen: it covers no pixel
    back_face,              // the back face, drawn as a closing volume without pcw bit 6
    back_face_two_volumes,  // the back face with pcw bit 6: drawn as an ordinary one
};

// A closed box of twelve triangles, two per face: ten as one ordinary volume,
// the last two as the volume that closes the group with `instruction`.
// Volume numbers go on from the list's last.
void add_box(pvr::DisplayList& list, const Box& b, uint32_t instruction, Closing closing = Closing::edge_on,
             bool translucent = false) {
    const uint32_t first_volume = list.modvols.empty() ? 1 : list.modvols.back().volume + 1;
    const float xs[2] = {b.x0, b.x1}, ys[2] = {b.y0, b.y1}, zs[2] = {b.z_front, b.z_back};
    // Corner c has x from bit 0, y from bit 1, z from bit 2. Front and back
    // come first, the sides after them, the right side last.
    static const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5},
                                    {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
    static const int back_last[6] = {0, 2, 3, 4, 5, 1};
    static const int side_last[6] = {0, 1, 2, 3, 4, 5};
    const int* order = closing == Closing::edge_on ? side_last : back_last;
    for (int n = 0; n < 6; ++n) {
        const int* q = faces[order[n]];
        const int tri[2][3] = {{q[0], q[1], q[2]}, {q[1], q[3], q[2]}};
        for (const auto& corners : tri) {
            pvr::ModvolTriangle t{};
            for (int k = 0; k < 3; ++k) {
                t.x[k] = xs[corners[k] & 1];
                t.y[k] = ys[(corners[k] >> 1) & 1];
                t.z[k] = zs[(corners[k] >> 2) & 1];
            }
            const bool last = n == 5;
            t.isp = last ? instruction << 29 : NORMAL;
            t.volume = first_volume + (last ? 1 : 0);
            t.volume_flag = last && closing == Closing::back_face_two_volumes ? 1 : 0;
            t.translucent = translucent ? 1 : 0;
            list.modvols.push_back(t);
        }
    }
}

// A white surface at depth 1 over the whole target, accepting volumes.
void add_white_surface(pvr::DisplayList& list) {
    add_quad(list, ListType::opaque, {PCW_MODVOL, ISP_ALWAYS, TSP_NO_FOG}, {0, 0, 640, 480, 1.0f, WHITE});
}

uint32_t red_of(const Picture& p, uint32_t x, uint32_t y) {
    return p.channel(x, y, 0);
}

::testing::AssertionResult shaded(const Picture& p, uint32_t x, uint32_t y) {
    const uint32_t r = red_of(p, x, y), g = p.channel(x, y, 1), b = p.channel(x, y, 2);
    if ((r == 127 || r == 128) && g == r && b == r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << r << ", " << g << ", " << b;
}
::testing::AssertionResult unshaded(const Picture& p, uint32_t x, uint32_t y) {
    if ((p.at(x, y) & 0xFFFFFF) == 0xFFFFFF) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << std::hex << p.at(x, y);
}

TEST_F(RendererTest, AClosedBoxShadesTheSurfaceInsideIt) {
    pvr::DisplayList list;
    add_white_surface(list);
    // A surface that does not accept volumes, and a punch-through one that does.
    add_quad(list, ListType::opaque, {0, ISP_ALWAYS, TSP_NO_FOG}, {0, 400, 320, 480, 1.0f, WHITE});
    add_quad(list, ListType::punch_through, {PCW_MODVOL, 0, TSP_NO_FOG}, {320, 400, 640, 480, 1.5f, WHITE});
    add_box(list, {100, 50, 300, 200, 2.0f, 0.5f}, INSIDE_LAST);
    // Both faces in front of the surface, both behind it.
    add_box(list, {350, 50, 450, 200, 4.0f, 3.0f}, INSIDE_LAST);
    add_box(list, {500, 50, 600, 200, 0.5f, 0.25f}, INSIDE_LAST);
    // A closing volume without pcw bit 6 marks the surfaces its faces are in
    // front of rather than counting them; with the bit it counts.
    add_box(list, {350, 210, 390, 240, 4.0f, 3.0f}, INSIDE_LAST, Closing::back_face);
    add_box(list, {400, 210, 440, 240, 4.0f, 3.0f}, INSIDE_LAST, Closing::back_face_two_volumes);
    add_box(list, {0, 380, 640, 460, 2.0f, 0.5f}, INSIDE_LAST);
    // The translucent list's volumes are never drawn; translucent strips
    // come after the volumes and are never shaded.
    add_box(list, {100, 250, 300, 350, 2.0f, 0.5f}, INSIDE_LAST, Closing::edge_on, true);
    add_box(list, {400, 250, 600, 350, 2.0f, 0.5f}, INSIDE_LAST);
    add_quad(list, ListType::translucent, {0, ISP_ALWAYS, TSP_NO_FOG | 1u << TSP_SRC_BLEND_SHIFT},
             {500, 250, 600, 350, 2.0f, WHITE});

    const Picture p = render(list, FrameParams{}, "modvol-box");
    EXPECT_TRUE(shaded(p, 200, 120));
    EXPECT_TRUE(unshaded(p, 50, 120));
    EXPECT_TRUE(unshaded(p, 310, 120));
    EXPECT_TRUE(unshaded(p, 400, 120)) << "faces nearer twice over";
    EXPECT_TRUE(unshaded(p, 550, 120)) << "no face nearer";
    EXPECT_TRUE(shaded(p, 370, 225)) << "the closing face marks";
    EXPECT_TRUE(unshaded(p, 420, 225)) << "the closing face counts";
    EXPECT_TRUE(unshaded(p, 160, 430)) << "a surface without the volume bit";
    EXPECT_TRUE(shaded(p, 480, 430)) << "punch-through accepts volumes too";
    EXPECT_TRUE(unshaded(p, 200, 300)) << "a translucent-list volume";
    EXPECT_TRUE(shaded(p, 450, 300));
    EXPECT_TRUE(unshaded(p, 550, 300)) << "a translucent strip over a shaded surface";

    // No shade at all: black inside.
    FrameParams dark;
    dark.shadow_scale = 0.0f;
    const Picture d = render(list, dark, "modvol-box-black");
    EXPECT_EQ(d.at(200, 120) & 0xFFFFFF, 0u);
    EXPECT_TRUE(unshaded(d, 50, 120));

    test::ScopedSwitch off("ZARN_NO_MODVOL", "");
    const Picture none = render(list, FrameParams{}, "modvol-off");
    EXPECT_TRUE(unshaded(none, 200, 120));
    EXPECT_TRUE(unshaded(none, 480, 430));
}

TEST_F(RendererTest, AGroupClosedOutsideTakesItsVolumeOutOfTheShadedRegion) {
    pvr::DisplayList list;
    add_white_surface(list);
    // Shaded region: the first box; the second, closed with "outside last",
    // keeps of it only what lies outside the second box.
    add_box(list, {100, 100, 400, 300, 2.0f, 0.5f}, INSIDE_LAST);
    add_box(list, {300, 200, 500, 400, 2.0f, 0.5f}, OUTSIDE_LAST);
    // A group that never closes shades nothing.
    pvr::DisplayList open_group = list;
    add_box(list, {520, 20, 620, 120, 2.0f, 0.5f}, NORMAL);

    const Picture p = render(list, FrameParams{}, "modvol-outside-last");
    EXPECT_TRUE(shaded(p, 150, 150)) << "in the first box only";
    EXPECT_TRUE(shaded(p, 350, 150)) << "in the first box, beside the second";
    EXPECT_TRUE(unshaded(p, 350, 250)) << "in both boxes";
    EXPECT_TRUE(unshaded(p, 450, 350)) << "in the second box only";
    EXPECT_TRUE(unshaded(p, 50, 50));
    EXPECT_TRUE(unshaded(p, 570, 70)) << "an open group";

    // The same with the group's instruction 1: both boxes shade.
    open_group.modvols.back().isp = INSIDE_LAST << 29;
    open_group.modvols[open_group.modvols.size() - 2].isp = INSIDE_LAST << 29;
    const Picture q = render(open_group, FrameParams{}, "modvol-inside-last");
    EXPECT_TRUE(shaded(q, 350, 250));
    EXPECT_TRUE(shaded(q, 450, 350));
}

}  // namespace
}  // namespace zarn::render::vk
