// The sound chip at full load: 64 voices keyed on (half ADPCM, half 16-bit
// PCM, at octaves -1 to +1), each with its filter and both LFO modulations,
// and a 128-step DSP program with ring-buffer traffic at every odd step.
#pragma once

#include <cmath>
#include <cstdint>

#include "tests/engine/aica/aica_machine.h"

namespace zarn::aica::test {

inline void set_up_full_load(AicaMachine& m) {
    uint8_t* ram = m.memory.wave_ram.get();
    // 16-bit sine at 0, ADPCM bytes at 0x40000, the DSP ring at 0x100000.
    for (uint32_t i = 0; i < 0x8000; ++i) {
        const int16_t s = static_cast<int16_t>(20000 * std::sin(i * 0.031));
        ram[2 * i] = static_cast<uint8_t>(s);
        ram[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        seed = seed * 1103515245u + 12345u;
        ram[0x40000 + i] = static_cast<uint8_t>(seed >> 16);
    }
    m.write16(MASTER, 0x000F);
    m.write16(RING_BUFFER, 3u << 13 | 0x200);
    for (uint32_t v = 0; v < 64; ++v) {
        const uint32_t base = v * 0x80;
        const bool adpcm = v & 1;
        const uint32_t start = adpcm ? 0x40000 : 0;
        m.write16(base + CH_KEY, (adpcm ? 2u << 7 : 0u) | KEY_LPCTL | (start >> 16));
        m.write16(base + CH_SA_LOW, start & 0xFFFF);
        m.write16(base + CH_LSA, 100);
        m.write16(base + CH_LEA, 0x7F00);
        m.write16(base + CH_ENV1, 0x0040 | 28);     // AR 28, D1R 1
        m.write16(base + CH_ENV2, 0x0400 | 0x3E0);  // KRS 1, DL 31
        // OCT -1, 0 and 1.
        m.write16(base + CH_PITCH, (v % 3 == 0 ? 15u : v % 3 - 1) << 11 | (v * 13 & 0x3FF));
        m.write16(base + CH_LFO,
                  20u << 10 | 2u << 8 | 3u << 5 | 2u << 3 | 3);  // triangle pitch and amplitude
        m.write16(base + CH_SEND, 0xC0 | (v & 15));
        m.write16(base + CH_DIRECT, 0x0B00 | (v & 0x1F));
        m.write16(base + CH_FLV0, 0x1000);
        m.write16(base + CH_FLV0 + 4, 0x1C00);
        m.write16(base + CH_FLV0 + 8, 0x1800);
        m.write16(base + CH_FLV0 + 12, 0x1800);
        m.write16(base + CH_FLV0 + 16, 0x1000);
        m.write16(base + CH_FENV1, 20u << 8 | 10);
        m.write16(base + CH_FENV2, 5u << 8 | 10);
        m.write16(base + CH_LEVEL, 0x1008);  // TL 16, Q 8
    }
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t at = MPRO + 16 * i;
        m.write16(COEF + 4 * i, 0x1000 + i * 8);
        m.write16(at, (i + 3) << 9 | 0x100 | (i << 1 & 0xFE));  // TRA, TWT, TWA
        m.write16(
            at + 4,
            0x8000 | (i % 3) << 13 | (32 + (i & 15)) << 7 | 0x40 | (i & 31) << 1);  // XSEL, YSEL, IRA, IWT
        m.write16(at + 8, ((i & 1) ? 0x6000 : 0) | ((i & 7) == 7 ? 0x1000 | (i >> 3 & 15) << 8 : 0) | 0x40 |
                              0x8 | (i & 1));  // MWT/MRD, EWT, FRCL, YRL, BSEL
        m.write16(at + 12, (i & 63) << 9);
        m.write16(MADRS + 4 * (i & 63), i * 97);
    }
    for (uint32_t i = 0; i < 16; ++i) m.write16(EFSDL_EFPAN + 4 * i, 0x0900 | i);
    // Keying voice 63 on with every KYONB set starts all 64.
    for (uint32_t v = 0; v < 64; ++v) m.write16(v * 0x80 + CH_KEY, m.aica.reg(v * 0x80) | KEY_KYONB);
    m.write16(63 * 0x80 + CH_KEY, m.aica.reg(63 * 0x80) | KEY_KYONB | KEY_KYONEX);
}

}  // namespace zarn::aica::test
