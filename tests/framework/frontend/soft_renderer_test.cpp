// The overlay's software renderer: its triangle rules, texturing, blending
// and scissor, its texture loading, and the blit over a frame.
#include "framework/frontend/soft_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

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

// The rasteriser as first written, per pixel over the whole box: the
// renderer's faster paths must give exactly its pixels.
struct Texels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

uint32_t div255(uint32_t x) {
    return (x + 127) / 255;
}

uint32_t pack(const Rml::ColourbPremultiplied& c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}

void reference_over(uint32_t& d, uint32_t s) {
    const uint32_t sa = s >> 24;
    if (sa == 255) {
        d = s;
        return;
    }
    if (s == 0) return;
    const uint32_t ia = 255 - sa;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t k =
            std::min<uint32_t>(255, div255(((d >> shift) & 0xFF) * ia) + ((s >> shift) & 0xFF));
        out |= k << shift;
    }
    d = out;
}

void reference_triangle(SoftRenderer& r, const Rml::Vertex& a, const Rml::Vertex& b, const Rml::Vertex& c,
                        Rml::Vector2f translation, const Texels* texels) {
    const Rml::Vertex* v[3] = {&a, &b, &c};
    float X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
        X[k] = v[k]->position.x + translation.x;
        Y[k] = v[k]->position.y + translation.y;
    }
    const float A = (Y[2] - Y[0]) * (X[1] - X[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (!(std::abs(A) >= 1e-6f)) return;

    // The pixel box, end exclusive, inside the target and the scissor.
    const auto [min_x, max_x] = std::minmax({X[0], X[1], X[2]});
    const auto [min_y, max_y] = std::minmax({Y[0], Y[1], Y[2]});
    long x0 = 0, y0 = 0, x1 = long(r.width), y1 = long(r.height);
    if (r.scissor_on) {
        x0 = std::max(x0, long(r.scissor.p0.x));
        y0 = std::max(y0, long(r.scissor.p0.y));
        x1 = std::min(x1, long(r.scissor.p1.x));
        y1 = std::min(y1, long(r.scissor.p1.y));
    }
    // Clamped as floats first, so that far-off coordinates convert safely.
    auto clamp_floor = [](float f, long lo, long hi) {
        return long(std::clamp(std::floor(f), float(lo), float(hi)));
    };
    auto clamp_ceil = [](float f, long lo, long hi) {
        return long(std::clamp(std::ceil(f), float(lo), float(hi)));
    };
    const long bx0 = clamp_floor(min_x, x0, x1), bx1 = clamp_ceil(max_x, x0, x1);
    const long by0 = clamp_floor(min_y, y0, y1), by1 = clamp_ceil(max_y, y0, y1);
    if (bx0 >= bx1 || by0 >= by1) return;

    const Rml::ColourbPremultiplied& ca = a.colour;
    const bool uniform = ca == b.colour && ca == c.colour;
    const Texels* texture = texels;
    if (texture && (texture->width <= 0 || texture->height <= 0)) texture = nullptr;

    if (!texture && uniform) {
        const uint32_t colour = pack(ca);
        if (colour == 0) return;
        const bool opaque = ca.alpha == 255;
        for (long y = by0; y < by1; ++y) {
            const float py = float(y) + 0.5f;
            float lo = 0, hi = 0;
            bool any = false;
            for (int e = 0; e < 3; ++e) {
                const int p = e, q = (e + 1) % 3;
                const float top = std::min(Y[p], Y[q]), bottom = std::max(Y[p], Y[q]);
                if (!(py >= top && py < bottom)) continue;
                const float x = X[p] + (py - Y[p]) * (X[q] - X[p]) / (Y[q] - Y[p]);
                lo = any ? std::min(lo, x) : x;
                hi = any ? std::max(hi, x) : x;
                any = true;
            }
            if (!any) continue;
            const long from = clamp_ceil(lo - 0.5f, bx0, bx1), to = clamp_ceil(hi - 0.5f, bx0, bx1);
            uint32_t* row = r.pixels.data() + size_t(y) * r.width;
            if (opaque) {
                std::fill(row + from, row + to, colour);
            } else {
                for (long x = from; x < to; ++x) reference_over(row[x], colour);
            }
        }
        return;
    }

    // The edge functions in double precision, exact for pixel centres on
    // edges between whole or half pixels. A centre exactly on an edge belongs
    // only to the triangle for which that edge is a top or left one, so that
    // two triangles sharing an edge never both draw a pixel on it.
    const double dX[3] = {X[0], X[1], X[2]}, dY[3] = {Y[0], Y[1], Y[2]};
    const double sign = A > 0 ? 1.0 : -1.0;
    bool top_left[3];
    for (int e = 0; e < 3; ++e) {
        const int p = (e + 1) % 3, q = (e + 2) % 3;
        double nx = -(dY[q] - dY[p]), ny = dX[q] - dX[p];
        if (nx * (dX[e] - dX[p]) + ny * (dY[e] - dY[p]) < 0) nx = -nx, ny = -ny;
        top_left[e] = nx > 0 || (nx == 0 && ny > 0);
    }
    auto covers = [&](double w, int e) { return w > 0 || (w == 0 && top_left[e]); };
    const float inv = 1.0f / A;
    // Each edge function grows by a constant from one pixel to the next.
    const double step0 = sign * (dY[1] - dY[2]), step1 = sign * (dY[2] - dY[0]),
                 step2 = sign * (dY[0] - dY[1]);
    for (long y = by0; y < by1; ++y) {
        const double py = double(y) + 0.5, px0 = double(bx0) + 0.5;
        uint32_t* row = r.pixels.data() + size_t(y) * r.width;
        double w0 = sign * ((dX[1] - px0) * (dY[2] - py) - (dX[2] - px0) * (dY[1] - py));
        double w1 = sign * ((dX[2] - px0) * (dY[0] - py) - (dX[0] - px0) * (dY[2] - py));
        double w2 = sign * ((dX[0] - px0) * (dY[1] - py) - (dX[1] - px0) * (dY[0] - py));
        for (long x = bx0; x < bx1; ++x, w0 += step0, w1 += step1, w2 += step2) {
            if (!covers(w0, 0) || !covers(w1, 1) || !covers(w2, 2)) continue;
            const float l0 = float(w0) * inv * float(sign), l1 = float(w1) * inv * float(sign);
            const float l2 = 1.0f - l0 - l1;
            uint32_t k[4];
            if (uniform) {
                k[0] = ca.red, k[1] = ca.green, k[2] = ca.blue, k[3] = ca.alpha;
            } else {
                auto mix = [&](Rml::byte Rml::ColourbPremultiplied::*channel) {
                    return uint32_t(std::floor(l0 * float(a.colour.*channel) + l1 * float(b.colour.*channel) +
                                               l2 * float(c.colour.*channel) + 0.5f));
                };
                k[0] = mix(&Rml::ColourbPremultiplied::red);
                k[1] = mix(&Rml::ColourbPremultiplied::green);
                k[2] = mix(&Rml::ColourbPremultiplied::blue);
                k[3] = mix(&Rml::ColourbPremultiplied::alpha);
            }
            if (texture) {
                const float u = l0 * a.tex_coord.x + l1 * b.tex_coord.x + l2 * c.tex_coord.x;
                const float t = l0 * a.tex_coord.y + l1 * b.tex_coord.y + l2 * c.tex_coord.y;
                // Truncated toward zero, then clamped: nearest texel, never wrapped.
                const long column =
                    long(std::clamp(std::trunc(u * float(texture->width)), 0.0f, float(texture->width - 1)));
                const long line = long(
                    std::clamp(std::trunc(t * float(texture->height)), 0.0f, float(texture->height - 1)));
                const uint32_t texel =
                    texture->pixels[size_t(line) * size_t(texture->width) + size_t(column)];
                if (texel == 0) continue;  // modulates to nothing, which leaves the target
                for (int ch = 0; ch < 4; ++ch) k[ch] = div255(((texel >> (8 * ch)) & 0xFF) * k[ch]);
            }
            reference_over(row[x], k[0] | k[1] << 8 | k[2] << 16 | k[3] << 24);
        }
    }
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

// Random scenes drawn by the renderer and by the reference: whole, half and
// arbitrary coordinates, far-off and thin triangles, flat and shaded colours,
// opaque, translucent and clear ones, textures with clear texels and
// coordinates past their edges, over a background and inside a scissor.
TEST(SoftRenderer, DrawsTheSamePixelsAsTheFirstRasteriser) {
    std::mt19937 rng(11);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto coordinate = [&](float lo, float hi) {
        const float f = uniform(lo, hi);
        switch (rng() % 4) {
            case 0:
                return std::round(f);
            case 1:
                return std::round(f) + 0.5f;
            case 2:
                return std::round(f * 64) / 64;
            default:
                return f;
        }
    };
    auto colour = [&]() -> Rml::ColourbPremultiplied {
        const uint32_t pick = rng() % 4;
        const Rml::byte alpha = pick == 0 ? 255 : pick == 1 ? 0 : Rml::byte(rng() % 256);
        auto channel = [&] { return Rml::byte(alpha ? rng() % (alpha + 1u) : rng() % 3); };
        return {channel(), channel(), channel(), alpha};
    };
    for (int scene = 0; scene < 40; ++scene) {
        SoftRenderer ours, reference;
        const uint32_t w = 20 + rng() % 40, h = 10 + rng() % 30;
        ours.resize(w, h);
        reference.resize(w, h);
        for (uint32_t& p : ours.pixels) p = rng() % 3 ? 0 : rng();
        reference.pixels = ours.pixels;
        Texels texels;
        texels.width = int(rng() % 9);
        texels.height = texels.width ? int(rng() % 6) + 1 : 0;  // an empty one is ignored
        for (int i = 0; i < texels.width * texels.height; ++i)
            texels.pixels.push_back(rng() % 4 ? pack(colour()) : 0u);
        const auto texture = ours.GenerateTexture(
            {reinterpret_cast<const Rml::byte*>(texels.pixels.data()), texels.pixels.size() * 4},
            {texels.width, texels.height});
        ASSERT_NE(texture, 0u);
        const Rml::Rectanglei scissor = Rml::Rectanglei::FromCorners(
            {int(rng() % 10) - 3, int(rng() % 8) - 2}, {int(w) - int(rng() % 10) + 3, int(h) - 3});
        for (SoftRenderer* r : {&ours, &reference}) {
            r->scissor_on = scene % 3 == 0;
            r->scissor = scissor;
        }
        for (int k = 0; k < 300; ++k) {
            const float span = k % 10 == 0 ? 4000.0f : float(w) * 1.3f;
            Rml::Vertex v[3];
            const Rml::ColourbPremultiplied flat = colour();
            const bool shaded = rng() % 3 == 0;
            for (Rml::Vertex& vertex : v) {
                vertex.position = {coordinate(-0.2f * span, span), coordinate(-0.2f * span, span)};
                vertex.colour = shaded ? colour() : flat;
                vertex.tex_coord = {uniform(-0.3f, 1.3f), uniform(-0.3f, 1.3f)};
            }
            if (k % 7 == 0)
                v[2].position = v[0].position + (v[1].position - v[0].position) * 0.5f +
                                Rml::Vector2f(0, 0.001f);  // nearly collinear
            const Rml::Vector2f translation =
                k % 2 ? Rml::Vector2f(coordinate(-3, 3), coordinate(-3, 3)) : Rml::Vector2f(0, 0);
            const bool textured = rng() % 2;
            ours.draw_triangle(v[0], v[1], v[2], translation, textured ? texture : 0);
            reference_triangle(reference, v[0], v[1], v[2], translation, textured ? &texels : nullptr);
            const auto wrong =
                std::mismatch(ours.pixels.begin(), ours.pixels.end(), reference.pixels.begin());
            ASSERT_TRUE(wrong.first == ours.pixels.end())
                << "scene " << scene << ", triangle " << k << ": pixel "
                << (wrong.first - ours.pixels.begin()) % w << "," << (wrong.first - ours.pixels.begin()) / w
                << " is " << std::hex << *wrong.first << ", not " << *wrong.second;
        }
        ours.ReleaseTexture(texture);
    }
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
