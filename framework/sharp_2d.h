// Sharp 2D: much of the game's 2D art is textured quads drawn texel for pixel
// on the 640x480 picture, yet with bilinear filtering requested, which blurs
// them once rendered above the console's resolution.
// This pass finds those quads and switches them to point sampling.
#pragma once

#include <cstdint>

#include "engine/pvr/display_list.h"

namespace kelvara {

// Clears the filter bits of every such quad's tsp; the number of strips changed.
uint64_t sharpen_2d(zarn::pvr::DisplayList& list);

}  // namespace kelvara
