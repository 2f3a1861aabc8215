// The tile accelerator's input: every 32-byte block of the parameter stream is
// collected for the render, and the stream is followed just far enough to count
// its parameters and to signal the end of each display list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zarn::pvr {

// Display-list types, pcw bits 24-26.
enum class ListType : uint32_t {
    opaque = 0,
    opaque_mod = 1,
    translucent = 2,
    translucent_mod = 3,
    punch_through = 4,
    none = 5,
};

// Parameter types, pcw bits 29-31 (3 and 6 are reserved).
enum class ParamType : uint32_t {
    end_of_list = 0,
    user_tile_clip = 1,
    object_list_set = 2,
    polygon_header = 4,
    sprite_header = 5,
    vertex = 7,
};

// Bits of the parameter control word (pcw), the first word of every parameter.
constexpr uint32_t PCW_UV16 = 1u << 0;  // 16-bit texture coordinates
constexpr uint32_t PCW_GOURAUD = 1u << 1;
constexpr uint32_t PCW_OFFSET = 1u << 2;  // offset (specular) colour
constexpr uint32_t PCW_TEXTURED = 1u << 3;
constexpr uint32_t PCW_TWO_VOLUMES = 1u << 6;
constexpr uint32_t PCW_END_OF_STRIP = 1u << 28;  // on a vertex

// Colour types, pcw bits 4-5.
constexpr uint32_t COLOUR_PACKED = 0;
constexpr uint32_t COLOUR_FLOAT = 1;
constexpr uint32_t COLOUR_INTENSITY = 2;       // with a new face colour in the header
constexpr uint32_t COLOUR_INTENSITY_PREV = 3;  // with the face colour of the last such header

constexpr uint32_t pcw_param_type(uint32_t pcw) {
    return pcw >> 29;
}
constexpr uint32_t pcw_list(uint32_t pcw) {
    return (pcw >> 24) & 7;
}
constexpr uint32_t pcw_colour_type(uint32_t pcw) {
    return (pcw >> 4) & 3;
}
constexpr uint32_t pcw_clip_mode(uint32_t pcw) {
    return (pcw >> 16) & 3;
}
// A polygon's vertices take 64 bytes when it is textured and has float
// colours or two volumes.
constexpr bool vertex_is_64_bytes(uint32_t pcw) {
    return (pcw & PCW_TEXTURED) && (pcw_colour_type(pcw) == COLOUR_FLOAT || (pcw & PCW_TWO_VOLUMES));
}
// A polygon header takes 64 bytes when it brings intensity face colours for
// two volumes, or a face colour and a face offset colour.
constexpr bool header_is_64_bytes(uint32_t pcw) {
    if (pcw_colour_type(pcw) != COLOUR_INTENSITY) return false;
    return (pcw & PCW_TWO_VOLUMES) || ((pcw & PCW_TEXTURED) && (pcw & PCW_OFFSET));
}

// "opaque", "opaque-mod", "translucent", "translucent-mod", "punch-through";
// "" for any other value.
const char* list_type_name(uint32_t list);

struct ListCounts {
    uint32_t polygons = 0;
    uint32_t sprites = 0;
    uint32_t modvols = 0;
    uint32_t vertices = 0;
    uint32_t params = 0;
    uint32_t ends = 0;
};

class TaFifo {
public:
    // No list open.
    static constexpr uint32_t NO_LIST = 7;
    // Most words kept between two resets of the tracking: 4 Mi words (16 MiB),
    // twice video memory, so no real frame comes near it. A guest that never
    // resets the list state would otherwise grow the host buffer without end.
    static constexpr size_t MAX_WORDS = size_t{4} << 20;

    // Runs when an end-of-list parameter closes one of lists 0-4.
    std::function<void(uint32_t list)> list_end;
    ListCounts counts[5];
    uint64_t ta_chunks = 0;  // blocks pushed since construction
    uint64_t ignored = 0;    // reserved parameters and vertices outside any object
    uint32_t list = NO_LIST;
    std::vector<uint32_t> words;  // every block since the last reset, up to MAX_WORDS
    uint32_t state = 0;           // what the next block is (see push_block)
    uint64_t dropped_words = 0;   // words not kept because of MAX_WORDS, since construction

    void reset();
    void push_block(const uint32_t block[8]);
};

}  // namespace zarn::pvr
