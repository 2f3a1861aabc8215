// The fixed tables of the AICA's voice output and mix.
#pragma once

#include <cstdint>

namespace zarn::aica {

// Gain by attenuation index: 32768 x 2^(-i/16), about 0.375 dB a step.
extern const uint32_t* const gain_table;  // 256 entries
// Send and pan levels as attenuation indexes, 3 dB a step; entry 0 is off.
extern const uint32_t send_pan_table[16];
// Attack divisors and decay/release increments (16.16 per sample) by effective rate.
extern const uint32_t attack_divisors[64];
extern const uint32_t envelope_increments[64];
// Filter resonance by Q.
extern const int32_t resonance_table[32];
// Pitch factors (1024 = none) by PLFOS row and LFO wave value.
extern const uint32_t (*const pitch_table)[256];  // 8 rows
// DSP output, master and pan levels in 3 dB steps (32768 = unity).
extern const int32_t level_table[16];

}  // namespace zarn::aica
