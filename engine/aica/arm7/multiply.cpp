// MUL and MLA, and the long multiplies. The multiplier stops early on small
// values of Rs: one cycle for each byte that is not all sign (or, unsigned,
// all zero) bits.
#include "engine/aica/arm7/operations.h"

namespace zarn::aica::arm7 {
namespace {

int multiplier_cycles(uint32_t rs, bool is_signed) {
    if (is_signed && (rs >> 31)) rs = ~rs;
    if (rs < 0x100) return 1;
    if (rs < 0x10000) return 2;
    if (rs < 0x1000000) return 3;
    return 4;
}

template <bool ACCUMULATE, bool S>
Step multiply(Arm7& core, uint32_t insn, uint32_t pc) {
    const uint32_t rs = core.regs[(insn >> 8) & 15];
    uint32_t result = core.regs[insn & 15] * rs;
    if constexpr (ACCUMULATE) result += core.regs[(insn >> 12) & 15];
    core.regs[(insn >> 16) & 15] = result;
    if constexpr (S) set_nz(core, result);
    return {pc, (ACCUMULATE ? 8 : 7) + multiplier_cycles(rs, true)};
}

template <bool SIGNED, bool ACCUMULATE, bool S>
Step multiply_long(Arm7& core, uint32_t insn, uint32_t pc) {
    const unsigned lo = (insn >> 12) & 15;
    const unsigned hi = (insn >> 16) & 15;
    const uint32_t rs = core.regs[(insn >> 8) & 15];
    const uint32_t rm = core.regs[insn & 15];
    uint64_t result;
    if constexpr (SIGNED) {
        result = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rm)) *
                                       static_cast<int64_t>(static_cast<int32_t>(rs)));
    } else {
        result = static_cast<uint64_t>(rm) * rs;
    }
    if constexpr (ACCUMULATE) result += (static_cast<uint64_t>(core.regs[hi]) << 32) | core.regs[lo];
    core.regs[lo] = static_cast<uint32_t>(result);
    core.regs[hi] = static_cast<uint32_t>(result >> 32);
    if constexpr (S) {
        core.set_flags(static_cast<uint32_t>(result >> 63), result == 0, core.flag_c, core.flag_v);
    }
    return {pc, (ACCUMULATE ? 8 : 7) + multiplier_cycles(rs, SIGNED)};
}

// Keys: signed (bit 2, long forms only), accumulate (bit 1), S (bit 0).
struct MakeShort {
    template <size_t K>
    static constexpr Handler handler = &multiply<(K & 2) != 0, (K & 1) != 0>;
};
struct MakeLong {
    template <size_t K>
    static constexpr Handler handler = &multiply_long<(K & 4) != 0, (K & 2) != 0, (K & 1) != 0>;
};

constexpr auto SHORT = handler_array<MakeShort, 4>();
constexpr auto LONG = handler_array<MakeLong, 8>();

}  // namespace

Handler multiply_handler(Form form, uint32_t index) {
    // Signed in index bit 6 (instruction bit 22), accumulate bit 5, S bit 4.
    const uint32_t key = (index >> 4) & 7;
    return form == Form::multiply_long ? LONG[key] : SHORT[key & 3];
}

}  // namespace zarn::aica::arm7
