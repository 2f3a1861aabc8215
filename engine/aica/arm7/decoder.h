// The ARM7's decode table: one handler for each of the 4096 values of
// instruction bits 27-20 and 7-4, chosen by the encoding rows in decoder.cpp.
#pragma once

#include <cstdint>

namespace zarn::aica {
class Arm7;
}

namespace zarn::aica::arm7 {

// What a handler hands back: the address of the instruction to run next and
// the instruction's whole cost. Two 32-bit fields come back in one register.
struct Step {
    uint32_t pc;
    int32_t cycles;
};

// Carries out one instruction whose condition passed. pc is the address of the
// instruction after it; the step loop keeps it in a register, so core.pc is not
// current while a handler runs (one that enters an exception sets core.pc
// first and hands back where the exception left it).
using Handler = Step (*)(Arm7& core, uint32_t insn, uint32_t pc);

// The instruction classes the rows name. Anything no row covers is undefined.
enum class Form : uint8_t {
    undefined,
    data_shift_immediate,  // data processing, Rm shifted by an immediate amount
    data_shift_register,   // data processing, Rm shifted by the low byte of Rs
    data_immediate,        // data processing, rotated 8-bit immediate
    multiply,              // MUL, MLA
    multiply_long,         // UMULL, UMLAL, SMULL, SMLAL
    swap,                  // SWP, SWPB
    mrs,                   // MRS
    msr_register,          // MSR from Rm
    msr_immediate,         // MSR from a rotated immediate
    load_signed_byte,      // LDRSB
    load_signed_halfword,  // LDRSH
    transfer_immediate,    // LDR, STR, LDRB, STRB (and T forms), 12-bit offset
    transfer_register,     // the same with Rm shifted by an immediate amount
    block_transfer,        // LDM, STM
    branch,                // B, BL
    software_interrupt,    // SWI
};

// The table index of an instruction word.
constexpr uint32_t table_index(uint32_t insn) {
    return ((insn >> 16) & 0xFF0) | ((insn >> 4) & 0xF);
}

// The class of an instruction word (its condition is not looked at).
Form form_of(uint32_t insn);

// Filled once, before the first core is constructed.
extern Handler handlers[4096];
void build_handlers();

// The handlers of each topic, specialised on the fields of the table index.
Handler data_processing_handler(Form form, uint32_t index);
Handler multiply_handler(Form form, uint32_t index);
Handler transfer_handler(Form form, uint32_t index);
Handler block_transfer_handler(uint32_t index);
Handler control_handler(Form form, uint32_t index);

}  // namespace zarn::aica::arm7
