// The widescreen projection patch that game ports share. A game keeps the
// horizontal scale of its 3D projection in one float at a fixed guest address
// and stores a known value there for the console's 4:3 picture. While the
// float holds that value, or the one the patch wrote last, the patch rewrites
// it for the applied aspect, so that the 3D scene is squeezed across by as
// much as the renderer later stretches the picture: it comes out unstretched,
// showing more at the sides. Any other value is the game's own and is left.
#pragma once

#include <cstdint>

namespace zarn {
class Memory;
}

namespace kelvara {

// One game's float: where it lies and the values the game stores in it at 4:3.
struct ProjectionFloat {
    uint32_t address;
    float stored[2];
};

// What the patch remembers from one frame to the next; a port keeps one per
// float.
struct ProjectionMemo {
    bool written = false;  // the float held a value the patch took over, now `last`
    float last = 0;        // the value for the aspect it was last given
};

// Game thread, once per guest frame with the applied aspect (width / height).
// The value written is 426.66669 / aspect in single precision, the aspect
// taken to 4:3 .. 32:9 first: 320 at 4:3, 240 at 16:9, 120 at 32:9.
void patch_projection(zarn::Memory& memory, const ProjectionFloat& where, ProjectionMemo& memo, float aspect);

// What the patch wrote in this run, for the end-of-run report: the float it
// last wrote, how many writes in all and the last value.
struct ProjectionWrites {
    uint32_t address = 0;
    uint64_t count = 0;
    float last = 0;
};
ProjectionWrites& projection_writes();

}  // namespace kelvara
