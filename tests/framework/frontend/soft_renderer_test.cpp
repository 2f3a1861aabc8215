// The overlay's software renderer: its triangle rules, texturing, blending
// and scissor, its texture loading, and the blit over a frame.
#include "framework/frontend/soft_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/png/png.h"
#include "framework/frontend/utf8_file_interface.h"
#include "rml/core.h"
#include "support/shell.h"

namespace {

using kelvara::frontend::blend_over;
using kelvara::frontend::blend_over_sse2;
using kelvara::frontend::SoftRenderer;

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

Rml::Vertex vertex(float x, float y, Rml::ColourbPremultiplied colour = {255, 255, 255, 255}, float u = 0,
                   float v = 0) {
    return {{x, y}, colour, {u, v}};
}

// Draws a quad of two triangles that share the diagonal from (x0, y0) to (x1, y1).
void quad(SoftRenderer& r, float x0, float y0, float x1, float y1, Rml::ColourbPremultiplied c,
          Rml::TextureHandle texture = 0, Rml::ColourbPremultiplied corner = {0, 0, 0, 0}) {
    const bool shaded = corner.alpha != 0;
    const Rml::Vertex v[4] = {vertex(x0, y0, c, 0, 0), vertex(x1, y0, shaded ? corner : c, 1, 0),
                              vertex(x1, y1, c, 1, 1), vertex(x0, y1, c, 0, 1)};
    r.draw_triangle(v[0], v[1], v[2], {0, 0}, texture);
    r.draw_triangle(v[0], v[2], v[3], {0, 0}, texture);
}

// The pixels of the target whose value differs from `background`, as a mask string.
std::string coverage(const SoftRenderer& r, uint32_t background = 0) {
    std::string out;
    for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) out += r.pixels[y * r.width + x] != background ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST(SoftRenderer, DegenerateAndOutsideTrianglesDrawNothing) {
    SoftRenderer r;
    r.resize(8, 8);
    r.draw_triangle(vertex(0, 0), vertex(4, 4), vertex(8, 8), {0, 0}, 0);  // collinear
    r.draw_triangle(vertex(1, 1), vertex(1, 1), vertex(6, 3), {0, 0}, 0);  // two equal corners
    r.draw_triangle(vertex(-9, -9), vertex(-1, -9), vertex(-1, -1), {0, 0}, 0);
    r.draw_triangle(vertex(9, 0), vertex(20, 0), vertex(20, 8), {0, 0}, 0);
    r.EnableScissorRegion(true);
    r.SetScissorRegion(Rml::Rectanglei::FromCorners({0, 0}, {2, 2}));
    r.draw_triangle(vertex(4, 4), vertex(8, 4), vertex(8, 8), {0, 0}, 0);
    for (uint32_t p : r.pixels) ASSERT_EQ(p, 0u);
}

TEST(SoftRenderer, RenderGeometryIgnoresNullHandlesAnEmptyTargetAndPartialTriples) {
    SoftRenderer r;
    const Rml::Vertex v[4] = {vertex(0, 0), vertex(4, 0), vertex(4, 4), vertex(0, 4)};
    const int indices[] = {0, 1, 2, 0, 2, 3, 0, 1};
    const auto geometry = r.CompileGeometry(v, indices);
    r.RenderGeometry(geometry, {0, 0}, 0);  // no target yet
    r.RenderGeometry(0, {0, 0}, 0);
    r.resize(6, 5);
    r.RenderGeometry(geometry, {1, 0}, 0);
    EXPECT_EQ(coverage(r),
              ".####.\n"
              ".####.\n"
              ".####.\n"
              ".####.\n"
              "......\n");
    r.ReleaseGeometry(geometry);
    r.ReleaseGeometry(0);
    r.ReleaseTexture(0);
}

TEST(SoftRenderer, AdjacentTrianglesCoverEveryPixelOnce) {
    // Half-transparent, so that a pixel drawn twice is darker than the rest.
    const Rml::ColourbPremultiplied half{64, 64, 64, 128};
    struct Case {
        float x0, y0, x1, y1;
    };
    for (const Case& c : {Case{1, 1, 7, 6}, Case{0.3f, 0.6f, 6.7f, 5.2f}, Case{2.5f, 0.5f, 5.5f, 7.5f}}) {
        SoftRenderer r;
        r.resize(8, 8);
        quad(r, c.x0, c.y0, c.x1, c.y1, half);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                // Centres on the left and top edges are inside, on the right and bottom outside.
                const bool inside = px >= c.x0 && px < c.x1 && py >= c.y0 && py < c.y1;
                ASSERT_EQ(r.pixels[y * 8 + x], inside ? rgba(64, 64, 64, 128) : 0u)
                    << "pixel " << x << "," << y << " of " << c.x0 << "," << c.y0 << "-" << c.x1 << ","
                    << c.y1;
            }
    }
}

