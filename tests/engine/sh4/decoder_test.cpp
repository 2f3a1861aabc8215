// The decoder's operand fields, word counts and per-operation answers.
#include "engine/sh4/decoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/bit_pattern.h"

namespace zarn::sh4 {
namespace {

// The checks behind both decoders' compile-time proofs refuse what they must:
// a pattern of another width or with a letter the decoder does not use, and
// two rows that share a word.
struct PatternRow {
    const char* bits;
};
// Each pair differs in a bit that both rows fix: the first two in bit 4, the third from both of
// them in bit 5, the last from the others in bit 6.
constexpr PatternRow APART[] = {{"0000nnnn"}, {"0001nnnn"}, {"001xxxxx"}, {"01nn0000"}};
constexpr PatternRow SHARING[] = {{"0000nnnn"}, {"01nn0000"}, {"00000001"}};  // 0x01 matches the first too
static_assert(rows_disjoint(APART) && !rows_disjoint(SHARING));
// The third argument lists the operand letters allowed. Without it `x` passes, with "nm" it does
// not, and `-` is refused even by the default.
static_assert(valid_pattern("0000nnnn", 8, "nm") && valid_pattern("0000xnnn", 8));
static_assert(!valid_pattern("0000nnnn", 16, "nm") && !valid_pattern("0000nnn", 8, "nm"));
static_assert(!valid_pattern("0000xnnn", 8, "nm") && !valid_pattern("0000-nnn", 8));
// The mask has a 1 wherever the pattern fixes a bit, and the match holds the fixed values: "01nn1"
// fixes bits 4, 3 and 0, of which bits 3 and 0 are set. A word belongs to a row when word & mask
// equals match.
static_assert(pattern_mask("01nn1") == 0b11001 && pattern_match("01nn1") == 0b01001);

TEST(Decoder, RowsAreOnePerOperationAndCoverTheSetCount) {
    ASSERT_EQ(encodings().size(), 211u);
    // Row i describes operation i + 1, because value 0 has no row. Code that looks up a row by
    // operation relies on this offset, so a new operation has to take the same place in the enum
    // and in the table.
    for (size_t i = 0; i < encodings().size(); ++i) EXPECT_EQ(static_cast<size_t>(encodings()[i].op), i + 1);

    int valid = 0;
    // The counter is wider than the instruction word, since a 16-bit one would wrap to 0 and never
    // end the loop.
    for (uint32_t word = 0; word < 65536; ++word) {
        const Instruction insn = decode(static_cast<uint16_t>(word));
        EXPECT_EQ(insn.raw, word);
        // Stops the test here, as the operation indexes the table further down.
        ASSERT_LT(static_cast<unsigned>(insn.op), OP_COUNT);
        if (insn.op == Op::INVALID) {
            // The OR is zero only if all three fields are, so a word that is no instruction
            // carries no leftover operands.
            EXPECT_EQ(insn.n | insn.m | insn.bank, 0) << std::hex << word;
            EXPECT_EQ(insn.imm, 0) << std::hex << word;
            continue;
        }
        ++valid;
        // Exactly the row the op names matches, so rows never overlap.
        int matching_rows = 0;
        for (const Encoding& row : encodings()) matching_rows += (word & row.mask) == row.match;
        EXPECT_EQ(matching_rows, 1) << std::hex << word;
        const Encoding& own = encodings()[static_cast<size_t>(insn.op) - 1];
        EXPECT_EQ(word & own.mask, own.match) << std::hex << word;
    }
    // These totals count words, not rows: a row with operand bits matches many words. Changing a
    // pattern's fixed bits normally moves both numbers.
    EXPECT_EQ(valid, 59033);
    EXPECT_EQ(65536 - valid, 6503);
}

TEST(Decoder, OperandFields) {
    struct Case {
        uint16_t word;
        Op op;
        // Expected fields as decoded, before any scaling. Branch displacements are sign-extended:
        // 0xA800 has 0x800 in its low 12 bits, giving -2048. PC-relative load displacements are
        // not: 0xD4FF gives 255. The bank number is bits 6 to 4, so 0x4FD3 gives 5. Vector
        // registers are stored as the number of their first float register: in 0xF9ED the nibble 9
        // is binary 1001, whose upper half 2 gives n = 8 and lower half 1 gives m = 4.
        int n, m, imm, bank;
    };
    // clang-format off
    const Case cases[] = {
        {0x3A5C, Op::ADD,              10, 5,     0, 0},
        {0xE1FF, Op::MOV_IMM,           1, 0,    -1, 0},
        {0x7380, Op::ADD_IMM,           3, 0,  -128, 0},
        {0xD4FF, Op::MOV_L_LOAD_PC,     4, 0,   255, 0},
        {0x9180, Op::MOV_W_LOAD_PC,     1, 0,   128, 0},
        {0x1F2F, Op::MOV_L_STORE_DISP, 15, 2,    15, 0},
        {0x817F, Op::MOV_W_STORE_DISP,  0, 7,    15, 0},  // the one register goes to m
        {0x84A3, Op::MOV_B_LOAD_DISP,   0, 10,    3, 0},
        {0x8880, Op::CMP_EQ_IMM,        0, 0,  -128, 0},
        {0xCA80, Op::XOR_IMM,           0, 0,   128, 0},
        {0xC5FF, Op::MOV_W_LOAD_GBR,    0, 0,   255, 0},
        {0x8F80, Op::BF_S,              0, 0,  -128, 0},
        {0xA800, Op::BRA,               0, 0, -2048, 0},
        {0xB7FF, Op::BSR,               0, 0,  2047, 0},
        {0x0123, Op::BRAF,              0, 1,     0, 0},
        {0x4E0E, Op::LDC_SR,            0, 14,    0, 0},
        {0x4D3A, Op::LDC_SGR,           0, 13,    0, 0},
        {0x4C36, Op::LDC_L_SGR,         0, 12,    0, 0},
        {0x0C02, Op::STC_SR,           12, 0,     0, 0},
        {0x00F2, Op::STC_BANK,          0, 0,     0, 7},
        {0x4FD3, Op::STC_L_BANK,       15, 0,     0, 5},
        {0x4F8E, Op::LDC_BANK,          0, 15,    0, 0},
        {0x42B7, Op::LDC_L_BANK,        0, 2,     0, 3},
        {0xF91D, Op::FLDS,              9, 0,     0, 0},  // FRm of the notation, kept in n
        {0xF73D, Op::FTRC,              7, 0,     0, 0},
        {0xFEBD, Op::FCNVDS,           14, 0,     0, 0},
        {0xF6AD, Op::FCNVSD,            6, 0,     0, 0},
        {0xFAFD, Op::FSCA,             10, 0,     0, 0},
        {0xF36E, Op::FMAC,              3, 6,     0, 0},
        {0xF9ED, Op::FIPR,              8, 4,     0, 0},
        {0xFEED, Op::FIPR,             12, 8,     0, 0},
        {0xFDFD, Op::FTRV,             12, 0,     0, 0},
        {0xC3FF, Op::TRAPA,             0, 0,   255, 0},
        {0x0009, Op::NOP,               0, 0,     0, 0},
        // Odd pairs are not instructions; FSCA's odd words are FTRV, FSCHG, FRCHG or nothing.
        {0xF1BD, Op::INVALID,           0, 0,     0, 0},
        {0xF3AD, Op::INVALID,           0, 0,     0, 0},
        {0xF7FD, Op::INVALID,           0, 0,     0, 0},
        {0xFFFD, Op::INVALID,           0, 0,     0, 0},
        {0xF1FD, Op::FTRV,              0, 0,     0, 0},
        {0xF0FD, Op::FSCA,              0, 0,     0, 0},
        {0x0072, Op::INVALID,           0, 0,     0, 0},  // bank forms need bit 7
    };
    // clang-format on
    for (const Case& c : cases) {
        const Instruction insn = decode(c.word);
        EXPECT_EQ(insn.op, c.op) << std::hex << c.word << ": " << mnemonic(insn.op);
        EXPECT_EQ(insn.raw, c.word);
        EXPECT_EQ(insn.n, c.n) << std::hex << c.word;
        EXPECT_EQ(insn.m, c.m) << std::hex << c.word;
        EXPECT_EQ(insn.imm, c.imm) << std::hex << c.word;
        EXPECT_EQ(insn.bank, c.bank) << std::hex << c.word;
    }
}

TEST(Decoder, Mnemonics) {
    EXPECT_EQ(mnemonic(Op::INVALID), ".word");
    // The rows end at 211, so 212 is the first value without a name.
    EXPECT_EQ(mnemonic(static_cast<Op>(212)), "?");
    EXPECT_EQ(mnemonic(static_cast<Op>(255)), "?");
    EXPECT_EQ(mnemonic(Op::MOV_W_LOAD_GBR), "mov.w");
    EXPECT_EQ(mnemonic(Op::CMP_STR), "cmp/str");
    EXPECT_EQ(mnemonic(Op::LDC_L_SGR), "ldc.l");
    EXPECT_EQ(mnemonic(Op::SHLL16), "shll16");
    EXPECT_EQ(mnemonic(Op::FCMP_EQ), "fcmp/eq");
    EXPECT_EQ(mnemonic(Op::BF_S), "bf.s");
    EXPECT_EQ(mnemonic(Op::BT_S), "bt.s");
    // All seven forms share one mnemonic, so a mnemonic alone does not identify an operation; the
    // operands tell these apart.
    for (Op op : {Op::FMOV, Op::FMOV_S_LOAD, Op::FMOV_S_STORE, Op::FMOV_S_LOAD_POSTINC,
                  Op::FMOV_S_STORE_PREDEC, Op::FMOV_S_LOAD_R0, Op::FMOV_S_STORE_R0})
        EXPECT_EQ(mnemonic(op), "fmov");
}

TEST(Decoder, DelayedBranchesAreExactlyTheTen) {
    const std::set<Op> delayed = {Op::BF_S, Op::BT_S, Op::BRA, Op::BRAF, Op::BSR,
                                  Op::BSRF, Op::JMP,  Op::JSR, Op::RTS,  Op::RTE};
    // Walks every operation rather than just the set, so an extra delayed branch fails as surely
    // as a missing one. The plain conditional branches, which have no delay slot, must answer
    // false.
    for (unsigned i = 0; i < OP_COUNT; ++i) {
        const Op op = static_cast<Op>(i);
        EXPECT_EQ(is_delayed_branch(op), delayed.count(op) == 1) << mnemonic(op);
    }
}

TEST(Decoder, BranchTargets) {
    struct Case {
        uint16_t word;
        uint32_t pc;
        // Zero stands for no target. Branches give pc + 4 + 2 x displacement in 32-bit arithmetic:
        // 0xA7FF at 0xFFFFFFFE is 2 + 2 x 2047 = 0x1000 after wrapping. Long loads clear the low
        // two bits of pc first and scale by 4: 0xD001 at 0x8C010002 gives 0x8C010000 + 4 + 4 =
        // 0x8C010008.
        uint32_t target;
    };
    // clang-format off
    const Case cases[] = {
        {0x8BFE, 0x8C010002, 0x8C010002},  // bf to itself
        {0x8D7F, 0x8C010000, 0x8C010102},  // bt/s, largest forward
        {0xA7FF, 0xFFFFFFFE, 0x00001000},  // bra wraps
        {0xB800, 0x00000000, 0xFFFFF004},  // bsr wraps backwards
        {0x9105, 0x8C010002, 0x8C010010},  // mov.w: pc + 4 + 2 x disp, pc not aligned down
        {0x91FF, 0x8C010002, 0x8C010204},  // mov.w disp is unsigned
        {0xD001, 0x8C010002, 0x8C010008},  // mov.l: pc aligned down to 4
        {0xD0FF, 0x8C010000, 0x8C010400},
        {0xC7FF, 0x8C010002, 0x8C010400},  // mova as mov.l
        {0x3A5C, 0x8C010000, 0},           // add: no target
        {0x0123, 0x8C010000, 0},           // braf: register target, not PC-relative here
        {0xC5FF, 0x8C010000, 0},           // @(disp,GBR) is not PC-relative
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(branch_target(decode(c.word), c.pc), c.target) << std::hex << "word 0x" << c.word;
}

TEST(Decoder, ControlRegisterNames) {
    const std::set<std::string> names = {"sr",  "gbr",  "vbr",  "ssr", "spc",  "sgr",
                                         "dbr", "mach", "macl", "pr",  "fpul", "fpscr"};
    int named = 0;
    for (unsigned i = 0; i < OP_COUNT; ++i) {
        const Op op = static_cast<Op>(i);
        // Copied into a std::string so that the comparisons below are on the text, not on
        // pointers.
        const std::string name = control_register_name(op);
        const std::string_view m = mnemonic(op);
        // Picks the transfers by mnemonic, independently of the function under test, so an
        // operation that function forgets is still noticed.
        const bool moves_register = m == "ldc" || m == "ldc.l" || m == "lds" || m == "lds.l" || m == "stc" ||
                                    m == "stc.l" || m == "sts" || m == "sts.l";
        // The bank forms share these mnemonics but name a general register chosen by the
        // instruction word, so no fixed name can be given and "?" is expected.
        const bool bank =
            op == Op::LDC_BANK || op == Op::LDC_L_BANK || op == Op::STC_BANK || op == Op::STC_L_BANK;
        // Operation 0 has the mnemonic ".word" and never enters this branch, which keeps the i - 1
        // below from going under zero.
        if (moves_register && !bank) {
            EXPECT_EQ(names.count(name), 1u) << i;
            // The disassembly names the same register.
            EXPECT_NE(std::string(encodings()[i - 1].syntax).find(name), std::string::npos) << i;
            ++named;
        } else {
            EXPECT_EQ(name, "?") << m;
        }
    }
    // Four forms (ldc, ldc.l, stc, stc.l) for each of the seven control registers from sr to dbr,
    // and four (lds, lds.l, sts, sts.l) for each of the five system registers from mach to fpscr:
    // 48 in all.
    EXPECT_EQ(named, 4 * 7 + 4 * 5);
    EXPECT_STREQ(control_register_name(Op::LDC_SGR), "sgr");
    EXPECT_STREQ(control_register_name(Op::STS_L_FPSCR), "fpscr");
    EXPECT_STREQ(control_register_name(Op::LDS_L_MACL), "macl");
}

}  // namespace
}  // namespace zarn::sh4
