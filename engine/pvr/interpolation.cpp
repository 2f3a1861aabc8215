/*
 * Blends the vertex positions of two renders' display lists into a third. Strips are first paired
 * list by list on equal header words and vertex count, then the median screen motion of the pairs
 * decides whether the two renders belong to one continuous view. If so, each pair whose vertices
 * all moved plausibly is blended into a copy of the current render. Everything else in that copy,
 * such as unpaired strips, colours, texture coordinates and volume triangles, stays as the current
 * render has it.
 */
#include "engine/pvr/interpolation.h"

#include <algorithm>
#include <cmath>

namespace zarn::pvr {

namespace {

constexpr float SCREEN_WIDTH = 640.0f;
constexpr float SCREEN_HEIGHT = 480.0f;

// The same polygon in both renders: where its vertices sit does not matter.
bool same_polygon(const Strip& a, const Strip& b) {
    // Equal counts let the blend walk both strips vertex by vertex. A differing clip_rect does not
    // prevent a match.
    return a.count == b.count && a.pcw == b.pcw && a.isp == b.isp && a.tsp == b.tsp && a.tcw == b.tcw &&
           a.tsp2 == b.tsp2 && a.tcw2 == b.tcw2;
}

// Extensions edit lists in place, so a strip's vertices are checked to lie
// within its list before they are read.
bool within(const Strip& s, const DisplayList& list) {
    // Added in 64 bits because a 32-bit sum could wrap: first 0xFFFFFFFF with count 4 would give 3
    // and pass.
    return uint64_t{s.first} + s.count <= list.vertices.size();
}

bool finite(const Vertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float lerp(float from, float to, float t) {
    return from + (to - from) * t;
}

}  // namespace

// Walks both versions of each list once with two cursors, so a strip joins at most one pair and
// pairs keep drawing order. With A B C before and A C now, B fails against C, the look-ahead finds
// C one further on in the previous list, and the pairs are 0-0 and 2-1.
void pair_strips(BlendStats& stats, const DisplayList& previous, const DisplayList& current, uint32_t window,
                 std::vector<StripPair>& pairs) {
    pairs.clear();
    stats.previous_strips = 0;
    stats.current_strips = 0;
    stats.pairs = 0;
    stats.current_vertices = 0;
    stats.paired_vertices = 0;

    for (uint32_t list = 0; list < 5; ++list) {
        const std::vector<Strip>& before = previous.lists[list];
        const std::vector<Strip>& now = current.lists[list];
        stats.previous_strips += static_cast<uint32_t>(before.size());
        stats.current_strips += static_cast<uint32_t>(now.size());
        for (const Strip& s : now) stats.current_vertices += s.count;

        size_t p = 0, c = 0;
        while (p < before.size() && c < now.size()) {
            if (same_polygon(before[p], now[c])) {
                pairs.push_back({list, static_cast<uint32_t>(p), static_cast<uint32_t>(c)});
                ++stats.pairs;
                stats.paired_vertices += now[c].count;
                ++p;
                ++c;
                continue;
            }
            // Look ahead for the twin, in the previous list first at each distance.
            bool found = false;
            for (uint64_t l = 1; l <= window; ++l) {
                const bool in_before = p + l < before.size(), in_now = c + l < now.size();
                // Ends the search once both lists have run out, however large the window is.
                if (!in_before && !in_now) break;
                if (in_before && same_polygon(before[p + l], now[c])) {
                    p += l;
                    found = true;
                    break;
                }
                if (in_now && same_polygon(now[c + l], before[p])) {
                    c += l;
                    found = true;
                    break;
                }
            }
            // Neither strip has a twin within the window, so both are passed over; a window of 0
            // always ends here on a mismatch.
            if (!found) {
                ++p;
                ++c;
            }
        }
    }
}

bool interpolate_lists(const DisplayList& previous, const DisplayList& current, const BlendParams& params,
                       std::vector<StripPair>& pairs, DisplayList& out, BlendStats& stats) {
    // Assignments keep out's storage from the last call.
    copy_lists(current, out);
    // pair_strips clears only its own counters, so the median, cut, blended and rejected fields
    // depend on this reset.
    stats = BlendStats{};

    // A negative window becomes 0 instead of wrapping to a huge unsigned one.
    pair_strips(stats, previous, current, params.window > 0 ? static_cast<uint32_t>(params.window) : 0,
                pairs);

    // The camera cut when the first vertices of the pairs on screen moved far.
    thread_local std::vector<float> motions;  // kept between calls: no allocation once grown
    motions.clear();
    for (const StripPair& pair : pairs) {
        const Strip& now = current.lists[pair.list][pair.current];
        const Strip& before = previous.lists[pair.list][pair.previous];
        if (now.count == 0 || !within(now, current) || !within(before, previous)) continue;
        const Vertex& c = current.vertices[now.first];
        // Written as a negated range test so that a NaN coordinate is skipped too.
        if (!(c.x >= 0.0f && c.x <= SCREEN_WIDTH && c.y >= 0.0f && c.y <= SCREEN_HEIGHT)) continue;
        const Vertex& p = previous.vertices[before.first];
        const float distance = std::sqrt((c.x - p.x) * (c.x - p.x) + (c.y - p.y) * (c.y - p.y));
        // A NaN would break the ordering that the median needs.
        if (!std::isnan(distance)) motions.push_back(distance);
    }
    if (!motions.empty()) {
        // With an even number of motions this is the upper middle one: 1, 2, 50, 60 gives 50.
        const auto middle = motions.begin() + motions.size() / 2;
        std::nth_element(motions.begin(), middle, motions.end());
        stats.median_motion = *middle;
    }
    // On a cut, out remains the plain copy of the current render.
    if (stats.median_motion > params.cut_motion) {
        stats.cut = true;
        return false;
    }

    for (const StripPair& pair : pairs) {
        const Strip& now = current.lists[pair.list][pair.current];
        const Strip& before = previous.lists[pair.list][pair.previous];
        if (now.count == 0) {
            ++stats.blended;
            continue;
        }
        // A strip out of range fails here, which keeps the loop from reading its vertices. All
        // vertices are checked before one is moved, so a strip is never left half blended.
        bool plausible = within(now, current) && within(before, previous);
        for (uint32_t i = 0; plausible && i < now.count; ++i) {
            const Vertex& p = previous.vertices[before.first + i];
            const Vertex& c = current.vertices[now.first + i];
            plausible = finite(p) && finite(c) && std::fabs(c.x - p.x) <= params.max_move &&
                        std::fabs(c.y - p.y) <= params.max_move;
        }
        if (!plausible) {
            ++stats.rejected;
            continue;
        }
        for (uint32_t i = 0; i < now.count; ++i) {
            const Vertex& p = previous.vertices[before.first + i];
            // v still holds the current position, at the same index as in current: 100 before and
            // 110 now with t 0.5 gives 105.
            Vertex& v = out.vertices[now.first + i];
            v.x = lerp(p.x, v.x, params.t);
            v.y = lerp(p.y, v.y, params.t);
            v.z = lerp(p.z, v.z, params.t);
        }
        ++stats.blended;
    }

    // The union of both ranges covers blended depths, which lie between the two for t in 0-1, as
    // well as strips left at their current depth.
    out.min_z = std::min(previous.min_z, current.min_z);
    out.max_z = std::max(previous.max_z, current.max_z);
    return true;
}

}  // namespace zarn::pvr