TEST(SoftRenderer, AdjacentTexturedTrianglesDrawTheirSharedDiagonalOnce) {
    // A square quad's diagonal runs through pixel centres, where both
    // triangles' edges meet: each of those pixels is blended once.
    SoftRenderer r;
    const std::vector<uint32_t> texel(1, rgba(128, 128, 128, 128));
    const auto texture = r.GenerateTexture({reinterpret_cast<const Rml::byte*>(texel.data()), 4}, {1, 1});
    for (const bool shaded : {false, true}) {
        r.resize(6, 6);
        quad(r, 0, 0, 6, 6, {255, 255, 255, 255}, texture,
             shaded ? Rml::ColourbPremultiplied{255, 255, 255, 254} : Rml::ColourbPremultiplied{0, 0, 0, 0});
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 6; ++x) ASSERT_LE(r.pixels[y * 6 + x] >> 24, 128u) << x << "," << y;
        for (uint32_t p : r.pixels) ASSERT_GE(p >> 24, 127u) << "a gap";
    }
    r.ReleaseTexture(texture);
}

TEST(SoftRenderer, ShadedTrianglesLeaveNoGapsAndInterpolateColour) {
    SoftRenderer r;
    r.resize(8, 8);
    // One corner differs, so the general path draws both triangles.
    quad(r, 0, 0, 8, 8, {0, 0, 255, 255}, 0, {255, 0, 0, 255});
    for (uint32_t p : r.pixels) ASSERT_EQ(p >> 24, 255u) << "a gap at an edge";
    // At the centre of the top-right pixel the weights favour the red corner.
    const uint32_t corner = r.pixels[7];
    EXPECT_GT(corner & 0xFF, 180u);
    EXPECT_LT((corner >> 16) & 0xFF, 75u);
    // Along the far diagonal the colour is still blue.
    EXPECT_EQ(r.pixels[7 * 8 + 0], rgba(0, 0, 255, 255));
}

TEST(SoftRenderer, ScissorCutsWithAnExclusiveFarCorner) {
    SoftRenderer r;
    r.resize(6, 6);
    r.EnableScissorRegion(true);
    r.SetScissorRegion(Rml::Rectanglei::FromCorners({-3, 2}, {4, 9}));
    quad(r, -2, -2, 10, 10, {255, 0, 0, 255});
    r.EnableScissorRegion(false);
    r.draw_triangle(vertex(4, 0), vertex(7, 0), vertex(7, 1), {0, 0}, 0);  // scissor off: drawn
    EXPECT_EQ(coverage(r),
              ".....#\n"
              "......\n"
              "####..\n"
              "####..\n"
              "####..\n"
              "####..\n");
}

TEST(SoftRenderer, SourceOverBlendsPremultipliedChannels) {
    SoftRenderer r;
    r.resize(3, 1);
    quad(r, 0, 0, 3, 1, {255, 255, 255, 255});
    quad(r, 0, 0, 1, 1, {64, 0, 0, 128});
    quad(r, 1, 0, 2, 1, {0, 0, 0, 0});       // all zero: nothing
    quad(r, 2, 0, 3, 1, {10, 20, 30, 255});  // opaque: replaces
    EXPECT_EQ(r.pixels[0], rgba(191, 127, 127, 255));
    EXPECT_EQ(r.pixels[1], rgba(255, 255, 255, 255));
    EXPECT_EQ(r.pixels[2], rgba(10, 20, 30, 255));
    // Over a transparent target the source stays as it is.
    r.resize(1, 1);
    quad(r, 0, 0, 1, 1, {64, 0, 0, 128});
    EXPECT_EQ(r.pixels[0], rgba(64, 0, 0, 128));
}

Rml::TextureHandle make_texture(SoftRenderer& r, const std::vector<uint32_t>& texels, int w, int h) {
    return r.GenerateTexture({reinterpret_cast<const Rml::byte*>(texels.data()), texels.size() * 4}, {w, h});
}

