/*
 * Squeezes the HUD of a 4:3 frame so that it keeps its proportions on a wider picture, by
 * rewriting vertex x in the display list when apply is set. A first pass collects the flat strips
 * and tallies the 2D ones by depth; a second, which needs the finished tallies, sorts each into
 * HUD candidate, stretch override or neither. Candidates are then grouped into elements, and only
 * once an element's outline is complete is its pivot chosen and each piece squeezed about it. Flat
 * pieces point into the list and candidates into the flat vector, so neither may grow meanwhile.
 */
#include "framework/hud/widescreen.h"

#include <algorithm>
#include <unordered_map>

#include "framework/hud/grouping.h"

namespace kelvara::hud {

namespace {

using zarn::pvr::DisplayList;
using zarn::pvr::Strip;
using zarn::pvr::Vertex;

// pcw bits 29-31: the parameter type; bit 3: textured.
constexpr uint32_t PARAM_POLYGON = 4;
constexpr uint32_t PARAM_SPRITE = 5;
constexpr uint32_t PCW_TEXTURED = 0x08;

constexpr float FOUR_THIRDS = 1.3333334f;
constexpr float PICTURE_AREA = 640.0f * 480.0f;
constexpr float CENTRE = 320.0f;
constexpr float RIGHT_EDGE = 640.0f;
// An automatic element in the left or right third keeps to that edge.
constexpr float LEFT_THIRD = 640.0f / 3.0f;
constexpr float RIGHT_THIRD = 1280.0f / 3.0f;
constexpr float FAR = 1e30f;

// A strip whose vertices all lie at one depth, and what the pass needs of it.
struct FlatStrip {
    const Strip* strip;
    Outline outline;
    float z;
    uint32_t key;  // its texture: tcw when textured, else 0
    bool two_d;    // a sprite, or a flat polygon where those count
};

// The 2D strips at one depth value.
struct Tally {
    uint32_t count = 0;
    float area = 0;
};

struct Candidate {
    const FlatStrip* piece;
    Anchor anchor;
    int32_t override_index;
};

struct Group {
    // Inside out at first, so that min and max take over the first piece's outline unchanged.
    Outline outline{FAR, -FAR, FAR, -FAR};
    int32_t override_index = -1;
    Anchor anchor = Anchor::automatic;
    int32_t box = -1;  // its element box in the snapshot
};

float width(const Outline& o) {
    return o.x1 - o.x0;
}
float height(const Outline& o) {
    return o.y1 - o.y0;
}

// False for strips that are not flat, and for strips whose vertices do not
// lie within the list's (an extension may have edited the list).
bool flat_strip(const DisplayList& list, const Strip& s, const Config& config, FlatStrip& out) {
    const uint32_t type = s.pcw >> 29;
    if (type != PARAM_POLYGON && type != PARAM_SPRITE) return false;
    // The sum is taken in 64 bits, where first + count cannot wrap round and slip under the vertex
    // count.
    if (s.count == 0 || uint64_t{s.first} + s.count > list.vertices.size()) return false;
    const Vertex* v = &list.vertices[s.first];
    const float z = v[0].z;
    Outline o{v[0].x, v[0].x, v[0].y, v[0].y};
    // Vertex 0 is tested against itself as well, which rejects a NaN depth before it can become a
    // key in the tallies.
    for (uint32_t k = 0; k < s.count; ++k) {
        // NaN never equals, not even itself.
        if (!(v[k].z == z)) return false;
        if (v[k].x < o.x0) o.x0 = v[k].x;
        if (v[k].x > o.x1) o.x1 = v[k].x;
        if (v[k].y < o.y0) o.y0 = v[k].y;
        if (v[k].y > o.y1) o.y1 = v[k].y;
    }
    out = {&s, o, z, (s.pcw & PCW_TEXTURED) ? s.tcw : 0u, type == PARAM_SPRITE || config.flat_polygons != 0};
    return true;
}

// The last override that admits the piece, -1 for none.
int32_t matching_override(const std::vector<Override>& overrides, const FlatStrip& piece, float max_span) {
    const Outline& o = piece.outline;
    const bool narrow = width(o) <= max_span;
    const float cx = (o.x0 + o.x1) / 2, cy = (o.y0 + o.y1) / 2;
    // Backwards, since later overrides win: if 2 and 5 both admit the piece, 5 is returned. The
    // centre tested is the single piece's, as elements are not formed yet.
    for (size_t i = overrides.size(); i-- > 0;) {
        const Override& r = overrides[i];
        if (!narrow && !r.full) continue;
        if (!(r.x0 <= cx && cx <= r.x1 && r.y0 <= cy && cy <= r.y1)) continue;
        if (!r.tcw.empty() && std::find(r.tcw.begin(), r.tcw.end(), piece.key) == r.tcw.end()) continue;
        return static_cast<int32_t>(i);
    }
    return -1;
}

float pivot_of(const Group& g, bool edges) {
    if (!edges) return CENTRE;
    switch (g.anchor) {
        case Anchor::left:
            return 0.0f;
        case Anchor::center:
            return CENTRE;
        case Anchor::right:
            return RIGHT_EDGE;
        default: {
            // The whole element's centre decides: 200 is under 213.3 and gives the left edge, 430
            // is over 426.7 and gives the right, 300 gives the centre.
            const float c = (g.outline.x0 + g.outline.x1) / 2;
            return c < LEFT_THIRD ? 0.0f : c > RIGHT_THIRD ? RIGHT_EDGE : CENTRE;
        }
    }
}

Anchor anchor_of_pivot(float p) {
    // Exact comparison is enough because pivot_of returns just these three constants.
    return p == 0.0f ? Anchor::left : p == RIGHT_EDGE ? Anchor::right : Anchor::center;
}

Rect rect_of(const Outline& o) {
    return {o.x0, o.y0, o.x1, o.y1};
}

void add_key(std::vector<uint32_t>& keys, uint32_t key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

}  // namespace

void correct_widescreen_hud(DisplayList& list, const Config& config, float aspect, bool edges, bool apply,
                            const std::vector<Override>& overrides, Snapshot* snapshot, uint64_t& moved) {
    // The squeeze in x: at 16:9 this is 1.3333 / 1.7778 = 0.75, so a piece 100 wide becomes 75 and
    // regains its shape once the picture is widened. t is the same factor for the snapshot's
    // boxes, or 1 when the vertices are left alone.
    const float s = FOUR_THIRDS / aspect;
    const float t = apply ? s : 1.0f;
    const float area_limit = config.max_area * PICTURE_AREA;

    // Every flat strip, and the 2D ones tallied by depth.
    std::vector<FlatStrip> flat;
    std::unordered_map<float, Tally> tallies;
    for (const std::vector<Strip>& strips : list.lists) {
        for (const Strip& strip : strips) {
            FlatStrip piece;
            if (!flat_strip(list, strip, config, piece)) continue;
            flat.push_back(piece);
            if (!piece.two_d) continue;
            Tally& tally = tallies[piece.z];
            tally.count += 1;
            tally.area += width(piece.outline) * height(piece.outline);
        }
    }

    // Classification: the HUD's candidates, grey pieces, stretch boxes.
    std::vector<Candidate> candidates;
    std::vector<Box> stretch_boxes;
    std::unordered_map<int32_t, size_t> stretch_box_of;
    for (const FlatStrip& piece : flat) {
        const Outline& o = piece.outline;
        const int32_t matched = matching_override(overrides, piece, config.max_span);
        // Stretch pieces are never moved, so without a snapshot nothing is left to do for them.
        if (matched >= 0 && overrides[matched].anchor == Anchor::stretch) {
            if (!snapshot) continue;
            // One box per override: the first piece makes it and later ones widen it. The map
            // holds an index, since push_back can move the boxes.
            const auto [at, made] = stretch_box_of.try_emplace(matched, stretch_boxes.size());
            if (made) {
                stretch_boxes.push_back({rect_of(o), rect_of(o), Anchor::stretch, true, matched, {}});
            }
            Box& box = stretch_boxes[at->second];
            box.console = {std::min(box.console.x0, o.x0), std::min(box.console.y0, o.y0),
                           std::max(box.console.x1, o.x1), std::max(box.console.y1, o.y1)};
            box.screen = box.console;
            add_key(box.tcw, piece.key);
            continue;
        }
        if (matched >= 0) {
            candidates.push_back({&piece, overrides[matched].anchor, matched});
            continue;
        }
        const Tally* tally = piece.two_d ? &tallies[piece.z] : nullptr;
        if (tally) {
            // With min_layer_strips at 4, three strips at a z below near_depth are rejected and
            // four pass; at other depths the count does not matter. The area and width limits hold
            // at every depth: a max_area of 0.25 allows a layer 76800 square pixels.
            const bool thin_layer = piece.z < config.near_depth && tally->count < config.min_layer_strips;
            if (!thin_layer && !(tally->area > area_limit) && !(width(o) > config.max_span)) {
                candidates.push_back({&piece, Anchor::automatic, -1});
                continue;
            }
        }
        // Rejected pieces reach the editor as grey boxes only if they measure at least 2 x 2 and
        // keep within the size limits, which leaves out slivers and large backdrops.
        if (snapshot && width(o) >= 2 && height(o) >= 2 && width(o) <= config.max_span &&
            width(o) * height(o) < area_limit && (!tally || tally->area <= area_limit)) {
            snapshot->elements.push_back({rect_of(o), rect_of(o), Anchor::stretch, false, -1, {piece.key}});
        }
    }

    // Elements: neighbours joined with the edges layout, each piece alone
    // with the centred one.
    std::vector<uint32_t> group_of(candidates.size());
    if (edges) {
        std::vector<Outline> outlines(candidates.size());
        std::vector<int32_t> indices(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            outlines[i] = candidates[i].piece->outline;
            indices[i] = candidates[i].override_index;
        }
        group_of = group_pieces(outlines, indices);
    } else {
        for (uint32_t i = 0; i < group_of.size(); ++i) group_of[i] = i;
    }
    // Sized for the worst case of one piece per element; group_of names each element by its lowest
    // candidate index, so the other slots stay unused.
    std::vector<Group> groups(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        Group& g = groups[group_of[i]];
        const Outline& o = c.piece->outline;
        g.outline = {std::min(g.outline.x0, o.x0), std::max(g.outline.x1, o.x1), std::min(g.outline.y0, o.y0),
                     std::max(g.outline.y1, o.y1)};
        // Pieces join only under the same override index, so the first member settles it for the
        // whole element.
        if (g.override_index < 0 && c.override_index >= 0) {
            g.override_index = c.override_index;
            g.anchor = c.anchor;
        }
    }

    // Each piece squeezed about its element's pivot.
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        Group& g = groups[group_of[i]];
        const float p = pivot_of(g, edges);
        if (apply) {
            Vertex* v = &list.vertices[c.piece->strip->first];
            // With s at 0.75, x = 600 goes to 610 about the right edge, 40 to 30 about the left
            // and 300 to 305 about the centre: the distance to the pivot shrinks by a quarter.
            for (uint32_t k = 0; k < c.piece->strip->count; ++k) v[k].x = (v[k].x - p) * s + p;
            moved += 1;
        }
        if (!snapshot) continue;
        const Anchor anchor = anchor_of_pivot(p);
        // Works from the outlines taken before any vertex moved; reading the vertices here would
        // squeeze twice.
        const auto shown = [&](const Outline& o) {
            return Rect{(o.x0 - p) * t + p, o.y0, (o.x1 - p) * t + p, o.y1};
        };
        // The element's first piece makes its box, already with the whole element's outline; later
        // pieces only add their texture keys.
        if (g.box < 0) {
            g.box = static_cast<int32_t>(snapshot->elements.size());
            snapshot->elements.push_back(
                {shown(g.outline), rect_of(g.outline), anchor, true, g.override_index, {}});
        }
        add_key(snapshot->elements[g.box].tcw, c.piece->key);
        const Outline& o = c.piece->outline;
        snapshot->pieces.push_back({shown(o), rect_of(o), anchor, true, c.override_index, {c.piece->key}});
    }

    if (!snapshot) return;
    // Appended last, which gives the order that Snapshot states for its elements.
    snapshot->elements.insert(snapshot->elements.end(), stretch_boxes.begin(), stretch_boxes.end());
    snapshot->aspect = aspect;
    snapshot->edges = edges;
}

}  // namespace kelvara::hud
