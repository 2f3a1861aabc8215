// Sharp 2D: the game draws much of its 2D art as textured quads that map one
// texel onto one whole pixel of the 640x480 picture, yet asks for bilinear
// filtering, which blurs them once rendered above the console's resolution.
// This pass finds those quads and switches them to point sampling.
#pragma once

#include <cstdint>

#include "engine/pvr/display_list.h"

namespace kelvara {

// Clears the filter bits of every such quad's tsp; the number of strips changed.
uint64_t sharpen_2d(zarn::pvr::DisplayList& list);

}  // namespace kelvara
