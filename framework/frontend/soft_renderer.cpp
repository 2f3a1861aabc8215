#include "framework/frontend/soft_renderer.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/png/png.h"
#include "rml/core.h"

namespace kelvara::frontend {

namespace {

struct Geometry {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
};

struct Texture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Channel products are divided by 255 exactly, rounding to nearest.
inline uint32_t div255(uint32_t x) {
    return (x + 127) / 255;
}

inline uint32_t pack(const Rml::ColourbPremultiplied& c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}

// Premultiplied source over destination.
inline void write_over(uint32_t& d, uint32_t s) {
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

// One image pixel over one frame pixel. An opaque image pixel gives ia = 0,
// which leaves the image pixel itself; a clear one gives ia = 255, which
// leaves the frame's colour: neither needs a case of its own.
inline uint32_t blend_pixel(uint32_t f, uint32_t p) {
    const uint32_t ia = 255 - (p >> 24);
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::min<uint32_t>(255, div255(((f >> shift) & 0xFF) * ia) + ((p >> shift) & 0xFF)) << shift;
    return out;
}

// Source over destination in vectors of pixels, written once for SSE2 and
// AVX2: each pixel's red and blue, and its green and alpha, sit in the two
// 16-bit halves of a 32-bit lane, where they are multiplied by ia and divided
// by 255 with the same rounding as div255 (t = x + 128; (t + (t >> 8)) >> 8 is
// exact for every product of two bytes). The sum with the source's channels
// saturates at 255 as the scalar forms' min does.
//
// blend_row lays an image row over a frame row (blend_pixel per pixel);
// over_span writes one colour, neither opaque nor clear, over a run of
// pixels (write_over per pixel), and fill_span sets a run to one colour.
#define KELVARA_OVER_KERNELS(SUFFIX, ATTRIBUTE, V, P, LOAD, STORE, WIDTH)                                 \
    ATTRIBUTE inline V over_##SUFFIX(V f, V p) {                                                          \
        const V low_bytes = P##_set1_epi32(0x00FF00FF), high_bytes = P##_set1_epi32(int(0xFF00FF00u));    \
        const V round = P##_set1_epi16(128);                                                              \
        const V a = P##_srli_epi32(p, 24);                                                                \
        const V ia = P##_sub_epi16(low_bytes, P##_or_si##WIDTH(a, P##_slli_epi32(a, 16)));                \
        V rb = P##_add_epi16(P##_mullo_epi16(P##_and_si##WIDTH(f, low_bytes), ia), round);                \
        V ga = P##_add_epi16(P##_mullo_epi16(P##_srli_epi16(f, 8), ia), round);                           \
        rb = P##_srli_epi16(P##_add_epi16(rb, P##_srli_epi16(rb, 8)), 8);                                 \
        ga = P##_and_si##WIDTH(P##_add_epi16(ga, P##_srli_epi16(ga, 8)), high_bytes);                     \
        return P##_adds_epu8(P##_or_si##WIDTH(rb, ga), p);                                                \
    }                                                                                                     \
    ATTRIBUTE void blend_row_##SUFFIX(uint32_t* d, const uint32_t* s, uint32_t columns) {                 \
        const V opaque = P##_set1_epi32(int(0xFF000000u)), zero = P##_setzero_si##WIDTH();                \
        constexpr uint32_t lanes = WIDTH / 32;                                                            \
        constexpr int all = int(~0u >> (32 - WIDTH / 8));                                                 \
        uint32_t i = 0;                                                                                   \
        for (; i + lanes <= columns; i += lanes) {                                                        \
            const V p = LOAD(reinterpret_cast<const V*>(s + i));                                          \
            V* target = reinterpret_cast<V*>(d + i);                                                      \
            /* Most of an overlay is either clear or solid: those take no arithmetic. */                  \
            if (P##_movemask_epi8(P##_cmpeq_epi32(p, zero)) == all) {                                     \
                STORE(target, P##_or_si##WIDTH(LOAD(target), opaque));                                    \
            } else if (P##_movemask_epi8(P##_cmpeq_epi32(P##_and_si##WIDTH(p, opaque), opaque)) == all) { \
                STORE(target, p);                                                                         \
            } else {                                                                                      \
                STORE(target, P##_or_si##WIDTH(over_##SUFFIX(LOAD(target), p), opaque));                  \
            }                                                                                             \
        }                                                                                                 \
        for (; i < columns; ++i) d[i] = blend_pixel(d[i], s[i]);                                          \
    }                                                                                                     \
    ATTRIBUTE void over_span_##SUFFIX(uint32_t* d, uint32_t count, uint32_t colour) {                     \
        const V p = P##_set1_epi32(int(colour));                                                          \
        constexpr uint32_t lanes = WIDTH / 32;                                                            \
        uint32_t i = 0;                                                                                   \
        for (; i + lanes <= count; i += lanes) {                                                          \
            V* target = reinterpret_cast<V*>(d + i);                                                      \
            STORE(target, over_##SUFFIX(LOAD(target), p));                                                \
        }                                                                                                 \
        for (; i < count; ++i) write_over(d[i], colour);                                                  \
    }                                                                                                     \
    ATTRIBUTE void fill_span_##SUFFIX(uint32_t* d, uint32_t count, uint32_t colour) {                     \
        const V p = P##_set1_epi32(int(colour));                                                          \
        constexpr uint32_t lanes = WIDTH / 32;                                                            \
        uint32_t i = 0;                                                                                   \
        for (; i + lanes <= count; i += lanes) STORE(reinterpret_cast<V*>(d + i), p);                     \
        for (; i < count; ++i) d[i] = colour;                                                             \
    }

KELVARA_OVER_KERNELS(sse2, , __m128i, _mm, _mm_loadu_si128, _mm_storeu_si128, 128)
KELVARA_OVER_KERNELS(avx2, __attribute__((target("avx2"))), __m256i, _mm256, _mm256_loadu_si256,
                     _mm256_storeu_si256, 256)
#undef KELVARA_OVER_KERNELS

// write_over for one pixel, in a vector register.
inline uint32_t over_pixel(uint32_t d, uint32_t s) {
    return uint32_t(_mm_cvtsi128_si32(over_sse2(_mm_cvtsi32_si128(int(d)), _mm_cvtsi32_si128(int(s)))));
}

// A texture coordinate's texel along a side of `size` texels: coordinate x
// size truncated toward zero, then clamped to the texture (nearest texel,
// never wrapped). Comparing first keeps the conversion in range.
inline size_t texel_index(float coordinate, int size) {
    const float f = coordinate * float(size);
    if (!(f > 0)) return 0;
    if (f >= float(size - 1)) return size_t(size - 1);
    return size_t(f);
}

using BlendRow = void (*)(uint32_t*, const uint32_t*, uint32_t);
using Span = void (*)(uint32_t*, uint32_t, uint32_t);

struct Kernels {
    BlendRow blend_row;
    Span over_span;
    Span fill_span;
};

// AVX2 where the processor has it (no build flag assumes it).
const Kernels& kernels() {
    static const Kernels chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Kernels{blend_row_avx2, over_span_avx2, fill_span_avx2}
                                              : Kernels{blend_row_sse2, over_span_sse2, fill_span_sse2};
    }();
    return chosen;
}

void blend_rows(BlendRow row, uint32_t* frame, uint32_t W, uint32_t H, const uint32_t* image, uint32_t w,
                uint32_t h, uint32_t x, uint32_t y) {
    if (x >= W || y >= H) return;
    const uint32_t columns = std::min(W - x, w), rows = std::min(H - y, h);
    for (uint32_t j = 0; j < rows; ++j) row(frame + size_t(y + j) * W + x, image + size_t(j) * w, columns);
}

}  // namespace

