// Helpers of translated code and of the interpreter: guest memory accessors
// with their inline main-RAM and store-queue paths, the SR and FPSCR writes,
// and the SH-4 instructions too awkward to emit inline.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/mem/main_ram.h"
#include "engine/memory.h"
#include "engine/sh4/context.h"

namespace zarn::sh4 {

constexpr bool on_store_queue(uint32_t addr) {
    return (addr & 0xFC000000) == 0xE0000000;
}

// Out of line: one virtual call each.
uint16_t guest_read16_slow(Memory& mem, uint32_t addr);
uint32_t guest_read32_slow(Memory& mem, uint32_t addr);
void guest_write16_slow(Memory& mem, uint32_t addr, uint16_t value);
void guest_write32_slow(Memory& mem, uint32_t addr, uint32_t value);

inline uint8_t guest_read8(Memory& mem, uint32_t addr) {
    if (mem.fast_ram && mem::in_main_ram(addr)) return mem.fast_ram[addr & mem::RAM_OFFSET_MASK];
    return mem.read8(addr);
}

inline uint16_t guest_read16(Memory& mem, uint32_t addr) {
    if (mem.fast_ram && mem::in_main_ram(addr, 2)) {
        uint16_t v;
        std::memcpy(&v, mem.fast_ram + (addr & mem::RAM_OFFSET_MASK), 2);
        return v;
    }
    return guest_read16_slow(mem, addr);
}

inline uint32_t guest_read32(Memory& mem, uint32_t addr) {
    if (mem.fast_ram && mem::in_main_ram(addr, 4)) {
        uint32_t v;
        std::memcpy(&v, mem.fast_ram + (addr & mem::RAM_OFFSET_MASK), 4);
        return v;
    }
    return guest_read32_slow(mem, addr);
}

inline void guest_write8(Memory& mem, uint32_t addr, uint8_t value) {
    if (mem.fast_write == 1 && mem::in_main_ram(addr)) {
        mem.fast_ram[addr & mem::RAM_OFFSET_MASK] = value;
        return;
    }
    mem.write8(addr, value);
}

inline void guest_write16(Memory& mem, uint32_t addr, uint16_t value) {
    if (mem.fast_write == 1 && mem::in_main_ram(addr, 2)) {
        std::memcpy(mem.fast_ram + (addr & mem::RAM_OFFSET_MASK), &value, 2);
        return;
    }
    guest_write16_slow(mem, addr, value);
}

inline void guest_write32(Memory& mem, uint32_t addr, uint32_t value) {
    if (mem.fast_write == 1 && mem::in_main_ram(addr, 4)) {
        std::memcpy(mem.fast_ram + (addr & mem::RAM_OFFSET_MASK), &value, 4);
        return;
    }
    if (mem.store_queue && on_store_queue(addr)) {
        std::memcpy(mem.store_queue + (addr & 0x3C), &value, 4);
        return;
    }
    guest_write32_slow(mem, addr, value);
}

// A register pair from memory: addr gives the high half (FR n), addr + 4 the
// low half (FR n + 1).
inline uint64_t guest_read_pair(Memory& mem, uint32_t addr) {
    const uint64_t high = guest_read32(mem, addr);
    return (high << 32) | guest_read32(mem, addr + 4);
}

inline void guest_write_pair(Memory& mem, uint32_t addr, uint64_t value) {
    guest_write32(mem, addr, static_cast<uint32_t>(value >> 32));
    guest_write32(mem, addr + 4, static_cast<uint32_t>(value));
}

// Swaps banks when RB changes; a change of BL or IMASK sets cycle_limit to 0 so
// that pending interrupts are looked at by the next budget check.
void write_sr(Context& ctx, uint32_t value);
// Swaps FR banks when FR changes and sets the host FP mode, on every write.
void write_fpscr(Context& ctx, uint32_t value);
// The set_host_fp_mode bits for an FPSCR value: toward zero for any RM but 0
// (2 and 3 are reserved and round as 1 does), denormals flushed with DN.
constexpr uint32_t fpscr_host_mode(uint32_t fpscr) {
    return ((fpscr & FPSCR_RM) ? 1u : 0u) | ((fpscr >> 10) & 0x100);
}

void op_mac_l(Context& ctx, int32_t a, int32_t b);
uint32_t op_cmp_str(uint32_t a, uint32_t b);
void op_div0s(Context& ctx, uint32_t n, uint32_t m);
uint32_t op_div1(Context& ctx, uint32_t n, uint32_t m);
uint32_t op_negc(Context& ctx, uint32_t m);
uint32_t op_shld(uint32_t n, uint32_t m);
uint32_t op_shad(uint32_t n, uint32_t m);

struct SinCos {
    float sin;
    float cos;
};
// 65,536 entries for the angles i * 2pi / 65536; built once.
const SinCos* fsca_table();

}  // namespace zarn::sh4
