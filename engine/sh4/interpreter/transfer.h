// Loads and stores of the interpreter, through the same access paths as
// translated code: every addressing mode of MOV, MOVA, the GBR-relative logic
// operations, TAS.B and the two multiply-accumulates.
#pragma once

#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/decoder.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/interpreter/alu.h"

namespace zarn::sh4::interp {

// Returns false when OP is not one of these operations. addr is the
// instruction's own address, for the PC-relative forms.
template <Op OP>
inline bool execute_transfer(Context& ctx, Memory& mem, const Instruction& insn, uint32_t addr) {
    uint32_t* const R = ctx.r;
    const unsigned n = insn.n, m = insn.m;
    // Unsigned, so that scaling and adding a displacement wraps modulo 2^32 like a guest address
    // instead of overflowing a signed type.
    const uint32_t imm = static_cast<uint32_t>(insn.imm);
    switch (OP) {
        case Op::MOV_W_LOAD_PC:
            // The base is the instruction's address plus 4, and the displacement counts words: at
            // 0x8C001000 with imm = 3 the word is read from 0x8C00100A.
            R[n] = sext16(guest_read16(mem, addr + 4 + imm * 2));
            break;
        case Op::MOV_L_LOAD_PC:
            // The address is rounded down to a multiple of 4 first, since the instruction may sit
            // on an odd halfword. At 0x8C001002 with imm = 2 this reads 0x8C00100C; without the
            // mask it would be the misaligned 0x8C00100E.
            R[n] = guest_read32(mem, (addr & ~3u) + 4 + imm * 4);
            break;
        case Op::MOVA:
            // Same address as MOV_L_LOAD_PC, but it is kept in R0 and memory is not read.
            R[0] = (addr & ~3u) + 4 + imm * 4;
            break;
        case Op::MOV_B_STORE:
            guest_write8(mem, R[n], static_cast<uint8_t>(R[m]));
            break;
        case Op::MOV_W_STORE:
            guest_write16(mem, R[n], static_cast<uint16_t>(R[m]));
            break;
        case Op::MOV_L_STORE:
            guest_write32(mem, R[n], R[m]);
            break;
        case Op::MOVCA_L:
            // Handled as an ordinary store of R0; the cache block allocation of MOVCA.L has no
            // counterpart here.
            guest_write32(mem, R[n], R[0]);
            break;
        case Op::MOV_B_LOAD:
            // Byte and word loads fill the whole register with the sign: a byte of 0x80 becomes
            // 0xFFFFFF80.
            R[n] = sext8(guest_read8(mem, R[m]));
            break;
        case Op::MOV_W_LOAD:
            R[n] = sext16(guest_read16(mem, R[m]));
            break;
        case Op::MOV_L_LOAD:
            R[n] = guest_read32(mem, R[m]);
            break;
        // The value stored is Rm before the decrement (MOV.L R15,@-R15 stores the old R15).
        case Op::MOV_B_STORE_PREDEC: {
            const uint32_t v = R[m];
            R[n] -= 1;
            guest_write8(mem, R[n], static_cast<uint8_t>(v));
            break;
        }
        case Op::MOV_W_STORE_PREDEC: {
            const uint32_t v = R[m];
            R[n] -= 2;
            guest_write16(mem, R[n], static_cast<uint16_t>(v));
            break;
        }
        case Op::MOV_L_STORE_PREDEC: {
            const uint32_t v = R[m];
            R[n] -= 4;
            guest_write32(mem, R[n], v);
            break;
        }
        // With m = n the loaded value stays.
        case Op::MOV_B_LOAD_POSTINC: {
            const uint32_t v = sext8(guest_read8(mem, R[m]));
            if (m != n) R[m] += 1;
            R[n] = v;
            break;
        }
        case Op::MOV_W_LOAD_POSTINC: {
            const uint32_t v = sext16(guest_read16(mem, R[m]));
            if (m != n) R[m] += 2;
            R[n] = v;
            break;
        }
        case Op::MOV_L_LOAD_POSTINC: {
            // The read uses Rm before it advances. With R4 = 0x8C002000, MOV.L @R4+,R5 reads that
            // address and leaves R4 at 0x8C002004, while MOV.L @R4+,R4 leaves just the loaded word
            // in R4.
            const uint32_t v = guest_read32(mem, R[m]);
            if (m != n) R[m] += 4;
            R[n] = v;
            break;
        }
        case Op::MOV_L_STORE_DISP:
            // imm arrives unscaled and is multiplied by the operand size, so imm = 15 reaches Rn +
            // 60.
            guest_write32(mem, R[n] + imm * 4, R[m]);
            break;
        case Op::MOV_L_LOAD_DISP:
            R[n] = guest_read32(mem, R[m] + imm * 4);
            break;
        case Op::MOV_B_STORE_DISP:
            // The byte and word displacement forms encode a single register, the base, which is in
            // m even for a store. The data register is fixed as R0.
            guest_write8(mem, R[m] + imm, static_cast<uint8_t>(R[0]));
            break;
        case Op::MOV_W_STORE_DISP:
            guest_write16(mem, R[m] + imm * 2, static_cast<uint16_t>(R[0]));
            break;
        case Op::MOV_B_LOAD_DISP:
            R[0] = sext8(guest_read8(mem, R[m] + imm));
            break;
        case Op::MOV_W_LOAD_DISP:
            R[0] = sext16(guest_read16(mem, R[m] + imm * 2));
            break;
        case Op::MOV_B_STORE_R0:
            // R0 is a byte offset that is not scaled, and the sum wraps: R0 = 0xFFFFFFFC addresses
            // 4 bytes below Rn.
            guest_write8(mem, R[n] + R[0], static_cast<uint8_t>(R[m]));
            break;
        case Op::MOV_W_STORE_R0:
            guest_write16(mem, R[n] + R[0], static_cast<uint16_t>(R[m]));
            break;
        case Op::MOV_L_STORE_R0:
            guest_write32(mem, R[n] + R[0], R[m]);
            break;
        case Op::MOV_B_LOAD_R0:
            // Rn may be R0 or Rm itself, because the address is complete before the result is
            // written.
            R[n] = sext8(guest_read8(mem, R[m] + R[0]));
            break;
        case Op::MOV_W_LOAD_R0:
            R[n] = sext16(guest_read16(mem, R[m] + R[0]));
            break;
        case Op::MOV_L_LOAD_R0:
            R[n] = guest_read32(mem, R[m] + R[0]);
            break;
        case Op::MOV_B_STORE_GBR:
            // GBR forms scale by operand size as well: imm = 3 means GBR + 3 for a byte, + 6 for a
            // word and + 12 for a long.
            guest_write8(mem, ctx.gbr + imm, static_cast<uint8_t>(R[0]));
            break;
        case Op::MOV_W_STORE_GBR:
            guest_write16(mem, ctx.gbr + imm * 2, static_cast<uint16_t>(R[0]));
            break;
        case Op::MOV_L_STORE_GBR:
            guest_write32(mem, ctx.gbr + imm * 4, R[0]);
            break;
        case Op::MOV_B_LOAD_GBR:
            R[0] = sext8(guest_read8(mem, ctx.gbr + imm));
            break;
        case Op::MOV_W_LOAD_GBR:
            R[0] = sext16(guest_read16(mem, ctx.gbr + imm * 2));
            break;
        case Op::MOV_L_LOAD_GBR:
            R[0] = guest_read32(mem, ctx.gbr + imm * 4);
            break;
        case Op::AND_B: {
            const uint32_t a = ctx.gbr + R[0];
            // The three logic operations read and then write back the same byte, even when its
            // value does not change, and leave T alone.
            guest_write8(mem, a, static_cast<uint8_t>(guest_read8(mem, a) & imm));
            break;
        }
        case Op::OR_B: {
            const uint32_t a = ctx.gbr + R[0];
            guest_write8(mem, a, static_cast<uint8_t>(guest_read8(mem, a) | imm));
            break;
        }
        case Op::XOR_B: {
            const uint32_t a = ctx.gbr + R[0];
            guest_write8(mem, a, static_cast<uint8_t>(guest_read8(mem, a) ^ imm));
            break;
        }
        case Op::TST_B:
            // Only reads. T becomes 1 when the byte and imm share no set bit, so 0x0F tested with
            // 0xF0 gives T = 1.
            ctx.t = (guest_read8(mem, ctx.gbr + R[0]) & imm) == 0;
            break;
        // A read and a separate write, not an atomic bus cycle.
        case Op::TAS_B: {
            const uint8_t v = guest_read8(mem, R[n]);
            // T reports the old value, and the write happens either way: 0x00 gives T = 1 and
            // becomes 0x80, while 0x80 gives T = 0 and stays.
            ctx.t = v == 0;
            guest_write8(mem, R[n], static_cast<uint8_t>(v | 0x80));
            break;
        }
        // @Rn is read and advanced first, then @Rm.
        case Op::MAC_L: {
            // With n = m the operands are two consecutive longs and the register moves by 8: from
            // 0x8C003000 it reads there and at 0x8C003004, and ends at 0x8C003008. Reading both
            // operands before advancing would fetch the same long twice.
            const uint32_t a = guest_read32(mem, R[n]);
            R[n] += 4;
            const uint32_t b = guest_read32(mem, R[m]);
            R[m] += 4;
            op_mac_l(ctx, static_cast<int32_t>(a), static_cast<int32_t>(b));
            break;
        }
        case Op::MAC_W: {
            const uint16_t a = guest_read16(mem, R[n]);
            R[n] += 2;
            const uint16_t b = guest_read16(mem, R[m]);
            R[m] += 2;
            // The words are passed as raw bits; op_mac_w sign-extends them, so 0xFFFF multiplies
            // as -1, and it also handles saturation when SR_S is set.
            op_mac_w(ctx, a, b);
            break;
        }
        default:
            // Nothing has been changed at this point, so handle() can go on to offer the
            // instruction to execute_fpu.
            return false;
    }
    return true;
}

}  // namespace zarn::sh4::interp
