// Integer operations of the interpreter: arithmetic, logic, compares, shifts,
// rotates, multiplies and divide steps on the current register bank.
#pragma once

#include <cstdint>

#include "engine/sh4/context.h"
#include "engine/sh4/decoder.h"
#include "engine/sh4/helpers.h"

namespace zarn::sh4::interp {

// Bit 7 fills the upper bits: 0x80 becomes 0xFFFFFF80 and 0x17F becomes 0x7F.
inline uint32_t sext8(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
}
inline uint32_t sext16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}

// Returns false when OP is not one of these operations; OP is a constant, so
// each instantiation reduces to its own case.
template <Op OP>
inline bool execute_alu(Context& ctx, const Instruction& insn) {
    // T lives in ctx.t, apart from ctx.sr, so the cases below write it directly as 0 or 1 while S,
    // Q and M are changed in ctx.sr.
    uint32_t* const R = ctx.r;
    const unsigned n = insn.n, m = insn.m;
    // A negative immediate becomes its two's complement, so ADD_IMM with -1 adds 0xFFFFFFFF and
    // wraps to a decrement.
    const uint32_t imm = static_cast<uint32_t>(insn.imm);
    switch (OP) {
        case Op::MOV_IMM:
            R[n] = imm;
            break;
        case Op::MOV:
            R[n] = R[m];
            break;
        case Op::MOVT:
            R[n] = ctx.t;
            break;
        case Op::SWAP_B:
            // Only the low two bytes trade places: 0x11223344 gives 0x11224433.
            R[n] = (R[m] & 0xFFFF0000u) | ((R[m] & 0xFF) << 8) | ((R[m] >> 8) & 0xFF);
            break;
        case Op::SWAP_W:
            R[n] = (R[m] >> 16) | (R[m] << 16);
            break;
        case Op::XTRCT:
            // Takes the middle 32 bits of Rm:Rn. Rm = 0x11112222 and Rn = 0x33334444 give
            // 0x22223333.
            R[n] = (R[m] << 16) | (R[n] >> 16);
            break;
        case Op::ADD:
            R[n] += R[m];
            break;
        case Op::ADD_IMM:
            R[n] += imm;
            break;
        case Op::ADDC: {
            const uint32_t sum = R[n] + R[m];
            const uint32_t result = sum + ctx.t;
            // Either addition may wrap, but not both, so OR gives the carry. R[n] = 0xFFFFFFFF,
            // R[m] = 0 and T = 1 give sum 0xFFFFFFFF, then result 0 and T = 1. R[n] must still
            // hold its old value here, which is why it is stored last.
            ctx.t = (sum < R[n]) | (result < sum);
            R[n] = result;
            break;
        }
        case Op::ADDV: {
            const uint32_t result = R[n] + R[m];
            // Signed overflow happened when the result's sign differs from the sign of both
            // operands: 0x7FFFFFFF + 1 gives 0x80000000 and sets T.
            ctx.t = ((R[n] ^ result) & (R[m] ^ result)) >> 31;
            R[n] = result;
            break;
        }
        case Op::CMP_EQ_IMM:
            ctx.t = R[0] == imm;
            break;
        case Op::CMP_EQ:
            ctx.t = R[n] == R[m];
            break;
        case Op::CMP_HS:
            // HS and HI compare unsigned, GE and GT signed. For R[n] = 0xFFFFFFFF and R[m] = 1, HS
            // sets T but GE clears it, as it sees -1.
            ctx.t = R[n] >= R[m];
            break;
        case Op::CMP_GE:
            ctx.t = static_cast<int32_t>(R[n]) >= static_cast<int32_t>(R[m]);
            break;
        case Op::CMP_HI:
            ctx.t = R[n] > R[m];
            break;
        case Op::CMP_GT:
            ctx.t = static_cast<int32_t>(R[n]) > static_cast<int32_t>(R[m]);
            break;
        case Op::CMP_PZ:
            ctx.t = static_cast<int32_t>(R[n]) >= 0;
            break;
        case Op::CMP_PL:
            ctx.t = static_cast<int32_t>(R[n]) > 0;
            break;
        case Op::CMP_STR:
            ctx.t = op_cmp_str(R[n], R[m]);
            break;
        case Op::DIV1:
            R[n] = op_div1(ctx, R[n], R[m]);
            break;
        case Op::DIV0S:
            op_div0s(ctx, R[n], R[m]);
            break;
        case Op::DIV0U:
            // An unsigned division starts with Q, M and T all clear; the DIV1 steps that follow
            // carry their state from one to the next in these bits.
            ctx.sr &= ~(SR_Q | SR_M);
            ctx.t = 0;
            break;
        case Op::DMULS_L: {
            // One operand is widened before the multiply so that the full 64-bit product is
            // formed. -1 * 2 leaves MACH = 0xFFFFFFFF and MACL = 0xFFFFFFFE.
            const int64_t p = static_cast<int64_t>(static_cast<int32_t>(R[n])) * static_cast<int32_t>(R[m]);
            ctx.mach = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
            ctx.macl = static_cast<uint32_t>(p);
            break;
        }
        case Op::DMULU_L: {
            const uint64_t p = static_cast<uint64_t>(R[n]) * R[m];
            ctx.mach = static_cast<uint32_t>(p >> 32);
            ctx.macl = static_cast<uint32_t>(p);
            break;
        }
        case Op::DT:
            // Counting down from 0 wraps to 0xFFFFFFFF and leaves T clear; T is set only on
            // reaching 0.
            --R[n];
            ctx.t = R[n] == 0;
            break;
        case Op::EXTS_B:
            R[n] = sext8(R[m]);
            break;
        case Op::EXTS_W:
            R[n] = sext16(R[m]);
            break;
        case Op::EXTU_B:
            R[n] = R[m] & 0xFF;
            break;
        case Op::EXTU_W:
            R[n] = R[m] & 0xFFFF;
            break;
        case Op::MUL_L:
            // The low 32 bits are the same for signed and unsigned operands. MACH keeps its old
            // value, here and in the two 16-bit multiplies.
            ctx.macl = R[n] * R[m];
            break;
        case Op::MULS_W:
            // The largest product, -32768 * -32768 = 0x40000000, still fits in int32_t, so the
            // signed multiply cannot overflow.
            ctx.macl = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R[n])) *
                                             static_cast<int32_t>(static_cast<int16_t>(R[m])));
            break;
        case Op::MULU_W:
            ctx.macl = (R[n] & 0xFFFF) * (R[m] & 0xFFFF);
            break;
        case Op::NEG:
            R[n] = 0 - R[m];
            break;
        case Op::NEGC:
            R[n] = op_negc(ctx, R[m]);
            break;
        case Op::SUB:
            R[n] -= R[m];
            break;
        case Op::SUBC: {
            const uint32_t diff = R[n] - R[m];
            const uint32_t result = diff - ctx.t;
            // A borrow can come from either subtraction. With R[n] = R[m] = 0 and T = 1, diff is 0
            // and result 0xFFFFFFFF, so diff < result sets T.
            ctx.t = (R[n] < R[m]) | (diff < result);
            R[n] = result;
            break;
        }
        case Op::SUBV: {
            const uint32_t result = R[n] - R[m];
            // Overflow needs operands of different sign and a result whose sign differs from
            // R[n]'s: 0x80000000 - 1 gives 0x7FFFFFFF and sets T.
            ctx.t = ((R[n] ^ R[m]) & (R[n] ^ result)) >> 31;
            R[n] = result;
            break;
        }
        case Op::AND:
            R[n] &= R[m];
            break;
        case Op::AND_IMM:
            R[0] &= imm;
            break;
        case Op::NOT:
            R[n] = ~R[m];
            break;
        case Op::OR:
            R[n] |= R[m];
            break;
        case Op::OR_IMM:
            R[0] |= imm;
            break;
        case Op::TST:
            ctx.t = (R[n] & R[m]) == 0;
            break;
        case Op::TST_IMM:
            ctx.t = (R[0] & imm) == 0;
            break;
        case Op::XOR:
            R[n] ^= R[m];
            break;
        case Op::XOR_IMM:
            R[0] ^= imm;
            break;
        case Op::ROTL:
            // T is set first because the bit rotated out is also the one that enters at the other
            // end.
            ctx.t = R[n] >> 31;
            R[n] = (R[n] << 1) | ctx.t;
            break;
        case Op::ROTR:
            ctx.t = R[n] & 1;
            R[n] = (R[n] >> 1) | (ctx.t << 31);
            break;
        case Op::ROTCL: {
            // T takes part as a 33rd bit: the old T enters at bit 0, so the outgoing bit waits in
            // a local until T has been used. 0x80000000 with T = 0 becomes 0 with T = 1.
            const uint32_t out = R[n] >> 31;
            R[n] = (R[n] << 1) | ctx.t;
            ctx.t = out;
            break;
        }
        case Op::ROTCR: {
            const uint32_t out = R[n] & 1;
            R[n] = (R[n] >> 1) | (ctx.t << 31);
            ctx.t = out;
            break;
        }
        case Op::SHAD:
            R[n] = op_shad(R[n], R[m]);
            break;
        case Op::SHLD:
            R[n] = op_shld(R[n], R[m]);
            break;
        case Op::SHAL:
        case Op::SHLL:
            // Both left shifts by one behave alike, T receiving the old bit 31.
            ctx.t = R[n] >> 31;
            R[n] <<= 1;
            break;
        case Op::SHAR:
            ctx.t = R[n] & 1;
            // The signed shift copies bit 31 down: 0x80000001 becomes 0xC0000000 with T = 1, where
            // SHLR would give 0x40000000.
            R[n] = static_cast<uint32_t>(static_cast<int32_t>(R[n]) >> 1);
            break;
        case Op::SHLR:
            ctx.t = R[n] & 1;
            R[n] >>= 1;
            break;
        case Op::SHLL2:
            // The shifts by 2, 8 and 16 leave T alone, unlike those by one.
            R[n] <<= 2;
            break;
        case Op::SHLL8:
            R[n] <<= 8;
            break;
        case Op::SHLL16:
            R[n] <<= 16;
            break;
        case Op::SHLR2:
            R[n] >>= 2;
            break;
        case Op::SHLR8:
            R[n] >>= 8;
            break;
        case Op::SHLR16:
            R[n] >>= 16;
            break;
        case Op::CLRMAC:
            ctx.mach = ctx.macl = 0;
            break;
        case Op::CLRS:
            ctx.sr &= ~SR_S;
            break;
        case Op::SETS:
            ctx.sr |= SR_S;
            break;
        case Op::CLRT:
            ctx.t = 0;
            break;
        case Op::SETT:
            ctx.t = 1;
            break;
        case Op::NOP:
            break;
        default:
            // Nothing in ctx has been changed at this point, so a caller may try another group of
            // operations.
            return false;
    }
    return true;
}

}  // namespace zarn::sh4::interp
