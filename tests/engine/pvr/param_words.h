// Building blocks of tile-accelerator parameters for the video tests.
#pragma once

#include <bit>
#include <cstdint>

namespace zarn::pvr::test {

// Parameter types, pcw bits 29-31.
constexpr uint32_t END = 0, CLIP = 1, LIST_SET = 2, POLY = 4, SPRITE = 5, VTX = 7;
// Colour types in place, pcw bits 4-5.
constexpr uint32_t FLOAT_COLOUR = 1u << 4, INTENSITY = 2u << 4, INTENSITY_PREV = 3u << 4;

// pcw: parameter type in bits 29-31, list type in bits 24-26.
constexpr uint32_t pcw(uint32_t type, uint32_t list, uint32_t flags = 0) {
    return type << 29 | list << 24 | flags;
}

// The bits of a float, as a parameter word holds it.
constexpr uint32_t fw(float f) {
    return std::bit_cast<uint32_t>(f);
}

}  // namespace zarn::pvr::test
