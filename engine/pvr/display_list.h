// One render's parameter words as plain geometry: every vertex, the five
// display lists' triangle strips, the triangles of the modifier volumes, and
// the depth range. The renderer draws it, extensions edit it in place and frame
// interpolation blends two of them, all field by field, so the layouts of the
// types below are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pvr/ta_fifo.h"

namespace zarn::pvr {

// Pixels; x1 and y1 exclusive.
struct ClipRect {
    uint16_t x0;
    uint16_t y0;
    uint16_t x1;
    uint16_t y1;
};

struct Vertex {
    float x;  // screen pixels as the game sent them
    float y;
    float z;  // 1/w as the game sent it
    float u;  // 0 for untextured polygons
    float v;
    uint32_t colour;  // A << 24 | R << 16 | G << 8 | B
    uint32_t offset;  // packed the same way; 0 without an offset colour
};

struct Strip {
    uint32_t first;  // index of its first vertex in DisplayList::vertices
    uint32_t count;  // at least 3 for polygons, 4 for sprites
    uint32_t pcw;    // the words of its header
    uint32_t isp;
    uint32_t tsp;
    uint32_t tcw;
    uint32_t tsp2;  // the second volume's words; all ones without one
    uint32_t tcw2;
    uint32_t clip_mode;  // pcw bits 16-17 of its header
    ClipRect clip_rect;  // user tile clip active when its header arrived
};

struct ModvolTriangle {
    float x[3];
    float y[3];
    float z[3];
    uint32_t isp;         // its header's: bits 29-31 volume instruction, 27-28 culling
    uint32_t volume;      // DisplayList::modvol_headers at its header: equal for one volume
    uint8_t volume_flag;  // pcw bit 6 of its header
    uint8_t translucent;  // 1 when it came in list 3
};

static_assert(sizeof(ClipRect) == 8);
static_assert(sizeof(Vertex) == 28);
static_assert(offsetof(Vertex, x) == 0 && offsetof(Vertex, y) == 4 && offsetof(Vertex, z) == 8);
static_assert(offsetof(Vertex, u) == 12 && offsetof(Vertex, v) == 16);
static_assert(offsetof(Vertex, colour) == 20 && offsetof(Vertex, offset) == 24);
static_assert(sizeof(Strip) == 44);
static_assert(offsetof(Strip, first) == 0 && offsetof(Strip, count) == 4 && offsetof(Strip, pcw) == 8);
static_assert(offsetof(Strip, isp) == 12 && offsetof(Strip, tsp) == 16 && offsetof(Strip, tcw) == 20);
static_assert(offsetof(Strip, tsp2) == 24 && offsetof(Strip, tcw2) == 28);
static_assert(offsetof(Strip, clip_mode) == 32 && offsetof(Strip, clip_rect) == 36);
static_assert(sizeof(ModvolTriangle) == 48);
static_assert(offsetof(ModvolTriangle, x) == 0 && offsetof(ModvolTriangle, y) == 12);
static_assert(offsetof(ModvolTriangle, z) == 24 && offsetof(ModvolTriangle, isp) == 36);
static_assert(offsetof(ModvolTriangle, volume) == 40 && offsetof(ModvolTriangle, volume_flag) == 44);
static_assert(offsetof(ModvolTriangle, translucent) == 45);

// What the block after the first half of a 64-byte parameter completes.
constexpr uint32_t PENDING_NONE = 0;
constexpr uint32_t PENDING_HEADER = 1;
constexpr uint32_t PENDING_VERTEX = 2;
constexpr uint32_t PENDING_SPRITE = 3;
constexpr uint32_t PENDING_MODVOL = 4;

// The user tile clip before the game sets one: 1280 pixels wide, so that
// widened pictures are not cut.
constexpr ClipRect NO_USER_CLIP = {0, 0, 1280, 480};

class DisplayList {
public:
    DisplayList() { reset(); }

    std::vector<Vertex> vertices;  // in arrival order
    std::vector<Strip> lists[5];   // indexed by ListType
    std::vector<ModvolTriangle> modvols;
    float min_z = 0.0f;  // depth range of everything added since reset
    float max_z = 0.0f;
    uint32_t strip_count = 0;        // polygon strips committed
    uint32_t sprite_count = 0;       // sprites added
    uint32_t orphan_vertices = 0;    // vertex parameters with no open header
    uint32_t ignored_params = 0;     // reserved parameters, headers naming lists 5-7
    uint32_t current_list = 5;       // ListType of the open list; 5 for none
    Strip open{};                    // the strip being built
    bool header_open = false;        // a polygon or modifier-volume header is open
    uint32_t modvol_headers = 0;     // since construction: reset keeps it
    uint8_t modvol_flag = 0;         // latest modifier-volume header's pcw bit 6
    uint8_t modvol_translucent = 0;  // latest modifier-volume header was in list 3 (translucent)
    ClipRect user_clip = NO_USER_CLIP;
    uint32_t pending = PENDING_NONE;
    uint32_t pending_block[8] = {};     // the first half of that parameter
    uint32_t face_colour = 0xFFFFFFFF;  // of the last intensity header
    uint32_t face_offset = 0;
    uint32_t sprite_colour = 0xFFFFFFFF;  // of the last sprite header
    uint32_t sprite_offset = 0;
    bool sprite_open = false;

    // Empties the vectors (keeping their storage) and the parser state, but
    // not the modifier-volume header count and flags.
    void reset();
    // Parses the words 32 bytes at a time, in order; leftover words short of
    // a block are ignored. Does not reset.
    void parse(const uint32_t* words, size_t count);
    void parse_block(const uint32_t block[8]);
    void begin_object(const uint32_t block[8]);
    // second is null for a 32-byte vertex.
    void add_vertex(const uint32_t first[8], bool long_vertex, const uint32_t* second);
    void add_sprite(const uint32_t first[8], const uint32_t second[8]);
    void add_modvol_triangle(const uint32_t first[8], const uint32_t second[8]);

    // Whether a vertex of the strip has a texture coordinate more than 1/64
    // outside 0-1 (NaN counts as inside), so that the texture must repeat or
    // clamp as its words say rather than be sampled as if it did not matter.
    bool samples_outside(const Strip& strip) const;

    // The background plane as the first strip of the opaque list, from the
    // PowerVR registers and video memory (the 8 MiB store); false when there
    // is none.
    bool add_background(const uint32_t* regs, const uint8_t* vram, size_t vram_size);

private:
    void commit_open();
    void widen_depth(float z);
};

// Copies into `to` what `from` holds for drawing (counters, vertices, strips
// per list, volume triangles, depth range), keeping to's storage; the
// parser's state is not copied.
void copy_lists(const DisplayList& from, DisplayList& to);

// Float colour channel to a byte: f x 255 rounded half up, clamped to 0-255;
// NaN gives 0.
uint32_t float_to_byte(float f);
// Four float channels A, R, G, B packed as A << 24 | R << 16 | G << 8 | B.
uint32_t pack_float_colour(uint32_t a, uint32_t r, uint32_t g, uint32_t b);
// A packed colour with R, G and B scaled by the intensity i; alpha kept.
uint32_t scale_by_intensity(uint32_t colour, float i);

}  // namespace zarn::pvr