TEST(SoftRenderer, TexturesAreSampledNearestClampedAndModulated) {
    SoftRenderer r;
    // Four columns: red, green, blue, half-transparent white.
    const auto texture = make_texture(
        r, {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255), rgba(128, 128, 128, 128)}, 4,
        1);
    ASSERT_NE(texture, 0u);
    r.resize(4, 2);
    quad(r, 0, 0, 4, 1, {255, 255, 255, 255}, texture);
    EXPECT_EQ(r.pixels[0], rgba(255, 0, 0, 255));
    EXPECT_EQ(r.pixels[1], rgba(0, 255, 0, 255));
    EXPECT_EQ(r.pixels[2], rgba(0, 0, 255, 255));
    EXPECT_EQ(r.pixels[3], rgba(128, 128, 128, 128));
    // Modulation by a half-transparent grey: (texel x colour + 127) / 255 per channel.
    const Rml::ColourbPremultiplied grey{100, 100, 100, 200};
    const Rml::Vertex t[3] = {vertex(0, 1, grey, 0.1f, 0), vertex(2, 1, grey, 0.1f, 0),
                              vertex(0, 3, grey, 0.1f, 0)};
    r.draw_triangle(t[0], t[1], t[2], {0, 0}, texture);
    EXPECT_EQ(r.pixels[4], rgba(100, 0, 0, 200));

    // Coordinates past the edges clamp to the border texels.
    const Rml::Vertex right[3] = {vertex(0, 0, {255, 255, 255, 255}, 1.0f, 0),
                                  vertex(2, 0, {255, 255, 255, 255}, 1.0f, 0),
                                  vertex(0, 2, {255, 255, 255, 255}, 1.0f, 0)};
    const Rml::Vertex left[3] = {vertex(1, 0, {255, 255, 255, 255}, -0.2f, 0),
                                 vertex(3, 0, {255, 255, 255, 255}, -0.2f, 0),
                                 vertex(1, 2, {255, 255, 255, 255}, -0.2f, 0)};
    r.resize(2, 1);
    r.draw_triangle(right[0], right[1], right[2], {0, 0}, texture);
    r.draw_triangle(left[0], left[1], left[2], {0, 0}, texture);
    EXPECT_EQ(r.pixels[0], rgba(128, 128, 128, 128));
    EXPECT_EQ(r.pixels[1], rgba(255, 0, 0, 255));

    // A colour of all zeros modulates every texel to nothing.
    r.resize(4, 1);
    r.pixels.assign(4, rgba(1, 2, 3, 4));
    quad(r, 0, 0, 4, 1, {0, 0, 0, 0}, texture);
    for (uint32_t p : r.pixels) EXPECT_EQ(p, rgba(1, 2, 3, 4));
    r.ReleaseTexture(texture);
}

TEST(SoftRenderer, GeneratedTexturesNeedTheirBytesAndEmptyOnesAreIgnored) {
    SoftRenderer r;
    const std::vector<uint32_t> three(3, rgba(9, 9, 9, 255));
    EXPECT_EQ(make_texture(r, three, 2, 2), 0u);  // four pixels asked, three given
    EXPECT_EQ(make_texture(r, three, -1, 2), 0u);
    const auto empty = make_texture(r, {}, 0, 0);
    ASSERT_NE(empty, 0u);
    r.resize(2, 1);
    quad(r, 0, 0, 2, 1, {50, 60, 70, 255}, empty);  // the colour alone
    EXPECT_EQ(r.pixels[0], rgba(50, 60, 70, 255));
    r.ReleaseTexture(empty);
}

class TextureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Rml::SetFileInterface(&files);
        Rml::SetRenderInterface(&renderer);
    }
    void TearDown() override {
        Rml::SetFileInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }
    kelvara::frontend::Utf8FileInterface files;
    SoftRenderer renderer;
    zarn::test::TempDir dir{"soft-renderer"};
};

TEST_F(TextureFiles, LoadTexturePremultipliesAPng) {
    const uint32_t pixels[2] = {rgba(200, 100, 50, 128), rgba(255, 0, 0, 0)};
    const std::string path = write("two.png", zarn::png::encode(pixels, 2, 1));
    Rml::Vector2i size{-1, -1};
    const auto texture = renderer.LoadTexture(size, path);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(size, Rml::Vector2i(2, 1));
    renderer.resize(2, 1);
    quad(renderer, 0, 0, 2, 1, {255, 255, 255, 255}, texture);
    EXPECT_EQ(renderer.pixels[0], rgba(100, 50, 25, 128));
    EXPECT_EQ(renderer.pixels[1], 0u);
    renderer.ReleaseTexture(texture);
}

