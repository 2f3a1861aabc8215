// Guest memory as a game's own accesses reach it, for the ports' hooks: main
// RAM straight from its buffer where the machine allows it, otherwise through
// the memory's operations.
#pragma once

#include <cstdint>

#include "engine/mem/main_ram.h"
#include "engine/memory.h"

namespace kelvara::guest {

inline bool direct(const zarn::Memory& m, uint32_t a) {
    return m.fast_ram && zarn::mem::in_main_ram(a);
}

// Each byte wraps inside the 16 MiB, as RAM mirrors through area 3, so an
// address near the end never reaches past the buffer.
inline uint8_t read8(zarn::Memory& m, uint32_t a) {
    return direct(m, a) ? m.fast_ram[a & zarn::mem::RAM_OFFSET_MASK] : m.read8(a);
}

inline uint32_t read32(zarn::Memory& m, uint32_t a) {
    if (!direct(m, a)) return m.read32(a);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v |= uint32_t{m.fast_ram[(a + i) & zarn::mem::RAM_OFFSET_MASK]} << (8 * i);
    return v;
}

inline void write8(zarn::Memory& m, uint32_t a, uint8_t v) {
    if (direct(m, a) && m.fast_write == 1) {
        m.fast_ram[a & zarn::mem::RAM_OFFSET_MASK] = v;
    } else {
        m.write8(a, v);
    }
}

inline void write32(zarn::Memory& m, uint32_t a, uint32_t v) {
    if (direct(m, a) && m.fast_write == 1) {
        for (uint32_t i = 0; i < 4; ++i)
            m.fast_ram[(a + i) & zarn::mem::RAM_OFFSET_MASK] = static_cast<uint8_t>(v >> (8 * i));
    } else {
        m.write32(a, v);
    }
}

}  // namespace kelvara::guest
