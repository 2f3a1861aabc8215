// Fog as the PowerVR registers set it for a render: the density, the two fog
// colours, the 128-entry fog table and the colour clamp, with the table's fog
// factor of a depth.
#pragma once

#include <cstdint>

namespace zarn::pvr {

struct FogParams {
    float density = 1.0f;
    uint32_t table_colour = 0;   // RGBA: red in bits 0-7, alpha 255
    uint32_t vertex_colour = 0;  // the same
    uint8_t table_hi[128] = {};  // each entry's factor at the start of its step
    uint8_t table_lo[128] = {};  // and towards its end
    bool clamp_active = false;
    uint32_t clamp_min = 0;
    uint32_t clamp_max = 0xFFFFFFFF;

    // The fog factor in 0-1 of a depth (1/w). The table is indexed by the
    // exponent and the first four mantissa bits of depth x density.
    float lookup(float z) const;
};

// From the register file; regs null leaves the defaults.
void read_fog_params(const uint32_t* regs, FogParams& out);

}  // namespace zarn::pvr