TEST_F(TextureFiles, LoadTextureFailsQuietlyAndLeavesTheSize) {
    Rml::Vector2i size{7, 8};
    EXPECT_EQ(renderer.LoadTexture(size, (dir / "missing.png").string()), 0u);
    EXPECT_EQ(renderer.LoadTexture(size, write("bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3})), 0u);
    EXPECT_EQ(renderer.LoadTexture(size, write("empty.png", {})), 0u);
    EXPECT_EQ(size, Rml::Vector2i(7, 8));
}

TEST(BlendOver, LaysTheImageOverTheFrameCutAtItsEdges) {
    std::vector<uint32_t> frame(4 * 3, rgba(255, 255, 255, 10));
    const uint32_t image[3 * 2] = {rgba(1, 2, 3, 255), rgba(64, 0, 0, 128), rgba(0, 0, 0, 0),
                                   rgba(9, 9, 9, 255), rgba(0, 0, 0, 255),  rgba(5, 5, 5, 5)};
    blend_over(frame.data(), 4, 3, image, 3, 2, 2, 2);  // only the first two columns of the first row fit
    const uint32_t white = rgba(255, 255, 255, 10);
    const std::vector<uint32_t> want = {white,
                                        white,
                                        white,
                                        white,  //
                                        white,
                                        white,
                                        white,
                                        white,  //
                                        white,
                                        white,
                                        rgba(1, 2, 3, 255),
                                        rgba(191, 127, 127, 255)};
    EXPECT_EQ(frame, want);
    // A transparent image pixel still leaves the frame opaque.
    std::vector<uint32_t> one(1, rgba(7, 8, 9, 0));
    const uint32_t clear = 0;
    blend_over(one.data(), 1, 1, &clear, 1, 1, 0, 0);
    EXPECT_EQ(one[0], rgba(7, 8, 9, 255));
    // At or past the frame's edges nothing is drawn.
    blend_over(frame.data(), 4, 3, image, 3, 2, 4, 0);
    blend_over(frame.data(), 4, 3, image, 3, 2, 0, 3);
    blend_over(frame.data(), 4, 3, image, 3, 2, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(frame, want);
}

// The blit's rule for one pixel, written out.
uint32_t blended(uint32_t f, uint32_t p) {
    if (p >> 24 == 255) return p;
    const uint32_t ia = 255 - (p >> 24);
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::min<uint32_t>(255, (((f >> shift) & 0xFF) * ia + 127) / 255 + ((p >> shift) & 0xFF))
               << shift;
    return out;
}

// Every frame channel under every image channel at every alpha, through both
// the dispatched and the SSE2 form; the rows are an odd width at an odd
// column, so the vector loops' tails and unaligned starts are covered too.
TEST(BlendOver, MatchesThePerPixelRuleForEveryChannelAndAlpha) {
    constexpr uint32_t W = 259, H = 256, w = 256, x = 3;
    std::vector<uint32_t> image(w * H), start(W * H), want(W * H);
    for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i)
            start[j * W + i] = rgba(i & 0xFF, j, (i * 7 + j) & 0xFF, (i * j) & 0xFF);
    for (const auto blend : {blend_over, blend_over_sse2}) {
        for (uint32_t a = 0; a < 256; ++a) {
            // Red puts image channel j over frame channel i; green and blue mix.
            for (uint32_t j = 0; j < H; ++j)
                for (uint32_t i = 0; i < w; ++i) image[j * w + i] = rgba(j, (i + j) & 0xFF, 255 - j, a);
            // A clear first row reaches the vector loops' shortcut for clear pixels.
            if (a == 0) std::fill(image.begin(), image.begin() + w, 0u);
            for (uint32_t j = 0; j < H; ++j)
                for (uint32_t i = 0; i < W; ++i)
                    want[j * W + i] =
                        i < x ? start[j * W + i] : blended(start[j * W + i], image[j * w + i - x]);
            std::vector<uint32_t> frame = start;
            blend(frame.data(), W, H, image.data(), w, H, x, 0);
            const auto wrong = std::mismatch(frame.begin(), frame.end(), want.begin());
            ASSERT_TRUE(wrong.first == frame.end())
                << "pixel " << (wrong.first - frame.begin()) % W << "," << (wrong.first - frame.begin()) / W
                << " alpha " << a << ": " << std::hex << *wrong.first << " for " << *wrong.second;
        }
    }
}

}  // namespace
