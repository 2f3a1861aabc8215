// SH-4 instruction decoder: turns a 16-bit instruction word into an Instruction record (operation and
// operand fields) with one table lookup. The encoding rows live in decoder.cpp and are shared by the
// disassembler and the interpreter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zarn::sh4 {

// One value per SH-4 encoding, in the order of the instruction list. INVALID (0) is a word that is not
// an instruction. Names spell the syntax: "." and "/" become "_"; the MOV family adds the addressing
// mode (LOAD/STORE with @Rm / @Rn, _POSTINC @Rm+, _PREDEC @-Rn, _DISP @(disp,R), _R0 @(R0,R),
// _GBR @(disp,GBR), _PC @(disp,PC)); LDC/LDS/STC/STS add the register they move.
enum class Op : uint8_t {
    INVALID = 0,
    MOV_IMM,              // MOV #imm,Rn
    MOV_W_LOAD_PC,        // MOV.W @(disp,PC),Rn
    MOV_L_LOAD_PC,        // MOV.L @(disp,PC),Rn
    MOV,                  // MOV Rm,Rn
    MOV_B_STORE,          // MOV.B Rm,@Rn
    MOV_W_STORE,          // MOV.W Rm,@Rn
    MOV_L_STORE,          // MOV.L Rm,@Rn
    MOV_B_LOAD,           // MOV.B @Rm,Rn
    MOV_W_LOAD,           // MOV.W @Rm,Rn
    MOV_L_LOAD,           // MOV.L @Rm,Rn
    MOV_B_STORE_PREDEC,   // MOV.B Rm,@-Rn
    MOV_W_STORE_PREDEC,   // MOV.W Rm,@-Rn
    MOV_L_STORE_PREDEC,   // MOV.L Rm,@-Rn
    MOV_B_LOAD_POSTINC,   // MOV.B @Rm+,Rn
    MOV_W_LOAD_POSTINC,   // MOV.W @Rm+,Rn
    MOV_L_LOAD_POSTINC,   // MOV.L @Rm+,Rn
    MOV_L_STORE_DISP,     // MOV.L Rm,@(disp,Rn)
    MOV_L_LOAD_DISP,      // MOV.L @(disp,Rm),Rn
    MOV_B_STORE_DISP,     // MOV.B R0,@(disp,Rn)   register in m
    MOV_W_STORE_DISP,     // MOV.W R0,@(disp,Rn)   register in m
    MOV_B_LOAD_DISP,      // MOV.B @(disp,Rm),R0
    MOV_W_LOAD_DISP,      // MOV.W @(disp,Rm),R0
    MOV_B_STORE_R0,       // MOV.B Rm,@(R0,Rn)
    MOV_W_STORE_R0,       // MOV.W Rm,@(R0,Rn)
    MOV_L_STORE_R0,       // MOV.L Rm,@(R0,Rn)
    MOV_B_LOAD_R0,        // MOV.B @(R0,Rm),Rn
    MOV_W_LOAD_R0,        // MOV.W @(R0,Rm),Rn
    MOV_L_LOAD_R0,        // MOV.L @(R0,Rm),Rn
    MOV_B_STORE_GBR,      // MOV.B R0,@(disp,GBR)
    MOV_W_STORE_GBR,      // MOV.W R0,@(disp,GBR)
    MOV_L_STORE_GBR,      // MOV.L R0,@(disp,GBR)
    MOV_B_LOAD_GBR,       // MOV.B @(disp,GBR),R0
    MOV_W_LOAD_GBR,       // MOV.W @(disp,GBR),R0
    MOV_L_LOAD_GBR,       // MOV.L @(disp,GBR),R0
    MOVA,                 // MOVA @(disp,PC),R0
    MOVT,                 // MOVT Rn
    SWAP_B,               // SWAP.B Rm,Rn
    SWAP_W,               // SWAP.W Rm,Rn
    XTRCT,                // XTRCT Rm,Rn
    ADD,                  // ADD Rm,Rn
    ADD_IMM,              // ADD #imm,Rn
    ADDC,                 // ADDC Rm,Rn
    ADDV,                 // ADDV Rm,Rn
    CMP_EQ_IMM,           // CMP/EQ #imm,R0
    CMP_EQ,               // CMP/EQ Rm,Rn
    CMP_HS,               // CMP/HS Rm,Rn
    CMP_GE,               // CMP/GE Rm,Rn
    CMP_HI,               // CMP/HI Rm,Rn
    CMP_GT,               // CMP/GT Rm,Rn
    CMP_PZ,               // CMP/PZ Rn
    CMP_PL,               // CMP/PL Rn
    CMP_STR,              // CMP/STR Rm,Rn
    DIV1,                 // DIV1 Rm,Rn
    DIV0S,                // DIV0S Rm,Rn
    DIV0U,                // DIV0U
    DMULS_L,              // DMULS.L Rm,Rn
    DMULU_L,              // DMULU.L Rm,Rn
    DT,                   // DT Rn
    EXTS_B,               // EXTS.B Rm,Rn
    EXTS_W,               // EXTS.W Rm,Rn
    EXTU_B,               // EXTU.B Rm,Rn
    EXTU_W,               // EXTU.W Rm,Rn
    MAC_L,                // MAC.L @Rm+,@Rn+
    MAC_W,                // MAC.W @Rm+,@Rn+
    MUL_L,                // MUL.L Rm,Rn
    MULS_W,               // MULS.W Rm,Rn
    MULU_W,               // MULU.W Rm,Rn
    NEG,                  // NEG Rm,Rn
    NEGC,                 // NEGC Rm,Rn
    SUB,                  // SUB Rm,Rn
    SUBC,                 // SUBC Rm,Rn
    SUBV,                 // SUBV Rm,Rn
    AND,                  // AND Rm,Rn
    AND_IMM,              // AND #imm,R0
    AND_B,                // AND.B #imm,@(R0,GBR)
    NOT,                  // NOT Rm,Rn
    OR,                   // OR Rm,Rn
    OR_IMM,               // OR #imm,R0
    OR_B,                 // OR.B #imm,@(R0,GBR)
    TAS_B,                // TAS.B @Rn
    TST,                  // TST Rm,Rn
    TST_IMM,              // TST #imm,R0
    TST_B,                // TST.B #imm,@(R0,GBR)
    XOR,                  // XOR Rm,Rn
    XOR_IMM,              // XOR #imm,R0
    XOR_B,                // XOR.B #imm,@(R0,GBR)
    ROTL,                 // ROTL Rn
    ROTR,                 // ROTR Rn
    ROTCL,                // ROTCL Rn
    ROTCR,                // ROTCR Rn
    SHAD,                 // SHAD Rm,Rn
    SHAL,                 // SHAL Rn
    SHAR,                 // SHAR Rn
    SHLD,                 // SHLD Rm,Rn
    SHLL,                 // SHLL Rn
    SHLL2,                // SHLL2 Rn
    SHLL8,                // SHLL8 Rn
    SHLL16,               // SHLL16 Rn
    SHLR,                 // SHLR Rn
    SHLR2,                // SHLR2 Rn
    SHLR8,                // SHLR8 Rn
    SHLR16,               // SHLR16 Rn
    BF,                   // BF label
    BF_S,                 // BF/S label
    BT,                   // BT label
    BT_S,                 // BT/S label
    BRA,                  // BRA label
    BRAF,                 // BRAF Rm
    BSR,                  // BSR label
    BSRF,                 // BSRF Rm
    JMP,                  // JMP @Rm
    JSR,                  // JSR @Rm
    RTS,                  // RTS
    CLRMAC,               // CLRMAC
    CLRS,                 // CLRS
    CLRT,                 // CLRT
    LDC_SR,               // LDC Rm,SR
    LDC_GBR,              // LDC Rm,GBR
    LDC_VBR,              // LDC Rm,VBR
    LDC_SSR,              // LDC Rm,SSR
    LDC_SPC,              // LDC Rm,SPC
    LDC_DBR,              // LDC Rm,DBR
    LDC_SGR,              // LDC Rm,SGR
    LDC_BANK,             // LDC Rm,Rn_BANK
    LDC_L_SR,             // LDC.L @Rm+,SR
    LDC_L_GBR,            // LDC.L @Rm+,GBR
    LDC_L_VBR,            // LDC.L @Rm+,VBR
    LDC_L_SSR,            // LDC.L @Rm+,SSR
    LDC_L_SPC,            // LDC.L @Rm+,SPC
    LDC_L_DBR,            // LDC.L @Rm+,DBR
    LDC_L_SGR,            // LDC.L @Rm+,SGR
    LDC_L_BANK,           // LDC.L @Rm+,Rn_BANK
    LDS_MACH,             // LDS Rm,MACH
    LDS_MACL,             // LDS Rm,MACL
    LDS_PR,               // LDS Rm,PR
    LDS_L_MACH,           // LDS.L @Rm+,MACH
    LDS_L_MACL,           // LDS.L @Rm+,MACL
    LDS_L_PR,             // LDS.L @Rm+,PR
    LDTLB,                // LDTLB
    MOVCA_L,              // MOVCA.L R0,@Rn
    NOP,                  // NOP
    OCBI,                 // OCBI @Rn
    OCBP,                 // OCBP @Rn
    OCBWB,                // OCBWB @Rn
    PREF,                 // PREF @Rn
    RTE,                  // RTE
    SETS,                 // SETS
    SETT,                 // SETT
    SLEEP,                // SLEEP
    STC_SR,               // STC SR,Rn
    STC_GBR,              // STC GBR,Rn
    STC_VBR,              // STC VBR,Rn
    STC_SSR,              // STC SSR,Rn
    STC_SPC,              // STC SPC,Rn
    STC_SGR,              // STC SGR,Rn
    STC_DBR,              // STC DBR,Rn
    STC_BANK,             // STC Rm_BANK,Rn
    STC_L_SR,             // STC.L SR,@-Rn
    STC_L_GBR,            // STC.L GBR,@-Rn
    STC_L_VBR,            // STC.L VBR,@-Rn
    STC_L_SSR,            // STC.L SSR,@-Rn
    STC_L_SPC,            // STC.L SPC,@-Rn
    STC_L_SGR,            // STC.L SGR,@-Rn
    STC_L_DBR,            // STC.L DBR,@-Rn
    STC_L_BANK,           // STC.L Rm_BANK,@-Rn
    STS_MACH,             // STS MACH,Rn
    STS_MACL,             // STS MACL,Rn
    STS_PR,               // STS PR,Rn
    STS_L_MACH,           // STS.L MACH,@-Rn
    STS_L_MACL,           // STS.L MACL,@-Rn
    STS_L_PR,             // STS.L PR,@-Rn
    TRAPA,                // TRAPA #imm
    FLDI0,                // FLDI0 FRn
    FLDI1,                // FLDI1 FRn
    FMOV,                 // FMOV FRm,FRn
    FMOV_S_LOAD,          // FMOV.S @Rm,FRn
    FMOV_S_STORE,         // FMOV.S FRm,@Rn
    FMOV_S_LOAD_POSTINC,  // FMOV.S @Rm+,FRn
    FMOV_S_STORE_PREDEC,  // FMOV.S FRm,@-Rn
    FMOV_S_LOAD_R0,       // FMOV.S @(R0,Rm),FRn
    FMOV_S_STORE_R0,      // FMOV.S FRm,@(R0,Rn)
    FLDS,                 // FLDS FRm,FPUL        register in n
    FSTS,                 // FSTS FPUL,FRn
    FABS,                 // FABS FRn
    FNEG,                 // FNEG FRn
    FADD,                 // FADD FRm,FRn
    FSUB,                 // FSUB FRm,FRn
    FMUL,                 // FMUL FRm,FRn
    FDIV,                 // FDIV FRm,FRn
    FMAC,                 // FMAC FR0,FRm,FRn
    FCMP_EQ,              // FCMP/EQ FRm,FRn
    FCMP_GT,              // FCMP/GT FRm,FRn
    FLOAT,                // FLOAT FPUL,FRn
    FTRC,                 // FTRC FRm,FPUL        register in n
    FSQRT,                // FSQRT FRn
    FSRRA,                // FSRRA FRn
    FCNVDS,               // FCNVDS DRm,FPUL      register in n (even)
    FCNVSD,               // FCNVSD FPUL,DRn      (even)
    FIPR,                 // FIPR FVm,FVn         n, m = 0, 4, 8, 12
    FTRV,                 // FTRV XMTRX,FVn       n = 0, 4, 8, 12
    FSCA,                 // FSCA FPUL,DRn        (even)
    FSCHG,                // FSCHG
    FRCHG,                // FRCHG
    LDS_FPUL,             // LDS Rm,FPUL
    LDS_FPSCR,            // LDS Rm,FPSCR
    LDS_L_FPUL,           // LDS.L @Rm+,FPUL
    LDS_L_FPSCR,          // LDS.L @Rm+,FPSCR
    STS_FPUL,             // STS FPUL,Rn
    STS_FPSCR,            // STS FPSCR,Rn
    STS_L_FPUL,           // STS.L FPUL,@-Rn
    STS_L_FPSCR,          // STS.L FPSCR,@-Rn
};

