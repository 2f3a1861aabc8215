// The ARM7's instruction table: which encodings it executes, what each class
// costs, and the decisions the core makes where qemu-arm cannot be its
// reference (privileged modes, r15 under a register shift or in STM, the
// rotating word load, stores of a written-back base, empty lists, NV).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/aica/arm7.h"
#include "engine/aica/arm7/decoder.h"
#include "engine/aica/arm7_fixture.h"

namespace zarn::test {
namespace {

using aica::Arm7;
using aica::arm7::Form;

// The encodings the core leaves undefined, written from the list of them
// rather than from the rows: index bits 11-4 are instruction bits 27-20,
// bits 3-0 are instruction bits 7-4.
bool listed_as_undefined(uint32_t index) {
    const uint32_t high = index >> 4, low = index & 15;
    if (high >= 0xC0 && high <= 0xEF) return true;  // coprocessor
    if ((high & 0xF9) == 0x10) {                    // 00010xx0
        const bool mrs = low == 0 && !(high & 2);
        const bool msr = low == 0 && (high & 2);
        const bool swp = low == 9 && !(high & 2);
        return !(mrs || msr || swp);
    }
    if (high == 0x30 || high == 0x34) return true;  // TST, TEQ, CMP, CMN immediate without S
    if ((high >> 5) == 0) {
        if (low == 0xB) return true;                                 // LDRH, STRH
        if ((low == 0xD || low == 0xF) && !(high & 1)) return true;  // signed stores
        if (low == 9) {
            const bool multiply = (high >> 2) == 0, long_multiply = (high >> 3) == 1;
            const bool swap = high == 0x10 || high == 0x14;
            return !(multiply || long_multiply || swap);
        }
    }
    return (high >> 5) == 3 && (low & 1);  // register-offset transfer with bit 4 set
}

TEST(Arm7Table, UndefinedEncodingsAreExactlyTheListedOnes) {
    for (uint32_t index = 0; index < 4096; ++index) {
        const uint32_t insn = 0xE0000000 | ((index & 0xFF0) << 16) | ((index & 15) << 4);
        EXPECT_EQ(aica::arm7::form_of(insn) == Form::undefined, listed_as_undefined(index))
            << std::hex << "index 0x" << index;
    }
}

TEST(Arm7Table, KnownEncodingsHaveTheirForms) {
    struct Case {
        uint32_t insn;
        Form form;
    };
    // clang-format off
    const Case cases[] = {
        {0xE0810002, Form::data_shift_immediate},  // add r0, r1, r2
        {0xE1B00312, Form::data_shift_register},   // movs r0, r2, lsl r3
        {0xE3A00001, Form::data_immediate},        // mov r0, #1
        {0xE1510002, Form::data_shift_immediate},  // cmp r1, r2
        {0xE0000291, Form::multiply},              // mul r0, r1, r2
        {0xE0E10392, Form::multiply_long},         // smlal r0, r1, r2, r3
        {0xE1020091, Form::swap},                  // swp r0, r1, [r2]
        {0xE14F0000, Form::mrs},                   // mrs r0, spsr
        {0xE129F000, Form::msr_register},          // msr cpsr_fc, r0
        {0xE328F20F, Form::msr_immediate},         // msr cpsr_f, #0xf0000000
        {0xE1D100D1, Form::load_signed_byte},      // ldrsb r0, [r1, #1]
        {0xE1B100F2, Form::load_signed_halfword},  // ldrsh r0, [r1, r2]!
        {0xE4B10004, Form::transfer_immediate},    // ldrt r0, [r1], #4
        {0xE7810102, Form::transfer_register},     // str r0, [r1, r2, lsl #2]
        {0xE92D400F, Form::block_transfer},        // stmdb sp!, {r0-r3, lr}
        {0xEBFFFFFE, Form::branch},                // bl .
        {0xEF000000, Form::software_interrupt},    // swi 0
        {0xE12FFF10, Form::undefined},             // bx r0
        {0xE1D100B0, Form::undefined},             // ldrh r0, [r1]
        {0xE1C100B0, Form::undefined},             // strh r0, [r1]
        {0xE1C100F0, Form::undefined},             // strd r0, [r1] (a signed store)
        {0xEE010F10, Form::undefined},             // mcr p15, 0, r0, c1, c0, 0
        {0xED910100, Form::undefined},             // ldc p1, c0, [r1]
        {0xE7F000F0, Form::undefined},             // register offset with bit 4 set
        {0xE3000000, Form::undefined},             // tst #0 without S
        {0xE0200291, Form::multiply},              // mla r0, r1, r2, r0 (bits 15-12 hold Rn)
        {0xE0400291, Form::undefined},             // spare multiply space
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(aica::arm7::form_of(c.insn), c.form) << std::hex << c.insn;
}

// Every class's cost, one instruction at a time; registers set before.
TEST(Arm7Table, CycleCosts) {
    struct Case {
        const char* code;
        uint32_t r0, r1, r2, r3;
        int cost;
    };
    constexpr uint32_t DATA = SNIPPET_BASE + 0x8000;  // r1 points here for the transfers
    // clang-format off
    const Case cases[] = {
        {"mov r0, r1",                      0, 0, 0, 0, 6},
        {"adds r0, r1, r2, ror #3",         0, 5, 6, 0, 6},
        {"add r0, r1, r2, lsl r3",          0, 5, 6, 2, 7},
        {"mov pc, r0",                      0x1003, 0, 0, 0, 6},
        {"movne r0, r1",                    0, 0, 0, 0, 6},   // Z is set below: condition fails
        {".word 0xF3A00001",                0, 0, 0, 0, 6},   // condition NV
        {"mrs r0, cpsr",                    0, 0, 0, 0, 6},
        {"msr cpsr_f, r0",                  0x40000000, 0, 0, 0, 6},
        {"msr cpsr_f, #0x40000000",         0, 0, 0, 0, 6},
        {"swp r0, r2, [r1]",                0, DATA, 7, 0, 6},
        {"swpb r0, r2, [r1]",               0, DATA, 7, 0, 6},
        {"mul r0, r1, r2",                  0, 3, 0x80, 0, 8},
        {"mul r0, r1, r2",                  0, 3, 0xFFFFFFFF, 0, 8},
        {"muls r0, r1, r2",                 0, 3, 0x1000000, 0, 11},
        {"mul r0, r1, r2",                  0, 3, 0xFFFF0000, 0, 9},
        {"mla r0, r1, r2, r3",              0, 3, 0x1000, 1, 10},
        {"umull r0, r1, r2, r3",            0, 0, 3, 0xFFFFFFFF, 11},
        {"smull r0, r1, r2, r3",            0, 0, 3, 0xFFFFFFFF, 8},
        {"umlal r0, r1, r2, r3",            0, 0, 3, 0x100, 10},
        {"smlals r0, r1, r2, r3",           0, 0, 3, 0xFFFFFF00, 9},
        {"ldr r0, [r1]",                    0, DATA, 0, 0, 10},
        {"ldrb r0, [r1, #3]!",              0, DATA, 0, 0, 10},
        {"ldrsb r0, [r1, #1]",              0, DATA, 0, 0, 10},
        {"ldrsh r0, [r1], r2",              0, DATA, 2, 0, 10},
        {"ldrt r0, [r1], #4",               0, DATA, 0, 0, 10},
        {"ldr pc, [r1]",                    0, DATA, 0, 0, 12},
        {"str r0, [r1]",                    0, DATA, 0, 0, 9},
        {"strb r0, [r1, r2, lsl #2]!",      0, DATA, 1, 0, 9},
        {"ldmia r1, {r0, r2}",              0, DATA, 0, 0, 12},
        {"ldmia r1, {r0, pc}",              0, DATA, 0, 0, 13},
        {"stmia r1, {r0, r2, r3}",          0, DATA, 0, 0, 14},
        {"stmia r1, {r0-r12, lr}",          0, DATA, 0, 0, 36},
        {".word 0xE8910000",                0, DATA, 0, 0, 8},    // ldmia r1, {}
        {".word 0xE8810000",                0, DATA, 0, 0, 8},    // stmia r1, {}
        {"b .+64",                          0, 0, 0, 0, 9},
        {"bl .-64",                         0, 0, 0, 0, 9},
        {"swi 0",                           0, 0, 0, 0, 9},
        {"ldrh r0, [r1]",                   0, DATA, 0, 0, 6},    // undefined
        {"mcr p15, 0, r0, c1, c0, 0",       0, 0, 0, 0, 6},       // undefined
    };
    // clang-format on
    std::vector<std::string> code;
    for (const Case& c : cases) code.push_back(c.code);
    const std::vector<uint8_t> image = assemble(code);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Machine m(image);
        m.start(i);
        m.core->regs[0] = c.r0;
        m.core->regs[1] = c.r1;
        m.core->regs[2] = c.r2;
        m.core->regs[3] = c.r3;
        m.core->regs[13] = DATA + 0x100;
        m.core->flag_z = 1;
        m.bus->put32(DATA, slot_address(i) + 0x40);
        EXPECT_EQ(m.step(), c.cost) << c.code;
    }
}

// The exception returns cost one cycle more than their class.
TEST(Arm7Table, ExceptionReturnsFromIrqMode) {
    const std::vector<uint8_t> image =
        assemble({"movs pc, lr", "movs pc, lr, lsl r0", "ldmfd sp!, {r0, pc}^"});
    for (size_t i = 0; i < 3; ++i) {
        Machine m(image);
        m.core->switch_mode(Arm7::MODE_IRQ, false);
        m.start(i);
        m.core->regs[0] = 0;
        m.core->regs[13] = SNIPPET_BASE + 0x8000;
        m.core->regs[14] = 0x2000;
        m.bus->put32(SNIPPET_BASE + 0x8004, 0x3001);
        m.core->spsr = 0xA0000010;  // N and C, User mode
        m.core->r13_usr = 0x1234;
        const int cost = m.step();
        EXPECT_EQ(cost, i == 0 ? 7 : i == 1 ? 8 : 8 + 4 + 1) << i;
        EXPECT_EQ(m.core->mode, Arm7::MODE_USER);
        EXPECT_EQ(m.core->pc, i == 2 ? 0x3000u : 0x2000u);
        EXPECT_EQ(m.core->pack_cpsr(), 0xA0000010u);
        EXPECT_EQ(m.core->regs[13], 0x1234u);
        EXPECT_EQ(m.core->r13_irq, i == 2 ? SNIPPET_BASE + 0x8008 : SNIPPET_BASE + 0x8000);
    }
}

// Cases where qemu-arm departs from this core, checked against the core's own rules.
TEST(Arm7Table, R15AsAnOperand) {
    const std::vector<uint8_t> image =
        assemble({"add r0, pc, #0", "add r0, pc, r1, lsl r2", "stmia r3, {r0, pc}", "str pc, [r3]"});
    for (size_t i = 0; i < 4; ++i) {
        Machine m(image);
        m.start(i);
        m.core->regs[1] = 1;
        m.core->regs[2] = 4;
        m.core->regs[3] = SNIPPET_BASE + 0x8000;
        m.step();
        const uint32_t at = slot_address(i);
        switch (i) {
            case 0:
                EXPECT_EQ(m.core->regs[0], at + 8);
                break;
            case 1:
                EXPECT_EQ(m.core->regs[0], at + 12 + 16);
                break;
            case 2:
                EXPECT_EQ(m.bus->get32(SNIPPET_BASE + 0x8004), at + 12);
                break;
            default:
                EXPECT_EQ(m.bus->get32(SNIPPET_BASE + 0x8000), at + 8);
        }
    }
}

TEST(Arm7Table, ShifterByRegisterAmountsZeroAndThirtyTwo) {
    const std::vector<uint8_t> image = assemble({"movs r0, r1, ror r2"});
    for (const uint32_t amount : {0u, 32u, 256u, 64u}) {
        for (const uint8_t carry : {0, 1}) {
            Machine m(image);
            m.start(0);
            m.core->regs[1] = 0x80000002;
            m.core->regs[2] = amount;
            m.core->flag_c = carry;
            m.step();
            EXPECT_EQ(m.core->regs[0], 0x80000002u) << amount;
            // 0 (and 256, whose low byte is 0) leaves C; a multiple of 32 gives bit 31.
            EXPECT_EQ(m.core->flag_c, (amount & 0xFF) == 0 ? carry : 1) << amount;
        }
    }
}

TEST(Arm7Table, WordLoadsRotateAndWriteBack) {
    const uint32_t base = SNIPPET_BASE + 0x8000;
    struct Case {
        const char* code;
        uint32_t r1;
        uint32_t r0_after, r1_after;
    };
    const Case cases[] = {
        // The word at +0x100 rotated right by 16; the base moves on by 4.
        {"ldr r0, [r1], #4", base + 0x102, 0x56781234, base + 0x106},
        {"ldr r0, [r1, #1]", base + 0x102, 0x34567812, base + 0x102},
        // The loaded value wins over the write-back.
        {"ldr r1, [r1], #4", base + 0x102, 0, 0x56781234},
        {"ldr r1, [r1, #4]!", base + 0x100, 0, 0xCAFEF00D},
        // A halfword load at an odd address reads the halfword below it.
        {"ldrsh r0, [r1, #1]", base + 0x10A, 0xFFFF8765, base + 0x10A},
    };
    std::vector<std::string> code;
    for (const Case& c : cases) code.push_back(c.code);
    const std::vector<uint8_t> image = assemble(code);
    for (size_t i = 0; i < std::size(cases); ++i) {
        Machine m(image);
        m.start(i);
        m.bus->put32(base + 0x100, 0x12345678);
        m.bus->put32(base + 0x104, 0xCAFEF00D);
        m.bus->put32(base + 0x108, 0x8765FFFF);
        m.core->regs[1] = cases[i].r1;
        m.step();
        EXPECT_EQ(m.core->regs[0], cases[i].r0_after) << cases[i].code;
        EXPECT_EQ(m.core->regs[1], cases[i].r1_after) << cases[i].code;
    }
}

TEST(Arm7Table, StoresOfTheWrittenBackBase) {
    const std::vector<uint8_t> image =
        assemble({"str r0, [r0, #4]!", "str r0, [r0], #4", "stmia r0!, {r0, r1}", "stmia r1!, {r0, r1}",
                  "stmdb r1!, {r0, r1}"});
    const uint32_t base = SNIPPET_BASE + 0x8000;
    struct Case {
        uint32_t address, value;
    };
    const Case stored[] = {
        {base + 4, base + 4},          // pre-indexed: the new base is stored
        {base, base},                  // post-indexed: the old one
        {base, base},                  // lowest register of the list: its old value
        {base + 0x104, base + 0x108},  // later in the list: the new value
        {base + 0xFC, base + 0xF8},
    };
    for (size_t i = 0; i < std::size(stored); ++i) {
        Machine m(image);
        m.start(i);
        m.core->regs[0] = base;
        m.core->regs[1] = base + 0x100;
        m.step();
        EXPECT_EQ(m.bus->get32(stored[i].address), stored[i].value) << i;
    }
}

TEST(Arm7Table, BlockTransfers) {
    const std::vector<uint8_t> image =
        assemble({"ldmia r0!, {r0, r1}", "ldmia sp!, {pc}", ".word 0xE8B00000", ".word 0xE8A00000"});
    const uint32_t base = SNIPPET_BASE + 0x8000;
    for (size_t i = 0; i < 4; ++i) {
        Machine m(image);
        m.start(i);
        m.bus->put32(base, 0x1003);
        m.bus->put32(base + 4, 0x2222);
        m.core->regs[0] = base;
        m.core->regs[1] = 0x11;
        m.core->regs[13] = base;
        const int cost = m.step();
        if (i == 0) {
            EXPECT_EQ(m.core->regs[0], 0x1003u);  // loaded, not written back
            EXPECT_EQ(m.core->regs[1], 0x2222u);
        } else if (i == 1) {
            EXPECT_EQ(m.core->pc, 0x1000u);
            EXPECT_EQ(m.core->regs[13], base + 4);
            EXPECT_EQ(cost, 11);
        } else {  // an empty list moves nothing
            EXPECT_EQ(m.core->regs[0], base);
            EXPECT_EQ(m.core->regs[1], 0x11u);
            EXPECT_EQ(m.bus->get32(base), 0x1003u);
            EXPECT_EQ(cost, 8);
        }
    }
}

TEST(Arm7Table, UserBankTransfersInFiqMode) {
    // ldmia r0, {r8, r13}^; stmia r0!, {r8, r14}^
    const std::vector<uint8_t> image = assemble({".word 0xE8D02100", ".word 0xE8E04100"});
    const uint32_t base = SNIPPET_BASE + 0x8000;
    for (size_t i = 0; i < 2; ++i) {
        Machine m(image);
        m.core->switch_mode(Arm7::MODE_FIQ, false);
        m.start(i);
        m.bus->put32(base, 0x1003);
        m.bus->put32(base + 4, 0x2222);
        m.core->regs[0] = base;
        m.core->regs[8] = 0x88;
        m.core->regs[13] = 0xDD;
        m.core->regs[14] = 0xEE;
        m.core->fiq_swap[0] = 0x18;
        m.core->r14_usr = 0x1E;
        m.step();
        if (i == 0) {
            // User mode's r8 and r13 are loaded; FIQ mode's stay.
            EXPECT_EQ(m.core->fiq_swap[0], 0x1003u);
            EXPECT_EQ(m.core->r13_usr, 0x2222u);
            EXPECT_EQ(m.core->regs[8], 0x88u);
            EXPECT_EQ(m.core->regs[13], 0xDDu);
        } else {
            // User mode's r8 and r14 are stored; the write-back goes to the live r0.
            EXPECT_EQ(m.bus->get32(base), 0x18u);
            EXPECT_EQ(m.bus->get32(base + 4), 0x1Eu);
            EXPECT_EQ(m.core->regs[0], base + 8);
        }
    }
}

TEST(Arm7Table, UndefinedInstructionsTakeTheException) {
    const std::vector<uint8_t> image =
        assemble({"ldrh r0, [r1]", "strh r0, [r1]", "bx r0", "mcr p15, 0, r0, c1, c0, 0", ".word 0xE1C100F0",
                  ".word 0xE7F000F0", ".word 0xE3000000"});
    for (size_t i = 0; i < 7; ++i) {
        Machine m(image);
        m.start(i);
        m.core->regs[1] = SNIPPET_BASE + 0x8000;
        m.core->flag_c = 1;
        EXPECT_EQ(m.step(), 6) << i;
        EXPECT_EQ(m.core->undefined_count, 1u) << i;
        EXPECT_EQ(m.core->mode, Arm7::MODE_UNDEFINED);
        EXPECT_EQ(m.core->pc, 0x04u);
        EXPECT_EQ(m.core->regs[14], slot_address(i) + 4);
        EXPECT_EQ(m.core->spsr_und, 0u);  // not yet left: the live spsr holds it
        EXPECT_EQ(m.core->spsr, 0x20000053u);
        EXPECT_EQ(m.core->pack_cpsr(), 0x200000DBu);  // flags kept, I set, F as it was
    }
}

TEST(Arm7Table, ConditionNeverPassesForNv) {
    const std::vector<uint8_t> image = assemble({".word 0xF3A00001", ".word 0xFF000000"});
    for (size_t i = 0; i < 2; ++i) {
        Machine m(image);
        m.start(i);
        EXPECT_EQ(m.step(), 6);
        EXPECT_EQ(m.core->regs[0], 0u);
        EXPECT_EQ(m.core->swi_count, 0u);
        EXPECT_EQ(m.core->pc, slot_address(i) + 4);
    }
}

TEST(Arm7Table, ComparisonIntoR15ReturnsAndSkipsAnInstruction) {
    // tst r1, r2 with 15 in the destination field; then with a register shift.
    const std::vector<uint8_t> image = assemble({".word 0xE111F002", ".word 0xE111F312"});
    for (size_t i = 0; i < 2; ++i) {
        Machine m(image);
        m.start(i);
        m.core->regs[1] = 0x80000000;
        m.core->regs[2] = 0x80000000;
        m.core->regs[3] = 0;
        m.core->spsr = 0x10;  // User mode, flags clear
        EXPECT_EQ(m.step(), i == 0 ? 7 : 8);
        EXPECT_EQ(m.core->mode, Arm7::MODE_USER);
        EXPECT_EQ(m.core->flag_n, 0);  // the SPSR's flags
        EXPECT_EQ(m.core->pc, slot_address(i) + (i == 0 ? 8 : 12));
    }
}

TEST(Arm7Table, UnpredictableDestinationR15) {
    // Only r15 is written: the program counter does not move.
    const std::vector<uint8_t> image =
        // ldrb pc, [r1]; ldrt pc, [r1], #4; ldrt pc, [r1], r2; mul pc, r2, r2; mrs pc, cpsr;
        // swp pc, r2, [r1]; ldrsb pc, [r1]
        assemble({".word 0xE5D1F000", ".word 0xE4B1F004", ".word 0xE6B1F002", ".word 0xE00F0292",
                  ".word 0xE10FF000", ".word 0xE101F092", ".word 0xE1D1F0D0"});
    for (size_t i = 0; i < 7; ++i) {
        Machine m(image);
        m.start(i);
        m.core->regs[1] = SNIPPET_BASE + 0x8000;
        m.core->regs[2] = 0;
        m.bus->put32(SNIPPET_BASE + 0x8000, 0x4000);
        const int cost = m.step();
        // ldrt pc, [r1], r2 (the register form) jumps like LDR.
        EXPECT_EQ(m.core->pc, i == 2 ? 0x4000u : slot_address(i) + 4) << i;
        if (i <= 2) {
            EXPECT_EQ(cost, i == 2 ? 12 : 10) << i;
        }
    }
}

TEST(Arm7Table, StatusTransfers) {
    const std::vector<uint8_t> image = assemble(
        {"msr cpsr_c, #0x12", "msr spsr_fsxc, r0", "mrs r1, spsr", "msr cpsr_fsxc, r0", "msr cpsr_c, r0"});
    {
        // Supervisor to IRQ mode: IRQ's r13 and r14 come in, the flags stay.
        Machine m(image);
        m.start(0);
        m.core->flag_n = m.core->flag_v = 1;
        m.core->regs[13] = 0x5;
        m.core->r14_irq = 0x77;
        m.step();
        EXPECT_EQ(m.core->mode, Arm7::MODE_IRQ);
        EXPECT_EQ(m.core->regs[13], 0x03007FA0u);
        EXPECT_EQ(m.core->regs[14], 0x77u);
        EXPECT_EQ(m.core->r13_svc, 0x5u);
        EXPECT_EQ(m.core->pack_cpsr(), 0x90000012u);
    }
    for (const uint32_t mode : {Arm7::MODE_USER, Arm7::MODE_SYSTEM}) {
        // No SPSR in User and System mode; User mode cannot leave itself.
        Machine m(image);
        m.core->switch_mode(mode, false);
        m.core->spsr = 0x1234;
        m.start(1);
        m.core->regs[0] = 0xFFFFFFFF;
        m.step();
        EXPECT_EQ(m.core->spsr, 0x1234u);
        m.start(4);
        m.core->regs[0] = 0x13;
        m.step();
        EXPECT_EQ(m.core->mode, mode == Arm7::MODE_USER ? Arm7::MODE_USER : Arm7::MODE_SUPERVISOR);
    }
    {
        Machine m(image);
        m.start(1);
        m.core->regs[0] = 0xF00000D1;
        m.step();
        m.start(2);
        m.step();
        EXPECT_EQ(m.core->regs[1], 0xF00000D1u);
        // Bits outside N, Z, C, V, I, F and the mode read back as 0; bit 4 is forced.
        m.start(3);
        m.core->regs[0] = 0x0F0FFF23;
        m.step();
        EXPECT_EQ(m.core->mode, 0x13u);
        EXPECT_EQ(m.core->pack_cpsr(), 0x00000013u);
        EXPECT_EQ(m.core->running, 1);
    }
}

TEST(Arm7Table, SwapRotatesAnUnalignedWord) {
    const std::vector<uint8_t> image = assemble({"swp r0, r2, [r1]", "swpb r0, r2, [r1]"});
    for (size_t i = 0; i < 2; ++i) {
        Machine m(image);
        m.start(i);
        const uint32_t address = SNIPPET_BASE + 0x8001;
        m.bus->put32(address, 0x11223344);
        m.core->regs[1] = address;
        m.core->regs[2] = 0xAABBCCDD;
        m.step();
        EXPECT_EQ(m.core->regs[0], i == 0 ? 0x44112233u : 0x33u);
        EXPECT_EQ(m.bus->get32(address), i == 0 ? 0xAABBCCDDu : 0x1122DD44u);
    }
}

}  // namespace
}  // namespace zarn::test
