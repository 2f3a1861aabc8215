// A display-list vertex compared field by field, for the video tests.
#pragma once

#include <gtest/gtest.h>

#include "engine/pvr/display_list.h"

namespace zarn::test {

inline void expect_vertex(const pvr::Vertex& got, const pvr::Vertex& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.u, want.u);
    EXPECT_EQ(got.v, want.v);
    EXPECT_EQ(got.colour, want.colour) << std::hex << got.colour;
    EXPECT_EQ(got.offset, want.offset) << std::hex << got.offset;
}

}  // namespace zarn::test