// The highest operation value; every decoded op is in [0, OP_COUNT - 1].
constexpr unsigned OP_COUNT = static_cast<unsigned>(Op::STS_L_FPSCR) + 1;
static_assert(OP_COUNT == 212);

// Where an operation's operands sit in the word, in the rows' letters (i and d fill imm, b fills bank).
enum class OperandForm : uint8_t {
    none,          // no operands
    reg_n,         // ....nnnn........
    reg_m,         // ....mmmm........
    reg_nm,        // ....nnnnmmmm....
    reg_nm_disp4,  // ....nnnnmmmmdddd
    reg_m_disp4,   // ........mmmmdddd
    reg_n_simm8,   // ....nnnniiiiiiii, sign-extended
    reg_n_disp8,   // ....nnnndddddddd, zero-extended
    simm8,         // ........iiiiiiii, sign-extended
    imm8,          // ........iiiiiiii, zero-extended
    branch8,       // ........dddddddd, sign-extended
    branch12,      // ....dddddddddddd, sign-extended
    reg_n_bank,    // ....nnnn.bbb....
    reg_m_bank,    // ....mmmm.bbb....
    fv_pair,       // ....nnmm........, n and m times 4
    fv_n,          // ....nn.........., n times 4
};

// One decoded instruction; fields the operation's form does not fill are 0, and for INVALID every
// field but raw is 0. Displacements are kept unscaled in imm.
struct Instruction {
    Op op;
    uint16_t raw;  // the instruction word as fetched
    uint8_t n;
    uint8_t m;
    int32_t imm;
    uint8_t bank;
};