SoftRenderer::~SoftRenderer() = default;

Rml::CompiledGeometryHandle SoftRenderer::CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                          Rml::Span<const int> indices) {
    auto* geometry = new Geometry{{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
    return reinterpret_cast<Rml::CompiledGeometryHandle>(geometry);
}

void SoftRenderer::RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation,
                                  Rml::TextureHandle texture) {
    if (!handle || pixels.empty()) return;
    const auto& geometry = *reinterpret_cast<const Geometry*>(handle);
    const size_t count = geometry.indices.size() / 3 * 3;
    const size_t vertex_count = geometry.vertices.size();
    for (size_t k = 0; k < count; k += 3) {
        const int i0 = geometry.indices[k], i1 = geometry.indices[k + 1], i2 = geometry.indices[k + 2];
        // An index outside the vertex list would read beyond it: skip that triangle.
        if (i0 < 0 || i1 < 0 || i2 < 0 || size_t(i0) >= vertex_count || size_t(i1) >= vertex_count ||
            size_t(i2) >= vertex_count)
            continue;
        draw_triangle(geometry.vertices[size_t(i0)], geometry.vertices[size_t(i1)],
                      geometry.vertices[size_t(i2)], translation, texture);
    }
}

void SoftRenderer::ReleaseGeometry(Rml::CompiledGeometryHandle handle) {
    delete reinterpret_cast<Geometry*>(handle);
}

Rml::TextureHandle SoftRenderer::LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) {
    Rml::FileInterface* files = Rml::GetFileInterface();
    const Rml::FileHandle file = files->Open(source);
    if (!file) return 0;
    std::vector<uint8_t> bytes;
    if (files->Seek(file, 0, SEEK_END)) {
        bytes.resize(files->Tell(file));
        files->Seek(file, 0, SEEK_SET);
        bytes.resize(files->Read(bytes.data(), bytes.size(), file));
    }
    files->Close(file);
    zarn::png::Image image;
    if (!zarn::png::decode(bytes.data(), bytes.size(), image, nullptr)) return 0;
    auto* texture = new Texture{int(image.width), int(image.height), std::move(image.rgba)};
    for (uint32_t& p : texture->pixels) {
        const uint32_t a = p >> 24;
        p = div255((p & 0xFF) * a) | div255(((p >> 8) & 0xFF) * a) << 8 |
            div255(((p >> 16) & 0xFF) * a) << 16 | a << 24;
    }
    texture_dimensions = {texture->width, texture->height};
    return reinterpret_cast<Rml::TextureHandle>(texture);
}

