// Renders an instruction from its encoding row's syntax template.
#include "engine/sh4/disassembler.h"

#include <cstdio>
#include <string_view>

namespace zarn::sh4 {
namespace {

// Access size that scales a displacement, from the mnemonic's size suffix.
int access_size(std::string_view mnemonic) {
    if (mnemonic.ends_with(".w")) return 2;
    if (mnemonic.ends_with(".l")) return 4;
    return 1;
}

// at must not pass the end of text, or substr throws; the loop in disassemble keeps it below the
// size. A token that would run over the end is compared with the shorter rest and does not match.
bool starts_with(std::string_view text, size_t at, std::string_view token) {
    return text.substr(at, token.size()) == token;
}

}  // namespace

std::string disassemble(const Instruction& insn, uint32_t pc) {
    char buffer[32];
    const unsigned index = static_cast<unsigned>(insn.op);
    // Op 0 has no encoding row, since row i belongs to op i + 1. It prints as a raw halfword, as
    // does a value outside the enumeration.
    if (index == 0 || index >= OP_COUNT) {
        std::snprintf(buffer, sizeof buffer, ".word 0x%04x", insn.raw);
        return buffer;
    }
    const std::string_view syntax = encodings()[index - 1].syntax;
    const std::string_view name = mnemonic(insn.op);

    std::string text;
    text.reserve(32);
    size_t at = 0;
    while (at < syntax.size()) {
        // Longest tokens first: "FRn" before "Rn".
        if (starts_with(syntax, at, "FRn") || starts_with(syntax, at, "FRm")) {
            // The token's last letter picks the register field: FRn with n = 5 gives "fr5".
            std::snprintf(buffer, sizeof buffer, "fr%d", syntax[at + 2] == 'n' ? insn.n : insn.m);
            at += 3;
        } else if (starts_with(syntax, at, "DRn")) {
            std::snprintf(buffer, sizeof buffer, "dr%d", insn.n);
            at += 3;
        } else if (starts_with(syntax, at, "FVn") || starts_with(syntax, at, "FVm")) {
            std::snprintf(buffer, sizeof buffer, "fv%d", syntax[at + 2] == 'n' ? insn.n : insn.m);
            at += 3;
        } else if (starts_with(syntax, at, "Rn") || starts_with(syntax, at, "Rm")) {
            std::snprintf(buffer, sizeof buffer, "r%d", syntax[at + 1] == 'n' ? insn.n : insn.m);
            at += 2;
        } else if (starts_with(syntax, at, "Rb")) {
            std::snprintf(buffer, sizeof buffer, "r%d_bank", insn.bank);
            at += 2;
        } else if (starts_with(syntax, at, "#imm")) {
            std::snprintf(buffer, sizeof buffer, "#%d", insn.imm);
            at += 4;
        } else if (starts_with(syntax, at, "disp")) {
            // The displacement is held in units of the access size and printed in bytes: imm 3
            // gives 12 for a .l mnemonic, 6 for .w and 3 for .b.
            std::snprintf(buffer, sizeof buffer, "%d", insn.imm * access_size(name));
            at += 4;
        } else if (starts_with(syntax, at, "addr")) {
            std::snprintf(buffer, sizeof buffer, "0x%x", branch_target(insn, pc));
            at += 4;
        } else {
            // What is no token is copied as it stands. The continue skips the append below, which
            // would repeat the text the last token left in buffer.
            text += syntax[at++];
            continue;
        }
        text += buffer;
    }
    return text;
}

}  // namespace zarn::sh4
