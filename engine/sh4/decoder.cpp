// The SH-4 encoding rows and the 64K-entry decode table built from them.
#include "engine/sh4/decoder.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/bit_pattern.h"

namespace zarn::sh4 {
namespace {

using F = OperandForm;

// One encoding as the manual writes it: '0' and '1' are fixed bits, letters are operand bits
// (n, m: registers; i: immediate; d: displacement; b: bank number).
struct Row {
    // Sixteen characters with bit 15 first, so the four leftmost characters are the top hex digit
    // of the word. The letters name operand bits only for the reader and the row check; the shifts
    // and masks that extract them come from form_fields().
    const char* bits;
    // Has to equal the row's index plus one, because lookups by operation index the encodings
    // directly instead of searching them.
    Op op;
    // Selects two things that must agree with the pattern: the expected fixed bits in form_mask()
    // and the field extraction in form_fields(). Only the first is compared with the pattern at
    // compile time, so a change to form_fields() needs checking by hand.
    OperandForm form;
    // mnemonic() cuts this text at its first space, so the operation name comes first and a space
    // may appear only after it.
    const char* syntax;
};

// clang-format off
constexpr Row ROWS[] = {
    {"1110nnnniiiiiiii", Op::MOV_IMM,             F::reg_n_simm8,  "mov #imm,Rn"},
    {"1001nnnndddddddd", Op::MOV_W_LOAD_PC,       F::reg_n_disp8,  "mov.w addr,Rn"},
    {"1101nnnndddddddd", Op::MOV_L_LOAD_PC,       F::reg_n_disp8,  "mov.l addr,Rn"},
    {"0110nnnnmmmm0011", Op::MOV,                 F::reg_nm,       "mov Rm,Rn"},
    {"0010nnnnmmmm0000", Op::MOV_B_STORE,         F::reg_nm,       "mov.b Rm,@Rn"},
    {"0010nnnnmmmm0001", Op::MOV_W_STORE,         F::reg_nm,       "mov.w Rm,@Rn"},
    {"0010nnnnmmmm0010", Op::MOV_L_STORE,         F::reg_nm,       "mov.l Rm,@Rn"},
    {"0110nnnnmmmm0000", Op::MOV_B_LOAD,          F::reg_nm,       "mov.b @Rm,Rn"},
    {"0110nnnnmmmm0001", Op::MOV_W_LOAD,          F::reg_nm,       "mov.w @Rm,Rn"},
    {"0110nnnnmmmm0010", Op::MOV_L_LOAD,          F::reg_nm,       "mov.l @Rm,Rn"},
    {"0010nnnnmmmm0100", Op::MOV_B_STORE_PREDEC,  F::reg_nm,       "mov.b Rm,@-Rn"},
    {"0010nnnnmmmm0101", Op::MOV_W_STORE_PREDEC,  F::reg_nm,       "mov.w Rm,@-Rn"},
    {"0010nnnnmmmm0110", Op::MOV_L_STORE_PREDEC,  F::reg_nm,       "mov.l Rm,@-Rn"},
    {"0110nnnnmmmm0100", Op::MOV_B_LOAD_POSTINC,  F::reg_nm,       "mov.b @Rm+,Rn"},
    {"0110nnnnmmmm0101", Op::MOV_W_LOAD_POSTINC,  F::reg_nm,       "mov.w @Rm+,Rn"},
    {"0110nnnnmmmm0110", Op::MOV_L_LOAD_POSTINC,  F::reg_nm,       "mov.l @Rm+,Rn"},
    {"0001nnnnmmmmdddd", Op::MOV_L_STORE_DISP,    F::reg_nm_disp4, "mov.l Rm,@(disp,Rn)"},
    {"0101nnnnmmmmdddd", Op::MOV_L_LOAD_DISP,     F::reg_nm_disp4, "mov.l @(disp,Rm),Rn"},
    {"10000000mmmmdddd", Op::MOV_B_STORE_DISP,    F::reg_m_disp4,  "mov.b r0,@(disp,Rm)"},
    {"10000001mmmmdddd", Op::MOV_W_STORE_DISP,    F::reg_m_disp4,  "mov.w r0,@(disp,Rm)"},
    {"10000100mmmmdddd", Op::MOV_B_LOAD_DISP,     F::reg_m_disp4,  "mov.b @(disp,Rm),r0"},
    {"10000101mmmmdddd", Op::MOV_W_LOAD_DISP,     F::reg_m_disp4,  "mov.w @(disp,Rm),r0"},
    {"0000nnnnmmmm0100", Op::MOV_B_STORE_R0,      F::reg_nm,       "mov.b Rm,@(r0,Rn)"},
    {"0000nnnnmmmm0101", Op::MOV_W_STORE_R0,      F::reg_nm,       "mov.w Rm,@(r0,Rn)"},
    {"0000nnnnmmmm0110", Op::MOV_L_STORE_R0,      F::reg_nm,       "mov.l Rm,@(r0,Rn)"},
    {"0000nnnnmmmm1100", Op::MOV_B_LOAD_R0,       F::reg_nm,       "mov.b @(r0,Rm),Rn"},
    {"0000nnnnmmmm1101", Op::MOV_W_LOAD_R0,       F::reg_nm,       "mov.w @(r0,Rm),Rn"},
    {"0000nnnnmmmm1110", Op::MOV_L_LOAD_R0,       F::reg_nm,       "mov.l @(r0,Rm),Rn"},
    {"11000000dddddddd", Op::MOV_B_STORE_GBR,     F::imm8,         "mov.b r0,@(disp,gbr)"},
    {"11000001dddddddd", Op::MOV_W_STORE_GBR,     F::imm8,         "mov.w r0,@(disp,gbr)"},
    {"11000010dddddddd", Op::MOV_L_STORE_GBR,     F::imm8,         "mov.l r0,@(disp,gbr)"},
    {"11000100dddddddd", Op::MOV_B_LOAD_GBR,      F::imm8,         "mov.b @(disp,gbr),r0"},
    {"11000101dddddddd", Op::MOV_W_LOAD_GBR,      F::imm8,         "mov.w @(disp,gbr),r0"},
    {"11000110dddddddd", Op::MOV_L_LOAD_GBR,      F::imm8,         "mov.l @(disp,gbr),r0"},
    {"11000111dddddddd", Op::MOVA,                F::imm8,         "mova addr,r0"},
    {"0000nnnn00101001", Op::MOVT,                F::reg_n,        "movt Rn"},
    {"0110nnnnmmmm1000", Op::SWAP_B,              F::reg_nm,       "swap.b Rm,Rn"},
    {"0110nnnnmmmm1001", Op::SWAP_W,              F::reg_nm,       "swap.w Rm,Rn"},
    {"0010nnnnmmmm1101", Op::XTRCT,               F::reg_nm,       "xtrct Rm,Rn"},
    {"0011nnnnmmmm1100", Op::ADD,                 F::reg_nm,       "add Rm,Rn"},
    {"0111nnnniiiiiiii", Op::ADD_IMM,             F::reg_n_simm8,  "add #imm,Rn"},
    {"0011nnnnmmmm1110", Op::ADDC,                F::reg_nm,       "addc Rm,Rn"},
    {"0011nnnnmmmm1111", Op::ADDV,                F::reg_nm,       "addv Rm,Rn"},
    {"10001000iiiiiiii", Op::CMP_EQ_IMM,          F::simm8,        "cmp/eq #imm,r0"},
    {"0011nnnnmmmm0000", Op::CMP_EQ,              F::reg_nm,       "cmp/eq Rm,Rn"},
    {"0011nnnnmmmm0010", Op::CMP_HS,              F::reg_nm,       "cmp/hs Rm,Rn"},
    {"0011nnnnmmmm0011", Op::CMP_GE,              F::reg_nm,       "cmp/ge Rm,Rn"},
    {"0011nnnnmmmm0110", Op::CMP_HI,              F::reg_nm,       "cmp/hi Rm,Rn"},
    {"0011nnnnmmmm0111", Op::CMP_GT,              F::reg_nm,       "cmp/gt Rm,Rn"},
    {"0100nnnn00010001", Op::CMP_PZ,              F::reg_n,        "cmp/pz Rn"},
    {"0100nnnn00010101", Op::CMP_PL,              F::reg_n,        "cmp/pl Rn"},
    {"0010nnnnmmmm1100", Op::CMP_STR,             F::reg_nm,       "cmp/str Rm,Rn"},
    {"0011nnnnmmmm0100", Op::DIV1,                F::reg_nm,       "div1 Rm,Rn"},
    {"0010nnnnmmmm0111", Op::DIV0S,               F::reg_nm,       "div0s Rm,Rn"},
    {"0000000000011001", Op::DIV0U,               F::none,         "div0u"},
    {"0011nnnnmmmm1101", Op::DMULS_L,             F::reg_nm,       "dmuls.l Rm,Rn"},
    {"0011nnnnmmmm0101", Op::DMULU_L,             F::reg_nm,       "dmulu.l Rm,Rn"},
    {"0100nnnn00010000", Op::DT,                  F::reg_n,        "dt Rn"},
    {"0110nnnnmmmm1110", Op::EXTS_B,              F::reg_nm,       "exts.b Rm,Rn"},
    {"0110nnnnmmmm1111", Op::EXTS_W,              F::reg_nm,       "exts.w Rm,Rn"},
    {"0110nnnnmmmm1100", Op::EXTU_B,              F::reg_nm,       "extu.b Rm,Rn"},
    {"0110nnnnmmmm1101", Op::EXTU_W,              F::reg_nm,       "extu.w Rm,Rn"},
    {"0000nnnnmmmm1111", Op::MAC_L,               F::reg_nm,       "mac.l @Rm+,@Rn+"},
    {"0100nnnnmmmm1111", Op::MAC_W,               F::reg_nm,       "mac.w @Rm+,@Rn+"},
    {"0000nnnnmmmm0111", Op::MUL_L,               F::reg_nm,       "mul.l Rm,Rn"},
    {"0010nnnnmmmm1111", Op::MULS_W,              F::reg_nm,       "muls.w Rm,Rn"},
    {"0010nnnnmmmm1110", Op::MULU_W,              F::reg_nm,       "mulu.w Rm,Rn"},
    {"0110nnnnmmmm1011", Op::NEG,                 F::reg_nm,       "neg Rm,Rn"},
    {"0110nnnnmmmm1010", Op::NEGC,                F::reg_nm,       "negc Rm,Rn"},
    {"0011nnnnmmmm1000", Op::SUB,                 F::reg_nm,       "sub Rm,Rn"},
    {"0011nnnnmmmm1010", Op::SUBC,                F::reg_nm,       "subc Rm,Rn"},
    {"0011nnnnmmmm1011", Op::SUBV,                F::reg_nm,       "subv Rm,Rn"},
    {"0010nnnnmmmm1001", Op::AND,                 F::reg_nm,       "and Rm,Rn"},
    {"11001001iiiiiiii", Op::AND_IMM,             F::imm8,         "and #imm,r0"},
    {"11001101iiiiiiii", Op::AND_B,               F::imm8,         "and.b #imm,@(r0,gbr)"},
    {"0110nnnnmmmm0111", Op::NOT,                 F::reg_nm,       "not Rm,Rn"},
    {"0010nnnnmmmm1011", Op::OR,                  F::reg_nm,       "or Rm,Rn"},
    {"11001011iiiiiiii", Op::OR_IMM,              F::imm8,         "or #imm,r0"},
    {"11001111iiiiiiii", Op::OR_B,                F::imm8,         "or.b #imm,@(r0,gbr)"},
    {"0100nnnn00011011", Op::TAS_B,               F::reg_n,        "tas.b @Rn"},
    {"0010nnnnmmmm1000", Op::TST,                 F::reg_nm,       "tst Rm,Rn"},
    {"11001000iiiiiiii", Op::TST_IMM,             F::imm8,         "tst #imm,r0"},
    {"11001100iiiiiiii", Op::TST_B,               F::imm8,         "tst.b #imm,@(r0,gbr)"},
    {"0010nnnnmmmm1010", Op::XOR,                 F::reg_nm,       "xor Rm,Rn"},
    {"11001010iiiiiiii", Op::XOR_IMM,             F::imm8,         "xor #imm,r0"},
    {"11001110iiiiiiii", Op::XOR_B,               F::imm8,         "xor.b #imm,@(r0,gbr)"},
    {"0100nnnn00000100", Op::ROTL,                F::reg_n,        "rotl Rn"},
    {"0100nnnn00000101", Op::ROTR,                F::reg_n,        "rotr Rn"},
    {"0100nnnn00100100", Op::ROTCL,               F::reg_n,        "rotcl Rn"},
    {"0100nnnn00100101", Op::ROTCR,               F::reg_n,        "rotcr Rn"},
    {"0100nnnnmmmm1100", Op::SHAD,                F::reg_nm,       "shad Rm,Rn"},
    {"0100nnnn00100000", Op::SHAL,                F::reg_n,        "shal Rn"},
    {"0100nnnn00100001", Op::SHAR,                F::reg_n,        "shar Rn"},
    {"0100nnnnmmmm1101", Op::SHLD,                F::reg_nm,       "shld Rm,Rn"},
    {"0100nnnn00000000", Op::SHLL,                F::reg_n,        "shll Rn"},
    {"0100nnnn00001000", Op::SHLL2,               F::reg_n,        "shll2 Rn"},
    {"0100nnnn00011000", Op::SHLL8,               F::reg_n,        "shll8 Rn"},
    {"0100nnnn00101000", Op::SHLL16,              F::reg_n,        "shll16 Rn"},
    {"0100nnnn00000001", Op::SHLR,                F::reg_n,        "shlr Rn"},
    {"0100nnnn00001001", Op::SHLR2,               F::reg_n,        "shlr2 Rn"},
    {"0100nnnn00011001", Op::SHLR8,               F::reg_n,        "shlr8 Rn"},
    {"0100nnnn00101001", Op::SHLR16,              F::reg_n,        "shlr16 Rn"},
    {"10001011dddddddd", Op::BF,                  F::branch8,      "bf addr"},
    {"10001111dddddddd", Op::BF_S,                F::branch8,      "bf.s addr"},
    {"10001001dddddddd", Op::BT,                  F::branch8,      "bt addr"},
    {"10001101dddddddd", Op::BT_S,                F::branch8,      "bt.s addr"},
    {"1010dddddddddddd", Op::BRA,                 F::branch12,     "bra addr"},
    {"0000mmmm00100011", Op::BRAF,                F::reg_m,        "braf Rm"},
    {"1011dddddddddddd", Op::BSR,                 F::branch12,     "bsr addr"},
    {"0000mmmm00000011", Op::BSRF,                F::reg_m,        "bsrf Rm"},
    {"0100mmmm00101011", Op::JMP,                 F::reg_m,        "jmp @Rm"},
    {"0100mmmm00001011", Op::JSR,                 F::reg_m,        "jsr @Rm"},
    {"0000000000001011", Op::RTS,                 F::none,         "rts"},
    {"0000000000101000", Op::CLRMAC,              F::none,         "clrmac"},
    {"0000000001001000", Op::CLRS,                F::none,         "clrs"},
    {"0000000000001000", Op::CLRT,                F::none,         "clrt"},
    {"0100mmmm00001110", Op::LDC_SR,              F::reg_m,        "ldc Rm,sr"},
    {"0100mmmm00011110", Op::LDC_GBR,             F::reg_m,        "ldc Rm,gbr"},
    {"0100mmmm00101110", Op::LDC_VBR,             F::reg_m,        "ldc Rm,vbr"},
    {"0100mmmm00111110", Op::LDC_SSR,             F::reg_m,        "ldc Rm,ssr"},
    {"0100mmmm01001110", Op::LDC_SPC,             F::reg_m,        "ldc Rm,spc"},
    {"0100mmmm11111010", Op::LDC_DBR,             F::reg_m,        "ldc Rm,dbr"},
    {"0100mmmm00111010", Op::LDC_SGR,             F::reg_m,        "ldc Rm,sgr"},
    {"0100mmmm1bbb1110", Op::LDC_BANK,            F::reg_m_bank,   "ldc Rm,Rb"},
    {"0100mmmm00000111", Op::LDC_L_SR,            F::reg_m,        "ldc.l @Rm+,sr"},
    {"0100mmmm00010111", Op::LDC_L_GBR,           F::reg_m,        "ldc.l @Rm+,gbr"},
    {"0100mmmm00100111", Op::LDC_L_VBR,           F::reg_m,        "ldc.l @Rm+,vbr"},
    {"0100mmmm00110111", Op::LDC_L_SSR,           F::reg_m,        "ldc.l @Rm+,ssr"},
    {"0100mmmm01000111", Op::LDC_L_SPC,           F::reg_m,        "ldc.l @Rm+,spc"},
    {"0100mmmm11110110", Op::LDC_L_DBR,           F::reg_m,        "ldc.l @Rm+,dbr"},
    {"0100mmmm00110110", Op::LDC_L_SGR,           F::reg_m,        "ldc.l @Rm+,sgr"},
    {"0100mmmm1bbb0111", Op::LDC_L_BANK,          F::reg_m_bank,   "ldc.l @Rm+,Rb"},
    {"0100mmmm00001010", Op::LDS_MACH,            F::reg_m,        "lds Rm,mach"},
    {"0100mmmm00011010", Op::LDS_MACL,            F::reg_m,        "lds Rm,macl"},
    {"0100mmmm00101010", Op::LDS_PR,              F::reg_m,        "lds Rm,pr"},
    {"0100mmmm00000110", Op::LDS_L_MACH,          F::reg_m,        "lds.l @Rm+,mach"},
    {"0100mmmm00010110", Op::LDS_L_MACL,          F::reg_m,        "lds.l @Rm+,macl"},
    {"0100mmmm00100110", Op::LDS_L_PR,            F::reg_m,        "lds.l @Rm+,pr"},
    {"0000000000111000", Op::LDTLB,               F::none,         "ldtlb"},
    {"0000nnnn11000011", Op::MOVCA_L,             F::reg_n,        "movca.l r0,@Rn"},
    {"0000000000001001", Op::NOP,                 F::none,         "nop"},
    {"0000nnnn10010011", Op::OCBI,                F::reg_n,        "ocbi @Rn"},
    {"0000nnnn10100011", Op::OCBP,                F::reg_n,        "ocbp @Rn"},
    {"0000nnnn10110011", Op::OCBWB,               F::reg_n,        "ocbwb @Rn"},
    {"0000nnnn10000011", Op::PREF,                F::reg_n,        "pref @Rn"},
    {"0000000000101011", Op::RTE,                 F::none,         "rte"},
    {"0000000001011000", Op::SETS,                F::none,         "sets"},
    {"0000000000011000", Op::SETT,                F::none,         "sett"},
    {"0000000000011011", Op::SLEEP,               F::none,         "sleep"},
    {"0000nnnn00000010", Op::STC_SR,              F::reg_n,        "stc sr,Rn"},
    {"0000nnnn00010010", Op::STC_GBR,             F::reg_n,        "stc gbr,Rn"},
    {"0000nnnn00100010", Op::STC_VBR,             F::reg_n,        "stc vbr,Rn"},
    {"0000nnnn00110010", Op::STC_SSR,             F::reg_n,        "stc ssr,Rn"},
    {"0000nnnn01000010", Op::STC_SPC,             F::reg_n,        "stc spc,Rn"},
    {"0000nnnn00111010", Op::STC_SGR,             F::reg_n,        "stc sgr,Rn"},
    {"0000nnnn11111010", Op::STC_DBR,             F::reg_n,        "stc dbr,Rn"},
    {"0000nnnn1bbb0010", Op::STC_BANK,            F::reg_n_bank,   "stc Rb,Rn"},
    {"0100nnnn00000011", Op::STC_L_SR,            F::reg_n,        "stc.l sr,@-Rn"},
    {"0100nnnn00010011", Op::STC_L_GBR,           F::reg_n,        "stc.l gbr,@-Rn"},
    {"0100nnnn00100011", Op::STC_L_VBR,           F::reg_n,        "stc.l vbr,@-Rn"},
    {"0100nnnn00110011", Op::STC_L_SSR,           F::reg_n,        "stc.l ssr,@-Rn"},
    {"0100nnnn01000011", Op::STC_L_SPC,           F::reg_n,        "stc.l spc,@-Rn"},
    {"0100nnnn00110010", Op::STC_L_SGR,           F::reg_n,        "stc.l sgr,@-Rn"},
    {"0100nnnn11110010", Op::STC_L_DBR,           F::reg_n,        "stc.l dbr,@-Rn"},
    {"0100nnnn1bbb0011", Op::STC_L_BANK,          F::reg_n_bank,   "stc.l Rb,@-Rn"},
    {"0000nnnn00001010", Op::STS_MACH,            F::reg_n,        "sts mach,Rn"},
    {"0000nnnn00011010", Op::STS_MACL,            F::reg_n,        "sts macl,Rn"},
    {"0000nnnn00101010", Op::STS_PR,              F::reg_n,        "sts pr,Rn"},
    {"0100nnnn00000010", Op::STS_L_MACH,          F::reg_n,        "sts.l mach,@-Rn"},
    {"0100nnnn00010010", Op::STS_L_MACL,          F::reg_n,        "sts.l macl,@-Rn"},
    {"0100nnnn00100010", Op::STS_L_PR,            F::reg_n,        "sts.l pr,@-Rn"},
    {"11000011iiiiiiii", Op::TRAPA,               F::imm8,         "trapa #imm"},
    {"1111nnnn10001101", Op::FLDI0,               F::reg_n,        "fldi0 FRn"},
    {"1111nnnn10011101", Op::FLDI1,               F::reg_n,        "fldi1 FRn"},
    {"1111nnnnmmmm1100", Op::FMOV,                F::reg_nm,       "fmov FRm,FRn"},
    {"1111nnnnmmmm1000", Op::FMOV_S_LOAD,         F::reg_nm,       "fmov @Rm,FRn"},
    {"1111nnnnmmmm1010", Op::FMOV_S_STORE,        F::reg_nm,       "fmov FRm,@Rn"},
    {"1111nnnnmmmm1001", Op::FMOV_S_LOAD_POSTINC, F::reg_nm,       "fmov @Rm+,FRn"},
    {"1111nnnnmmmm1011", Op::FMOV_S_STORE_PREDEC, F::reg_nm,       "fmov FRm,@-Rn"},
    {"1111nnnnmmmm0110", Op::FMOV_S_LOAD_R0,      F::reg_nm,       "fmov @(r0,Rm),FRn"},
    {"1111nnnnmmmm0111", Op::FMOV_S_STORE_R0,     F::reg_nm,       "fmov FRm,@(r0,Rn)"},
    {"1111nnnn00011101", Op::FLDS,                F::reg_n,        "flds FRn,fpul"},
    {"1111nnnn00001101", Op::FSTS,                F::reg_n,        "fsts fpul,FRn"},
    {"1111nnnn01011101", Op::FABS,                F::reg_n,        "fabs FRn"},
    {"1111nnnn01001101", Op::FNEG,                F::reg_n,        "fneg FRn"},
    {"1111nnnnmmmm0000", Op::FADD,                F::reg_nm,       "fadd FRm,FRn"},
    {"1111nnnnmmmm0001", Op::FSUB,                F::reg_nm,       "fsub FRm,FRn"},
    {"1111nnnnmmmm0010", Op::FMUL,                F::reg_nm,       "fmul FRm,FRn"},
    {"1111nnnnmmmm0011", Op::FDIV,                F::reg_nm,       "fdiv FRm,FRn"},
    {"1111nnnnmmmm1110", Op::FMAC,                F::reg_nm,       "fmac fr0,FRm,FRn"},
    {"1111nnnnmmmm0100", Op::FCMP_EQ,             F::reg_nm,       "fcmp/eq FRm,FRn"},
    {"1111nnnnmmmm0101", Op::FCMP_GT,             F::reg_nm,       "fcmp/gt FRm,FRn"},
    {"1111nnnn00101101", Op::FLOAT,               F::reg_n,        "float fpul,FRn"},
    {"1111nnnn00111101", Op::FTRC,                F::reg_n,        "ftrc FRn,fpul"},
    {"1111nnnn01101101", Op::FSQRT,               F::reg_n,        "fsqrt FRn"},
    {"1111nnnn01111101", Op::FSRRA,               F::reg_n,        "fsrra FRn"},
    {"1111nnn010111101", Op::FCNVDS,              F::reg_n,        "fcnvds DRn,fpul"},
    {"1111nnn010101101", Op::FCNVSD,              F::reg_n,        "fcnvsd fpul,DRn"},
    {"1111nnmm11101101", Op::FIPR,                F::fv_pair,      "fipr FVm,FVn"},
    {"1111nn0111111101", Op::FTRV,                F::fv_n,         "ftrv xmtrx,FVn"},
    {"1111nnn011111101", Op::FSCA,                F::reg_n,        "fsca fpul,DRn"},
    {"1111001111111101", Op::FSCHG,               F::none,         "fschg"},
    {"1111101111111101", Op::FRCHG,               F::none,         "frchg"},
    {"0100mmmm01011010", Op::LDS_FPUL,            F::reg_m,        "lds Rm,fpul"},
    {"0100mmmm01101010", Op::LDS_FPSCR,           F::reg_m,        "lds Rm,fpscr"},
    {"0100mmmm01010110", Op::LDS_L_FPUL,          F::reg_m,        "lds.l @Rm+,fpul"},
    {"0100mmmm01100110", Op::LDS_L_FPSCR,         F::reg_m,        "lds.l @Rm+,fpscr"},
    {"0000nnnn01011010", Op::STS_FPUL,            F::reg_n,        "sts fpul,Rn"},
    {"0000nnnn01101010", Op::STS_FPSCR,           F::reg_n,        "sts fpscr,Rn"},
    {"0100nnnn01010010", Op::STS_L_FPUL,          F::reg_n,        "sts.l fpul,@-Rn"},
    {"0100nnnn01100010", Op::STS_L_FPSCR,         F::reg_n,        "sts.l fpscr,@-Rn"},
};
// clang-format on

constexpr size_t ROW_COUNT = std::size(ROWS);
// OP_COUNT includes INVALID, which has no row, hence 212 - 1 = 211 rows. That count also has to
// stay at or below 255, since the decode table stores row index + 1 in a byte.
static_assert(ROW_COUNT == OP_COUNT - 1, "one row per operation");

// The bits a form leaves fixed.
constexpr uint16_t form_mask(OperandForm form) {
    // Only the position of the operand bits matters here, not how they are read. Forms that differ
    // in sign extension or in how they split the same bits therefore share a mask: reg_n_simm8 and
    // branch12 both leave the low twelve bits free.
    switch (form) {
        case F::none:
            return 0xFFFF;
        case F::reg_n:
        case F::reg_m:
        // The two 2-bit vector numbers together fill bits 8-11, the same four bits a single
        // register number takes.
        case F::fv_pair:
            return 0xF0FF;
        case F::reg_nm:
            return 0xF00F;
        case F::reg_nm_disp4:
        case F::reg_n_simm8:
        case F::reg_n_disp8:
        case F::branch12:
            return 0xF000;
        case F::reg_m_disp4:
        case F::simm8:
        case F::imm8:
        case F::branch8:
            return 0xFF00;
        case F::reg_n_bank:
        case F::reg_m_bank:
            // Bits 4-6 carry the bank number while bit 7 stays fixed at 1 in these patterns. That
            // fixed bit keeps, for example, STC_BANK (1bbb0010) apart from STC_SR (00000010).
            return 0xF08F;
        case F::fv_n:
            // Just bits 10 and 11 are operand bits; bits 8 and 9 belong to the opcode, which is 01
            // there for FTRV.
            return 0xF3FF;
    }
    // Reached only for a value that is not an enumerator. Each pattern has fixed bits, so a zero
    // mask could not pass the row check.
    return 0;
}

// One pattern character per bit of the 16-bit instruction word; the 65536 entries of the decode
// table follow from the same width.
constexpr size_t PATTERN_WIDTH = 16;
// The letters the row patterns may use besides 0 and 1. A new kind of operand field needs its
// letter added here for the check below.
constexpr std::string_view FIELD_LETTERS = "nmidb";

// Turns the readable patterns into mask and match pairs during compilation, which lets the static
// assertions below examine the result before any code runs. Row order is kept, so an encoding's
// index is still its operation value minus one.
constexpr std::array<Encoding, ROW_COUNT> make_encodings() {
    std::array<Encoding, ROW_COUNT> table{};
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const Row& row = ROWS[i];
        // For MOV, "0110nnnnmmmm0011" becomes mask 0xF00F and match 0x6003. The word 0x6123 masks
        // to 0x6003 and so is a MOV, with n = 1 and m = 2 in the bits the mask drops.
        table[i] = {static_cast<uint16_t>(pattern_mask(row.bits)),
                    static_cast<uint16_t>(pattern_match(row.bits)), row.op, row.form, row.syntax};
    }
    return table;
}

// Lives for the whole program, so the span from encodings() and the text views from mnemonic()
// never dangle.
constexpr std::array<Encoding, ROW_COUNT> ENCODINGS = make_encodings();

// The even-pair forms also fix bit 8 to 0.
constexpr bool even_pair_op(Op op) {
    // These three use the reg_n form although their patterns have only three n letters. Extraction
    // still works with the four-bit mask, since the fixed 0 in bit 8 makes n even: the FSCA word
    // 0xF6FD gives n = 6. An operation added with such a pattern must be listed here or the row
    // check fails.
    return op == Op::FSCA || op == Op::FCNVSD || op == Op::FCNVDS;
}

// A row sits at its operation's place and fixes exactly the bits its operand form leaves.
constexpr bool row_fits_its_op(const Row& row, size_t i) {
    // 0xF1FF is the reg_n mask 0xF0FF with bit 8 added.
    const uint16_t expected = even_pair_op(row.op) ? 0xF1FF : form_mask(row.form);
    // The + 1 skips INVALID: row 0 is MOV_IMM, whose value is 1. operand_form() and mnemonic()
    // rely on this when they read ENCODINGS[index - 1].
    return static_cast<size_t>(row.op) == i + 1 && ENCODINGS[i].mask == expected;
}
// Adding an operation means putting its enumerator and its row at the same place in both lists. If
// only one list changes, or two rows are swapped, the build stops here instead of the decoder
// reporting a neighbouring operation.
static_assert(rows_well_formed(ROWS, PATTERN_WIDTH, FIELD_LETTERS, row_fits_its_op),
              "a row's pattern disagrees with its position or its operand form");
// Several floating-point rows differ in few bits: FSCA, FTRV, FSCHG and FRCHG all end in 0xFD.
// FSCA has bit 8 clear, FTRV has bits 9-8 equal to 01, and the other two have 11 there and differ
// in bit 11.
static_assert(rows_disjoint(ROWS), "two encoding rows match the same word");

// Maps each possible instruction word to one byte, 64 KB in all. The byte is an index into
// DECODE_ROWS rather than an operation record, which keeps the table small.
struct DecodeTable {
    uint8_t entry[65536];  // 0: no row; otherwise row index + 1

