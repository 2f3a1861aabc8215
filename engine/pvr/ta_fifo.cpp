/*
 * Stores incoming 32-byte blocks for the render and runs a small state machine over them that
 * counts parameters per display list. The state says whether the next block starts a parameter or
 * is the second half of a 64-byte one. A header opens a list and chooses the vertex size, vertices
 * follow that choice, and an end-of-list parameter calls list_end and closes the list. Storage and
 * tracking are independent: blocks dropped at the size limit are still counted.
 */
#include "engine/pvr/ta_fifo.h"

namespace zarn::pvr {

namespace {

// States of the block tracking.
constexpr uint32_t NO_OBJECT = 0;
constexpr uint32_t VERTEX_32 = 1;       // polygon vertices of 32 bytes
constexpr uint32_t VERTEX_64 = 2;       // sprites, or textured ones with two volumes or float colours
constexpr uint32_t MODVOL = 3;          // modifier-volume triangles, 64 bytes
constexpr uint32_t HEADER_HALF_32 = 4;  // second half of a 64-byte header, then VERTEX_32
constexpr uint32_t HEADER_HALF_64 = 5;  // second half of a 64-byte header, then VERTEX_64
constexpr uint32_t VERTEX_HALF = 6;     // second half of a 64-byte vertex, then VERTEX_64
constexpr uint32_t MODVOL_HALF = 7;     // second half of a modifier-volume triangle, then MODVOL

}  // namespace

const char* list_type_name(uint32_t list) {
    static const char* const names[5] = {"opaque", "opaque-mod", "translucent", "translucent-mod",
                                         "punch-through"};
    return list < 5 ? names[list] : "";
}

void TaFifo::reset() {
    state = NO_OBJECT;
    list = NO_LIST;
    for (ListCounts& c : counts) c = ListCounts{};
    words.clear();  // keeps the storage
}

void TaFifo::push_block(const uint32_t block[8]) {
    ++ta_chunks;
    // MAX_WORDS is a multiple of 8, so blocks are kept whole. The block is stored before it is
    // parsed, so when list_end runs, words already holds the end-of-list block if there was room.
    if (words.size() + 8 <= MAX_WORDS) {
        words.insert(words.end(), block, block + 8);
    } else {
        dropped_words += 8;
    }

    // A second half has no control word. It must return here, or its first data word would be
    // decoded as a parameter type.
    switch (state) {
        case HEADER_HALF_32:
            state = VERTEX_32;
            return;
        case HEADER_HALF_64:
        case VERTEX_HALF:
            state = VERTEX_64;
            return;
        case MODVOL_HALF:
            state = MODVOL;
            return;
        default:
            break;
    }

    uint32_t pcw = block[0];
    uint32_t l = list;
    auto count = [&](uint32_t ListCounts::*field) {
        if (l <= 4) ++(counts[l].*field);
    };

    switch (static_cast<ParamType>(pcw_param_type(pcw))) {
        case ParamType::end_of_list: {
            // An open list wins over the bits in the block; they count only when none is open.
            uint32_t k = l == NO_LIST ? pcw_list(pcw) : l;
            if (k <= 4) {
                ++counts[k].ends;
                if (list_end) list_end(k);
            }
            list = NO_LIST;
            state = NO_OBJECT;
            break;
        }
        case ParamType::user_tile_clip:
        case ParamType::object_list_set:
            count(&ListCounts::params);
            break;
        case ParamType::polygon_header: {
            // The first header fixes the list until its end; the list bits of later headers are
            // not looked at.
            if (l == NO_LIST) {
                list = pcw_list(pcw);
                l = list;
            }
            count(&ListCounts::params);
            if (l & 1) {
                count(&ListCounts::modvols);
                state = MODVOL;
                break;
            }
            count(&ListCounts::polygons);
            bool vertex_64 = vertex_is_64_bytes(pcw);
            // Low bits 0x2C (textured, offset, intensity) mean a 64-byte header with 32-byte
            // vertices: HEADER_HALF_32, then VERTEX_32.
            if (header_is_64_bytes(pcw)) {
                state = vertex_64 ? HEADER_HALF_64 : HEADER_HALF_32;
            } else {
                state = vertex_64 ? VERTEX_64 : VERTEX_32;
            }
            break;
        }
        case ParamType::sprite_header:
            if (l == NO_LIST) {
                list = pcw_list(pcw);
                l = list;
            }
            count(&ListCounts::sprites);
            count(&ListCounts::params);
            state = VERTEX_64;
            break;
        case ParamType::vertex:
            count(&ListCounts::vertices);
            count(&ListCounts::params);
            // A 64-byte vertex is counted once, at its first half. The state then returns to the
            // same vertex size, so further vertices need no new header.
            if (state == VERTEX_64) {
                state = VERTEX_HALF;
            } else if (state == MODVOL) {
                state = MODVOL_HALF;
            } else if (state != VERTEX_32) {
                ++ignored;
            }
            break;
        default:  // reserved 3 and 6
            ++ignored;
            break;
    }
}

}  // namespace zarn::pvr
