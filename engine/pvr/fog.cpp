#include "engine/pvr/fog.h"

#include <bit>
#include <cmath>

#include "engine/pvr/core.h"

namespace zarn::pvr {

namespace {

// The table covers depth x density from 1 to just below 256.
constexpr float FOG_MAX = std::bit_cast<float>(0x437FFFF9u);  // 255.9999
constexpr uint32_t FOG_TABLE_ENTRIES = 128;

// FOG_COL_RAM and FOG_COL_VERT hold 0RGB.
uint32_t rgb_to_rgba(uint32_t word) {
    return ((word >> 16) & 0xFF) | (word & 0xFF00) | (word & 0xFF) << 16 | 0xFF000000u;
}

}  // namespace

void read_fog_params(const uint32_t* regs, FogParams& out) {
    out = FogParams{};
    if (!regs) return;
    const uint32_t density = regs[PVR_FOG_DENSITY >> 2];
    const int exponent = static_cast<int8_t>(density & 0xFF);
    out.density = std::ldexp(static_cast<float>((density >> 8) & 0xFF) / 128.0f, exponent);
    out.table_colour = rgb_to_rgba(regs[PVR_FOG_COL_RAM >> 2]);
    out.vertex_colour = rgb_to_rgba(regs[PVR_FOG_COL_VERT >> 2]);
    out.clamp_min = regs[PVR_FOG_CLAMP_MIN >> 2];
    out.clamp_max = regs[PVR_FOG_CLAMP_MAX >> 2];
    out.clamp_active = !(out.clamp_max == 0xFFFFFFFF && out.clamp_min == 0);
    for (uint32_t i = 0; i < FOG_TABLE_ENTRIES; ++i) {
        const uint32_t entry = regs[(PVR_FOG_TABLE >> 2) + i];
        out.table_hi[i] = static_cast<uint8_t>(entry >> 8);
        out.table_lo[i] = static_cast<uint8_t>(entry);
    }
}

float FogParams::lookup(float z) const {
    float x = z * density;
    // Depths are guest floats: NaN (also from 0 x infinity) counts as the
    // nearest end of the table, like every x below 1.
    if (!(x >= 1.0f)) x = 1.0f;
    if (x > FOG_MAX) x = FOG_MAX;

    // x = m x 2^p with m in [0.5, 1): floor(log2 x) is p - 1 exactly, and
    // 32m - 16 is the mantissa's first four bits with the rest as fraction.
    int p = 0;
    const float m = std::frexp(x, &p);
    const float f = m * 32.0f - 16.0f;
    const float step = std::floor(f);
    int index = (p - 1) * 16 + static_cast<int>(step);
    if (index < 0) index = 0;
    if (index > static_cast<int>(FOG_TABLE_ENTRIES) - 1) index = FOG_TABLE_ENTRIES - 1;

    const float hi = table_hi[index], lo = table_lo[index];
    return (hi + (lo - hi) * (f - step)) / 255.0f;
}

}  // namespace zarn::pvr
