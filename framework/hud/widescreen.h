// The widescreen HUD correction. The renderer stretches the console's
// 640-wide picture over a widened target, and the port pre-squeezes the 3D
// scene; the game's flat 2D HUD would come out stretched. This pass finds the
// flat 2D pieces of a frame, decides which belong to the HUD, groups
// neighbours into elements and squeezes each element horizontally by
// (4/3) / aspect about its left edge, centre or right edge, so that it keeps
// its shape and its edge once stretched.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pvr/display_list.h"
#include "framework/hud/config.h"
#include "framework/hud/overrides.h"
#include "framework/hud/snapshot.h"

namespace kelvara::hud {

// Edits list in place when apply is set (only x of the HUD's vertices) and
// adds the number of strips it moved to moved. aspect is the widened
// picture's width / height; edges chooses the edges layout over the centred
// one. Later overrides win. A snapshot, when given, gets what was found:
// grey pieces, HUD elements and stretch boxes in elements, the HUD's strips
// in pieces, and the aspect and layout.
void correct_widescreen_hud(zarn::pvr::DisplayList& list, const Config& config, float aspect, bool edges,
                            bool apply, const std::vector<Override>& overrides, Snapshot* snapshot,
                            uint64_t& moved);

}  // namespace kelvara::hud
