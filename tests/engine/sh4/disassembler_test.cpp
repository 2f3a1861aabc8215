// The disassembler against the cross objdump over every instruction word, and the fixed texts the
// trace output relies on.
#include "engine/sh4/disassembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"

namespace zarn::sh4 {
namespace {

// Where the objdump run places word 0, so PC-relative forms print real addresses.
constexpr uint32_t BASE = 0x8C010000;

// objdump's text of one disassembled line: tab between mnemonic and operands becomes a blank, the
// tab after an operand-less mnemonic and the "! value" comment on PC-relative loads are dropped.
std::string normalise(std::string text) {
    // The comment goes first, because it brings a tab of its own. "mov.l\t0x8c010008,r0\t! 0" is
    // cut after r0, and the one tab left then becomes the blank.
    if (const size_t comment = text.find("\t!"); comment != std::string::npos) text.erase(comment);
    if (const size_t tab = text.find('\t'); tab != std::string::npos) {
        if (tab + 1 == text.size())
            text.erase(tab);
        else
            text[tab] = ' ';
    }
    return text;
}

// Disassembles all 65,536 words with objdump in one run; returns the text per word, or an empty
// vector with the reason in error.
std::vector<std::string> objdump_all_words(std::string& error) {
    const test::TempDir dir("zarn_sh4_words");
    const std::filesystem::path file = dir / "words.bin";
    std::vector<uint8_t> words;
    for (uint32_t word = 0; word < 65536; ++word) {
        // Low byte first, to agree with the -EL option: word 0x8BFE is written as FE 8B.
        words.push_back(static_cast<uint8_t>(word & 0xFF));
        words.push_back(static_cast<uint8_t>(word >> 8));
    }
    test::write_file(file, words);
    char vma[32];
    // The start address must be the same BASE the test adds to its own pc, or every PC-relative
    // text would differ.
    std::snprintf(vma, sizeof vma, "0x%x", BASE);
    const std::string command = std::string(SH4_OBJDUMP) + " -D -b binary -m sh4 -EL --adjust-vma=" + vma +
                                " '" + file.string() + "'";
    std::vector<std::string> texts(65536);
    // Marks the words already answered, so a repeated address is an error and cannot make up for a
    // missing one in the count.
    std::vector<bool> seen(65536, false);
    int status = 0;
    std::istringstream lines(test::run(command, &status));
    std::string s;
    size_t count = 0;
    while (std::getline(lines, s)) {
        // "8c010004:\t02 00       \tstc\tsr,r0"
        const size_t colon = s.find(":\t");
        // Skips headings and blank lines, which have no address followed by a colon and a tab.
        if (colon == std::string::npos || colon == 0) continue;
        // Starts past the tab after the colon, so the tab found is the one that closes the byte
        // column.
        const size_t bytes_end = s.find('\t', colon + 2);
        if (bytes_end == std::string::npos) continue;
        const uint32_t address = static_cast<uint32_t>(std::stoul(s.substr(0, colon), nullptr, 16));
        // Two bytes per word: address 0x8c010004 gives index 2. An address below BASE wraps to a
        // meaningless index, which the next check discards.
        const uint32_t index = (address - BASE) / 2;
        // The range tests come before `seen[index]`, which would otherwise be read out of bounds.
        if (address < BASE || index >= 65536 || seen[index]) {
            error = "unexpected line: " + s;
            break;
        }
        seen[index] = true;
        texts[index] = normalise(s.substr(bytes_end + 1));
        ++count;
    }
    // The first error is kept, since a bad line says more than the status or count that may follow
    // from it. With repeats refused, a count of 65536 means that every word has its text.
    if (error.empty() && status != 0) error = "objdump failed: " + command;
    if (error.empty() && count != 65536) error = "objdump gave " + std::to_string(count) + " lines";
    if (!error.empty()) return {};
    return texts;
}

TEST(Disassembler, MatchesObjdumpOnEveryWord) {
    std::string error;
    const std::vector<std::string> expected = objdump_all_words(error);
    // Must stop the test, because on an error `expected` is empty and the loop below indexes it.
    ASSERT_TRUE(error.empty()) << error;

    int mismatches = 0;
    int word_mismatches = 0;
    for (uint32_t word = 0; word < 65536; ++word) {
        const Instruction insn = decode(static_cast<uint16_t>(word));
        const uint32_t pc = BASE + 2 * word;
        const std::string ours = disassemble(insn, pc);
        // The increment is reached only when the texts differ, so all mismatches are counted but
        // just the first 20 are printed.
        if (ours != expected[word] && ++mismatches <= 20) {
            ADD_FAILURE() << "word 0x" << std::hex << word << " at 0x" << pc << ": ours \"" << ours
                          << "\", objdump \"" << expected[word] << "\"";
        }
        // Compares the decoder's verdict by itself: the texts could agree while the operation is
        // wrongly INVALID, or wrongly not.
        const bool objdump_invalid = expected[word].starts_with(".word");
        if (objdump_invalid != (insn.op == Op::INVALID) && ++word_mismatches <= 20) {
            ADD_FAILURE() << "word 0x" << std::hex << word << ": op " << std::dec << static_cast<int>(insn.op)
                          << ", objdump \"" << expected[word] << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(word_mismatches, 0);
}

TEST(Disassembler, FixedTexts) {
    struct Case {
        uint16_t word;
        uint32_t pc;
        // Displacements are printed in bytes, already scaled by the operand size: 0x817F holds 15
        // and prints 30 for a word, 0x1F2F holds 15 and prints 60 for a long. Immediates follow
        // their operation's signedness, so the byte 0xFF is -1 for mov and 255 for xor. A pc of 0
        // is used mostly where the text does not depend on it.
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {0x0000, 0, ".word 0x0000"},
        {0xFFFF, 0, ".word 0xffff"},
        {0xF00F, 0, ".word 0xf00f"},
        {0xF7FD, 0, ".word 0xf7fd"},
        {0xE1FF, 0, "mov #-1,r1"},
        {0xCAFF, 0, "xor #255,r0"},
        {0x88FF, 0, "cmp/eq #-1,r0"},
        {0xC341, 0, "trapa #65"},
        {0xD001, 0x8C010002, "mov.l 0x8c010008,r0"},
        {0x9105, 0x8C010002, "mov.w 0x8c010010,r1"},
        {0x8BFE, 0x8C010002, "bf 0x8c010002"},
        {0xA7FF, 0xFFFFFFFE, "bra 0x1000"},
        {0x817F, 0, "mov.w r0,@(30,r7)"},
        {0x85F1, 0, "mov.w @(2,r15),r0"},
        {0xC5FF, 0, "mov.w @(510,gbr),r0"},
        {0x0EAC, 0, "mov.b @(r0,r10),r14"},
        {0x4F22, 0, "sts.l pr,@-r15"},
        {0x4F83, 0, "stc.l r0_bank,@-r15"},
        {0x00F2, 0, "stc r7_bank,r0"},
        {0x4F8E, 0, "ldc r15,r0_bank"},
        {0x4E0E, 0, "ldc r14,sr"},
        {0x403A, 0, "ldc r0,sgr"},
        {0xF36E, 0, "fmac fr0,fr6,fr3"},
        {0xF4BC, 0, "fmov fr11,fr4"},
        {0xF0ED, 0, "fipr fv0,fv0"},
        {0xF5FD, 0, "ftrv xmtrx,fv4"},
        {0xF2FD, 0, "fsca fpul,dr2"},
        {0xF3FD, 0, "fschg"},
        {0xFBFD, 0, "frchg"},
        {0x0123, 0, "braf r1"},
        {0x402B, 0, "jmp @r0"},
        // The PC-relative forms do not depend on where objdump's run put the words.
        {0xC7FF, 0x8C000002, "mova 0x8c000400,r0"},
        {0xD0FF, 0xFFFFFFFC, "mov.l 0x3fc,r0"},
        {0xB800, 0x00000000, "bsr 0xfffff004"},
        {0x1F2F, 0, "mov.l r2,@(60,r15)"},
        {0x52FF, 0, "mov.l @(60,r15),r2"},
        {0xC2FF, 0, "mov.l r0,@(1020,gbr)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(disassemble(decode(c.word), c.pc), c.text) << std::hex << "word 0x" << c.word;
    }
}

}  // namespace
}  // namespace zarn::sh4
