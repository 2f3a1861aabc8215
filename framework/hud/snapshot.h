// One frame's findings of the widescreen HUD correction, for the in-game HUD
// editor (which copies it), and what the editor asks for on one outline.
// Plain values: a copy copies the vectors and texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/hud/overrides.h"

namespace kelvara::hud {

struct Rect {
    float x0, y0, x1, y1;
};

// One outline.
struct Box {
    Rect screen;   // after correction, in the 640-wide picture's coordinates
    Rect console;  // in the console's 640x480 coordinates before correction
    // For a HUD element or piece, the anchor from its pivot (left, center or
    // right); a stretch override's box and a grey piece get stretch.
    Anchor anchor;
    // HUD elements, their pieces and stretch boxes; false for grey pieces,
    // the flat pieces that are not part of the HUD.
    bool in_hud;
    // Index in the combined list (port overrides first, then the player's) of
    // the override behind the box, -1 if none; under the snapshot's
    // port_count the port's, else the player's at index - port_count.
    int32_t override_index;
    std::vector<uint32_t> tcw;  // the texture keys of its strips, each once
};

struct Snapshot {
    std::vector<Box> elements;  // the grey pieces, the HUD elements, the stretch boxes
    std::vector<Box> pieces;    // the single strips of the HUD elements
    float aspect = 4.0f / 3.0f;
    bool edges = true;    // the edges layout is in force
    uint64_t serial = 0;  // from 1 over the run
    uint64_t port_count = 0;
    uint64_t player_count = 0;
    bool unsaved = false;  // the player's overrides changed since they were saved
    std::string status;    // the editing back end's last status text
    std::string path;      // of the player's hud_overrides.ini
};

enum class Edit : uint8_t { cycle = 0, reset = 1, add = 2 };

}  // namespace kelvara::hud
