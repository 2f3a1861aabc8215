#include "title_scene.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>

#include "engine/sh4/helpers.h"
#include "support/texels.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace zarn::test {

namespace {

using pvr::Vertex;

float as_float(uint32_t word) {
    return std::bit_cast<float>(word);
}

// A float colour channel as the hardware packs it: x 255, rounded half up.
uint32_t channel_byte(uint32_t word) {
    return static_cast<uint32_t>(as_float(word) * 255.0f + 0.5f);
}

uint32_t argb(const unsigned (&words)[4]) {
    return channel_byte(words[0]) << 24 | channel_byte(words[1]) << 16 | channel_byte(words[2]) << 8 |
           channel_byte(words[3]);
}

// R, G and B of a packed colour times an intensity, rounded half up.
uint32_t times_intensity(uint32_t colour, float i) {
    uint32_t out = colour & 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float c = static_cast<float>((colour >> shift) & 0xFF);
        out |= static_cast<uint32_t>(c / 255.0f * i * 255.0f + 0.5f) << shift;
    }
    return out;
}

Vertex at(float x, float y, float z, uint32_t colour, float u = 0, float v = 0, uint32_t offset = 0) {
    return Vertex{x, y, z, u, v, colour, offset};
}

// The textured quads: four corners in rows, u and v from 0 to 1.
ExpectedStrip quad(uint32_t pcw, uint32_t isp, uint32_t tsp, uint32_t tcw, const int (&corner)[2],
                   uint32_t colour, uint32_t offset) {
    ExpectedStrip s{pcw, isp, tsp, tcw, {}};
    for (int i = 0; i < 4; ++i) {
        const float u = static_cast<float>(i & 1), v = static_cast<float>(i >> 1);
        s.vertices.push_back(at(static_cast<float>(corner[0] + (i & 1) * QUAD_PIXELS),
                                static_cast<float>(corner[1] + (i >> 1) * QUAD_PIXELS), as_float(QUAD_Z),
                                colour, u, v, (pcw & PCW_OFFSET) ? offset : 0));
    }
    return s;
}

// The tetrahedron's four triangles: three of the first header, the last of the closing one.
void volume(ExpectedScene& scene, int list, const int (&v)[3], uint32_t closing, uint32_t first_volume) {
    const float cx = static_cast<float>(v[0]), cy = static_cast<float>(v[1]), r = static_cast<float>(v[2]);
    const float px[4] = {cx - r, cx + r, cx, cx}, py[4] = {cy - r, cy - r, cy + r, cy};
    const float base = as_float(VOLUME_BASE_Z), pz[4] = {base, base, base, static_cast<float>(VOLUME_APEX_Z)};
    static const int faces[4][3] = VOLUME_FACES;
    for (int f = 0; f < 4; ++f) {
        pvr::ModvolTriangle t{};
        for (int k = 0; k < 3; ++k) {
            t.x[k] = px[faces[f][k]];
            t.y[k] = py[faces[f][k]];
            t.z[k] = pz[faces[f][k]];
        }
        t.isp = f == 3 ? closing : VOLUME_NORMAL;
        t.volume = first_volume + (f == 3 ? 1 : 0);
        t.translucent = list == TRANSLUCENT_MOD ? 1 : 0;
        scene.modvols.push_back(t);
    }
}

// a x b + c and a / b as the title's FMUL, FADD and FDIV give them: the
// BIOS leaves FPSCR as the SH-4 resets it, rounding toward zero. Volatile
// keeps the arithmetic between the two mode changes.
float guest_mul_add(float a, float b, float c) {
    const int mode = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    volatile float va = a, vb = b, vc = c;
    volatile float product = va * vb;
    volatile float sum = product + vc;
    std::fesetround(mode);
    return sum;
}
float guest_div(float a, float b) {
    const int mode = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    volatile float va = a, vb = b;
    volatile float quotient = va / vb;
    std::fesetround(mode);
    return quotient;
}