    // Each row fills the words it matches: its fixed bits with every value of
    // the others, so the table costs one store per word rather than a test of
    // every row for every word. A word filled twice matches two rows.
    DecodeTable() : entry() {
        for (size_t i = 0; i < ROW_COUNT; ++i) {
            // The complement is taken in 32 bits, so the AND is needed to clear the upper half.
            // For MOV's mask 0xF00F this leaves 0x0FF0, eight operand bits and therefore 256
            // words.
            const uint32_t free = ~uint32_t{ENCODINGS[i].mask} & 0xFFFF;
            // Walks through every subset of the free bits in descending order. Subtracting 1
            // borrows through the fixed positions and the AND removes them again: with free =
            // 0x0FF0 the values run 0x0FF0, 0x0FE0, down to 0x0010 and 0. The loop has no
            // condition because the value 0 still has to be processed.
            for (uint32_t bits = free;; bits = (bits - 1) & free) {
                const uint32_t word = ENCODINGS[i].match | bits;
                // This test depends on the constructor's entry() initialiser, which zeroes the
                // array before the first row is placed.
                if (entry[word] != 0) {
                    std::fprintf(stderr, "sh4 decode: word 0x%04x matches two rows\n", word);
                    std::abort();
                }
                // The offset of one reserves 0 for words without a row. The largest value stored
                // is 211, so the narrowing cast loses nothing.
                entry[word] = static_cast<uint8_t>(i + 1);
                // The exit must come after the store and before the step, as 0 - 1 would wrap and
                // the AND would restart the walk at free. A row without operands has free = 0 and
                // leaves here after its single word.
                if (bits == 0) break;
            }
        }
    }
};

// The table is built inside a thread-safe one-time initialisation on first use; afterwards the hot
// path is a single acquire load (a plain load on x86) and the lookup.
std::atomic<const uint8_t*> table_entries{nullptr};

// The slow path, normally taken only until the pointer has been published. Kept out of line so
// that decode_table() stays small where it is inlined into decode().
[[gnu::noinline]] const uint8_t* build_decode_table() {
    // Threads that arrive together wait here while one of them runs the constructor, as the
    // language guarantees for a local static. The object has static storage, so its 64 KB are not
    // on the stack and the published pointer stays valid.
    static const DecodeTable table;
    // Must follow the construction above. The release order makes the filled bytes visible to a
    // thread whose acquire load sees this pointer. Several threads may each do this store, but
    // they all write the same address.
    table_entries.store(table.entry, std::memory_order_release);
    return table.entry;
}

inline const uint8_t* decode_table() {
    // Pairs with the release store in build_decode_table(). With a relaxed load, a thread could
    // see the pointer without a guarantee of seeing the table's contents.
    const uint8_t* entries = table_entries.load(std::memory_order_acquire);
    if (entries != nullptr) [[likely]]
        return entries;
    // A null pointer means only that this thread has not seen the publication yet; the table may
    // already exist, in which case the call just returns it.
    return build_decode_table();
}

// How a form's fields come out of the word, so that decoding needs no branch per form:
// n = (word >> 8) & n_mask; m = ((word >> m_shift) & m_mask) << m_scale;
// imm = ((word & imm_mask) ^ imm_sign) - imm_sign; bank = (word >> 4) & bank_mask.
struct Fields {
    // 0xF for a register number, 0xC for a vector number, 0 when the form has no n. Because 0xC
    // keeps bits 10-11 in their place within the nibble, a vector number comes out already
    // multiplied by 4.
    uint8_t n_mask;
    // 4 or 8 depending on which nibble holds m. Its value does not matter when m_mask is 0.
    uint8_t m_shift;
    uint8_t m_mask;
    // Nonzero only for fv_pair, whose m sits in the two lowest bits of the nibble and so has to be
    // shifted up by 2 to become 0, 4, 8 or 12.
    uint8_t m_scale;  // log2 of the multiplier
    uint16_t imm_mask;
    // The top bit of a signed immediate field, or 0 for zero extension. The XOR and subtraction
    // then extend the sign: with 0x80, 0xFE becomes 0x7E - 0x80 = -2 while 0x7F becomes 0xFF -
    // 0x80 = 0x7F. With 0 both steps change nothing.
    uint16_t imm_sign;
    // 7 for the two bank forms. It removes the fixed 1 in bit 7, which the shift by 4 leaves just
    // above the bank number.
    uint8_t bank_mask;
};

// The initialisers below are positional and follow the member order of Fields, so reordering those
// members would change their meaning. Each operand field must cover the same bits that form_mask()
// leaves free.
constexpr Fields form_fields(OperandForm form) {
    switch (form) {
        case F::none:
            return {0, 0, 0, 0, 0, 0, 0};
        case F::reg_n:
            return {0xF, 0, 0, 0, 0, 0, 0};
        case F::reg_m:
            return {0, 8, 0xF, 0, 0, 0, 0};
        case F::reg_nm:
            return {0xF, 4, 0xF, 0, 0, 0, 0};
        case F::reg_nm_disp4:
            return {0xF, 4, 0xF, 0, 0xF, 0, 0};
        case F::reg_m_disp4:
            // Bits 8-11 are opcode bits in this form, so n stays 0 and the one register is read
            // from bits 4-7 into m, even for the stores.
            return {0, 4, 0xF, 0, 0xF, 0, 0};
        case F::reg_n_simm8:
            return {0xF, 0, 0, 0, 0xFF, 0x80, 0};
        case F::reg_n_disp8:
            return {0xF, 0, 0, 0, 0xFF, 0, 0};
        case F::simm8:
            return {0, 0, 0, 0, 0xFF, 0x80, 0};
        case F::imm8:
            return {0, 0, 0, 0, 0xFF, 0, 0};
        case F::branch8:
            return {0, 0, 0, 0, 0xFF, 0x80, 0};
        case F::branch12:
            return {0, 0, 0, 0, 0xFFF, 0x800, 0};
        case F::reg_n_bank:
            return {0xF, 0, 0, 0, 0, 0, 0x7};
        case F::reg_m_bank:
            return {0, 8, 0xF, 0, 0, 0, 0x7};
        case F::fv_pair:
            // Both numbers come from bits 8-11. For the FIPR word 0xF9ED, n = 0xF9 & 0xC = 8 and m
            // = (0xF9 & 3) << 2 = 4.
            return {0xC, 8, 0x3, 2, 0, 0, 0};
        case F::fv_n:
            // The mask drops the fixed 01 below the vector number: the FTRV word 0xF5FD gives 0xF5
            // & 0xC = 4.
            return {0xC, 0, 0, 0, 0, 0, 0};
    }
    return {};
}

// Puts the operation and its extraction recipe side by side, so that decode() needs one index for
// both.
struct DecodeRow {
    Op op;
    Fields fields;
};

// Entry 0 stands for "no row", so the table's entries index this directly.
constexpr std::array<DecodeRow, ROW_COUNT + 1> make_decode_rows() {
    std::array<DecodeRow, ROW_COUNT + 1> rows{};
    // Gives unmatched words all-zero masks, which is how decode() returns INVALID with its operand
    // fields at 0 without testing for it.
    rows[0] = {Op::INVALID, form_fields(F::none)};
    // Uses the same i + 1 offset as the DecodeTable constructor; the two have to change together.
    for (size_t i = 0; i < ROW_COUNT; ++i) rows[i + 1] = {ROWS[i].op, form_fields(ROWS[i].form)};
    return rows;
}

constexpr std::array<DecodeRow, ROW_COUNT + 1> DECODE_ROWS = make_decode_rows();

}  // namespace

