// The background plane: a polygon behind all other geometry, defined by
// ISP_BACKGND_T, ISP_BACKGND_D and three vertices in video memory; it becomes
// the opaque list's first strip.
#include <bit>
#include <cstring>

#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/pvr/display_list.h"

namespace zarn::pvr {

namespace {

// ISP/TSP instruction word of the plane.
constexpr uint32_t BG_ISP_UV16 = 1u << 22;
// When set, the plane's vertices carry smooth-shaded colours; the bit only travels on into the
// strip's parameter word and does not alter how the vertices are read here.
constexpr uint32_t BG_ISP_GOURAUD = 1u << 23;
constexpr uint32_t BG_ISP_OFFSET = 1u << 24;
constexpr uint32_t BG_ISP_TEXTURED = 1u << 25;
constexpr uint32_t BG_ISP_KEPT = 0x03FFFFFF;     // bits 26-28 cleared
constexpr uint32_t ISP_DEPTH_ALWAYS = 7u << 29;  // depth compare mode 7
// ISP_BACKGND_T.
constexpr uint32_t BG_T_SHADOW = 1u << 27;
constexpr uint32_t FPU_SHAD_SCALE_ENABLE = 1u << 8;

// Horizontal reach of the plane: past both sides of a 640-pixel picture, so
// that a widened picture is covered too.
constexpr float WIDE_LEFT = -256.0f;
constexpr float WIDE_RIGHT = 896.0f;
constexpr float WIDE_REACH = 256.0f;
constexpr float WIDE_U_SCALE = 0.4f;  // 256 of 640 pixels
constexpr float SCREEN_HEIGHT = 480.0f;
constexpr float NEAREST_DEPTH = 0.00000000001f;

// Reads the plane via the 32-bit access path; words past video memory's end read 0.
struct PlaneReader {
    const uint8_t* vram;
    size_t vram_size;

