// In-between frames: the display list halfway (or at any fraction) between
// two consecutive renders, with every vertex of each strip that is the same
// polygon in both moved between its two positions, unless the camera cut.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pvr/display_list.h"

namespace zarn::pvr {

struct BlendParams {
    float t = 0.5f;            // fraction from the previous render to the current one
    int32_t window = 8;        // how far apart two twins may sit in their lists
    float max_move = 64.0f;    // pixels a vertex may move in x or in y
    float cut_motion = 40.0f;  // median motion in pixels above which the camera cut
};

struct StripPair {
    uint32_t list;      // ListType 0-4
    uint32_t previous;  // its index in the previous render's list
    uint32_t current;   // and of the current one
};

struct BlendStats {
    uint32_t previous_strips;
    uint32_t current_strips;
    uint32_t pairs;
    uint32_t current_vertices;
    uint32_t paired_vertices;
    uint32_t blended;
    uint32_t rejected;  // pairs that moved too far or held a non-finite position
    float median_motion;
    bool cut;
};

// Matches strips of the two lists that draw the same polygon (equal vertex
// counts and header words), walking each list in order and looking ahead at
// most window strips on either side; fills the first five counters.
void pair_strips(BlendStats& stats, const DisplayList& previous, const DisplayList& current, uint32_t window,
                 std::vector<StripPair>& pairs);

// Builds the in-between list into out: the current list with every plausible
// pair's positions blended. False for a camera cut (out is then the current
// list unblended). pairs is working storage the caller keeps.
bool interpolate_lists(const DisplayList& previous, const DisplayList& current, const BlendParams& params,
                       std::vector<StripPair>& pairs, DisplayList& out, BlendStats& stats);

}  // namespace zarn::pvr
