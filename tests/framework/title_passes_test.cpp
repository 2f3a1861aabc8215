// The framework's two passes over a real frame: the test title run headless,
// one render captured and parsed, then sharp 2D and the widescreen HUD
// correction at 16:9 as the framework runs them. The title's score panel at
// the top left and its two pieces at the top right move to their edges; the
// 3D scene and the lone sliding sprite stay where the game put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/hud/widescreen.h"
#include "framework/sharp_2d.h"
#include "title/title_frame.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace {

using kelvara::hud::Anchor;
using kelvara::hud::Box;
using zarn::pvr::DisplayList;
using zarn::pvr::Strip;
using zarn::pvr::Vertex;

// The game port's HUD parameters.
constexpr kelvara::hud::Config PORT{1, 2, 1000.0f, 600.0f, 0, 0.6f};
constexpr float WIDE = 16.0f / 9.0f;
constexpr uint32_t TSP_FILTER = 0x6000;

float min_x(const DisplayList& list, const Strip& s) {
    float x = list.vertices[s.first].x;
    for (uint32_t k = 1; k < s.count; ++k) x = std::min(x, list.vertices[s.first + k].x);
    return x;
}

TEST(TitlePasses, MoveTheHudToTheEdgesAndLeaveTheSceneAlone) {
    std::string error;
    const zarn::test::TitleFrame* frame = zarn::test::shared_title_frame(TITLE_EXE, TITLE_DIR, error);
    ASSERT_NE(frame, nullptr) << error;
    DisplayList list;
    zarn::pvr::copy_lists(frame->list, list);
    const DisplayList& before = frame->list;

    // Sharp 2D: of the textured quads only the opaque one maps its 128 texels
    // onto 128 pixels with bilinear filtering; the logo stretches 64 over
    // 128, and the sprites sample their texels unfiltered already.
    EXPECT_EQ(kelvara::sharpen_2d(list), 1u);
    for (uint32_t l = 0; l < 5; ++l) {
        ASSERT_EQ(list.lists[l].size(), before.lists[l].size());
        for (size_t i = 0; i < list.lists[l].size(); ++i) {
            const uint32_t tsp = before.lists[l][i].tsp;
            const bool quad = l == OPAQUE && before.lists[l][i].tcw == QUAD_TCW;
            EXPECT_EQ(list.lists[l][i].tsp, quad ? tsp & ~TSP_FILTER : tsp) << "list " << l << " strip " << i;
        }
    }
    EXPECT_EQ(QUAD_TSP & TSP_FILTER, TSP_BILINEAR);

    // The HUD correction at 16:9.
    kelvara::hud::Snapshot snapshot;
    uint64_t moved = 0;
    kelvara::hud::correct_widescreen_hud(list, PORT, WIDE, true, true, {}, &snapshot, moved);
    EXPECT_EQ(moved, static_cast<uint64_t>(HUD_PIECES));

    // The punch-through list is the sliding sprite and then the HUD's pieces.
    const std::vector<Strip>& sprites = list.lists[PUNCH_THROUGH];
    ASSERT_EQ(sprites.size(), 1u + HUD_PIECES);
    // Squeezed by 3/4 about the left edge, and about the right one.
    const float left[] = {12, 36, 60, 84}, right[] = {580, 604};
    for (unsigned i = 0; i < HUD_PIECES; ++i) {
        SCOPED_TRACE(i);
        const Strip& s = sprites[1 + i];
        const float want = i < HUD_LEFT_PIECES ? left[i] : right[i - HUD_LEFT_PIECES];
        EXPECT_FLOAT_EQ(min_x(list, s), want);
        EXPECT_FLOAT_EQ(min_x(list, s) - min_x(before, s), i < HUD_LEFT_PIECES
                                                               ? -0.25f * static_cast<float>(hud_x(i))
                                                               : 0.25f * static_cast<float>(640 - hud_x(i)));
    }
    // Every other vertex is as the game sent it, and the HUD's move in x only.
    std::vector<bool> hud(list.vertices.size());
    for (unsigned i = 0; i < HUD_PIECES; ++i) {
        for (uint32_t k = 0; k < sprites[1 + i].count; ++k) hud[sprites[1 + i].first + k] = true;
    }
    ASSERT_EQ(list.vertices.size(), before.vertices.size());
    for (size_t i = 0; i < list.vertices.size(); ++i) {
        const Vertex& a = list.vertices[i];
        const Vertex& b = before.vertices[i];
        EXPECT_TRUE((hud[i] || a.x == b.x) && a.y == b.y && a.z == b.z && a.u == b.u && a.v == b.v)
            << "vertex " << i;
    }

    // The editor's view: the sliding sprite alone at its depth is a grey
    // piece, not HUD; the HUD is two elements, one a group of pieces.
    const Box* slider = nullptr;
    std::vector<const Box*> elements;
    for (const Box& b : snapshot.elements) {
        if (b.in_hud) {
            elements.push_back(&b);
        } else if (b.console.y0 == SPRITE_Y && b.console.y1 == SPRITE_Y + SPRITE_PIXELS) {
            slider = &b;
        }
    }
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->console.x0, min_x(before, sprites[0]));
    EXPECT_EQ(slider->screen.x0, slider->console.x0);
    EXPECT_EQ(slider->tcw, std::vector<uint32_t>{SPRITE_TCW});
    ASSERT_EQ(elements.size(), 2u);
    const float top = HUD_Y, bottom = HUD_Y + HUD_PIXELS;
    const float left_end = HUD_LEFT_X + HUD_LEFT_PIECES * HUD_PIXELS;
    const float right_end = HUD_RIGHT_X + HUD_RIGHT_PIECES * HUD_PIXELS;
    EXPECT_EQ(elements[0]->anchor, Anchor::left);
    EXPECT_EQ(elements[0]->console.x0, HUD_LEFT_X);
    EXPECT_EQ(elements[0]->console.x1, left_end);
    EXPECT_FLOAT_EQ(elements[0]->screen.x0, 12);
    EXPECT_FLOAT_EQ(elements[0]->screen.x1, 108);
    EXPECT_EQ(elements[1]->anchor, Anchor::right);
    EXPECT_EQ(elements[1]->console.x0, HUD_RIGHT_X);
    EXPECT_EQ(elements[1]->console.x1, right_end);
    EXPECT_FLOAT_EQ(elements[1]->screen.x0, 580);
    EXPECT_FLOAT_EQ(elements[1]->screen.x1, 628);
    for (const Box* e : elements) {
        EXPECT_EQ(e->console.y0, top);
        EXPECT_EQ(e->console.y1, bottom);
        EXPECT_EQ(e->override_index, -1);
        EXPECT_EQ(e->tcw, std::vector<uint32_t>{SPRITE_TCW});
    }
    EXPECT_EQ(snapshot.pieces.size(), static_cast<size_t>(HUD_PIECES));
    EXPECT_EQ(snapshot.aspect, WIDE);
}

}  // namespace