// Hands out a view of the static table, not a copy. Element k describes the operation with value k
// + 1.
std::span<const Encoding> encodings() {
    return ENCODINGS;
}

Instruction decode(uint16_t word) {
    // No bounds check is needed on either lookup: a 16-bit word cannot exceed the 65536 entries,
    // and an entry is at most ROW_COUNT, the last index of DECODE_ROWS. The first call in the
    // process also builds the table.
    const DecodeRow& row = DECODE_ROWS[decode_table()[word]];
    const Fields& f = row.fields;
    // Widened to an unsigned 32-bit value so that the subtraction for imm wraps in a defined way
    // instead of being done in signed int.
    const uint32_t w = word;
    // Left uninitialised, since each of the six members is assigned below. A member added to
    // Instruction needs its own assignment here.
    Instruction insn;
    insn.op = row.op;
    insn.raw = word;
    insn.n = static_cast<uint8_t>((w >> 8) & f.n_mask);
    insn.m = static_cast<uint8_t>(((w >> f.m_shift) & f.m_mask) << f.m_scale);
    // For 0xE3FE, mov #-2,R3, the field 0xFE turns into 0x7E and then 0xFFFFFFFE, which the cast
    // reads as -2. The result is not scaled by the access size; branch_target() does that for the
    // PC-relative operations.
    insn.imm = static_cast<int32_t>(((w & f.imm_mask) ^ f.imm_sign) - f.imm_sign);
    insn.bank = static_cast<uint8_t>((w >> 4) & f.bank_mask);
    return insn;
}

