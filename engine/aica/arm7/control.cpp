// B and BL, MRS and MSR, SWI, and every encoding the core does not execute.
#include "engine/aica/arm7/operations.h"

namespace zarn::aica::arm7 {
namespace {

template <bool LINK>
Step branch(Arm7& core, uint32_t insn, uint32_t pc) {
    // pc already points past this instruction, so it is the return address as it stands.
    if constexpr (LINK) core.regs[14] = pc;
    // The left shift drops the condition and opcode bits; the arithmetic right shift then
    // sign-extends the 24-bit word offset and leaves it times 4. Offset 0xFFFFFE gives -8, and as
    // r15 reads 8 ahead, the branch lands on itself.
    return {core.regs[15] + static_cast<uint32_t>(static_cast<int32_t>(insn << 8) >> 6), 9};
}

template <bool SPSR>
Step move_from_status(Arm7& core, uint32_t insn, uint32_t pc) {
    // The live flags and interrupt enables are kept outside cpsr, so it has to be packed before it
    // is read.
    core.regs[(insn >> 12) & 15] = SPSR ? core.spsr : core.pack_cpsr();
    return {pc, 6};
}

// User and System mode have no SPSR; a write to it there is dropped.
bool has_spsr(uint32_t mode) {
    return mode == Arm7::MODE_FIQ || mode == Arm7::MODE_IRQ || mode == Arm7::MODE_SUPERVISOR ||
           mode == Arm7::MODE_ABORT || mode == Arm7::MODE_UNDEFINED;
}

// The bytes that field-mask bits 16-19 select: control, extension, status, flags.
uint32_t field_bytes(uint32_t insn) {
    // Mask bits 16 and 19 set, for example, give 0xFF0000FF.
    uint32_t bytes = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (insn & (0x10000u << i)) bytes |= 0xFFu << (8 * i);
    return bytes;
}

template <bool SPSR, bool IMMEDIATE>
Step move_to_status(Arm7& core, uint32_t insn, uint32_t pc) {
    const uint32_t operand = IMMEDIATE ? rotated_immediate(insn) : core.regs[insn & 15];
    uint32_t bytes = field_bytes(insn);
    if constexpr (SPSR) {
        if (has_spsr(core.mode)) core.spsr = (core.spsr & ~bytes) | (operand & bytes);
    } else {
        // User mode may change the flags only. Bit 4 of the mode always reads 1.
        if (core.mode == Arm7::MODE_USER) bytes &= 0xFF000000;
        const uint32_t value = ((core.pack_cpsr() & ~bytes) | (operand & bytes)) | 0x10;
        // switch_mode takes the status from the SPSR of the mode left, so the value must be stored
        // and unpacked after it. Unpacking also recomputes fiq_pending, so a latched FIQ that this
        // write unmasks is taken before the next instruction.
        core.switch_mode(value & 0x1F, false);
        core.cpsr = value;
        core.unpack_cpsr();
    }
    return {pc, 6};
}

Step software_interrupt(Arm7& core, uint32_t, uint32_t pc) {
    // The run loop holds pc in a local, while the exception entry takes the return address from
    // core.pc and leaves the vector there.
    core.pc = pc;
    core.software_interrupt();
    return {core.pc, 9};
}

Step undefined(Arm7& core, uint32_t, uint32_t pc) {
    core.pc = pc;
    core.undefined_instruction();
    return {core.pc, 6};
}

}  // namespace

Handler control_handler(Form form, uint32_t index) {
    const bool bit22 = (index >> 6) & 1;  // R of MRS and MSR
    switch (form) {
        case Form::branch:
            return (index >> 8) & 1 ? &branch<true> : &branch<false>;
        case Form::mrs:
            return bit22 ? &move_from_status<true> : &move_from_status<false>;
        case Form::msr_register:
            return bit22 ? &move_to_status<true, false> : &move_to_status<false, false>;
        case Form::msr_immediate:
            return bit22 ? &move_to_status<true, true> : &move_to_status<false, true>;
        case Form::software_interrupt:
            return &software_interrupt;
        default:
            return &undefined;
    }
}

}  // namespace zarn::aica::arm7
