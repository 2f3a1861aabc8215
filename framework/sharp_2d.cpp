#include "framework/sharp_2d.h"

#include <cmath>

namespace kelvara {

namespace {

using zarn::pvr::Strip;
using zarn::pvr::Vertex;

constexpr uint32_t PCW_TEXTURED = 0x08;
// tsp bits 13-14: the filter; 1 is bilinear, 0 point sampling.
constexpr uint32_t TSP_FILTER = 0x6000;
constexpr uint32_t TSP_BILINEAR = 0x2000;
// tcw bit 31: mip-mapped; bit 25 too changes how texels are laid out.
constexpr uint32_t TCW_NOT_PLAIN = 0x82000000;
constexpr uint32_t NO_SECOND_VOLUME = 0xFFFFFFFF;
// Closer than this counts as equal, for pixels and texels alike.
constexpr float E = 1.0f / 64.0f;

bool near(float a, float b) {
    return std::fabs(a - b) < E;
}
bool near_whole(float a) {
    return near(a, std::nearbyint(a));
}

// Whether the vertices on each side of the rectangle, along one axis, share
// one texel coordinate (coordinate x texels), and which: false when not.
bool side_texels(const Vertex* v, float Vertex::*position, float Vertex::*texture, float low, float texels,
                 float& low_texel, float& high_texel) {
    bool low_seen = false, high_seen = false;
    for (int k = 0; k < 4; ++k) {
        const bool on_low = near(v[k].*position, low);
        const float texel = v[k].*texture * texels;
        float& side = on_low ? low_texel : high_texel;
        bool& seen = on_low ? low_seen : high_seen;
        if (seen && !near(texel, side)) return false;
        if (!seen) side = texel;
        seen = true;
    }
    return low_seen && high_seen;
}

bool one_texel_per_pixel(const zarn::pvr::DisplayList& list, const Strip& s) {
    if (!(s.pcw & PCW_TEXTURED)) return false;
    if ((s.tsp & TSP_FILTER) != TSP_BILINEAR) return false;
    if (s.tcw & TCW_NOT_PLAIN) return false;
    if (s.tsp2 != NO_SECOND_VOLUME) return false;
    if (s.count != 4 || uint64_t{s.first} + 4 > list.vertices.size()) return false;
    const Vertex* v = &list.vertices[s.first];
    for (int k = 1; k < 4; ++k) {
        if (!(v[k].z == v[0].z)) return false;
    }
    float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int k = 1; k < 4; ++k) {
        x0 = std::fmin(x0, v[k].x), x1 = std::fmax(x1, v[k].x);
        y0 = std::fmin(y0, v[k].y), y1 = std::fmax(y1, v[k].y);
    }
    // An axis-aligned rectangle at least a pixel each way, its edges on whole pixels.
    for (int k = 0; k < 4; ++k) {
        if (!near(v[k].x, x0) && !near(v[k].x, x1)) return false;
        if (!near(v[k].y, y0) && !near(v[k].y, y1)) return false;
    }
    if (!(x1 - x0 >= 1.0f) || !(y1 - y0 >= 1.0f)) return false;
    if (!near_whole(x0) || !near_whole(x1) || !near_whole(y0) || !near_whole(y1)) return false;
    // tsp bits 3-5 and 0-2: the texture's width and height as 8 << code.
    const float width_texels = static_cast<float>(8u << ((s.tsp >> 3) & 7));
    const float height_texels = static_cast<float>(8u << (s.tsp & 7));
    float u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (!side_texels(v, &Vertex::x, &Vertex::u, x0, width_texels, u0, u1)) return false;
    if (!side_texels(v, &Vertex::y, &Vertex::v, y0, height_texels, v0, v1)) return false;
    // As many texels as pixels, either way round, starting on a whole texel.
    if (!near(std::fabs(u1 - u0), x1 - x0) || !near(std::fabs(v1 - v0), y1 - y0)) return false;
    return near_whole(u0) && near_whole(v0);
}

}  // namespace

uint64_t sharpen_2d(zarn::pvr::DisplayList& list) {
    uint64_t changed = 0;
    for (std::vector<Strip>& strips : list.lists) {
        for (Strip& s : strips) {
            if (!one_texel_per_pixel(list, s)) continue;
            s.tsp &= ~TSP_FILTER;
            ++changed;
        }
    }
    return changed;
}

}  // namespace kelvara
