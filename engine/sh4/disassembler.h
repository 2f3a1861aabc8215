// SH-4 disassembler: one line of the SH-4's instruction notation for a decoded instruction, for trace
// output. Floating-point registers print as fr/dr/fv whatever the FPSCR modes are.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sh4/decoder.h"

namespace zarn::sh4 {

// "mov.l 0x8c010008,r0", ".word 0xffff". pc is the instruction's own address; only PC-relative forms
// use it. No trailing newline.
std::string disassemble(const Instruction& insn, uint32_t pc);

}  // namespace zarn::sh4