Rml::TextureHandle SoftRenderer::GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i size) {
    if (size.x < 0 || size.y < 0 || source.size() / 4 / std::max(1, size.x) < size_t(size.y)) return 0;
    auto* texture = new Texture{size.x, size.y, std::vector<uint32_t>(size_t(size.x) * size_t(size.y))};
    if (!texture->pixels.empty())
        std::memcpy(texture->pixels.data(), source.data(), texture->pixels.size() * 4);
    return reinterpret_cast<Rml::TextureHandle>(texture);
}

void SoftRenderer::ReleaseTexture(Rml::TextureHandle texture) {
    delete reinterpret_cast<Texture*>(texture);
}

void SoftRenderer::EnableScissorRegion(bool enable) {
    scissor_on = enable;
}

void SoftRenderer::SetScissorRegion(Rml::Rectanglei region) {
    scissor = region;
}

void SoftRenderer::resize(uint32_t new_width, uint32_t new_height) {
    width = new_width;
    height = new_height;
    pixels.assign(size_t(width) * height, 0);
}

void SoftRenderer::draw_triangle(const Rml::Vertex& a, const Rml::Vertex& b, const Rml::Vertex& c,
                                 Rml::Vector2f translation, Rml::TextureHandle texture_handle) {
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
    long x0 = 0, y0 = 0, x1 = long(width), y1 = long(height);
    if (scissor_on) {
        x0 = std::max(x0, long(scissor.p0.x));
        y0 = std::max(y0, long(scissor.p0.y));
        x1 = std::min(x1, long(scissor.p1.x));
        y1 = std::min(y1, long(scissor.p1.y));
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
    const Texture* texture = reinterpret_cast<const Texture*>(texture_handle);
    if (texture && (texture->width <= 0 || texture->height <= 0)) texture = nullptr;

    if (!texture && uniform) {
        const uint32_t colour = pack(ca);
        if (colour == 0) return;
        const Span span_fill = kernels().fill_span, span_over = kernels().over_span;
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
            uint32_t* row = pixels.data() + size_t(y) * width;
            if (from < to) (opaque ? span_fill : span_over)(row + from, uint32_t(to - from), colour);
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
        uint32_t* row = pixels.data() + size_t(y) * width;
        double w0 = sign * ((dX[1] - px0) * (dY[2] - py) - (dX[2] - px0) * (dY[1] - py));
        double w1 = sign * ((dX[2] - px0) * (dY[0] - py) - (dX[0] - px0) * (dY[2] - py));
        double w2 = sign * ((dX[0] - px0) * (dY[1] - py) - (dX[1] - px0) * (dY[0] - py));
        // Each edge function only grows or only shrinks along a row, rounding
        // included, so the centres a row covers are one run: step over the
        // box to the run's start, draw the run, and leave the row at its end.
        auto inside = [&] { return covers(w0, 0) && covers(w1, 1) && covers(w2, 2); };
        long x = bx0;
        for (; x < bx1 && !inside(); ++x) w0 += step0, w1 += step1, w2 += step2;
        for (; x < bx1 && inside(); ++x, w0 += step0, w1 += step1, w2 += step2) {
            const float l0 = float(w0) * inv * float(sign), l1 = float(w1) * inv * float(sign);
            const float l2 = 1.0f - l0 - l1;
            uint32_t k[4];
            if (uniform) {
                k[0] = ca.red, k[1] = ca.green, k[2] = ca.blue, k[3] = ca.alpha;
            } else {
                // Rounded to nearest by flooring v + 0.5, which is positive
                // here: the weights of a covered centre are not below 0.
                auto mix = [&](Rml::byte Rml::ColourbPremultiplied::*channel) {
                    const float v = l0 * float(a.colour.*channel) + l1 * float(b.colour.*channel) +
                                    l2 * float(c.colour.*channel) + 0.5f;
                    return v > 0 ? uint32_t(v) : 0u;
                };
                k[0] = mix(&Rml::ColourbPremultiplied::red);
                k[1] = mix(&Rml::ColourbPremultiplied::green);
                k[2] = mix(&Rml::ColourbPremultiplied::blue);
                k[3] = mix(&Rml::ColourbPremultiplied::alpha);
            }
            if (texture) {
                const float u = l0 * a.tex_coord.x + l1 * b.tex_coord.x + l2 * c.tex_coord.x;
                const float t = l0 * a.tex_coord.y + l1 * b.tex_coord.y + l2 * c.tex_coord.y;
                const uint32_t texel =
                    texture->pixels[texel_index(t, texture->height) * size_t(texture->width) +
                                    texel_index(u, texture->width)];
                if (texel == 0) continue;  // modulates to nothing, which leaves the target
                for (int ch = 0; ch < 4; ++ch) k[ch] = div255(((texel >> (8 * ch)) & 0xFF) * k[ch]);
            }
            row[x] = over_pixel(row[x], k[0] | k[1] << 8 | k[2] << 16 | k[3] << 24);
        }
    }
}

void blend_over(uint32_t* frame, uint32_t W, uint32_t H, const uint32_t* image, uint32_t w, uint32_t h,
                uint32_t x, uint32_t y) {
    blend_rows(kernels().blend_row, frame, W, H, image, w, h, x, y);
}

void blend_over_sse2(uint32_t* frame, uint32_t W, uint32_t H, const uint32_t* image, uint32_t w, uint32_t h,
                     uint32_t x, uint32_t y) {
    blend_rows(blend_row_sse2, frame, W, H, image, w, h, x, y);
}

}  // namespace kelvara::frontend
