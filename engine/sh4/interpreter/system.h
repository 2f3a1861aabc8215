// Control and system register moves of the interpreter. SR and FPSCR go
// through write_sr and write_fpscr; every other register is a plain copy.
// There is no privilege check.
#pragma once

#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/decoder.h"
#include "engine/sh4/helpers.h"

namespace zarn::sh4::interp {

// The architectural SR: T lives in ctx.t.
inline uint32_t read_sr(const Context& ctx) {
    // The T bit inside ctx.sr may be out of date, so it is masked off and ctx.t put in its place.
    // ctx.t must be exactly 0 or 1, because any higher bit would leak into the rest of SR. With
    // ctx.sr = 0x40000001 and ctx.t = 0 the result is 0x40000000.
    return (ctx.sr & ~SR_T) | ctx.t;
}

// The register that an STC or STS names; bank forms use insn.bank.
template <Op OP>
inline uint32_t stored_register(const Context& ctx, const Instruction& insn) {
    // OP is a template constant, so each instantiation comes down to one case. The register form
    // and the pre-decrement form share a case because they differ only in where execute_system
    // puts the value.
    switch (OP) {
        case Op::STC_SR:
        case Op::STC_L_SR:
            return read_sr(ctx);
        case Op::STC_GBR:
        case Op::STC_L_GBR:
            return ctx.gbr;
        case Op::STC_VBR:
        case Op::STC_L_VBR:
            return ctx.vbr;
        case Op::STC_SSR:
        case Op::STC_L_SSR:
            return ctx.ssr;
        case Op::STC_SPC:
        case Op::STC_L_SPC:
            return ctx.spc;
        case Op::STC_SGR:
        case Op::STC_L_SGR:
            return ctx.sgr;
        case Op::STC_DBR:
        case Op::STC_L_DBR:
            return ctx.dbr;
        case Op::STC_BANK:
        case Op::STC_L_BANK:
            // insn.bank picks the source here, while insn.n names the destination register or the
            // address register.
            return ctx.r_bank[insn.bank];
        case Op::STS_MACH:
        case Op::STS_L_MACH:
            return ctx.mach;
        case Op::STS_MACL:
        case Op::STS_L_MACL:
            return ctx.macl;
        case Op::STS_PR:
        case Op::STS_L_PR:
            return ctx.pr;
        case Op::STS_FPUL:
        case Op::STS_L_FPUL:
            return ctx.fpul;
        case Op::STS_FPSCR:
        case Op::STS_L_FPSCR:
            return ctx.fpscr;
        default:
            // handle() is instantiated for all 256 operation values, so this template must compile
            // for unrelated ones too. The 0 never reaches a guest register, since execute_system
            // calls this only for the operations listed above.
            return 0;
    }
}

// Writes the register that an LDC or LDS names (SGR is refused before this).
template <Op OP>
inline void load_register(Context& ctx, const Instruction& insn, uint32_t v) {
    switch (OP) {
        case Op::LDC_SR:
        case Op::LDC_L_SR:
            // A plain assignment would leave the old T in ctx.t and skip the bank swap. After this
            // call ctx.r may hold the other bank.
            write_sr(ctx, v);
            break;
        case Op::LDC_GBR:
        case Op::LDC_L_GBR:
            ctx.gbr = v;
            break;
        case Op::LDC_VBR:
        case Op::LDC_L_VBR:
            ctx.vbr = v;
            break;
        case Op::LDC_SSR:
        case Op::LDC_L_SSR:
            ctx.ssr = v;
            break;
        case Op::LDC_SPC:
        case Op::LDC_L_SPC:
            ctx.spc = v;
            break;
        case Op::LDC_DBR:
        case Op::LDC_L_DBR:
            ctx.dbr = v;
            break;
        case Op::LDC_BANK:
        case Op::LDC_L_BANK:
            ctx.r_bank[insn.bank] = v;
            break;
        case Op::LDS_MACH:
        case Op::LDS_L_MACH:
            ctx.mach = v;
            break;
        case Op::LDS_MACL:
        case Op::LDS_L_MACL:
            ctx.macl = v;
            break;
        case Op::LDS_PR:
        case Op::LDS_L_PR:
            ctx.pr = v;
            break;
        case Op::LDS_FPUL:
        case Op::LDS_L_FPUL:
            ctx.fpul = v;
            break;
        case Op::LDS_FPSCR:
        case Op::LDS_L_FPSCR:
            // FPSCR selects which bank is in ctx.fr and also decides the host's floating-point
            // modes, so storing the bits alone would leave both out of step with the register.
            write_fpscr(ctx, v);
            break;
        default:
            break;
    }
}

// Returns false when OP is not one of these operations.
template <Op OP>
inline bool execute_system(Context& ctx, Memory& mem, const Instruction& insn) {
    uint32_t* const R = ctx.r;
    switch (OP) {
        case Op::LDC_SR:
        case Op::LDC_GBR:
        case Op::LDC_VBR:
        case Op::LDC_SSR:
        case Op::LDC_SPC:
        case Op::LDC_DBR:
        case Op::LDC_BANK:
        case Op::LDS_MACH:
        case Op::LDS_MACL:
        case Op::LDS_PR:
        case Op::LDS_FPUL:
        case Op::LDS_FPSCR:
            // Rm is read as the argument, before write_sr can swap the banks.
            load_register<OP>(ctx, insn, R[insn.m]);
            break;
        // The loaded value is written first (a bank swap included), then Rm advances.
        case Op::LDC_L_SR:
        case Op::LDC_L_GBR:
        case Op::LDC_L_VBR:
        case Op::LDC_L_SSR:
        case Op::LDC_L_SPC:
        case Op::LDC_L_DBR:
        case Op::LDC_L_BANK:
        case Op::LDS_L_MACH:
        case Op::LDS_L_MACL:
        case Op::LDS_L_PR:
        case Op::LDS_L_FPUL:
        case Op::LDS_L_FPSCR:
            load_register<OP>(ctx, insn, guest_read32(mem, R[insn.m]));
            // R still points at ctx.r after a swap, so an LDC.L @R3+,SR that changes banks adds 4
            // to the R3 of the newly selected bank.
            R[insn.m] += 4;
            break;
        case Op::STC_SR:
        case Op::STC_GBR:
        case Op::STC_VBR:
        case Op::STC_SSR:
        case Op::STC_SPC:
        case Op::STC_SGR:
        case Op::STC_DBR:
        case Op::STC_BANK:
        case Op::STS_MACH:
        case Op::STS_MACL:
        case Op::STS_PR:
        case Op::STS_FPUL:
        case Op::STS_FPSCR:
            R[insn.n] = stored_register<OP>(ctx, insn);
            break;
        case Op::STC_L_SR:
        case Op::STC_L_GBR:
        case Op::STC_L_VBR:
        case Op::STC_L_SSR:
        case Op::STC_L_SPC:
        case Op::STC_L_SGR:
        case Op::STC_L_DBR:
        case Op::STC_L_BANK:
        case Op::STS_L_MACH:
        case Op::STS_L_MACL:
        case Op::STS_L_PR:
        case Op::STS_L_FPUL:
        case Op::STS_L_FPSCR: {
            const uint32_t v = stored_register<OP>(ctx, insn);
            // Rn moves down before the write and stays at the new word: R15 = 0x8C010000 stores at
            // 0x8C00FFFC and keeps that address, ready for a matching post-increment load.
            R[insn.n] -= 4;
            guest_write32(mem, R[insn.n], v);
            break;
        }
        // No data cache is modelled here, so these cache block operations have no work to do. They
        // still count as handled, otherwise handle() would refuse them as unimplemented.
        case Op::OCBI:
        case Op::OCBP:
        case Op::OCBWB:
            break;
        case Op::PREF:
            // PREF has an effect only on a store queue address, where it sends the queue out to
            // memory. Anywhere else it is a mere hint and is dropped without touching the address.
            if (on_store_queue(R[insn.n])) mem.sq_flush(R[insn.n]);
            break;
        default:
            // handle() asks this function last of the four topics. After a false only TRAPA and
            // SLEEP have code left, and everything else, the SGR loads included, ends in
            // unimplemented_instruction.
            return false;
    }
    return true;
}

}  // namespace zarn::sh4::interp
