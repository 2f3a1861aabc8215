// Floating-point operations of the interpreter. FPSCR.PR selects double
// precision for the arithmetic, compares, FLOAT, FTRC and FSQRT; FPSCR.SZ makes
// FMOV move register pairs. Arithmetic runs on the host FPU, whose rounding and
// denormal mode write_fpscr keeps in step with FPSCR. No operation sets an
// FPSCR flag or cause bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/decoder.h"
#include "engine/sh4/helpers.h"

namespace zarn::sh4::interp {

// Bits are reinterpreted, not converted, so a register holding an integer or a NaN pattern can be
// handled as a plain word.
inline uint32_t fr_bits(const Context& ctx, unsigned i) {
    return std::bit_cast<uint32_t>(ctx.fr[i]);
}
inline void set_fr_bits(Context& ctx, unsigned i, uint32_t v) {
    ctx.fr[i] = std::bit_cast<float>(v);
}

// DRn: FR n holds the high word, FR n + 1 the low word.
inline double read_dr(const Context& ctx, unsigned n) {
    // Clears bit 0 so that an odd number names the pair it belongs to, 5 giving FR4 and FR5, and
    // keeps n + 1 within the sixteen registers.
    n &= 14;
    return std::bit_cast<double>((static_cast<uint64_t>(fr_bits(ctx, n)) << 32) | fr_bits(ctx, n + 1));
}
inline void write_dr(Context& ctx, unsigned n, double d) {
    n &= 14;
    const uint64_t v = std::bit_cast<uint64_t>(d);
    set_fr_bits(ctx, n, static_cast<uint32_t>(v >> 32));
    set_fr_bits(ctx, n + 1, static_cast<uint32_t>(v));
}

// A 64-bit FMOV operand: bit 0 clear names DRn in the current bank, bit 0 set
// XD(n - 1) in the other bank.
inline uint64_t read_pair(const Context& ctx, unsigned field) {
    // Field 3, for example, selects XF2 and XF3, while field 2 selects FR2 and FR3.
    const float* bank = (field & 1) ? ctx.xf : ctx.fr;
    const unsigned i = field & 14;
    return (static_cast<uint64_t>(std::bit_cast<uint32_t>(bank[i])) << 32) |
           std::bit_cast<uint32_t>(bank[i + 1]);
}
// The value arrives complete in v, so a move between overlapping or identical pairs cannot read a
// half-written source.
inline void write_pair(Context& ctx, unsigned field, uint64_t v) {
    float* bank = (field & 1) ? ctx.xf : ctx.fr;
    const unsigned i = field & 14;
    bank[i] = std::bit_cast<float>(static_cast<uint32_t>(v >> 32));
    bank[i + 1] = std::bit_cast<float>(static_cast<uint32_t>(v));
}

// FTRC: NaN and values at or below -2^31 give 0x80000000, values at or above
// 2^31 give 0x7FFFFFFF; others truncate toward zero whatever the rounding mode.
inline uint32_t ftrc(double v) {
    // NaN has to be caught first: it fails both range compares below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(v)) return 0x80000000u;
    if (v >= 2147483648.0) return 0x7FFFFFFFu;
    if (v <= -2147483648.0) return 0x80000000u;
    // Only values strictly between -2^31 and 2^31 get here, so the cast is defined; 3.9 gives 3
    // and -3.9 gives -3.
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// Returns false when OP is not one of these operations.
template <Op OP>
inline bool execute_fpu(Context& ctx, Memory& mem, const Instruction& insn) {
    uint32_t* const R = ctx.r;
    float* const F = ctx.fr;
    const unsigned n = insn.n, m = insn.m;
    // PR and SZ are taken from FPSCR on each execution, since the guest can change them between
    // two instructions.
    const bool pr = ctx.fpscr & FPSCR_PR;
    const bool sz = ctx.fpscr & FPSCR_SZ;
    switch (OP) {
        case Op::FLDI0:
            set_fr_bits(ctx, n, 0x00000000);
            break;
        case Op::FLDI1:
            // The bit pattern of 1.0f.
            set_fr_bits(ctx, n, 0x3F800000);
            break;
        case Op::FLDS:
            ctx.fpul = fr_bits(ctx, n);
            break;
        case Op::FSTS:
            set_fr_bits(ctx, n, ctx.fpul);
            break;
        case Op::FABS:
            // Clearing the sign bit alone also serves double precision, because FR n holds the
            // high word of DRn, where the sign is. FNEG below relies on the same layout. Neither
            // involves host arithmetic, so rounding and denormal flushing do not touch the value.
            set_fr_bits(ctx, n, fr_bits(ctx, n) & 0x7FFFFFFFu);
            break;
        case Op::FNEG:
            set_fr_bits(ctx, n, fr_bits(ctx, n) ^ 0x80000000u);
            break;
        case Op::FMOV:
            if (sz) {
                // Both fields choose their bank by bit 0, so one FMOV can copy between FR and XF:
                // n = 1, m = 2 copies FR2 and FR3 to XF0 and XF1.
                write_pair(ctx, n, read_pair(ctx, m));
            } else {
                set_fr_bits(ctx, n, fr_bits(ctx, m));
            }
            break;
        case Op::FMOV_S_LOAD:
            if (sz) {
                write_pair(ctx, n, guest_read_pair(mem, R[m]));
            } else {
                set_fr_bits(ctx, n, guest_read32(mem, R[m]));
            }
            break;
        case Op::FMOV_S_STORE:
            if (sz) {
                guest_write_pair(mem, R[n], read_pair(ctx, m));
            } else {
                guest_write32(mem, R[n], fr_bits(ctx, m));
            }
            break;
        case Op::FMOV_S_LOAD_POSTINC:
            if (sz) {
                // The load uses the old R[m], and the increment comes after it, so an exception
                // thrown by the access leaves the address register unchanged.
                write_pair(ctx, n, guest_read_pair(mem, R[m]));
                R[m] += 8;
            } else {
                set_fr_bits(ctx, n, guest_read32(mem, R[m]));
                R[m] += 4;
            }
            break;
        case Op::FMOV_S_STORE_PREDEC:
            if (sz) {
                // The decrement comes first and the store uses the new address: with R[n] = 0x1000
                // the high word goes to 0x0FF8 and the low word to 0x0FFC.
                R[n] -= 8;
                guest_write_pair(mem, R[n], read_pair(ctx, m));
            } else {
                R[n] -= 4;
                guest_write32(mem, R[n], fr_bits(ctx, m));
            }
            break;
        case Op::FMOV_S_LOAD_R0:
            if (sz) {
                // The sum of base and index wraps at 32 bits, so a negative offset in R0 works.
                write_pair(ctx, n, guest_read_pair(mem, R[m] + R[0]));
            } else {
                set_fr_bits(ctx, n, guest_read32(mem, R[m] + R[0]));
            }
            break;
        case Op::FMOV_S_STORE_R0:
            if (sz) {
                guest_write_pair(mem, R[n] + R[0], read_pair(ctx, m));
            } else {
                guest_write32(mem, R[n] + R[0], fr_bits(ctx, m));
            }
            break;
        case Op::FADD:
            if (pr) {
                // Both operands are read before the result is written, so n and m may name the
                // same pair.
                write_dr(ctx, n, read_dr(ctx, n) + read_dr(ctx, m));
            } else {
                F[n] += F[m];
            }
            break;
        case Op::FSUB:
            if (pr) {
                write_dr(ctx, n, read_dr(ctx, n) - read_dr(ctx, m));
            } else {
                F[n] -= F[m];
            }
            break;
        case Op::FMUL:
            if (pr) {
                write_dr(ctx, n, read_dr(ctx, n) * read_dr(ctx, m));
            } else {
                F[n] *= F[m];
            }
            break;
        case Op::FDIV:
            if (pr) {
                write_dr(ctx, n, read_dr(ctx, n) / read_dr(ctx, m));
            } else {
                F[n] /= F[m];
            }
            break;
        // Fused and single precision whatever PR is.
        case Op::FMAC:
            // Computes F[0] * F[m] + F[n] with one rounding; a separate multiply and add would
            // round twice and could differ in the last bit.
            F[n] = std::fma(F[0], F[m], F[n]);
            break;
        case Op::FCMP_EQ:
            // A NaN operand makes this and the greater-than compare false, leaving T = 0; +0 and
            // -0 compare equal.
            ctx.t = pr ? read_dr(ctx, n) == read_dr(ctx, m) : F[n] == F[m];
            break;
        case Op::FCMP_GT:
            ctx.t = pr ? read_dr(ctx, n) > read_dr(ctx, m) : F[n] > F[m];
            break;
        case Op::FLOAT:
            if (pr) {
                write_dr(ctx, n, static_cast<double>(static_cast<int32_t>(ctx.fpul)));
            } else {
                // Integers beyond 24 significant bits are rounded in single precision: 16777217
                // becomes 16777216. The double form above is exact for any FPUL.
                F[n] = static_cast<float>(static_cast<int32_t>(ctx.fpul));
            }
            break;
        case Op::FTRC:
            // Widening a single to double does not alter its integer part, so one range check in
            // ftrc serves both precisions.
            ctx.fpul = ftrc(pr ? read_dr(ctx, n) : static_cast<double>(F[n]));
            break;
        case Op::FSQRT:
            if (pr) {
                write_dr(ctx, n, std::sqrt(read_dr(ctx, n)));
            } else {
                F[n] = std::sqrt(F[n]);
            }
            break;
        // Two single-precision roundings, as the processor's approximation is not modelled.
        case Op::FSRRA:
            F[n] = 1.0f / std::sqrt(F[n]);
            break;
        case Op::FCNVDS:
            // The narrowing rounds in the current host mode, and FPUL receives the bits of the
            // single, not an integer.
            ctx.fpul = std::bit_cast<uint32_t>(static_cast<float>(read_dr(ctx, n)));
            break;
        case Op::FCNVSD:
            write_dr(ctx, n, static_cast<double>(std::bit_cast<float>(ctx.fpul)));
            break;
        // Inputs read first, products summed in double in a fixed order, one rounding.
        case Op::FIPR: {
            // n and m are the first registers of four-element vectors, so neither may exceed 12.
            // The sum overwrites the last element of the n vector only after all the products are
            // taken, which lets both operands be the same vector.
            double sum = static_cast<double>(F[m]) * F[n];
            for (unsigned i = 1; i < 4; ++i) sum += static_cast<double>(F[m + i]) * F[n + i];
            F[n + 3] = static_cast<float>(sum);
            break;
        }
        case Op::FTRV: {
            // The vector is copied because the loop overwrites F[n] onward while later rows still
            // need the old elements.
            const float v[4] = {F[n], F[n + 1], F[n + 2], F[n + 3]};
            for (unsigned i = 0; i < 4; ++i) {
                double sum = static_cast<double>(ctx.xf[i]) * v[0];
                // XF holds the matrix by columns, so row i uses XF i, i + 4, i + 8 and i + 12; row
                // 1 reads XF1, XF5, XF9 and XF13.
                for (unsigned j = 1; j < 4; ++j) sum += static_cast<double>(ctx.xf[4 * j + i]) * v[j];
                F[n + i] = static_cast<float>(sum);
            }
            break;
        }
        case Op::FSCA: {
            // The low 16 bits of FPUL are a fraction of a full turn and the upper bits, whole
            // turns, are dropped. 0x4000 is a quarter turn, and 0x14000 finds the same entry.
            const SinCos& sc = fsca_table()[ctx.fpul & 0xFFFF];
            F[n] = sc.sin;
            F[n + 1] = sc.cos;
            break;
        }
        case Op::FSCHG:
            // SZ affects neither the register bank nor the host FP mode, so flipping the bit is
            // enough and write_fpscr is not needed. FRCHG goes through a helper because the
            // registers themselves have to be exchanged.
            ctx.fpscr ^= FPSCR_SZ;
            break;
        case Op::FRCHG:
            op_frchg(ctx);
            break;
        default:
            // As in execute_alu, no register, FPSCR bit or memory has been changed when this is
            // returned.
            return false;
    }
    return true;
}

}  // namespace zarn::sh4::interp
