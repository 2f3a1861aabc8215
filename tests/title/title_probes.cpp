#include "title_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "title_scene.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace zarn::test {

namespace {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
uint32_t channel(uint32_t pixel, int i) {
    return (pixel >> (8 * i)) & 0xFF;
}
float unit(uint32_t pixel, int i) {
    return static_cast<float>(channel(pixel, i)) / 255.0f;
}
uint32_t to_byte(float v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
// A packed ARGB colour as RGBA.
uint32_t as_rgba(uint32_t argb) {
    return rgba(argb >> 16 & 0xFF, argb >> 8 & 0xFF, argb & 0xFF, argb >> 24);
}

// R, G and B within `tolerance`; alpha is not looked at (blending changes it).
::testing::AssertionResult near_rgb(uint32_t got, uint32_t want, int tolerance, const char* what) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(static_cast<int>(channel(got, i)) - static_cast<int>(channel(want, i))) > tolerance) {
            char text[128];
            std::snprintf(text, sizeof text, "%s: got %06x, want %06x (BGR)", what, got & 0xFFFFFF,
                          want & 0xFFFFFF);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// The texels of one of the title's textures, from its asset file.
std::vector<uint32_t> texture(const std::string& title_dir, int index) {
    const TitleTexture t = title_textures()[index];
    return title_texture_image(t, read_bytes(title_dir + "/assets/" + t.asset));
}

}  // namespace

void expect_title_picture(const PictureAt& at, int scene_frame, float shadow_scale,
                          const std::string& title_dir) {
    const ExpectedScene scene = title_scene(static_cast<uint32_t>(scene_frame));
    const uint32_t background = as_rgba(title_background().colour);
    EXPECT_TRUE(near_rgb(at(8, 8), background, 0, "background"));

    // The triangle at its centroid, the point it turns about, under the
    // translucent triangle of intensities: each by the barycentric weights of
    // that pixel's centre (one depth each: no perspective), the one on top
    // blended by its alpha.
    {
        const std::vector<zarn::pvr::Vertex>& v = scene.lists[OPAQUE][0].vertices;
        const std::vector<zarn::pvr::Vertex>& shade = scene.lists[TRANSLUCENT][1].vertices;
        const float cx = std::floor((v[0].x + v[1].x + v[2].x) / 3) + 0.5f;
        const float cy = std::floor((v[0].y + v[1].y + v[2].y) / 3) + 0.5f;
        // Channel i of the colour that the corners of t give the point.
        const auto interpolate = [&](const std::vector<zarn::pvr::Vertex>& t, int i) {
            const auto area = [](const zarn::pvr::Vertex& a, const zarn::pvr::Vertex& b, float px, float py) {
                return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
            };
            const float whole = area(t[0], t[1], t[2].x, t[2].y);
            const float w[3] = {area(t[1], t[2], cx, cy) / whole, area(t[2], t[0], cx, cy) / whole,
                                area(t[0], t[1], cx, cy) / whole};
            EXPECT_TRUE(w[0] >= 0 && w[1] >= 0 && w[2] >= 0) << "the centroid lies outside a triangle";
            float c = 0;
            for (int k = 0; k < 3; ++k) c += w[k] * unit(as_rgba(t[k].colour), i);
            return c;
        };
        const float alpha = interpolate(shade, 3);
        uint32_t want = 0;
        for (int i = 0; i < 3; ++i) {
            want |= to_byte(interpolate(shade, i) * alpha + interpolate(v, i) * (1 - alpha)) << (8 * i);
        }
        EXPECT_TRUE(near_rgb(at(cx, cy), want, 2, "triangle centroid"));
    }

    // The 565 quad, one texel per pixel and white: its texels. It accepts
    // modifier volumes, and the volume's apex stands over it: there the
    // texel is darkened by the shadow scale, beside the volume it is not.
    {
        const std::vector<uint32_t> texels = texture(title_dir, 0);
        ASSERT_FALSE(texels.empty());
        const int quad[2] = QUAD_AT, volume[3] = OPAQUE_VOLUME;
        const auto texel_at = [&](int x, int y) { return texels[(y - quad[1]) * QUAD_SIZE + (x - quad[0])]; };
        const int out_x = quad[0] + 110, out_y = quad[1] + 120;
        ASSERT_GT(out_y, volume[1] + volume[2]) << "the probe is below the volume's base";
        EXPECT_TRUE(near_rgb(at(out_x, out_y), texel_at(out_x, out_y), 1, "quad beside the volume"));
        const int in_x = volume[0], in_y = volume[1] - 4;
        const uint32_t t = texel_at(in_x, in_y);
        const float s = shadow_scale;
        const uint32_t shaded =
            rgba(to_byte(unit(t, 0) * s), to_byte(unit(t, 1) * s), to_byte(unit(t, 2) * s), 255);
        EXPECT_TRUE(near_rgb(at(in_x, in_y), shaded, 2, "quad inside the volume"));
    }

    // The logo: 64 texels over 128 pixels, filtered, plus its offset colour.
    // A pixel centre at 2k + 1 lies a quarter of a texel past the centre of
    // texel k: three quarters of it and one of the next, in both directions.
    {
        const std::vector<uint32_t> texels = texture(title_dir, 1);
        ASSERT_FALSE(texels.empty());
        const int logo[2] = LOGO_QUAD_AT;
        const int k = 20, j = 40;  // texel column and row
        uint32_t want = 0;
        for (int i = 0; i < 3; ++i) {
            const auto t = [&](int x, int y) { return unit(texels[y * LOGO_SIZE + x], i); };
            const float top = 0.75f * t(k, j) + 0.25f * t(k + 1, j);
            const float bottom = 0.75f * t(k, j + 1) + 0.25f * t(k + 1, j + 1);
            want |= to_byte(0.75f * top + 0.25f * bottom + unit(as_rgba(LOGO_QUAD_OFFSET), i)) << (8 * i);
        }
        EXPECT_TRUE(near_rgb(at(logo[0] + 2 * k + 1, logo[1] + 2 * j + 1), want, 3, "logo"));
    }

    // The translucent quad: half its colour over the background.
    {
        const int corners[4][2] = GLASS_CORNERS;
        const float x = 320.5f, y = 90.5f;
        const float across = (x - corners[0][0]) / (corners[1][0] - corners[0][0]);
        const float green = (128.0f + (255.0f - 128.0f) * across) / 255.0f;
        const float src[3] = {1.0f, green, 0.0f};
        const float alpha = 128.0f / 255.0f;
        uint32_t want = 0;
        for (int i = 0; i < 3; ++i)
            want |= to_byte(src[i] * alpha + unit(background, i) * (1 - alpha)) << (8 * i);
        EXPECT_TRUE(near_rgb(at(x, y), want, 2, "translucent quad"));
    }

    // The sprite: 32 texels over 64 pixels, unfiltered, decal: an opaque texel
    // shows itself, a transparent one fails the alpha test. The HUD's pieces
    // likewise, one texel to a pixel.
    const std::vector<uint32_t> texels = texture(title_dir, 2);
    ASSERT_FALSE(texels.empty());
    const auto expect_sprite = [&](const char* what, int x0, int y0, int scale) {
        SCOPED_TRACE(what);
        int opaque = 0, clear = 0;
        for (int ty = 0; ty < SPRITE_SIZE; ++ty) {
            for (int tx = 0; tx < SPRITE_SIZE; ++tx) {
                const uint32_t t = texels[ty * SPRITE_SIZE + tx];
                const float half = static_cast<float>(scale) / 2;
                const uint32_t got = at(static_cast<float>(x0 + scale * tx) + half,
                                        static_cast<float>(y0 + scale * ty) + half);
                const bool shows = channel(t, 3) == 255;
                (shows ? opaque : clear) += 1;
                if (!near_rgb(got, shows ? t : background, 0, shows ? "sprite texel" : "sprite hole")) {
                    ADD_FAILURE() << "sprite texel " << tx << ", " << ty << ": "
                                  << near_rgb(got, shows ? t : background, 0, "").message();
                    return;
                }
            }
        }
        EXPECT_GT(opaque, 0);
        EXPECT_GT(clear, 0);
    };
    expect_sprite("sliding sprite", sprite_x(static_cast<uint32_t>(scene_frame)), SPRITE_Y,
                  SPRITE_PIXELS / SPRITE_SIZE);
    for (unsigned i = 0; i < HUD_PIECES; ++i) {
        expect_sprite(("HUD piece " + std::to_string(i)).c_str(), hud_x(i), HUD_Y, HUD_PIXELS / SPRITE_SIZE);
    }
}

}  // namespace zarn::test
