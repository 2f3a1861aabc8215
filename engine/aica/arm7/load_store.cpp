// Single transfers: LDR, STR, LDRB, STRB and their T forms, the signed byte
// and halfword loads, and SWP. One handler per addressing mode, direction and
// size.
#include "engine/aica/arm7/operations.h"

namespace zarn::aica::arm7 {
namespace {

constexpr unsigned P = 16, U = 8, B = 4, W = 2, L = 1;  // key bits, instruction bits 24-20
constexpr unsigned IMMEDIATE_OFFSET = 4;                // the signed forms' bit 22

template <unsigned MODE, bool REGISTER, unsigned SHIFT>
Step transfer(Arm7& core, uint32_t insn, uint32_t pc) {
    constexpr bool pre = MODE & P, up = MODE & U, byte = MODE & B, load = MODE & L;
    constexpr bool write_back = !pre || (MODE & W);
    uint32_t offset;
    if constexpr (REGISTER) {
        uint32_t carry = core.flag_c;
        offset = shift_by_immediate<SHIFT>(core.regs[insn & 15], (insn >> 7) & 31, carry);
    } else {
        offset = insn & 0xFFF;
    }
    const unsigned n = (insn >> 16) & 15;
    const unsigned d = (insn >> 12) & 15;
    const uint32_t base = core.regs[n];
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;

    if constexpr (load) {
        const uint32_t value = byte ? core.read8(address) : core.read32(address);
        // The loaded value wins over the write-back when Rd is Rn.
        if (write_back && n != d) core.regs[n] = moved;
        core.regs[d] = value;
        // LDRT with an immediate offset only writes r15; every other word load
        // into r15 jumps.
        constexpr bool jumps = !byte && (REGISTER || pre || !(MODE & W));
        if (jumps && d == 15) return {value & ~3u, 12};
        return {pc, 10};
    } else {
        // Pre-indexed: the new base first, so a stored base is the new one.
        // Post-indexed: memory first, the base afterwards.
        if constexpr (pre && write_back) core.regs[n] = moved;
        const uint32_t value = core.regs[d];
        if constexpr (byte) {
            core.write8(address, value);
        } else {
            core.write32(address, value);
        }
        if constexpr (!pre) core.regs[n] = moved;
        return {pc, 9};
    }
}

template <unsigned MODE, bool HALFWORD>
Step load_signed(Arm7& core, uint32_t insn, uint32_t pc) {
    constexpr bool pre = MODE & P, up = MODE & U;
    constexpr bool write_back = !pre || (MODE & W);
    uint32_t offset;
    if constexpr (MODE & IMMEDIATE_OFFSET) {
        offset = ((insn >> 4) & 0xF0) | (insn & 0xF);
    } else {
        offset = core.regs[insn & 15];
    }
    const unsigned n = (insn >> 16) & 15;
    const unsigned d = (insn >> 12) & 15;
    const uint32_t base = core.regs[n];
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;
    uint32_t value;
    if constexpr (HALFWORD) {
        value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(core.read16(address))));
    } else {
        value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(core.read8(address))));
    }
    if (write_back && n != d) core.regs[n] = moved;
    core.regs[d] = value;
    return {pc, 10};
}

template <bool BYTE>
Step swap(Arm7& core, uint32_t insn, uint32_t pc) {
    const uint32_t address = core.regs[(insn >> 16) & 15];
    const uint32_t source = core.regs[insn & 15];
    uint32_t value;
    if constexpr (BYTE) {
        value = core.read8(address);
        core.write8(address, source);
    } else {
        value = core.read32(address);
        core.write32(address, source);
    }
    core.regs[(insn >> 12) & 15] = value;
    return {pc, 6};
}

// Keys: instruction bits 24-20 above the shift type (register offsets only).
struct MakeImmediate {
    template <size_t K>
    static constexpr Handler handler = &transfer<K, false, 0>;
};
struct MakeRegister {
    template <size_t K>
    static constexpr Handler handler = &transfer<(K >> 2), true, K & 3>;
};
template <bool HALFWORD>
struct MakeSigned {
    template <size_t K>
    static constexpr Handler handler = &load_signed<(K << 1) | L, HALFWORD>;
};

constexpr auto IMMEDIATE = handler_array<MakeImmediate, 32>();
constexpr auto REGISTER = handler_array<MakeRegister, 128>();
constexpr auto SIGNED_BYTE = handler_array<MakeSigned<false>, 16>();
constexpr auto SIGNED_HALFWORD = handler_array<MakeSigned<true>, 16>();
constexpr Handler SWAP[2] = {&swap<false>, &swap<true>};

}  // namespace

Handler transfer_handler(Form form, uint32_t index) {
    const uint32_t mode = (index >> 4) & 31;  // P, U, B (or I), W, L
    switch (form) {
        case Form::transfer_immediate:
            return IMMEDIATE[mode];
        case Form::transfer_register:
            return REGISTER[(mode << 2) | ((index >> 1) & 3)];
        case Form::load_signed_byte:
            return SIGNED_BYTE[mode >> 1];
        case Form::load_signed_halfword:
            return SIGNED_HALFWORD[mode >> 1];
        case Form::swap:
            return SWAP[(mode & B) != 0];
        default:
            return nullptr;
    }
}

}  // namespace zarn::aica::arm7
