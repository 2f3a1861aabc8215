// Which HUD pieces make one element: pieces of the same override (or none)
// that lie side by side join, and joining is transitive. Two ways to the same
// answer: every pair in turn, and pieces binned by rows and swept along them,
// which stays near linear for the long lists of busy frames.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvara::hud {

// A piece's outline: min and max of x and of y.
struct Outline {
    float x0, x1, y0, y1;
};

// Whether two pieces of one override join: their vertical extents meet and
// they are at most 3 pixels apart; or their tops and their bottoms are within
// 4 pixels and they are at most 1.5 times the taller one's height apart.
bool pieces_join(const Outline& a, const Outline& b);

// For every piece, the lowest index of the pieces in its element.
std::vector<uint32_t> group_pieces(const std::vector<Outline>& outlines,
                                   const std::vector<int32_t>& override_index);
// The same by comparing every pair.
std::vector<uint32_t> group_pieces_pairwise(const std::vector<Outline>& outlines,
                                            const std::vector<int32_t>& override_index);

}  // namespace kelvara::hud
