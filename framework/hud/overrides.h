// HUD overrides: how the widescreen HUD correction places one element of the
// game's HUD (which rectangle of the console's 640x480 picture, optionally
// which textures, and where it is anchored), and the hud_overrides.ini files
// that hold them, one override a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::hud {

enum class Anchor : uint8_t {
    automatic = 0,  // left, center or right from the element's position
    left = 1,       // keeps its distance from the left edge
    center = 2,     // stays centred
    right = 3,      // keeps its distance from the right edge
    stretch = 4,    // left as drawn: widens with the picture
};

struct Override {
    // In console coordinates before correction; an element matches if its
    // outline's centre is inside or on the edge.
    float x0, y0, x1, y1;
    // Texture keys of the element's pieces (a strip's tcw when it is
    // textured, else 0); empty means any piece.
    std::vector<uint32_t> tcw;
    Anchor anchor;
    // May also match an outline wider than the port's max_span.
    bool full;
};

// The anchor's keyword; "auto" for any value but left to stretch.
const char* anchor_name(Anchor anchor);
// "auto", "left", "center", "right" or "stretch", exactly; false (anchor
// untouched) for any other word.
bool parse_anchor(const std::string& word, Anchor& anchor);

// Appends the file's overrides to out. A file that cannot be opened is no
// error and adds nothing. A malformed line ends the reading: false, with
// "<path>:<line>: expected ..." in error (when given); the lines before it
// stay in out. A file too large to be an overrides file adds nothing and
// answers false with its size in error.
bool load_hud_overrides(std::vector<Override>& out, const std::string& path, std::string* error);
// Writes the list through "<path>.tmp" renamed over the file; false with
// "cannot write <tmp>" or "cannot replace <path>: <reason>" in error (when
// given), the file at path untouched.
bool save_hud_overrides(const std::vector<Override>& overrides, const std::string& path, std::string* error);

}  // namespace kelvara::hud