// The scales across and down of the title's 3D pieces, and a point of them
// that lies offset from the camera's axis on a 4:3 screen, as the title
// projects them.
struct Projection {
    float across, down;
    explicit Projection(float projection)
        : across(guest_div(projection, CAMERA_DEPTH)), down(guest_div(PROJECTION_4_3, CAMERA_DEPTH)) {}
    float x(int at_4_3) const {
        return guest_mul_add(static_cast<float>(at_4_3 - SCREEN_W / 2), across, SCREEN_W / 2);
    }
    float y(int at_4_3) const {
        return guest_mul_add(static_cast<float>(at_4_3 - SCREEN_H / 2), down, SCREEN_H / 2);
    }
};

// Turned by the SH-4's FSCA from the title's angle, about the centre.
Vertex triangle_corner(uint32_t angle, uint32_t colour, const Projection& p) {
    const sh4::SinCos& sc = sh4::fsca_table()[angle & 0xFFFF];
    const float rx = guest_mul_add(TRIANGLE_RADIUS, p.across, 0),
                ry = guest_mul_add(TRIANGLE_RADIUS, p.down, 0);
    const float x = guest_mul_add(sc.cos, rx, p.x(TRIANGLE_START_X));
    const float y = guest_mul_add(sc.sin, ry, p.y(TRIANGLE_START_Y));
    return at(x, y, TRIANGLE_Z, colour);
}

// A sprite of the title's: its corners a, b, c as sent; d completes the
// parallelogram, and its depth and coordinates with it. In the order d, c, a, b.
ExpectedStrip sprite(int left, int top, int size, int depth) {
    const float x0 = static_cast<float>(left), y0 = static_cast<float>(top);
    const float x1 = x0 + static_cast<float>(size), y1 = y0 + static_cast<float>(size);
    const float z = static_cast<float>(depth);
    const unsigned uv[3] = {SPRITE_UV_A, SPRITE_UV_B, SPRITE_UV_C};
    Vertex corner[3];
    const float xy[3][2] = {{x0, y0}, {x1, y0}, {x1, y1}};
    for (int i = 0; i < 3; ++i) {
        corner[i] = at(xy[i][0], xy[i][1], z, SPRITE_COLOUR, as_float(uv[i] & 0xFFFF0000),
                       as_float(uv[i] << 16), SPRITE_OFFSET);
    }
    const Vertex& a = corner[0];
    const Vertex& b = corner[1];
    const Vertex& c = corner[2];
    const Vertex d =
        at(x0, y1, a.z + c.z - b.z, SPRITE_COLOUR, a.u + c.u - b.u, a.v + c.v - b.v, SPRITE_OFFSET);
    return {SPRITE_PCW, SPRITE_ISP ^ 1u << 27, SPRITE_TSP, SPRITE_TCW, {d, c, a, b}};
}

}  // namespace

float title_projection() {
    return PROJECTION_4_3;
}

