// Where main RAM lies in the guest's addresses. It fills area 3 of the 29-bit
// physical space (0x0C000000-0x0FFFFFFF), its 16 MiB repeated four times
// there, and every region P0-P3 (the top three bits) shows that space again.
// P4, from 0xE0000000 up, does not: it holds the store queues and the on-chip
// registers. Kept light, as translated code includes it.
#pragma once

#include <cstdint>

namespace zarn::mem {

constexpr uint32_t RAM_SIZE = 16u << 20;
constexpr uint32_t RAM_OFFSET_MASK = RAM_SIZE - 1;
constexpr uint32_t AREA_MASK = 0x1C000000;
constexpr uint32_t MAIN_RAM_AREA = 0x0C000000;  // area 3
constexpr uint32_t P4_BASE = 0xE0000000;
// A physical address: what a DMA controller is given, and what remains of a
// P0-P3 address without its region bits.
constexpr uint32_t PHYS_MASK = 0x1FFFFFFF;

// Whether the size bytes at the processor address addr all lie in main RAM,
// from offset addr & RAM_OFFSET_MASK on, without running past its end (an
// access that would wrap at the end of a mirror does not).
constexpr bool in_main_ram(uint32_t addr, uint32_t size = 1) {
    return (addr & AREA_MASK) == MAIN_RAM_AREA && addr < P4_BASE &&
           (addr & RAM_OFFSET_MASK) <= RAM_SIZE - size;
}

}  // namespace zarn::mem