OperandForm operand_form(Op op) {
    const unsigned index = static_cast<unsigned>(op);
    // Rejects INVALID before the subtraction below, where index 0 would wrap to a huge value, and
    // also values past the last row.
    if (index == 0 || index >= OP_COUNT) return F::none;
    return ENCODINGS[index - 1].form;
}

std::string_view mnemonic(Op op) {
    const unsigned index = static_cast<unsigned>(op);
    // INVALID needs its own answer because it has no row to take text from.
    if (index == 0) return ".word";
    if (index >= OP_COUNT) return "?";
    const std::string_view syntax = ENCODINGS[index - 1].syntax;
    // Operations without operands have no space in their text; find() then returns npos and
    // substr() yields the whole string, as for "rts". Different operations can share a result:
    // CMP_EQ and CMP_EQ_IMM both give "cmp/eq".
    return syntax.substr(0, syntax.find(' '));
}

uint32_t branch_target(const Instruction& insn, uint32_t pc) {
    // As an unsigned value a negative displacement wraps modulo 2^32, so the sums below move
    // backwards correctly without signed overflow.
    const uint32_t imm = static_cast<uint32_t>(insn.imm);
    switch (insn.op) {
        case Op::BF:
        case Op::BF_S:
        case Op::BT:
        case Op::BT_S:
        case Op::BRA:
        case Op::BSR:
        case Op::MOV_W_LOAD_PC:
            // The displacement counts 16-bit words from the address 4 bytes past the instruction.
            // A BF at 0x1000 with imm = -2 gives 0x1000 + 4 - 4 = 0x1000, a branch to itself.
            // MOV_W_LOAD_PC shares the formula, but its imm is zero-extended and so reaches only
            // forward.
            return pc + 4 + 2 * imm;
        case Op::MOV_L_LOAD_PC:
        case Op::MOVA:
            // The displacement counts 32-bit units here, and clearing the low two bits of pc first
            // keeps the address 4-byte aligned. At 0x1002 with imm = 1 the result is 0x1000 + 4 +
            // 4 = 0x1008, the same as for an instruction at 0x1000.
            return (pc & ~3u) + 4 + 4 * imm;
        default:
            // Branches through a register, such as BRAF and JMP, end up here too, because their
            // target depends on a register value that the instruction word does not contain.
            return 0;
    }
}

