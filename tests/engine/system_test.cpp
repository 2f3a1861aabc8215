/*
 * Builds whole machines and checks how they deliver interrupts and traps to guest code and return
 * from them. Most tests place a few hand-assembled instructions in RAM, set SR and a pending
 * source, and then call on_budget or run the interpreter. Delivery enters a handler at an offset
 * from VBR, and its RTE normally goes back to the interrupted place. An RTE to another address
 * counts as a task switch and reaches the test as a NonLocalReturn, which the test has to resume
 * at its target.
 */
#include "engine/system.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"
#include "support/files.h"
#include "support/guest_image.h"

namespace {

using zarn::System;
namespace sh4 = zarn::sh4;

constexpr uint32_t VBR = 0x0C000000;
constexpr uint32_t CODE = 0x0C010000;
constexpr uint16_t NOP = 0x0009, RTE = 0x002B, RTS = 0x000B;
constexpr uint16_t HALT = 0xAFFE;  // bra to itself
// SR with MD and RB set, BL clear, IMASK 0.
constexpr uint32_t SR_OPEN = 0x60000000;
// TMU0 at level 2.
constexpr uint32_t IPRA_TMU0_LEVEL2 = 0x2000;

struct Machine : ::testing::Test {
    System system;

    void SetUp() override {
        system.install();
        system.interpret = true;
        system.context.vbr = VBR;
        system.context.r[15] = 0x0C800000;
    }

    // Each word advances the address by 2, so the list lies in memory as consecutive instructions.
    void put(uint32_t address, std::initializer_list<uint16_t> words) {
        for (uint16_t w : words) {
            system.memory.write16(address, w);
            address += 2;
        }
    }

    // Runs interpreted from pc to stop.
    void run(uint32_t pc, uint32_t stop) {
        // A task switch during the run leaves this function as a NonLocalReturn, so callers that
        // expect one must catch it.
        system.context.pc = pc;
        sh4::run_interpreter(system.context, system.memory, stop, sh4::InterpLimits{true, 0, 0, false, 0},
                             nullptr);
    }