ExpectedScene title_scene(uint32_t frame, float projection) {
    const Projection p(projection);
    ExpectedScene scene{};
    const unsigned clip[4] = USER_CLIP_TILES;
    scene.user_clip = {static_cast<uint16_t>(clip[0] * 32), static_cast<uint16_t>(clip[1] * 32),
                       static_cast<uint16_t>(clip[2] * 32 + 32), static_cast<uint16_t>(clip[3] * 32 + 32)};

    ExpectedStrip triangle{TRIANGLE_PCW, TRIANGLE_ISP, TRIANGLE_TSP, 0, {}};
    const unsigned colours[3] = TRIANGLE_COLOURS;
    for (uint32_t i = 0; i < 3; ++i) {
        triangle.vertices.push_back(triangle_corner(frame * TRIANGLE_TURN + i * THIRD_TURN, colours[i], p));
    }
    const int quad_at[2] = QUAD_AT, logo_at[2] = LOGO_QUAD_AT;
    scene.lists[OPAQUE] = {
        triangle,
        quad(QUAD_PCW, QUAD_ISP, QUAD_TSP, QUAD_TCW, quad_at, QUAD_COLOUR, QUAD_OFFSET),
        quad(LOGO_QUAD_PCW, LOGO_QUAD_ISP, LOGO_QUAD_TSP, LOGO_QUAD_TCW, logo_at, LOGO_QUAD_COLOUR,
             LOGO_QUAD_OFFSET),
    };

    const int opaque_volume[3] = OPAQUE_VOLUME, translucent_volume[3] = TRANSLUCENT_VOLUME;
    volume(scene, OPAQUE_MOD, opaque_volume, OPAQUE_VOLUME_CLOSING, 1);

    ExpectedStrip glass{GLASS_PCW, BLEND_ISP, BLEND_TSP, 0, {}};
    const int glass_at[4][2] = GLASS_CORNERS;
    for (int i = 0; i < 4; ++i) {
        const unsigned words[4] = {GLASS_ALPHA, GLASS_RED, i & 1 ? GLASS_GREEN_ODD : GLASS_GREEN_EVEN,
                                   GLASS_BLUE};
        glass.vertices.push_back(
            at(static_cast<float>(glass_at[i][0]), static_cast<float>(glass_at[i][1]), GLASS_Z, argb(words)));
    }
    ExpectedStrip shade{SHADE_PCW, BLEND_ISP, BLEND_TSP, 0, {}};
    const unsigned face_words[4] = SHADE_FACE;
    const uint32_t face = argb(face_words);
    const int shade_at[3][2] = SHADE_CORNERS;
    const unsigned intensities[3] = SHADE_INTENSITIES;
    for (int i = 0; i < 3; ++i) {
        shade.vertices.push_back(at(p.x(shade_at[i][0]), p.y(shade_at[i][1]), SHADE_Z,
                                    times_intensity(face, as_float(intensities[i]))));
    }
    scene.lists[TRANSLUCENT] = {glass, shade};

    volume(scene, TRANSLUCENT_MOD, translucent_volume, TRANSLUCENT_VOLUME_CLOSING, 3);

    scene.lists[PUNCH_THROUGH] = {sprite(sprite_x(frame), SPRITE_Y, SPRITE_PIXELS, SPRITE_Z)};
    for (unsigned i = 0; i < HUD_PIECES; ++i) {
        scene.lists[PUNCH_THROUGH].push_back(sprite(hud_x(i), HUD_Y, HUD_PIXELS, HUD_Z));
    }

    scene.min_z = scene.max_z = scene.lists[OPAQUE][0].vertices[0].z;
    for (const std::vector<ExpectedStrip>& list : scene.lists) {
        for (const ExpectedStrip& s : list) {
            for (const Vertex& v : s.vertices) {
                scene.min_z = std::min(scene.min_z, v.z);
                scene.max_z = std::max(scene.max_z, v.z);
            }
        }
    }
    for (const pvr::ModvolTriangle& t : scene.modvols) {
        for (float z : t.z) {
            scene.min_z = std::min(scene.min_z, z);
            scene.max_z = std::max(scene.max_z, z);
        }
    }
    return scene;
}

