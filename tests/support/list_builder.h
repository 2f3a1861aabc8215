// Display lists made by hand for the passes that edit parsed lists: strips of
// given vertices appended to one of the five lists, with the header words a
// test names and the rest as the parser leaves them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pvr/display_list.h"

namespace zarn::test {

// pcw parameter types and the textured bit.
constexpr uint32_t PCW_POLYGON = 4u << 29;
constexpr uint32_t PCW_SPRITE = 5u << 29;
constexpr uint32_t PCW_TEXTURED_BIT = 0x08;

struct ListBuilder {
    pvr::DisplayList list;

    pvr::Strip& add(uint32_t list_type, uint32_t pcw, const std::vector<pvr::Vertex>& vertices,
                    uint32_t tsp = 0, uint32_t tcw = 0) {
        pvr::Strip s{};
        s.first = static_cast<uint32_t>(list.vertices.size());
        s.count = static_cast<uint32_t>(vertices.size());
        s.pcw = pcw;
        s.tsp = tsp;
        s.tcw = tcw;
        s.tsp2 = ~0u;
        s.tcw2 = ~0u;
        list.vertices.insert(list.vertices.end(), vertices.begin(), vertices.end());
        std::vector<pvr::Strip>& strips = list.lists[list_type];
        strips.push_back(s);
        return strips.back();
    }
};

// The corners of an axis-aligned rectangle in strip order (top left, top
// right, bottom left, bottom right), at one depth, with u running u0 to u1
// left to right and v running v0 to v1 top to bottom.
inline std::vector<pvr::Vertex> rectangle(float x0, float y0, float x1, float y1, float z, float u0 = 0,
                                          float u1 = 1, float v0 = 0, float v1 = 1) {
    return {{x0, y0, z, u0, v0, 0xFFFFFFFF, 0},
            {x1, y0, z, u1, v0, 0xFFFFFFFF, 0},
            {x0, y1, z, u0, v1, 0xFFFFFFFF, 0},
            {x1, y1, z, u1, v1, 0xFFFFFFFF, 0}};
}

}  // namespace zarn::test
