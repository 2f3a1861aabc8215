// The ARM7's encoding rows and the 4096-entry handler table built from them.
#include "engine/aica/arm7/decoder.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "engine/bit_pattern.h"

namespace zarn::aica::arm7 {
namespace {

using F = Form;

// One row: a 12-character pattern over instruction bits 27-20 then 7-4 ('0'
// and '1' fixed, letters name the fields the handler specialises on or reads).
struct Row {
    const char* bits;
    Form form;
    const char* syntax;
};

// Bits 27-20, then bits 7-4. o: opcode, S: set flags, a: bit 0 of a shift
// amount, t: shift type, R: SPSR, B: byte, A: accumulate, U: signed (long
// multiplies) or up, P: pre-index, W: write-back, L: load, I: immediate
// offset, H: link, x: any (part of an operand). Encodings no row covers are
// undefined: the coprocessor space, BX and the other spare encodings among the
// comparisons without S, the unsigned halfword transfers, the signed stores,
// the spare multiply encodings, and register-offset transfers with bit 4 set.
// clang-format off
constexpr Row ROWS[] = {
    {"0000oooSatt0", F::data_shift_immediate, "and..rsc{s} Rd, Rn, Rm, <shift> #n"},
    {"00010oo1att0", F::data_shift_immediate, "tst..cmn Rn, Rm, <shift> #n"},
    {"00011ooSatt0", F::data_shift_immediate, "orr..mvn{s} Rd, Rn, Rm, <shift> #n"},
    {"0000oooS0tt1", F::data_shift_register,  "and..rsc{s} Rd, Rn, Rm, <shift> Rs"},
    {"00010oo10tt1", F::data_shift_register,  "tst..cmn Rn, Rm, <shift> Rs"},
    {"00011ooS0tt1", F::data_shift_register,  "orr..mvn{s} Rd, Rn, Rm, <shift> Rs"},
    {"0010oooSxxxx", F::data_immediate,       "and..rsc{s} Rd, Rn, #imm"},
    {"00110oo1xxxx", F::data_immediate,       "tst..cmn Rn, #imm"},
    {"00111ooSxxxx", F::data_immediate,       "orr..mvn{s} Rd, Rn, #imm"},
    {"000000AS1001", F::multiply,             "mul{s} Rd, Rm, Rs / mla{s} Rd, Rm, Rs, Rn"},
    {"00001UAS1001", F::multiply_long,        "umull..smlal{s} RdLo, RdHi, Rm, Rs"},
    {"00010B001001", F::swap,                 "swp{b} Rd, Rm, [Rn]"},
    {"00010R000000", F::mrs,                  "mrs Rd, cpsr|spsr"},
    {"00010R100000", F::msr_register,         "msr cpsr|spsr_<fields>, Rm"},
    {"00110R10xxxx", F::msr_immediate,        "msr cpsr|spsr_<fields>, #imm"},
    {"000PUIW11101", F::load_signed_byte,     "ldrsb Rd, <address>"},
    {"000PUIW11111", F::load_signed_halfword, "ldrsh Rd, <address>"},
    {"010PUBWLxxxx", F::transfer_immediate,   "ldr|str{b}{t} Rd, [Rn, #offset]"},
    {"011PUBWLatt0", F::transfer_register,    "ldr|str{b}{t} Rd, [Rn, Rm, <shift> #n]"},
    {"100PUSWLxxxx", F::block_transfer,       "ldm|stm<order> Rn{!}, {list}{^}"},
    {"101Hxxxxxxxx", F::branch,               "b{l} label"},
    {"1111xxxxxxxx", F::software_interrupt,   "swi #comment"},
};
// clang-format on

constexpr size_t PATTERN_WIDTH = 12;

constexpr bool row_defined(const Row& row, size_t) {
    return row.form != F::undefined;
}
// Any letter may name a field.
static_assert(rows_well_formed(ROWS, PATTERN_WIDTH, {}, row_defined),
              "a row's pattern is not 12 bits and field letters");
static_assert(rows_disjoint(ROWS), "two encoding rows match the same index");

struct Forms {
    std::array<Form, 4096> form{};
    constexpr Forms() {
        for (const Row& row : ROWS) {
            const uint32_t mask = pattern_mask(row.bits);
            const uint32_t match = pattern_match(row.bits);
            for (uint32_t index = 0; index < 4096; ++index)
                if ((index & mask) == match) form[index] = row.form;
        }
    }
};
constexpr Forms FORMS;

Handler make_handler(Form form, uint32_t index) {
    switch (form) {
        case F::data_shift_immediate:
        case F::data_shift_register:
        case F::data_immediate:
            return data_processing_handler(form, index);
        case F::multiply:
        case F::multiply_long:
            return multiply_handler(form, index);
        case F::swap:
        case F::load_signed_byte:
        case F::load_signed_halfword:
        case F::transfer_immediate:
        case F::transfer_register:
            return transfer_handler(form, index);
        case F::block_transfer:
            return block_transfer_handler(index);
        case F::undefined:
        case F::mrs:
        case F::msr_register:
        case F::msr_immediate:
        case F::branch:
        case F::software_interrupt:
            return control_handler(form, index);
    }
    return nullptr;
}

}  // namespace

Handler handlers[4096];

Form form_of(uint32_t insn) {
    return FORMS.form[table_index(insn)];
}

void build_handlers() {
    for (uint32_t index = 0; index < 4096; ++index) {
        handlers[index] = make_handler(FORMS.form[index], index);
        if (!handlers[index]) {
            std::fprintf(stderr, "arm7 decode: no handler for index 0x%03x\n", index);
            std::abort();
        }
    }
}

}  // namespace zarn::aica::arm7
