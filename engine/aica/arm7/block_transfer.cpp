// LDM and STM: the four address orders, write-back, the user-bank transfer
// (^) and the exception return of an LDM^ that loads r15.
#include "engine/aica/arm7/operations.h"

namespace zarn::aica::arm7 {
namespace {

constexpr unsigned P = 16, U = 8, S = 4, W = 2, L = 1;  // key bits, instruction bits 24-20

// Register r of User mode, wherever the current mode keeps it.
uint32_t& user_register(Arm7& core, unsigned r) {
    if (core.mode == Arm7::MODE_FIQ && r >= 8 && r <= 12) return core.fiq_swap[r - 8];
    if (core.mode != Arm7::MODE_USER && core.mode != Arm7::MODE_SYSTEM) {
        if (r == 13) return core.r13_usr;
        if (r == 14) return core.r14_usr;
    }
    return core.regs[r];
}

template <unsigned MODE>
Step block_transfer(Arm7& core, uint32_t insn, uint32_t pc) {
    constexpr bool pre = MODE & P, up = MODE & U, user_bank = MODE & S, write_back = MODE & W,
                   load = MODE & L;
    uint32_t list = insn & 0xFFFF;
    if (list == 0) return {pc, 8};
    const unsigned n = (insn >> 16) & 15;
    const uint32_t count = static_cast<uint32_t>(std::popcount(list));
    const uint32_t base = core.regs[n];
    uint32_t address;
    if constexpr (up) {
        address = pre ? base + 4 : base;
    } else {
        address = pre ? base - 4 * count : base - 4 * count + 4;
    }
    address &= ~3u;
    const uint32_t new_base = up ? base + 4 * count : base - 4 * count;
    const int cost = 8 + 2 * static_cast<int>(count);

    if constexpr (load) {
        const bool loads_pc = list & 0x8000;
        const uint32_t written = list;
        if (user_bank && !loads_pc) {
            for (; list; list &= list - 1, address += 4)
                user_register(core, static_cast<unsigned>(std::countr_zero(list))) = core.read32(address);
        } else {
            for (; list; list &= list - 1, address += 4)
                core.regs[std::countr_zero(list)] = core.read32(address);
        }
        if (write_back && !(written & (1u << n))) core.regs[n] = new_base;
        if (!loads_pc) return {pc, cost};
        if (user_bank) core.switch_mode(core.spsr & 0x1F, false);
        return {core.regs[15] & ~3u, cost + 1};
    } else {
        // The base is written back right after the first register is stored.
        // r15 is stored one instruction further on.
        bool first = true;
        for (; list; list &= list - 1, address += 4) {
            const unsigned r = static_cast<unsigned>(std::countr_zero(list));
            uint32_t value = user_bank ? user_register(core, r) : core.regs[r];
            if (r == 15) value = core.regs[15] + 4;
            core.write32(address, value);
            if (write_back && first) core.regs[n] = new_base;
            first = false;
        }
        return {pc, cost};
    }
}

struct Make {
    template <size_t K>
    static constexpr Handler handler = &block_transfer<K>;
};

constexpr auto BLOCK = handler_array<Make, 32>();

}  // namespace

Handler block_transfer_handler(uint32_t index) {
    return BLOCK[(index >> 4) & 31];
}

}  // namespace zarn::aica::arm7
