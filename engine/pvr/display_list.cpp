/*
 * Turns the words sent to the tile accelerator into vertices, strips and modifier volume triangles
 * that a renderer can draw. parse cuts the input into blocks of eight words, and parse_block acts
 * on each by its parameter type: a header sets up open, the strip template, and the vertices after
 * it are decoded by that header's layout. A parameter of 64 bytes spans two blocks, so its first
 * half, or just a note that more is due, waits in pending until the next call. Finished strips go
 * to the list opened by the first header and refer to the shared vertex array by index. Order
 * matters throughout, because clip, face colours and the open list persist from block to block.
 */
#include "engine/pvr/display_list.h"

#include <algorithm>
#include <bit>

namespace zarn::pvr {

namespace {

float as_float(uint32_t word) {
    return std::bit_cast<float>(word);
}

// A 16-bit texture coordinate is the upper half of a float.
float upper_half_float(uint32_t half) {
    // For example, 0x3F80 becomes 0x3F800000, which is 1.0.
    return as_float(half << 16);
}

// Clamped in float first: guest floats may be NaN, infinite or far outside
// what an integer holds.
uint32_t clamp_to_byte(float v) {
    if (!(v >= 1.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v);
}

bool is_modvol_list(uint32_t list) {
    return list == static_cast<uint32_t>(ListType::opaque_mod) ||
           list == static_cast<uint32_t>(ListType::translucent_mod);
}

// A polygon without texture but with two volumes puts its colour word where
// a texture coordinate would be, and never has an offset colour.
bool untextured_two_volumes(uint32_t pcw) {
    return !(pcw & PCW_TEXTURED) && (pcw & PCW_TWO_VOLUMES);
}

constexpr uint32_t ISP_CULL_SWAP = 1u << 27;  // swaps culling modes 2 and 3
constexpr uint32_t NO_SECOND_VOLUME = 0xFFFFFFFF;

}  // namespace

// Copies what a renderer reads, with the depth range and counters, but not the parser's state;
// parsing cannot be carried on in the copy. Assigning to existing vectors lets them reuse their
// storage from frame to frame.
void copy_lists(const DisplayList& from, DisplayList& to) {
    to.vertices = from.vertices;
    for (size_t i = 0; i < std::size(from.lists); ++i) to.lists[i] = from.lists[i];
    to.modvols = from.modvols;
    to.min_z = from.min_z;
    to.max_z = from.max_z;
    to.strip_count = from.strip_count;
    to.sprite_count = from.sprite_count;
    to.orphan_vertices = from.orphan_vertices;
    to.ignored_params = from.ignored_params;
}

// Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Values below 0 or above 1 end at 0 or
// 255.
uint32_t float_to_byte(float f) {
    return clamp_to_byte(f * 255.0f + 0.5f);
}

uint32_t pack_float_colour(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return float_to_byte(as_float(a)) << 24 | float_to_byte(as_float(r)) << 16 |
           float_to_byte(as_float(g)) << 8 | float_to_byte(as_float(b));
}

// Alpha passes through unscaled. With i = 0.5, 0x80FF8040 becomes 0x80804020.
uint32_t scale_by_intensity(uint32_t colour, float i) {
    uint32_t out = colour & 0xFF000000;
    for (uint32_t shift = 0; shift <= 16; shift += 8) {
        const float channel = static_cast<float>((colour >> shift) & 0xFF);
        out |= clamp_to_byte(channel / 255.0f * i * 255.0f + 0.5f) << shift;
    }
    return out;
}

void DisplayList::reset() {
    vertices.clear();  // every clear keeps the storage
    for (std::vector<Strip>& list : lists) list.clear();
    modvols.clear();
    min_z = 0.0f;
    max_z = 0.0f;
    strip_count = 0;
    sprite_count = 0;
    orphan_vertices = 0;
    ignored_params = 0;
    current_list = static_cast<uint32_t>(ListType::none);
    open = Strip{0, 0, 0, 0, 0, 0, NO_SECOND_VOLUME, NO_SECOND_VOLUME, 0, NO_USER_CLIP};
    header_open = false;
    pending = PENDING_NONE;
    // White, so intensity vertices that arrive before any face colour come out as plain grey
    // levels.
    face_colour = 0xFFFFFFFF;
    face_offset = 0;
    sprite_colour = 0xFFFFFFFF;
    sprite_offset = 0;
    sprite_open = false;
    user_clip = NO_USER_CLIP;
}

// A tail of fewer than eight words is ignored. State carries over between calls, so a list may be
// parsed in pieces as long as each piece is a whole number of blocks.
void DisplayList::parse(const uint32_t* words, size_t count) {
    for (size_t at = 0; at + 8 <= count; at += 8) parse_block(words + at);
}

// Call it before the vertex is appended. The first depth replaces the zeros left by reset;
// otherwise 0 would stay in the range even when no vertex lies there.
void DisplayList::widen_depth(float z) {
    if (vertices.empty() && modvols.empty()) {
        min_z = z;
        max_z = z;
        return;
    }
    if (z < min_z) min_z = z;
    if (z > max_z) max_z = z;
}

// Closes the strip but keeps its header fields, so the next vertices start another strip with the
// same state. With fewer than three vertices no strip is recorded; the vertices stay in the array
// with nothing referring to them.
void DisplayList::commit_open() {
    if (open.count >= 3 && current_list <= 4) {
        lists[current_list].push_back(open);
        ++strip_count;
    }
    open.count = 0;
    open.first = static_cast<uint32_t>(vertices.size());
}

void DisplayList::parse_block(const uint32_t block[8]) {
    // The second half of a parameter has no control word, so this test must come before the type
    // is decoded; otherwise a colour or coordinate would be taken for a command.
    if (pending != PENDING_NONE) {
        const uint32_t awaited = pending;
        pending = PENDING_NONE;
        switch (awaited) {
            case PENDING_HEADER:
                face_colour = pack_float_colour(block[0], block[1], block[2], block[3]);
                // With two volumes the second half holds the second volume's face colour.
                face_offset = (open.pcw & PCW_TWO_VOLUMES)
                                  ? 0
                                  : pack_float_colour(block[4], block[5], block[6], block[7]);
                break;
            case PENDING_VERTEX:
                add_vertex(pending_block, true, block);
                break;
            case PENDING_SPRITE:
                add_sprite(pending_block, block);
                break;
            case PENDING_MODVOL:
                add_modvol_triangle(pending_block, block);
                break;
            default:
                break;
        }
        return;
    }

    switch (static_cast<ParamType>(pcw_param_type(block[0]))) {
        case ParamType::end_of_list:
            // Also saves a strip whose last vertex lacked the end-of-strip bit.
            commit_open();
            sprite_open = false;
            header_open = false;
            current_list = static_cast<uint32_t>(ListType::none);
            break;
        case ParamType::user_tile_clip:
            // In 32-pixel tiles, the last ones inclusive.
            user_clip = ClipRect{static_cast<uint16_t>((block[4] & 0x3F) * 32),
                                 static_cast<uint16_t>((block[5] & 0x1F) * 32),
                                 static_cast<uint16_t>((block[6] & 0x3F) * 32 + 32),
                                 static_cast<uint16_t>((block[7] & 0x1F) * 32 + 32)};
            break;
        case ParamType::object_list_set:
            break;
        case ParamType::polygon_header:
        case ParamType::sprite_header:
            begin_object(block);
            break;
        case ParamType::vertex:
            if (!header_open && !sprite_open) {
                ++orphan_vertices;
            } else if (is_modvol_list(current_list)) {
                // Copied because block points into the caller's words, which need not outlive this
                // call if the second half comes in a later one.
                std::copy(block, block + 8, pending_block);
                pending = PENDING_MODVOL;
            } else if (sprite_open) {
                std::copy(block, block + 8, pending_block);
                pending = PENDING_SPRITE;
            } else if (vertex_is_64_bytes(open.pcw)) {
                std::copy(block, block + 8, pending_block);
                pending = PENDING_VERTEX;
            } else {
                add_vertex(block, false, nullptr);
            }
            break;
        default:  // reserved 3 and 6
            ++ignored_params;
            break;
    }
}

void DisplayList::begin_object(const uint32_t block[8]) {
    // Must run before open is overwritten, or a strip still being collected would be lost.
    commit_open();
    header_open = false;

    const uint32_t pcw = block[0];
    if (current_list == static_cast<uint32_t>(ListType::none)) {
        const uint32_t list = pcw_list(pcw);
        if (list > 4) {
            // No header is open after this, so the vertices that follow are counted as orphans.
            ++ignored_params;
            return;
        }
        current_list = list;
    }
    // An open list stays open whatever the header's own list bits say.

    open = Strip{static_cast<uint32_t>(vertices.size()),
                 0,
                 pcw,
                 block[1],
                 block[2],
                 block[3],
                 NO_SECOND_VOLUME,
                 NO_SECOND_VOLUME,
                 pcw_clip_mode(pcw),
                 user_clip};

    if (pcw_param_type(pcw) == static_cast<uint32_t>(ParamType::sprite_header)) {
        // add_sprite emits the corners as d, c, a, b, which winds opposite to a, b, c; flipping
        // the bit keeps the culled side the same.
        open.isp = block[1] ^ ISP_CULL_SWAP;
        sprite_colour = block[4];
        sprite_offset = block[5];
        sprite_open = true;
        return;
    }
    sprite_open = false;

    if (is_modvol_list(current_list)) {
        header_open = true;
        // Numbers the volume: the triangles up to the next such header all carry this value, which
        // groups them.
        ++modvol_headers;
        modvol_flag = (pcw & PCW_TWO_VOLUMES) ? 1 : 0;
        modvol_translucent = current_list == static_cast<uint32_t>(ListType::translucent_mod) ? 1 : 0;
        return;
    }

    if (pcw & PCW_TWO_VOLUMES) {
        open.tsp2 = block[4];
        open.tcw2 = block[5];
    }
    // Other colour types leave the face colours alone, so a later header can reuse those of an
    // earlier one.
    if (pcw_colour_type(pcw) == COLOUR_INTENSITY) {
        if (header_is_64_bytes(pcw)) {
            pending = PENDING_HEADER;  // the face colours come in the second half
        } else {
            face_colour = pack_float_colour(block[4], block[5], block[6], block[7]);
            face_offset = 0;
        }
    }
    header_open = true;
}

// Only the first volume's values are kept. second is read for float colours alone; with packed or
// intensity colours the first half already holds what is needed.
void DisplayList::add_vertex(const uint32_t first[8], bool long_vertex, const uint32_t* second) {
    // The layout is the header's; the vertex's own word only ends the strip.
    const uint32_t pcw = open.pcw;
    const bool textured = pcw & PCW_TEXTURED;
    const bool packed_second_colour = untextured_two_volumes(pcw);
    long_vertex = long_vertex && second != nullptr;

    Vertex v{};
    v.x = as_float(first[1]);
    v.y = as_float(first[2]);
    v.z = as_float(first[3]);
    widen_depth(v.z);

    if (textured) {
        if (pcw & PCW_UV16) {
            v.u = upper_half_float(first[4] >> 16);
            v.v = upper_half_float(first[4] & 0xFFFF);
        } else {
            v.u = as_float(first[4]);
            v.v = as_float(first[5]);
        }
    }

    // The colour or intensity is normally word 6, with the offset in word 7. An untextured polygon
    // with two volumes has it in word 4.
    const uint32_t k = packed_second_colour ? 4 : 6;
    const bool has_offset = (pcw & PCW_OFFSET) && !packed_second_colour;
    switch (pcw_colour_type(pcw)) {
        case COLOUR_PACKED:
            v.colour = first[k];
            v.offset = has_offset ? first[7] : 0;
            break;
        case COLOUR_FLOAT:
            if (long_vertex) {
                v.colour = pack_float_colour(second[0], second[1], second[2], second[3]);
                v.offset = has_offset ? pack_float_colour(second[4], second[5], second[6], second[7]) : 0;
            } else {
                // Without a second half the four channels take words 4 to 7, which leaves no room
                // for an offset colour.
                v.colour = pack_float_colour(first[4], first[5], first[6], first[7]);
                v.offset = 0;
            }
            break;
        default:  // intensity
            v.colour = scale_by_intensity(face_colour, as_float(first[k]));
            v.offset = has_offset ? scale_by_intensity(face_offset, as_float(first[k + 1])) : 0;
            break;
    }

    vertices.push_back(v);
    ++open.count;
    // The vertex is already counted here, so the one that carries the bit belongs to the strip it
    // ends.
    if (first[0] & PCW_END_OF_STRIP) commit_open();
}

// A sprite is one quad in 16 words: corners a, b and c are complete, while d has only x and y.
// Colours come from the header, and the texture coordinates of a, b and c are packed into the last
// three words.
void DisplayList::add_sprite(const uint32_t first[8], const uint32_t second[8]) {
    const bool textured = open.pcw & PCW_TEXTURED;
    Vertex a{}, b{}, c{}, d{};
    a.x = as_float(first[1]), a.y = as_float(first[2]), a.z = as_float(first[3]);
    b.x = as_float(first[4]), b.y = as_float(first[5]), b.z = as_float(first[6]);
    c.x = as_float(first[7]), c.y = as_float(second[0]), c.z = as_float(second[1]);
    d.x = as_float(second[2]), d.y = as_float(second[3]);
    for (Vertex* corner : {&a, &b, &c, &d}) {
        corner->colour = sprite_colour;
        corner->offset = textured ? sprite_offset : 0;
    }
    if (textured) {
        Vertex* const with_uv[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            with_uv[i]->u = upper_half_float(second[5 + i] >> 16);
            with_uv[i]->v = upper_half_float(second[5 + i] & 0xFFFF);
        }
    }

    // The fourth corner's depth and coordinates lie on the plane of the other three.
    const float ebx = b.x - a.x, eby = b.y - a.y;
    const float ecx = c.x - a.x, ecy = c.y - a.y;
    const float edx = d.x - a.x, edy = d.y - a.y;
    // Solves d - a = t * (b - a) + s * (c - a) in screen space. For a (0,0), b (10,0), c (10,10),
    // d (0,10), det is -100, s is 1 and t is -1, so d.z = a.z - b.z + c.z.
    const float det = ecx * eby - ecy * ebx;
    if (det == 0.0f) {
        // With a, b and c on one line there is no plane to solve for; this avoids dividing by
        // zero, and d's texture coordinates stay 0.
        d.z = a.z;
    } else {
        const float s = (edx * eby - edy * ebx) / det;
        float t = 0.0f;
        if (ebx != 0.0f) {
            // A nonzero det means that ebx and eby are not both zero, so one of the two divisions
            // is possible.
            t = (edx - s * ecx) / ebx;
        } else if (eby != 0.0f) {
            t = (edy - s * ecy) / eby;
        }
        d.z = a.z + t * (b.z - a.z) + s * (c.z - a.z);
        if (textured) {
            d.u = a.u + t * (b.u - a.u) + s * (c.u - a.u);
            d.v = a.v + t * (b.v - a.v) + s * (c.v - a.v);
        }
    }

    // Several sprites may follow one header, so each sets its own start here.
    open.first = static_cast<uint32_t>(vertices.size());
    open.count = 4;
    // In this order the strip's two triangles, d c a and c a b, share the edge from c to a and
    // cover the quad; going round as a, b, c, d would not.
    for (const Vertex* corner : {&d, &c, &a, &b}) {
        widen_depth(corner->z);
        vertices.push_back(*corner);
    }
    ++sprite_count;
    if (current_list <= 4) lists[current_list].push_back(open);
    // Stops commit_open from recording the sprite a second time at the next header or list end.
    open.count = 0;
}

// The nine coordinates run on from word 1 of the first half to word 1 of the second. These
// triangles bypass vertices and strips, yet they widen the same depth range.
void DisplayList::add_modvol_triangle(const uint32_t first[8], const uint32_t second[8]) {
    ModvolTriangle t{};
    t.x[0] = as_float(first[1]), t.y[0] = as_float(first[2]), t.z[0] = as_float(first[3]);
    t.x[1] = as_float(first[4]), t.y[1] = as_float(first[5]), t.z[1] = as_float(first[6]);
    t.x[2] = as_float(first[7]), t.y[2] = as_float(second[0]), t.z[2] = as_float(second[1]);
    t.isp = open.isp;
    t.volume = modvol_headers;
    t.volume_flag = modvol_flag;
    t.translucent = modvol_translucent;

    // Seeds the range from the first corner, and so has to precede push_back, as in widen_depth.
    if (vertices.empty() && modvols.empty()) {
        min_z = t.z[0];
        max_z = t.z[0];
    }
    for (float z : t.z) {
        if (z < min_z) min_z = z;
        if (z > max_z) max_z = z;
    }
    modvols.push_back(t);
}

// True if any vertex has u or v outside 0 to 1 by more than 1/64, so 1.01 still counts as inside
// and 1.02 does not. An untextured strip gives false, because its coordinates stay 0.
bool DisplayList::samples_outside(const Strip& strip) const {
    constexpr float LOW = -1.0f / 64.0f, HIGH = 1.0f + 1.0f / 64.0f;
    // The end is cut to the array's size, so a strip that reaches past it is checked only as far
    // as vertices exist.
    const size_t end = std::min<size_t>(size_t{strip.first} + strip.count, vertices.size());
    for (size_t i = strip.first; i < end; ++i) {
        const Vertex& v = vertices[i];
        if (v.u < LOW || v.u > HIGH || v.v < LOW || v.v > HIGH) return true;
    }
    return false;
}

}  // namespace zarn::pvr