// One row of the encoding table: a word is this operation when (word & mask) == match. syntax is the
// disassembly template: lower-case text with the operand fields Rn, Rm, FRn, FRm, DRn, FVn, FVm, Rb
// (bank register), #imm, disp (imm scaled by the access size) and addr (branch_target).
struct Encoding {
    uint16_t mask;
    uint16_t match;
    Op op;
    OperandForm form;
    const char* syntax;
};

// The 211 encoding rows, one per operation in Op order; no word matches two of them.
std::span<const Encoding> encodings();

// Total: a word no row matches decodes as INVALID.
Instruction decode(uint16_t word);

// The operand form of an operation (none for INVALID and out-of-range values).
OperandForm operand_form(Op op);

// "mov.w", "cmp/str", "bf.s", "fmov" for every FMOV form; ".word" for INVALID; "?" past the last op.
std::string_view mnemonic(Op op);

// The delayed branches: the word after one executes before the branch is taken.
constexpr bool is_delayed_branch(Op op) {
    switch (op) {
        case Op::BF_S:
        case Op::BT_S:
        case Op::BRA:
        case Op::BRAF:
        case Op::BSR:
        case Op::BSRF:
        case Op::JMP:
        case Op::JSR:
        case Op::RTS:
        case Op::RTE:
            return true;
        default:
            return false;
    }
}

// The address a PC-relative branch goes to, or a PC-relative load / MOVA reads; 0 for every other
// operation. pc is the address of the instruction itself.
uint32_t branch_target(const Instruction& insn, uint32_t pc);

// "sr", "gbr", ..., "fpscr" for the LDC/LDS/STC/STS forms that move a named register; "?" otherwise.
const char* control_register_name(Op op);

}  // namespace zarn::sh4
