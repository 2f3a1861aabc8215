// The ARM7 core around its instructions: reset and hold, the run budget, the
// FIQ input and latch, the exception entries, the banked registers, the bus
// accessors and the ZARN_ARM7_WATCH trace.
#include "engine/aica/arm7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/aica/arm7_fixture.h"
#include "support/switches.h"

namespace zarn::test {
namespace {

using aica::Arm7;

// Drives an Arm7 core step by step and checks its registers, flags and counters after each move.
// Some tests put opcodes straight into a TestBus; others assemble a snippet, let Machine place it,
// and start it at a slot. Time passes only through run(), which spends cycles against a budget, or
// through step(), which returns the cost of an instruction. Costs such as 6 for a move and 9 for a
// branch therefore decide exactly where each run stops, and many expectations depend on them.
constexpr uint32_t BRANCH_TO_SELF = 0xEAFFFFFE;  // b . (cost 9)

TEST(Arm7, ConstructionThenResetState) {
    TestBus bus;
    Arm7 core(&bus);
    EXPECT_EQ(core.bus, &bus);
    // The mode is already Supervisor while cpsr is still 0: the packed status word only becomes
    // meaningful after reset().
    EXPECT_EQ(core.mode, Arm7::MODE_SUPERVISOR);
    EXPECT_EQ(core.cpsr, 0u);
    EXPECT_EQ(core.regs[13], 0u);
    EXPECT_EQ(core.irq_enabled, 1);
    EXPECT_EQ(core.fiq_enabled, 0);
    EXPECT_EQ(core.running, 0);
    core.instructions = 5;
    core.regs[3] = 7;
    core.fiq_swap[2] = 9;
    // Raises the line so that the reset has both a latch and a line to clear.
    core.set_fiq(true, 4);
    core.reset();
    EXPECT_EQ(core.regs[3], 0u);
    EXPECT_EQ(core.fiq_swap[2], 0u);
    EXPECT_EQ(core.regs[13], 0x03007F00u);
    EXPECT_EQ(core.r13_irq, 0x03007FA0u);
    // 0x53 is mode 0x13 with bit 6 set: FIQs start masked and IRQs start enabled.
    EXPECT_EQ(core.cpsr, 0x53u);
    EXPECT_EQ(core.fiq_latched, 0);
    EXPECT_EQ(core.fiq_line, 0);
    EXPECT_EQ(core.instructions, 5u);  // counters survive
}

TEST(Arm7, HeldCoreDoesNotRunAndReleaseRestartsFromReset) {
    TestBus bus;
    bus.put32(0, 0xE3A00005);  // mov r0, #5
    bus.put32(4, BRANCH_TO_SELF);
    Arm7 core(&bus);
    core.reset();
    core.set_running(false);
    // A budget below zero would normally let instructions run, so an unchanged -3 shows that a
    // held core neither runs nor takes on the cycles passed to run().
    core.budget = -3;
    for (int i = 0; i < 3; ++i) core.run(512);
    EXPECT_EQ(core.instructions, 0u);
    EXPECT_EQ(core.budget, -3);

    core.set_running(true);
    // Release drops the old budget. Without that, the leftover -3 would let the next run(6)
    // execute a second instruction.
    EXPECT_EQ(core.budget, 0);
    core.run(6);  // the first instruction, from address 0 in Supervisor mode
    EXPECT_EQ(core.regs[0], 5u);
    EXPECT_EQ(core.pc, 4u);
    EXPECT_EQ(core.instructions, 1u);
    core.set_running(true);  // already running: nothing happens
    EXPECT_EQ(core.pc, 4u);
    core.set_running(false);  // holding keeps the state
    EXPECT_EQ(core.pc, 4u);
    EXPECT_EQ(core.regs[0], 5u);
    core.set_running(true);  // the next release resets
    EXPECT_EQ(core.pc, 0u);
    EXPECT_EQ(core.regs[0], 0u);
    // The count is still 1 because the reset made by a release leaves the counters alone.
    EXPECT_EQ(core.instructions, 1u);
}

// run() subtracts its cycles from the budget, then executes until the budget is no longer
// negative, so what remains is the overshoot. Here 512 cycles need 57 branches of 9, or 513, which
// leaves 1. The second run starts at -511 and ends at 2.
TEST(Arm7, BudgetCarriesTheLastInstructionsOvershoot) {
    TestBus bus;
    bus.put32(0, BRANCH_TO_SELF);
    Arm7 core(&bus);
    core.set_running(true);
    core.run(512);
    EXPECT_EQ(core.instructions, 57u);
    EXPECT_EQ(core.budget, 1);
    core.run(512);  // from -511
    EXPECT_EQ(core.instructions, 114u);
    EXPECT_EQ(core.budget, 2);
    core.budget = 10;
    core.run(5);  // still paid for: nothing runs
    EXPECT_EQ(core.instructions, 114u);
    EXPECT_EQ(core.budget, 5);
}

// Pending means latched and unmasked, so the table tracks both, along with the level captured when
// the latch was set.
TEST(Arm7, FiqLatch) {
    enum Op { RAISE, LOWER, ACKNOWLEDGE, UNMASK };
    struct Step {
        // The level is passed on only by RAISE; the remaining fields are what must hold after the
        // step.
        Op op;
        uint32_t level;
        uint8_t latched, pending;
        uint32_t latched_level;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the last case the line rises to level 5 while level 2 is latched. The first acknowledge
    // finds the line still high and latches again at once, now with 5. Only after the line drops
    // does an acknowledge clear the latch, and even then the level keeps its last value.
    const Case cases[] = {
        {"masked: latched, not pending", {{RAISE, 3, 1, 0, 3}, {UNMASK, 0, 1, 1, 3}}},
        {"stays latched after the line drops",
         {{UNMASK, 0, 0, 0, 0}, {RAISE, 2, 1, 1, 2}, {LOWER, 0, 1, 1, 2}, {ACKNOWLEDGE, 0, 0, 0, 2}}},
        {"a level change while latched keeps the latched level",
         {{UNMASK, 0, 0, 0, 0},
          {RAISE, 2, 1, 1, 2},
          {RAISE, 5, 1, 1, 2},
          {ACKNOWLEDGE, 0, 1, 1, 5},
          {LOWER, 0, 1, 1, 5},
          {ACKNOWLEDGE, 0, 0, 0, 5}}},
    };
    for (const Case& c : cases) {
        TestBus bus;
        Arm7 core(&bus);
        core.reset();
        for (const Step& s : c.steps) {
            switch (s.op) {
                case RAISE:
                    core.set_fiq(true, s.level);
                    break;
                case LOWER:
                    core.set_fiq(false, 0);
                    break;
                case ACKNOWLEDGE:
                    core.acknowledge_fiq();
                    break;
                case UNMASK:
                    core.cpsr = 0x13;
                    // Writing cpsr alone changes nothing the core acts on; unpack_cpsr() spreads
                    // it into the enable flags and works out pending again.
                    core.unpack_cpsr();
                    break;
            }
            EXPECT_EQ(core.fiq_latched, s.latched) << c.name;
            EXPECT_EQ(core.fiq_pending, s.pending) << c.name;
            EXPECT_EQ(core.fiq_latched_level, s.latched_level) << c.name;
        }
    }
}

TEST(Arm7, FiqIsTakenOnceAnMsrUnmasksIt) {
    const std::vector<uint8_t> image = assemble({"mov r0, #1; msr cpsr_c, #0x13; mov r1, #2"});
    Machine m(image);
    m.start(0);
    m.core->flag_c = 1;
    m.core->set_fiq(true, 1);
    m.core->run(6);
    EXPECT_EQ(m.core->fiq_count, 0u);
    m.core->run(6);  // the MSR
    EXPECT_EQ(m.core->fiq_pending, 1u);
    m.core->run(6);  // the entry, then the instruction at the vector
    EXPECT_EQ(m.core->fiq_count, 1u);
    EXPECT_EQ(m.core->mode, Arm7::MODE_FIQ);
    // The FIQ vector is 0x1C, and one instruction has already run there.
    EXPECT_EQ(m.core->pc, 0x20u);
    EXPECT_EQ(m.core->regs[14], slot_address(0) + 12);  // the instruction that would have run next, plus 4
    EXPECT_EQ(m.core->regs[1], 0u);
    // The saved status has carry (0x20000000) and the 0x13 written by the MSR. Entry then sets
    // both mask bits and mode 0x11, giving 0xD1 with carry kept.
    EXPECT_EQ(m.core->spsr, 0x20000013u);
    EXPECT_EQ(m.core->pack_cpsr(), 0x200000D1u);
    EXPECT_EQ(m.core->budget, 0);       // the entry costs nothing
    EXPECT_EQ(m.core->fiq_latched, 1);  // until acknowledged
    EXPECT_EQ(m.core->fiq_pending, 0u);
}

TEST(Arm7, FiqIsTakenAfterAnExceptionReturnUnmasksIt) {
    const std::vector<uint8_t> image = assemble({"movs pc, lr"});
    Machine m(image);
    m.core->switch_mode(Arm7::MODE_IRQ, false);
    // 0xD2 is IRQ mode with both masks set, so the FIQ raised next is latched but has to wait.
    m.core->cpsr = 0xD2;
    m.core->unpack_cpsr();
    m.core->set_fiq(true, 0);
    m.start(0);
    m.core->regs[14] = 0x3000;
    m.core->spsr = 0x10;
    // The return costs 7, which uses up this run exactly. The FIQ it unmasks is therefore taken at
    // the start of the next run, before anything at 0x3000 executes.
    m.core->run(7);
    EXPECT_EQ(m.core->mode, Arm7::MODE_USER);
    EXPECT_EQ(m.core->fiq_count, 0u);
    m.core->run(1);
    EXPECT_EQ(m.core->fiq_count, 1u);
    EXPECT_EQ(m.core->spsr, 0x10u);
    EXPECT_EQ(m.core->regs[14], 0x3004u);
}

TEST(Arm7, SwiKeepsTheFlagsAndMasksIrqs) {
    const std::vector<uint8_t> image = assemble({"swi 0x123456"});
    Machine m(image);
    m.start(0);
    m.core->flag_n = m.core->flag_c = 1;
    EXPECT_EQ(m.step(), 9);
    EXPECT_EQ(m.core->swi_count, 1u);
    EXPECT_EQ(m.core->mode, Arm7::MODE_SUPERVISOR);
    EXPECT_EQ(m.core->pc, 0x08u);
    EXPECT_EQ(m.core->regs[14], slot_address(0) + 4);
    // N and C give 0xA0000000 on top of the reset value 0x53. Entry adds only the IRQ mask, 0x80,
    // and leaves the FIQ mask as it was.
    EXPECT_EQ(m.core->spsr, 0xA0000053u);
    EXPECT_EQ(m.core->pack_cpsr(), 0xA00000D3u);
}

TEST(Arm7, ReturnFromIrqModeIntoFiqMode) {
    const std::vector<uint8_t> image = assemble({"subs pc, lr, #4"});
    Machine m(image);
    m.core->switch_mode(Arm7::MODE_FIQ, false);
    m.core->regs[8] = 0xF8;
    m.core->regs[13] = 0xFD;
    m.core->switch_mode(Arm7::MODE_IRQ, false);
    m.start(0);
    m.core->regs[14] = 0x2004;
    m.core->spsr = 0x900000D1;
    // This is the r8 shared by the modes other than FIQ. The return swaps it out to fiq_swap[0]
    // and brings 0xF8 back, since fiq_swap holds whichever bank is not live.
    m.core->regs[8] = 0x88;
    m.step();
    EXPECT_EQ(m.core->mode, Arm7::MODE_FIQ);
    EXPECT_EQ(m.core->pack_cpsr(), 0x900000D1u);
    EXPECT_EQ(m.core->regs[8], 0xF8u);
    EXPECT_EQ(m.core->regs[13], 0xFDu);
    EXPECT_EQ(m.core->fiq_swap[0], 0x88u);
    EXPECT_EQ(m.core->pc, 0x2000u);
}

TEST(Arm7, FiqHandlersR8ToR12StayInTheFiqBank) {
    std::vector<uint8_t> image =
        assemble({"mov r8, #1; mov r9, #2; mov r10, #3; mov r11, #4; mov r12, #5; b ."});
    Machine m(image);
    // The handler at the vector writes its own r8-r12 and returns.
    const std::vector<uint8_t> handler = assemble(
        {"mov r8, #0x18; mov r9, #0x19; mov r10, #0x1A; mov r11, #0x1B; mov r12, #0x1C; subs pc, lr, #4"});
    // Six instructions of 4 bytes each, placed at the FIQ vector.
    std::copy(handler.begin(), handler.begin() + 24, m.bus->ram.begin() + 0x1C);
    m.core->switch_mode(Arm7::MODE_USER, false);
    m.start(0);
    m.core->run(30);  // the five moves
    // A pulse is enough: the latch keeps the request after the line drops.
    m.core->set_fiq(true, 0);
    m.core->set_fiq(false, 0);
    m.core->run(6);  // the entry and the first move of the handler
    EXPECT_EQ(m.core->mode, Arm7::MODE_FIQ);
    // Must come before the handler returns, or the latch would still be set when the return
    // unmasks FIQs, and the handler would be entered again.
    m.core->acknowledge_fiq();
    m.core->run(60);
    EXPECT_EQ(m.core->mode, Arm7::MODE_USER);
    EXPECT_EQ(m.core->pc, slot_address(0) + 20);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.core->regs[8 + i], static_cast<uint32_t>(i + 1));
        EXPECT_EQ(m.core->fiq_swap[i], static_cast<uint32_t>(0x18 + i));
    }
}

// Tags each register with its mode number, so that a value from the wrong bank shows up on the
// second pass. System must stay last in the list: the non-FIQ modes share r8, and the final write
// to it is the one they all read back.
TEST(Arm7, EveryModeKeepsItsOwnR13AndR14) {
    const uint32_t modes[] = {Arm7::MODE_FIQ,   Arm7::MODE_IRQ,       Arm7::MODE_SUPERVISOR,
                              Arm7::MODE_ABORT, Arm7::MODE_UNDEFINED, Arm7::MODE_SYSTEM};
    TestBus bus;
    Arm7 core(&bus);
    core.set_running(true);
    for (const uint32_t mode : modes) {
        core.switch_mode(mode, false);
        core.regs[13] = 0x1300 + mode;
        core.regs[14] = 0x1400 + mode;
        core.regs[8] = 0x800 + mode;
        // System mode has no saved status register of its own.
        if (mode != Arm7::MODE_SYSTEM) core.spsr = 0x100 + mode;
    }
    for (const uint32_t mode : modes) {
        core.switch_mode(mode, false);
        EXPECT_EQ(core.regs[13], 0x1300 + mode) << mode;
        EXPECT_EQ(core.regs[14], 0x1400 + mode) << mode;
        EXPECT_EQ(core.regs[8], mode == Arm7::MODE_FIQ ? 0x800 + mode : 0x800 + Arm7::MODE_SYSTEM) << mode;
        if (mode != Arm7::MODE_SYSTEM) {
            EXPECT_EQ(core.spsr, 0x100 + mode) << mode;
        }
    }
    EXPECT_EQ(core.r13_usr, 0x1300 + Arm7::MODE_SYSTEM);  // User and System share theirs
}

TEST(Arm7, ANumberThatIsNotAModeStopsTheCore) {
    const std::vector<uint8_t> image = assemble({"movs pc, lr; mov r0, #1"});
    Machine m(image);
    m.core->switch_mode(Arm7::MODE_IRQ, false);
    m.start(0);
    // Mode number 0 is not a valid mode, so the return cannot complete a switch. The link register
    // points at the second move, which would set r0 if the core carried on.
    m.core->spsr = 0;
    m.core->regs[14] = slot_address(0) + 4;
    m.core->run(512);
    EXPECT_EQ(m.core->running, 0);
    EXPECT_EQ(m.core->instructions, 1u);
    EXPECT_EQ(m.core->regs[0], 0u);
    m.core->run(512);
    EXPECT_EQ(m.core->instructions, 1u);
    m.core->set_running(true);
    EXPECT_EQ(m.core->pc, 0u);
    EXPECT_EQ(m.core->mode, Arm7::MODE_SUPERVISOR);
}

TEST(Arm7, BusAccessors) {
    TestBus bus;
    Arm7 core(&bus);
    bus.put32(0x100, 0x11223344);
    EXPECT_EQ(core.read32(0x100), 0x11223344u);
    // A misaligned word read fetches the aligned word and rotates it right by 8 bits per byte of
    // offset, so offset 1 turns 0x11223344 into 0x44112233.
    EXPECT_EQ(core.read32(0x101), 0x44112233u);
    EXPECT_EQ(core.read32(0x102), 0x33441122u);
    EXPECT_EQ(core.read32(0x103), 0x22334411u);
    // Halfword reads drop the low address bit instead of rotating: 0x103 reads the half at 0x102.
    EXPECT_EQ(core.read16(0x103), 0x1122u);
    EXPECT_EQ(core.read8(0x200102), 0x22u);  // sound RAM repeats every 2 MiB
    EXPECT_EQ(core.read32(0x7600100), 0x11223344u);
    core.write8(0x400101, 0xABCD);
    EXPECT_EQ(bus.get32(0x100), 0x1122CD44u);
    // Word writes are aligned down too, but the value is stored unrotated.
    core.write32(0x600102, 0xCAFEF00D);
    EXPECT_EQ(bus.get32(0x100), 0xCAFEF00Du);
    // RAM traffic goes straight to memory and never reaches the bus's register handlers.
    EXPECT_TRUE(bus.accesses.empty());

    // Bit 23: the chip's registers, with the offset as it is and nothing rotated.
    bus.read_value = 0x11223344;
    EXPECT_EQ(core.read32(0x800102), 0x11223344u);
    EXPECT_EQ(core.read16(0x808001), 0x11223344u);
    // A narrow register read hands back the handler's value untrimmed, whereas the byte write
    // below passes on only 0x34 of 0x1234.
    EXPECT_EQ(core.read8(0xA00000), 0x11223344u);
    core.write32(0x802D07, 0x55);
    core.write8(0xFFFFFFFF, 0x1234);
    // Offsets keep the low 15 bits of the address, so 0x808001 becomes 0x0001 and 0xFFFFFFFF
    // becomes 0x7FFF.
    const std::vector<TestBus::Access> expected = {{false, 0x102, 0x11223344, 4},
                                                   {false, 0x0001, 0x11223344, 2},
                                                   {false, 0x0000, 0x11223344, 1},
                                                   {true, 0x2D07, 0x55, 4},
                                                   {true, 0x7FFF, 0x34, 1}};
    EXPECT_EQ(bus.accesses, expected);
}

TEST(Arm7, InstructionsAreFetchedFromRamWhateverBit23Holds) {
    const std::vector<uint8_t> image = assemble({"mov r0, #7"});
    Machine m(image);
    m.core->pc = 0x800000 | SNIPPET_BASE;
    m.step();
    EXPECT_EQ(m.core->regs[0], 7u);
    EXPECT_TRUE(m.bus->accesses.empty());
}

TEST(Arm7, WatchPrintsTheStateOnArrival) {
    struct Case {
        const char* value;
        int lines;
    };
    // The address may be hex or decimal, with an optional line limit that defaults to 8. A
    // malformed limit turns the trace off, and 0x10004 is never reached by a branch that stays at
    // 0x10000.
    const Case cases[] = {{"0x10000", 8}, {"65536,2", 2}, {"0x10000,x", 0}, {"0x10004", 0}};
    const std::vector<uint8_t> image = assemble({"b ."});
    for (const Case& c : cases) {
        {
            ScopedSwitch watch("ZARN_ARM7_WATCH", c.value);
            Arm7::load_watch();
            Machine m(image);
            m.start(0);
            m.core->regs[3] = 0xABCD;
            testing::internal::CaptureStderr();
            // 200 cycles give 23 arrivals at 9 each, well above either limit, so the limit is what
            // ends the output.
            m.core->run(200);
            const std::string err = testing::internal::GetCapturedStderr();
            int lines = 0;
            for (char ch : err) lines += ch == '\n';
            EXPECT_EQ(lines, c.lines) << c.value;
            if (c.lines > 0) {
                EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                          "arm7 @00010000: r0=00000000 r1=00000000 r2=00000000 r3=0000abcd r4=00000000 "
                          "r5=00000000 r6=00000000 r7=00000000 r8=00000000 r9=00000000 r10=00000000 "
                          "r11=00000000 r12=00000000 r13=03007f00 r14=00000000 mode=13\n");
            }
        }
        Arm7::load_watch();
    }
    // The watch is static and shared by all cores, so it is loaded again once the switch goes out
    // of scope; otherwise later tests would print traces.
    EXPECT_EQ(Arm7::watch_pc, 0xFFFFFFFFu);
    EXPECT_EQ(Arm7::watch_count, 0);
}

}  // namespace
}  // namespace zarn::test