    // Delivery needs both a priority level above IMASK and the pending flag. The hand-assembled
    // handlers do not acknowledge the source, so it stays pending after they return.
    void pend_timer_interrupt() {
        system.sh4_intc.ipra = IPRA_TMU0_LEVEL2;
        system.sh4_intc.set_pending(sh4::IntSource::tuni0, true);
    }
};

TEST_F(Machine, FreshMachineState) {
    System fresh;
    // MD, RB and BL are set and IMASK is 15, so a new machine accepts no interrupt until the guest
    // changes SR.
    EXPECT_EQ(fresh.context.sr, 0x700000F0u);
    EXPECT_EQ(fresh.context.fpscr, 0x00040001u);
    // The reset's FPSCR is the guest's to take when it runs: the thread that
    // built the machine still rounds to nearest and keeps denormals.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // The mask picks the host's flush-to-zero and denormals-are-zero bits.
    EXPECT_EQ(_mm_getcsr() & 0x8040, 0u);
    EXPECT_EQ(fresh.context.cycle_limit, 0u);
    ASSERT_GE(fresh.scheduler.events.size(), 4u);
    // Ids follow the order of registration: the three timers come first and the line event gets id
    // 3. The timers are stopped, so the line event alone decides next_due.
    const char* names[] = {"tmu0", "tmu1", "tmu2", "spg-line"};
    for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(fresh.scheduler.events[id].name, names[id]);
    EXPECT_EQ(fresh.scheduler.due[3], 12711u);
    EXPECT_EQ(fresh.scheduler.next_due(), 12711u);
    EXPECT_FALSE(fresh.in_interrupt());
}

// An event's own register accesses must not run later events in the middle of
// it, whether the event runs from a budget check or from a catch-up.
TEST_F(Machine, RegisterAccessCatchesUpButNotFromInsideAnEvent) {
    std::vector<int> order;
    const uint32_t first = system.scheduler.add("first", [&](uint64_t, uint64_t) {
        order.push_back(1);
        // At this moment the second event is also due. If this read caught up again, it would run
        // here and the order would be 1, 3, 2.
        system.memory.read32(0xFFD80004);  // a timer register
        order.push_back(2);
    });
    const uint32_t second = system.scheduler.add("second", [&](uint64_t, uint64_t) { order.push_back(3); });
    for (bool from_budget : {true, false}) {
        SCOPED_TRACE(from_budget ? "budget check" : "register access");
        order.clear();
        const uint64_t now = system.scheduler.now;
        system.scheduler.schedule(first, 10);
        system.scheduler.schedule(second, 20);
        // The context is put 100 cycles ahead of the scheduler, which gives both ways of catching
        // up something to run.
        system.context.cycles = now + 100;
        if (from_budget) {
            system.on_budget(system.context, system.memory);
        } else {
            system.memory.read32(0xFFD80004);
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(system.scheduler.now, now + 100);
        EXPECT_FALSE(system.in_catch_up);
    }
}

TEST_F(Machine, NothingIsDeliveredWhileBlIsSet) {
    pend_timer_interrupt();
    // With IMASK at 0 the pending level 2 would pass, so BL alone holds the interrupt back.
    system.context.sr = 0x700000F0 & ~0xF0u;  // BL set, IMASK 0
    system.on_budget(system.context, system.memory);
    EXPECT_EQ(system.interrupts, 0u);
    // While nothing can be delivered, the next check waits for the next event.
    EXPECT_EQ(system.context.cycle_limit, system.scheduler.next_due());
}

TEST_F(Machine, UnacknowledgedInterruptIsDelivered65TimesPerCheck) {
    // The handler returns at once and leaves its source pending, so the interrupt is due again
    // after every RTE. The bound on deliveries is what lets on_budget return.
    put(VBR + 0x600, {RTE, NOP});
    pend_timer_interrupt();
    system.context.sr = SR_OPEN;
    system.context.cycles = 100;
    system.on_budget(system.context, system.memory);
    EXPECT_EQ(system.interrupts, 65u);
    EXPECT_EQ(system.memory.intevt, 0x400u);
    // A limit equal to the current cycles makes the next budget check call on_budget again at
    // once.
    EXPECT_EQ(system.context.cycle_limit, system.context.cycles);
    // Each handler has returned before the next one starts, so the 65 deliveries never nest.
    EXPECT_EQ(system.max_nesting, 1u);
    EXPECT_FALSE(system.in_interrupt());
}

TEST_F(Machine, HandlerEnteredWithRbClearSeesTheOtherBank) {
    put(VBR + 0x600, {0x6803 /* mov r0,r8 */, RTE, NOP});
    pend_timer_interrupt();
    system.context.sr = 0x40000000;  // MD, RB clear
    // The active registers hold 1 to 8 and the other bank 101 to 108, so a value tells which bank
    // it came from.
    for (int i = 0; i < 8; ++i) {
        system.context.r[i] = i + 1;
        system.context.r_bank[i] = 101 + i;
    }
    system.context.pc = CODE;
    system.on_budget(system.context, system.memory);
    ASSERT_GT(system.interrupts, 0u);
    // Entry sets RB and swaps the banks, so the handler reads 101 from r0. It copies that to r8,
    // which is not banked and therefore survives the swap back at RTE.
    EXPECT_EQ(system.context.r[8], 101u);
    EXPECT_EQ(system.context.r[0], 1u);
    EXPECT_EQ(system.context.r_bank[0], 101u);
    EXPECT_EQ(system.context.sr & 0x70000000u, 0x40000000u);
    EXPECT_EQ(system.context.pc, CODE);
}

TEST_F(Machine, TrapaEntersVbrPlus100WithSpcAtTheTrapa) {
    put(VBR + 0x100, {RTE, NOP});
    put(CODE, {0xC321 /* trapa #0x21 */, 0xE105 /* mov #5,r1 */, HALT, NOP});
    system.context.sr = SR_OPEN;
    run(CODE, CODE + 4);
    // TRA holds the trap number times four: 0x21 gives 0x84.
    EXPECT_EQ(system.memory.tra, 0x84u);
    EXPECT_EQ(system.memory.expevt, 0x160u);
    // SPC is the address of the TRAPA itself. An RTE back to it ends the trap without a task
    // switch, and the run goes on with the next instruction, which sets r1 to 5.
    EXPECT_EQ(system.context.spc, CODE);
    EXPECT_EQ(system.traps, 1u);
    EXPECT_EQ(system.task_switches, 0u);
    EXPECT_EQ(system.context.r[1], 5u);
}

TEST_F(Machine, RteElsewhereIsATaskSwitchThatContinuesThere) {
    // stc spc,r0 / add #2,r0 / ldc r0,spc / rte / nop
    put(VBR + 0x100, {0x0042, 0x7002, 0x404E, RTE, NOP});
    // The trap is delivered with SPC at CODE, but the handler adds 2 to it. Its RTE therefore goes
    // to CODE + 2, which no longer matches the delivery and counts as a switch.
    put(CODE, {0xC321, 0xE105, HALT, NOP});
    system.context.sr = SR_OPEN;
    const uint32_t sp = system.context.r[15];
    // The switching RTE leaves the interpreted run as a non-local return to its target.
    try {
        run(CODE, CODE + 4);
        FAIL() << "no task switch";
    } catch (const sh4::NonLocalReturn& jump) {
        EXPECT_EQ(jump.target, CODE + 2);
        // The second run starts at the switch's target, so the instruction that loads r1 executes
        // only here.
        run(jump.target, CODE + 4);
    }
    EXPECT_EQ(system.task_switches, 1u);
    ASSERT_EQ(system.task_switch_log.size(), 1u);
    const System::RteRecord& record = system.task_switch_log[0];
    EXPECT_EQ(record.from_pc, CODE);
    EXPECT_EQ(record.from_sp, sp);
    EXPECT_EQ(record.to_pc, CODE + 2);
    EXPECT_EQ(record.to_sp, sp);
    EXPECT_EQ(system.context.r[1], 5u);
    EXPECT_EQ(system.nesting, 0u);
    EXPECT_TRUE(system.spc_stack.empty());
}

TEST_F(Machine, RteOutsideAnyDeliveryRestoresAndCountsNothing) {
    system.context.sr = SR_OPEN;
    // Bit 0 of SSR is the T flag, which the context also keeps in its own field, so RTE must
    // restore both.
    system.context.ssr = 0x40000001;
    system.context.spc = CODE + 0x40;
    system.on_rte(system.context, system.memory);
    EXPECT_EQ(system.context.pc, CODE + 0x40);
    EXPECT_EQ(system.context.sr, 0x40000001u);
    EXPECT_EQ(system.context.t, 1u);
    EXPECT_EQ(system.task_switches, 0u);
}

TEST_F(Machine, OnlyThe32FirstUntranslatedCallsAreListed) {
    for (uint32_t i = 0; i < 33; ++i) {
        // Targets lie 4 bytes apart, just enough for each one's RTS and NOP. All 33 differ, so the
        // list stops at 32 entries while the total goes on counting.
        const uint32_t target = CODE + 0x100 + 4 * i;
        put(target, {RTS, NOP});
        system.context.pr = CODE;  // the return address ends the interpreted call
        system.on_untranslated_call(system.context, system.memory, target);
    }
    EXPECT_EQ(system.untranslated_calls.size(), 32u);
    EXPECT_EQ(system.untranslated_targets.total, 33u);
}

// The literal at VBR + 0x608 reads as 0x60000000, which clears BL and IMASK. The source is still
// pending, so each handler is interrupted by the next until the bound throws.
TEST_F(Machine, NestingPastTheBoundFaults) {
    // A handler that opens interrupts again before acknowledging its source.
    // mov.l @(4,pc),r0 / ldc r0,sr / bra self / nop / literal
    put(VBR + 0x600, {0xD001, 0x400E, HALT, NOP, 0x0000, 0x6000});
    pend_timer_interrupt();
    system.context.sr = SR_OPEN;
    try {
        system.on_budget(system.context, system.memory);
        FAIL() << "no fault";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "interrupt handlers nested too deeply");
    }
    EXPECT_EQ(system.max_nesting, System::MAX_NESTING);
    // The exception passes through every nested delivery, and each must undo its own entry for the
    // count and both stacks to end empty.
    EXPECT_EQ(system.nesting, 0u);
    EXPECT_TRUE(system.spc_stack.empty());
    EXPECT_TRUE(system.r15_stack.empty());
}

// The guest program: timer and vblank interrupts counted by its handlers, a
// TRAPA, a task switch and a TRAPA inside an interrupt handler.
TEST_F(Machine, GuestProgramWithHandlersInTheInterpreter) {
    std::vector<uint8_t> image = zarn::test::read_bytes(MACHINE_BIN);
    auto symbols = zarn::test::read_symbols(SH4_NM, MACHINE_ELF);
    // Checked first because operator[] would add a missing symbol with address 0.
    ASSERT_TRUE(symbols.count("machine_halt") && symbols.count("results") && symbols.count("_start"));
    std::memcpy(system.memory.ram.get() + (CODE & 0xFFFFFF), image.data(), image.size());

    // A task switch leaves the interpreted run as a non-local return, which a
    // run resumes at its target.
    uint32_t pc = symbols["_start"];
    for (int resumes = 0;; ++resumes) {
        // Bounds the loop at four runs, so a guest that keeps switching tasks fails the test
        // instead of hanging it.
        ASSERT_LT(resumes, 4);
        system.context.pc = pc;
        try {
            sh4::run_interpreter(system.context, system.memory, symbols["machine_halt"],
                                 sh4::InterpLimits{true, 0, 0, false, 0}, nullptr);
            break;
        } catch (const sh4::NonLocalReturn& jump) {
            pc = jump.target;
        }
    }

    // The fields must keep the order of the guest's results words, since the loop below fills them
    // by position.
    struct Results {
        uint32_t tmu_count, vblank_count, trap_count, trap_tra, trap_spc, trap_return_spc, switched,
            switch_spc, nested_tra, nested_done, other_irqs, done;
    } results;
    const uint32_t at = symbols["results"];
    uint32_t* fields = reinterpret_cast<uint32_t*>(&results);
    for (size_t i = 0; i < sizeof results / 4; ++i) fields[i] = system.memory.read32(at + 4 * i);

    EXPECT_GE(results.tmu_count, 20u);
    EXPECT_GE(results.vblank_count, 2u);
    EXPECT_GE(system.spg.frame_count, 1u);
    EXPECT_EQ(results.trap_count, 2u);
    // The mask drops the region bits, so the same code address compares equal through any of its
    // mirrors.
    EXPECT_EQ(results.trap_spc & 0x1FFFFFFF, symbols["machine_trapa22"]);
    EXPECT_EQ(results.switched, 1u);
    EXPECT_EQ(results.nested_tra, 0x88u);
    EXPECT_EQ(results.nested_done, 1u);
    EXPECT_EQ(results.other_irqs, 0u);
    EXPECT_EQ(results.done, 1u);
    EXPECT_EQ(system.traps, 2u);
    EXPECT_EQ(system.task_switches, 1u);
    // The second level is the TRAPA executed inside an interrupt handler.
    EXPECT_EQ(system.max_nesting, 2u);
    // Every delivery must have been counted by one of the guest's two handlers, so none was lost
    // or counted twice.
    EXPECT_EQ(system.interrupts, results.tmu_count + results.vblank_count);
    EXPECT_EQ(system.nesting, 0u);
}

}  // namespace