    // The mask drops the two low bits and wraps the address within 8 MB, so a plane near the top
    // of that range continues at its bottom instead of running out of it.
    uint32_t word(uint32_t address) const {
        const uint32_t offset = mem::vram64_offset(address & 0x7FFFFC);
        if (size_t{offset} + 4 > vram_size) return 0;
        uint32_t w;
        std::memcpy(&w, vram + offset, 4);
        return w;
    }
    float real(uint32_t address) const { return std::bit_cast<float>(word(address)); }
};

}  // namespace

// Returns false, leaving the display list as it was, when an input is absent or the plane's three
// control words are all zero. Call it only while no strip is being collected: a strip is a
// contiguous run of vertices, and the four appended here would land inside it.
bool DisplayList::add_background(const uint32_t* regs, const uint8_t* vram, size_t vram_size) {
    if (!regs || !vram || vram_size == 0) return false;
    const PlaneReader read{vram, vram_size};

    const uint32_t t = regs[PVR_ISP_BACKGND_T >> 2];
    // Bits 3 to 23 of t count 32-bit words, so one shift right gives bytes: t = 8 yields offset 4.
    // The parameter base contributes only whole megabytes.
    const uint32_t a = (regs[PVR_PARAM_BASE >> 2] & 0x700000) + ((t >> 1) & 0x7FFFFC);
    const uint32_t isp = read.word(a), tsp = read.word(a + 4), tcw = read.word(a + 8);
    if (isp == 0 && tsp == 0 && tcw == 0) return false;

    const uint32_t skip = (t >> 24) & 7;
    // Bytes per vertex: x, y and depth take 12, and skip counts the words after them. With skip =
    // 3 (u, v, colour) a vertex takes 24 bytes.
    uint32_t size = 12 + 4 * skip;
    if ((t & BG_T_SHADOW) && (regs[PVR_FPU_SHAD_SCALE >> 2] & FPU_SHAD_SCALE_ENABLE)) size += 4 * skip;

    const bool textured = isp & BG_ISP_TEXTURED;
    const bool has_offset = isp & BG_ISP_OFFSET;
    Vertex corner[3] = {};
    // The low three bits of t pick the starting vertex, and the last 12 steps over the isp, tsp
    // and tcw words. With t & 7 = 2 and 24-byte vertices the first corner lies 60 bytes after a.
    uint32_t at = (a & 0x7FFFFC) + (t & 7) * size + 12;
    for (Vertex& v : corner) {
        uint32_t field = at;
        v.x = read.real(field);
        v.y = read.real(field + 4);
        field += 12;  // the depths are not used
        if (textured) {
            if (isp & BG_ISP_UV16) {
                const uint32_t uv = read.word(field);
                v.u = std::bit_cast<float>(uv << 16);
                v.v = std::bit_cast<float>(uv & 0xFFFF0000);
                field += 4;
            } else {
                v.u = read.real(field);
                v.v = read.real(field + 4);
                field += 8;
            }
        }
        v.colour = read.word(field);
        v.offset = has_offset ? read.word(field + 4) : 0;
        at += size;
    }

    const float depth_read = std::bit_cast<float>(regs[PVR_ISP_BACKGND_D >> 2]) - 0.000001f;
    // The floor keeps the depth positive: a register value of 0 becomes -0.000001 after the
    // subtraction and is then replaced by the floor.
    const float depth = depth_read > NEAREST_DEPTH ? depth_read : NEAREST_DEPTH;  // NaN too

    Vertex quad[4];
    if (textured) {
        Vertex& b = corner[1];
        Vertex& c = corner[2];
        // The quad needs its third corner at the left. If it lies below the second one, it takes
        // the first corner's x and u but keeps its own y and v.
        if (b.x == c.x) {
            c.x = corner[0].x;
            c.u = corner[0].u;
        }
        // u has to grow in step with x, or the picture would stretch. For u running from 0 to 1
        // across 640 pixels, du is 0.4 and the widened plane runs from -0.4 to 1.4.
        const float du = (b.u - corner[0].u) * WIDE_U_SCALE;
        quad[0] = corner[0];
        quad[0].x -= WIDE_REACH;
        quad[0].u -= du;
        quad[1] = b;
        quad[1].x += WIDE_REACH;
        quad[1].u += du;
        quad[2] = c;
        quad[2].x -= WIDE_REACH;
        quad[2].u -= du;
        // The fourth corner joins the third one's y and v to the second one's x and u, which
        // completes the rectangle.
        quad[3] = quad[2];
        quad[3].x = quad[1].x;
        quad[3].u = quad[1].u;
    } else {
        const float xy[4][2] = {
            {WIDE_LEFT, 0.0f}, {WIDE_RIGHT, 0.0f}, {WIDE_LEFT, SCREEN_HEIGHT}, {WIDE_RIGHT, SCREEN_HEIGHT}};
        for (int i = 0; i < 4; ++i) {
            // Three corners supply the colours of four, so the lower right one repeats the third;
            // the stored positions are replaced by the fixed rectangle.
            quad[i] = corner[i < 3 ? i : 2];
            quad[i].x = xy[i][0];
            quad[i].y = xy[i][1];
        }
    }

    const uint32_t first = static_cast<uint32_t>(vertices.size());
    for (Vertex& v : quad) {
        v.z = depth;
        // This must come before push_back: the depth range is seeded from the first value only
        // while the list is still empty.
        widen_depth(v.z);
        vertices.push_back(v);
    }

    Strip plane{};
    plane.first = first;
    plane.count = 4;
    plane.pcw = ((t & BG_T_SHADOW) ? 1u << 7 : 0) | (textured ? PCW_TEXTURED : 0) |
                (has_offset ? PCW_OFFSET : 0) | ((isp & BG_ISP_GOURAUD) ? PCW_GOURAUD : 0) |
                ((isp & BG_ISP_UV16) ? PCW_UV16 : 0);
    // The mask also clears the depth compare bits, so the OR sets mode 7 whatever the word held.
    plane.isp = (isp & BG_ISP_KEPT) | ISP_DEPTH_ALWAYS;
    plane.tsp = tsp;
    plane.tcw = tcw;
    plane.tsp2 = 0xFFFFFFFF;
    plane.tcw2 = 0xFFFFFFFF;
    plane.clip_mode = 0;
    plane.clip_rect = NO_USER_CLIP;
    std::vector<Strip>& opaque = lists[static_cast<uint32_t>(ListType::opaque)];
    // Only the strip goes to the front, so that it is drawn before the others; its vertices stay
    // at the end of the array, where first points.
    opaque.insert(opaque.begin(), plane);
    return true;
}

}  // namespace zarn::pvr
