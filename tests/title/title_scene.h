// What the test title's display lists, background plane and title card hold,
// worked out from the title's own description of its scene
// (tests/guest/title/scene.h) rather than written down again here.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pvr/display_list.h"

namespace zarn::test {

struct ExpectedStrip {
    uint32_t pcw, isp, tsp, tcw;
    std::vector<pvr::Vertex> vertices;
};

struct ExpectedScene {
    std::vector<ExpectedStrip> lists[5];
    // Volumes numbered from 1, as in a list that saw no modifier volume before.
    std::vector<pvr::ModvolTriangle> modvols;
    pvr::ClipRect user_clip;
    float min_z, max_z;
};

// The projection float's value at 4:3, as the title stores it.
float title_projection();

// The lists of the title's frame (its own count of frames, which turns the
// triangle and slides the sprite) with nothing pressed, its 3D pieces
// projected through the given value of its projection float.
ExpectedScene title_scene(uint32_t frame, float projection = title_projection());

// The title's frame, 0-255, whose scene a parsed list shows: from the angle
// of its triangle (at any projection) and the place of its sprite. -1 when
// it shows neither.
int title_frame_of(const pvr::DisplayList& list);

struct ExpectedBackground {
    uint32_t isp, tsp, tcw;  // the words the title stored
    uint32_t colour;         // of every vertex
    float depth;             // ISP_BACKGND_D
};
ExpectedBackground title_background();

// The title's three textures: the words its lists name them by, their size
// (square) and the asset file each was made from.
struct TitleTexture {
    uint32_t tcw, tsp, size;
    const char* asset;
};
std::vector<TitleTexture> title_textures();
// One of them as its asset file holds it, one RGBA pixel per texel, rows top
// to bottom, from the formats' definitions (the logo's YUV macroblocks as the
// YUV converter lays them out); empty when the file is not of its size.
std::vector<uint32_t> title_texture_image(const TitleTexture& texture, const std::vector<uint8_t>& asset);

// The title card: where it lies, its size and its pixels as RGBA.
uint32_t title_card_address();
uint32_t title_card_width();
uint32_t title_card_height();
uint32_t title_card_rgba(uint32_t x, uint32_t y);
// The second card, which the CPU draws through the 32-bit path: where it
// lies and its pixels as RGBA (its size is the first's).
uint32_t title_card_2_address();
uint32_t title_card_2_rgba(uint32_t x, uint32_t y);

}  // namespace zarn::test