const char* control_register_name(Op op) {
    // Each named register has four operations: load from a general register, load from memory with
    // post-increment, and the two matching stores. A new register needs all four cases. The names
    // are string literals, so callers may keep the pointers.
    switch (op) {
        case Op::LDC_SR:
        case Op::LDC_L_SR:
        case Op::STC_SR:
        case Op::STC_L_SR:
            return "sr";
        case Op::LDC_GBR:
        case Op::LDC_L_GBR:
        case Op::STC_GBR:
        case Op::STC_L_GBR:
            return "gbr";
        case Op::LDC_VBR:
        case Op::LDC_L_VBR:
        case Op::STC_VBR:
        case Op::STC_L_VBR:
            return "vbr";
        case Op::LDC_SSR:
        case Op::LDC_L_SSR:
        case Op::STC_SSR:
        case Op::STC_L_SSR:
            return "ssr";
        case Op::LDC_SPC:
        case Op::LDC_L_SPC:
        case Op::STC_SPC:
        case Op::STC_L_SPC:
            return "spc";
        case Op::LDC_SGR:
        case Op::LDC_L_SGR:
        case Op::STC_SGR:
        case Op::STC_L_SGR:
            return "sgr";
        case Op::LDC_DBR:
        case Op::LDC_L_DBR:
        case Op::STC_DBR:
        case Op::STC_L_DBR:
            return "dbr";
        case Op::LDS_MACH:
        case Op::LDS_L_MACH:
        case Op::STS_MACH:
        case Op::STS_L_MACH:
            return "mach";
        case Op::LDS_MACL:
        case Op::LDS_L_MACL:
        case Op::STS_MACL:
        case Op::STS_L_MACL:
            return "macl";
        case Op::LDS_PR:
        case Op::LDS_L_PR:
        case Op::STS_PR:
        case Op::STS_L_PR:
            return "pr";
        case Op::LDS_FPUL:
        case Op::LDS_L_FPUL:
        case Op::STS_FPUL:
        case Op::STS_L_FPUL:
            return "fpul";
        case Op::LDS_FPSCR:
        case Op::LDS_L_FPSCR:
        case Op::STS_FPSCR:
        case Op::STS_L_FPSCR:
            return "fpscr";
        default:
            // The bank forms, such as LDC_BANK, also come here: their register is chosen by the
            // instruction's bank field, which the operation alone does not reveal. So do FLDS,
            // FSTS and the other floating-point operations that use fpul implicitly.
            return "?";
    }
}

}  // namespace zarn::sh4