int title_frame_of(const pvr::DisplayList& list) {
    if (list.lists[OPAQUE].empty() || list.lists[PUNCH_THROUGH].empty()) return -1;
    const pvr::Strip& triangle = list.lists[OPAQUE][0];
    const pvr::Strip& sprite = list.lists[PUNCH_THROUGH][0];
    if (triangle.count != 3 || triangle.first + 2 >= list.vertices.size() ||
        sprite.first + 2 >= list.vertices.size())
        return -1;
    // A widened projection squeezes the triangle across. Its corners stand a
    // third of a turn apart, so the sums of their squared offsets across and
    // down stand as the squares of its two scales, whatever its turn.
    double across = 0, down = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const Vertex& c = list.vertices[triangle.first + k];
        across += (c.x - TRIANGLE_START_X) * (c.x - TRIANGLE_START_X);
        down += (c.y - TRIANGLE_START_Y) * (c.y - TRIANGLE_START_Y);
    }
    if (!(down > 0)) return -1;
    const double squeeze = std::sqrt(across / down);
    const Vertex& v = list.vertices[triangle.first];
    // The turn of the first corner, in 1/65536 of a turn, in steps of TRIANGLE_TURN.
    const double turn = std::atan2(v.y - TRIANGLE_START_Y, (v.x - TRIANGLE_START_X) / squeeze) / (2 * M_PI);
    const uint32_t steps = 65536 / TRIANGLE_TURN;
    const uint32_t k = static_cast<uint32_t>(std::lround(turn * steps) + steps) % steps;
    // The sprite's corner a tells the frame modulo 256 apart.
    const float sprite_a = list.vertices[sprite.first + 2].x;
    for (uint32_t frame = k; frame < 256; frame += steps) {
        if (static_cast<float>(sprite_x(frame)) == sprite_a) return static_cast<int>(frame);
    }
    return -1;
}

ExpectedBackground title_background() {
    return {BACKGROUND_ISP, BACKGROUND_TSP, BACKGROUND_TCW, BACKGROUND_COLOUR,
            as_float(FLOAT_BACKGROUND_DEPTH)};
}

std::vector<TitleTexture> title_textures() {
    return {{QUAD_TCW, QUAD_TSP, QUAD_SIZE, "TEXTURE.BIN"},
            {LOGO_QUAD_TCW, LOGO_QUAD_TSP, LOGO_SIZE, "LOGO.YUV"},
            {SPRITE_TCW, SPRITE_TSP, SPRITE_SIZE, "SPRITE.BIN"}};
}

std::vector<uint32_t> title_texture_image(const TitleTexture& t, const std::vector<uint8_t>& file) {
    const uint32_t format = (t.tcw >> 27) & 7;
    std::vector<uint32_t> image(size_t(t.size) * t.size);
    if (format == 3) {
        // 16 x 16 macroblocks in rows: 8 x 8 U, 8 x 8 V, then four 8 x 8 luma blocks.
        const uint32_t blocks = t.size / 16;
        if (file.size() != blocks * blocks * 384u) return {};
        for (uint32_t y = 0; y < t.size; ++y) {
            for (uint32_t x = 0; x < t.size; ++x) {
                const uint8_t* mb = &file[384 * ((y / 16) * blocks + x / 16)];
                const uint32_t r = y % 16, c = x % 16, chroma = 8 * (r / 2) + c / 2;
                const uint8_t luma = mb[128 + 64 * ((r / 8) * 2 + c / 8) + 8 * (r % 8) + c % 8];
                image[y * t.size + x] = reference_yuv(luma, mb[chroma], mb[64 + chroma]);
            }
        }
    } else {
        if (file.size() != image.size() * 2) return {};
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = reference_16bit(format, file[2 * i] | file[2 * i + 1] << 8);
        }
    }
    return image;
}

uint32_t title_card_address() {
    return FRAMEBUFFER_CARD;
}
uint32_t title_card_width() {
    return CARD_WIDTH;
}
uint32_t title_card_height() {
    return CARD_HEIGHT;
}

// RGB565 as the display shows it: each channel in the top bits of its byte.
uint32_t title_card_rgba(uint32_t x, uint32_t y) {
    return card_red(x, y) << 3 | card_green(x, y) << 2 << 8 | card_blue(x, y) << 3 << 16 | 0xFF000000u;
}

uint32_t title_card_2_address() {
    return FRAMEBUFFER_CARD_2;
}
uint32_t title_card_2_rgba(uint32_t x, uint32_t y) {
    return card_2_red(x, y) << 3 | card_2_green(x, y) << 2 << 8 | card_2_blue(x, y) << 3 << 16 | 0xFF000000u;
}

}  // namespace zarn::test
