// The test title's frame drawn by the renderer on lavapipe, from a capture of
// one of its renders with the video memory and registers of that instant,
// kept as title-frame.png. Each probe's colour is worked out from the title's
// scene description and asset files: the Gouraud triangle at its centroid,
// the texels of both textured quads (one of them inside the modifier volume),
// the translucent quad blended over the background, and the sprite.
#include "title_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/vk/offscreen_target.h"
#include "engine/render/vk/renderer.h"
#include "engine/render/vk/renderer_fixture.h"
#include "title_scene.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace {

using zarn::render::vk::OffscreenTarget;
using zarn::render::vk::Renderer;
using zarn::test::rgba;

const std::string DIR = TITLE_DIR;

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

class TitleFrameTest : public zarn::test::VulkanTest {
protected:
    static void SetUpTestSuite() {
        dir = new zarn::test::TempDir("title-frame");
        frame = new zarn::test::TitleFrame;
        captured = zarn::test::capture_title_frame(TITLE_EXE, DIR + "/test-title.toml", dir->path().string(),
                                                   30, *frame, *capture_error);
    }
    static void TearDownTestSuite() {
        delete frame;
        delete dir;
    }
    void SetUp() override {
        VulkanTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(captured) << *capture_error;
        ASSERT_GE(frame->scene_frame, 0) << "the capture shows no frame of the title's scene";
        ASSERT_TRUE(target.create(context, 640, 480)) << target.error;
        target.readback = true;
        // The first frame compiles its pipelines' shaders: no time limit here.
        target.wait_for_fence = zarn::test::wait_without_limit;
        ASSERT_TRUE(renderer.init(context, target.render_pass)) << renderer.error;
        renderer.set_vram(frame->vram.data(), frame->vram.size(), frame->palette_ram(),
                          frame->palette_format());
    }
    void release() override {
        renderer.destroy();
        target.destroy();
    }

    // The texels of one of the title's textures, from its asset file.
    static std::vector<uint32_t> texture(int index) {
        const zarn::test::TitleTexture t = zarn::test::title_textures()[index];
        return zarn::test::title_texture_image(t, zarn::test::read_bytes(DIR + "/assets/" + t.asset));
    }

    static zarn::test::TempDir* dir;
    static zarn::test::TitleFrame* frame;
    static bool captured;
    static std::string* capture_error;

    OffscreenTarget target;
    Renderer renderer;
};

zarn::test::TempDir* TitleFrameTest::dir = nullptr;
zarn::test::TitleFrame* TitleFrameTest::frame = nullptr;
bool TitleFrameTest::captured = false;
std::string* TitleFrameTest::capture_error = new std::string;

TEST_F(TitleFrameTest, TheTitlesFrameIsDrawnAsItsSceneSays) {
    renderer.texture_cache.begin_frame();
    renderer.texture_cache.update_palette(frame->palette_ram(), frame->palette_format());
    ASSERT_TRUE(target.render(renderer, frame->list, frame->params)) << target.error;
    const uint8_t* bytes = target.pixels();
    ASSERT_NE(bytes, nullptr) << target.error;
    std::vector<uint32_t> picture(640 * 480);
    std::memcpy(picture.data(), bytes, picture.size() * 4);
    std::vector<uint32_t> shown = picture;
    for (uint32_t& p : shown) p |= 0xFF000000u;
    zarn::test::keep_png(std::string(VK_TEST_OUTPUT_DIR) + "/title-frame.png", shown, 640, 480);
    const auto at = [&](float x, float y) {
        return picture[static_cast<uint32_t>(y) * 640 + static_cast<uint32_t>(x)];
    };

    const zarn::test::ExpectedScene scene =
        zarn::test::title_scene(static_cast<uint32_t>(frame->scene_frame));
    const uint32_t background = as_rgba(zarn::test::title_background().colour);
    EXPECT_TRUE(near_rgb(at(8, 8), background, 0, "background"));
    EXPECT_EQ(renderer.texture_cache.failed, 0u);
    EXPECT_EQ(renderer.texture_cache.decoded, 3u);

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
        const std::vector<uint32_t> texels = texture(0);
        ASSERT_FALSE(texels.empty());
        const int quad[2] = QUAD_AT, volume[3] = OPAQUE_VOLUME;
        const auto texel_at = [&](int x, int y) { return texels[(y - quad[1]) * QUAD_SIZE + (x - quad[0])]; };
        const int out_x = quad[0] + 110, out_y = quad[1] + 120;
        ASSERT_GT(out_y, volume[1] + volume[2]) << "the probe is below the volume's base";
        EXPECT_TRUE(near_rgb(at(out_x, out_y), texel_at(out_x, out_y), 1, "quad beside the volume"));
        const int in_x = volume[0], in_y = volume[1] - 4;
        const uint32_t t = texel_at(in_x, in_y);
        const float s = frame->params.shadow_scale;
        const uint32_t shaded =
            rgba(to_byte(unit(t, 0) * s), to_byte(unit(t, 1) * s), to_byte(unit(t, 2) * s), 255);
        EXPECT_TRUE(near_rgb(at(in_x, in_y), shaded, 2, "quad inside the volume"));
    }

    // The logo: 64 texels over 128 pixels, filtered, plus its offset colour.
    // A pixel centre at 2k + 1 lies a quarter of a texel past the centre of
    // texel k: three quarters of it and one of the next, in both directions.
    {
        const std::vector<uint32_t> texels = texture(1);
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
    // shows itself, a transparent one fails the alpha test.
    {
        const std::vector<uint32_t> texels = texture(2);
        ASSERT_FALSE(texels.empty());
        const int x0 = sprite_x(static_cast<uint32_t>(frame->scene_frame));
        int opaque = 0, clear = 0;
        for (int ty = 0; ty < SPRITE_SIZE; ++ty) {
            for (int tx = 0; tx < SPRITE_SIZE; ++tx) {
                const uint32_t t = texels[ty * SPRITE_SIZE + tx];
                const uint32_t got =
                    at(static_cast<float>(x0 + 2 * tx + 1), static_cast<float>(SPRITE_Y + 2 * ty + 1));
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
    }
}

}  // namespace
