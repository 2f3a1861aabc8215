// Pieces the ARM7's instruction handlers share: the barrel shifter with its
// carry, the adder's flags and the building of specialised handler tables.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "engine/aica/arm7.h"
#include "engine/aica/arm7/decoder.h"

namespace zarn::aica::arm7 {

enum Shift : unsigned { LSL = 0, LSR = 1, ASR = 2, ROR = 3 };

// Rm shifted by an immediate amount (0-31). An amount of 0 encodes: LSL,
// unshifted; LSR and ASR, a shift of 32; ROR, RRX. carry holds the C flag on
// entry and the shifter's carry out on return.
template <unsigned SHIFT>
inline uint32_t shift_by_immediate(uint32_t value, uint32_t amount, uint32_t& carry) {
    if constexpr (SHIFT == LSL) {
        if (amount == 0) return value;
        carry = (value >> (32 - amount)) & 1;
        return value << amount;
    } else if constexpr (SHIFT == LSR) {
        if (amount == 0) {
            carry = value >> 31;
            return 0;
        }
        carry = (value >> (amount - 1)) & 1;
        return value >> amount;
    } else if constexpr (SHIFT == ASR) {
        if (amount == 0) {
            carry = value >> 31;
            return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
        }
        carry = (value >> (amount - 1)) & 1;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    } else {
        if (amount == 0) {
            const uint32_t in = carry;
            carry = value & 1;
            return (in << 31) | (value >> 1);
        }
        carry = (value >> (amount - 1)) & 1;
        return std::rotr(value, static_cast<int>(amount));
    }
}

// Rm shifted by the low byte of Rs. Amount 0 leaves the value and the carry
// alone for every type; 32 and above give the architecture's results.
template <unsigned SHIFT>
inline uint32_t shift_by_register(uint32_t value, uint32_t amount, uint32_t& carry) {
    if (amount == 0) return value;
    if constexpr (SHIFT == LSL) {
        if (amount < 32) {
            carry = (value >> (32 - amount)) & 1;
            return value << amount;
        }
        carry = amount == 32 ? value & 1 : 0;
        return 0;
    } else if constexpr (SHIFT == LSR) {
        if (amount < 32) {
            carry = (value >> (amount - 1)) & 1;
            return value >> amount;
        }
        carry = amount == 32 ? value >> 31 : 0;
        return 0;
    } else if constexpr (SHIFT == ASR) {
        if (amount < 32) {
            carry = (value >> (amount - 1)) & 1;
            return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
        }
        carry = value >> 31;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
    } else {
        const uint32_t rotate = amount & 31;
        if (rotate == 0) {
            carry = value >> 31;
            return value;
        }
        carry = (value >> (rotate - 1)) & 1;
        return std::rotr(value, static_cast<int>(rotate));
    }
}

// The data-processing immediate: 8 bits rotated right by twice bits 11-8.
inline uint32_t rotated_immediate(uint32_t insn) {
    return std::rotr(insn & 0xFF, static_cast<int>((insn >> 7) & 0x1E));
}

// a + b + carry_in with the adder's C and V (V from the operands' and result's
// top bits). Subtraction is a + ~b + 1, so C is NOT borrow.
struct Sum {
    uint32_t result;
    uint8_t carry;
    uint8_t overflow;
};
inline Sum add_with_flags(uint32_t a, uint32_t b, uint32_t carry_in) {
    // C is bit 32 of the sum taken 64 bits wide.
    const uint64_t wide = uint64_t{a} + b + carry_in;
    const uint32_t r = static_cast<uint32_t>(wide);
    return {r, static_cast<uint8_t>(wide >> 32), static_cast<uint8_t>(((a ^ r) & (b ^ r)) >> 31)};
}

inline void set_nz(Arm7& core, uint32_t result) {
    core.set_flags(result >> 31, result == 0, core.flag_c, core.flag_v);
}

// Builds the array {MAKE::template handler<0>, ..., MAKE::template handler<N-1>}.
template <typename MAKE, size_t... K>
constexpr std::array<Handler, sizeof...(K)> handler_array(std::index_sequence<K...>) {
    return {MAKE::template handler<K>...};
}
template <typename MAKE, size_t N>
constexpr std::array<Handler, N> handler_array() {
    return handler_array<MAKE>(std::make_index_sequence<N>{});
}

}  // namespace zarn::aica::arm7
