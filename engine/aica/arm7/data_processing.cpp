// The sixteen data-processing operations with their three kinds of second
// operand, one handler per operation, S bit and shift type.
#include "engine/aica/arm7/operations.h"

namespace zarn::aica::arm7 {
namespace {

enum Op : unsigned { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };

constexpr bool is_logical(unsigned op) {
    return op == AND || op == EOR || op == TST || op == TEQ || op == ORR || op == MOV || op == BIC ||
           op == MVN;
}

// TST, TEQ, CMP and CMN set flags and write no register.
constexpr bool is_test(unsigned op) {
    return op >= TST && op <= CMN;
}

enum class Operand : uint8_t { immediate, shift_immediate, shift_register };

// Apart from the handlers, so that their common path saves no registers for
// the call.
[[gnu::noinline]] Step return_from_exception(Arm7& core, uint32_t target, int cost) {
    core.switch_mode(core.spsr & 0x1F, false);
    return {target & ~3u, cost};
}

template <unsigned OP, bool S, Operand KIND, unsigned SHIFT>
Step data_processing(Arm7& core, uint32_t insn, uint32_t pc) {
    int cost = 6;
    uint32_t carry = core.flag_c;
    uint32_t operand;
    if constexpr (KIND == Operand::immediate) {
        operand = rotated_immediate(insn);
        if (insn & 0xF00) carry = operand >> 31;
    } else if constexpr (KIND == Operand::shift_immediate) {
        operand = shift_by_immediate<SHIFT>(core.regs[insn & 15], (insn >> 7) & 31, carry);
    } else {
        // The register-specified shift takes an extra cycle, and r15 reads one
        // instruction further on.
        cost = 7;
        core.regs[15] += 4;
        operand = shift_by_register<SHIFT>(core.regs[insn & 15], core.regs[(insn >> 8) & 15] & 0xFF, carry);
    }
    const uint32_t rn = core.regs[(insn >> 16) & 15];

    uint32_t result;
    Sum sum{};
    if constexpr (OP == AND || OP == TST) {
        result = rn & operand;
    } else if constexpr (OP == EOR || OP == TEQ) {
        result = rn ^ operand;
    } else if constexpr (OP == ORR) {
        result = rn | operand;
    } else if constexpr (OP == MOV) {
        result = operand;
    } else if constexpr (OP == BIC) {
        result = rn & ~operand;
    } else if constexpr (OP == MVN) {
        result = ~operand;
    } else {
        if constexpr (OP == SUB || OP == CMP) {
            sum = add_with_flags(rn, ~operand, 1);
        } else if constexpr (OP == RSB) {
            sum = add_with_flags(operand, ~rn, 1);
        } else if constexpr (OP == ADD || OP == CMN) {
            sum = add_with_flags(rn, operand, 0);
        } else if constexpr (OP == ADC) {
            sum = add_with_flags(rn, operand, core.flag_c);
        } else if constexpr (OP == SBC) {
            sum = add_with_flags(rn, ~operand, core.flag_c);
        } else {
            sum = add_with_flags(operand, ~rn, core.flag_c);
        }
        result = sum.result;
    }

    const unsigned rd = (insn >> 12) & 15;
    const auto set_flags = [&] {
        if constexpr (is_logical(OP)) {
            core.set_flags(result >> 31, result == 0, carry, core.flag_v);
        } else {
            core.set_flags(result >> 31, result == 0, sum.carry, sum.overflow);
        }
    };
    if (rd == 15) [[unlikely]] {
        if constexpr (!S) {
            return {result & ~3u, cost};
        } else {
            // An exception return: the mode and status come back from the SPSR.
            // The comparisons set the flags first and continue past r15.
            uint32_t target = result;
            if constexpr (is_test(OP)) {
                set_flags();
                target = core.regs[15];
            }
            return return_from_exception(core, target, cost + 1);
        }
    }
    if constexpr (!is_test(OP)) core.regs[rd] = result;
    if constexpr (S) set_flags();
    return {pc, cost};
}

// Keys: operation (bits 6-3), S (bit 2), shift type (bits 1-0); the immediate
// form has no shift type.
template <Operand KIND>
struct Make {
    template <size_t K>
    static constexpr Handler handler = &data_processing<(K >> 3) & 15, ((K >> 2) & 1) != 0, KIND, K & 3>;
};
struct MakeImmediate {
    template <size_t K>
    static constexpr Handler handler = &data_processing<(K >> 1) & 15, (K & 1) != 0, Operand::immediate, 0>;
};

constexpr auto IMMEDIATE = handler_array<MakeImmediate, 32>();
constexpr auto SHIFT_IMMEDIATE = handler_array<Make<Operand::shift_immediate>, 128>();
constexpr auto SHIFT_REGISTER = handler_array<Make<Operand::shift_register>, 128>();

}  // namespace

Handler data_processing_handler(Form form, uint32_t index) {
    // Opcode in index bits 8-5, S in bit 4, shift type in bits 2-1.
    const uint32_t op_and_s = (index >> 4) & 31;
    const uint32_t shift = (index >> 1) & 3;
    switch (form) {
        case Form::data_immediate:
            return IMMEDIATE[op_and_s];
        case Form::data_shift_immediate:
            return SHIFT_IMMEDIATE[(op_and_s << 2) | shift];
        case Form::data_shift_register:
            return SHIFT_REGISTER[(op_and_s << 2) | shift];
        default:
            return nullptr;
    }
}

}  // namespace zarn::aica::arm7
