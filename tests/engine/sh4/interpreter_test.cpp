// The interpreter's run loop and the instructions the reference cannot check:
// stop address, step limit, budget points, hand-over to translated functions,
// delay-slot faults, SLEEP, TRAPA, RTE, privileged and control-register
// instructions, and the integer cases where the reference is known to differ
// from the processor (ADDV, SUBV, ROTL, ROTR, DIV1 by 0, MAC.W, MAC.L).
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

#include "engine/sh4/interpreter_fixture.h"

namespace zarn::sh4::interp_test {
namespace {

TEST_F(Interp, StepLimitIsTestedOnlyBeforeAFetch) {
    code({0xE105, 0xA000, 0xE207, 0x0009});  // mov #5,r1 ; bra +0 ; mov #7,r2
    EXPECT_EQ(run(NO_STOP, 1), INTERP_MAX_STEPS);
    EXPECT_EQ(stats.steps, 1u);
    EXPECT_EQ(ctx.pc, CODE + 2);
    EXPECT_EQ(ctx.r[1], 5u);
    // The branch and its slot are one instruction of two words.
    limits.max_steps = 2;
    EXPECT_EQ(run_interpreter(ctx, *mem, NO_STOP, limits, &stats), INTERP_MAX_STEPS);
    EXPECT_EQ(stats.steps, 3u);
    EXPECT_EQ(ctx.r[2], 7u);
    EXPECT_EQ(ctx.pc, CODE + 6);
    EXPECT_EQ(stats.runs, 2u);
}

TEST_F(Interp, TakenBtToTheStopAddressStopsBeforeTheTargetAndCostsTwo) {
    code({0x0018, 0x8900, 0xE101, 0xE202});  // sett ; bt +0 (to CODE+6) ; mov #1,r1 ; mov #2,r2
    ctx.cycles = 100;
    EXPECT_EQ(run(CODE + 6), INTERP_STOPPED);
    EXPECT_EQ(ctx.cycles, 103u);
    EXPECT_EQ(ctx.r[2], 0u);
    EXPECT_EQ(ctx.r[1], 0u);
}

TEST_F(Interp, CallToTheStopAddressDoesNotStop) {
    code({0xB000, 0x0009, 0xE101, 0x000B, 0x0009});  // bsr CODE+4 ; nop ; (CODE+4) mov #1,r1 ; rts ; nop
    // The BSR targets CODE + 4; the RTS returns to CODE + 4 = PR, which is the stop.
    EXPECT_EQ(run(CODE + 4, 100), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[1], 1u);
}

TEST_F(Interp, RtsReturnsToThePrHeldBeforeItsSlot) {
    // rts ; lds.l @r15+,pr with the stack holding another address.
    code({0x000B, 0x4F26});
    ctx.pr = 0x8C020000;
    ctx.r[15] = 0x8C030000;
    poke32(0x8C030000, 0x8C040000);
    EXPECT_EQ(run(0x8C020000), INTERP_STOPPED);
    EXPECT_EQ(ctx.pr, 0x8C040000u);
    EXPECT_EQ(ctx.r[15], 0x8C030004u);
}

TEST_F(Interp, BranchInADelaySlotIsRefusedNamingTheSlot) {
    code({0xA002, 0xA000});  // bra ; bra in its slot
    EXPECT_EQ(error_of(NO_STOP), "unimplemented instruction 0xa000 at 0x8c010002");
    EXPECT_EQ(ctx.pc, CODE + 2);
    // For a call, PR is already set.
    ctx.pc = CODE + 0x100;
    code({0xB002, 0x8900}, CODE + 0x100);  // bsr ; bt in its slot
    EXPECT_EQ(error_of(NO_STOP), "unimplemented instruction 0x8900 at 0x8c010102");
    EXPECT_EQ(ctx.pr, CODE + 0x104);
}

TEST_F(Interp, RefusedWords) {
    for (uint16_t word : {uint16_t{0xFFFF}, uint16_t{0x0038}, uint16_t{0x413A}, uint16_t{0x4136}}) {
        ctx.pc = CODE;
        code({0x0009, word});
        char expected[64];
        std::snprintf(expected, sizeof expected, "unimplemented instruction 0x%04x at 0x8c010002", word);
        EXPECT_EQ(error_of(NO_STOP), expected);
        EXPECT_EQ(ctx.pc, CODE + 2);
    }
}

TEST_F(Interp, CyclesCountEveryWordAndATakenBtOrBfTwice) {
    // mov #3,r1 ; loop: dt r1 ; bf loop ; nop ; bra self ; nop
    code({0xE103, 0x4110, 0x8BFD, 0x0009, 0xAFFE, 0x0009});
    EXPECT_EQ(run(CODE + 8), INTERP_STOPPED);
    // 1 + 3 x dt + 2 taken bf x 2 + 1 untaken bf + nop + bra + slot
    EXPECT_EQ(ctx.cycles, 1u + 3 + 4 + 1 + 1 + 2);
    EXPECT_EQ(stats.steps, 1u + 3 + 3 + 1 + 2);
}

// A register access sees the cycle count up to its own instruction, and
// what a trap's handler spends stays counted.
TEST_F(Interp, TheClockIsCurrentForEveryAccessAndKeepsWhatATrapSpends) {
    struct ClockMemory : test::FlatMemory {
        const Context* ctx = nullptr;
        std::vector<uint64_t> seen;
        uint8_t read8(uint32_t addr) override {
            seen.push_back(ctx->cycles);
            return FlatMemory::read8(addr);
        }
    };
    auto clock = std::make_unique<ClockMemory>();
    clock->ctx = &ctx;
    ClockMemory& seen = *clock;
    mem = std::move(clock);
    set_hooks(&machine);
    machine.trap_cycles = 1000;
    ctx.r[4] = 0xA05F0000;  // outside main RAM: the access leaves the inline path
    // mov.b @r4,r1 ; mov #1,r2 ; trapa #1 ; mov.b @r4,r1 ; bt/s (untaken) ; mov.b @r4,r1 in its slot ;
    // bra +0 ; trapa #1 in its slot ; mov.b @r4,r1
    run_words({0x6140, 0xE201, 0xC301, 0x6140, 0x8D00, 0x6140, 0xA000, 0xC301, 0x6140});
    EXPECT_EQ(seen.seen, (std::vector<uint64_t>{1, 1004, 1006, 2009}));
    EXPECT_EQ(ctx.cycles, 2000u + 9 + 2);
}

// Fetches run on from the last word of one mirror of main RAM into the next
// mirror, where the same RAM starts again.
TEST_F(Interp, FetchesCrossFromOneMirrorOfMainRamIntoTheNext) {
    ctx.pc = 0x8CFFFFFC;
    code({0xE101, 0xE202}, 0x8CFFFFFC);          // mov #1,r1 ; mov #2,r2
    code({0xE303, 0xAFFE, 0x0009}, 0x8D000000);  // mov #3,r3 ; bra self ; nop
    EXPECT_EQ(run(0x8D000002), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[1], 1u);
    EXPECT_EQ(ctx.r[2], 2u);
    EXPECT_EQ(ctx.r[3], 3u);
    EXPECT_EQ(stats.steps, 5u);
}

TEST_F(Interp, BudgetChecksAtStartBackwardBranchesAndReturnsOnly) {
    set_hooks(&machine);
    // mov #2,r1 ; loop: dt r1 ; bf loop ; bra fwd ; nop ; (fwd) nop ; bra self ; nop
    code({0xE102, 0x4110, 0x8BFD, 0xA000, 0x0009, 0x0009, 0xAFFE, 0x0009});
    ctx.cycle_limit = 0;  // every check point calls
    EXPECT_EQ(run(CODE + 12), INTERP_STOPPED);
    // The start and one backward bf; the forward bra and the final stop do not check.
    EXPECT_EQ(machine.budget_calls, 2);
}

TEST_F(Interp, SleepRules) {
    set_hooks(&machine);
    code({0x001B, 0xAFFE, 0x0009});
    ctx.cycles = 1000;
    ctx.cycle_limit = 5000;
    machine.budget_calls = 0;
    // The run's start makes no call (1000 < 5000); SLEEP moves time to the limit and calls.
    EXPECT_EQ(run(CODE + 2), INTERP_STOPPED);
    EXPECT_EQ(machine.budget_calls, 1);
    EXPECT_EQ(ctx.cycles, 5000u + 2);  // then the BRA and its slot
    ctx.pc = CODE;
    ctx.cycle_limit = ~uint64_t{0};
    EXPECT_EQ(error_of(CODE + 2), "unimplemented instruction 0x001b at 0x8c010000");
}

TEST_F(Interp, TrapaRunsTheTrapWithPcAtTheTrapaAndContinuesBehindIt) {
    set_hooks(&machine);
    run_words({0xC341, 0xE105});  // trapa #65 ; mov #5,r1
    EXPECT_EQ(machine.trap, 65u);
    EXPECT_EQ(machine.trap_pc, CODE);
    EXPECT_EQ(ctx.r[0], 0x7777u);
    EXPECT_EQ(ctx.r[1], 5u);
    set_hooks(nullptr);
    ctx.pc = CODE;
    EXPECT_EQ(error_of(NO_STOP), "TRAPA #65 at 0x8c010000 (no exception model in the bare harness)");
}

TEST_F(Interp, RteEndingTheHandlerReturnsOneAndOtherwiseContinuesAtSpc) {
    set_hooks(&machine);
    machine.interrupt = true;
    code({0x002B, 0xE105});  // rte ; mov #5,r1 in its slot
    ctx.spc = CODE + 0x40;
    ctx.ssr = 0x40000001;
    EXPECT_EQ(run(NO_STOP), INTERP_RTE);
    EXPECT_EQ(ctx.r[1], 5u);
    EXPECT_EQ(machine.rte_calls, 1);
    // Outside a handler it jumps to SPC; the stop address is not compared.
    machine.interrupt = false;
    ctx.pc = CODE;
    code({0xE203, 0xAFFD, 0x0009}, CODE + 0x40);  // mov #3,r2 ; bra CODE+0x40 ; nop
    EXPECT_EQ(run(CODE + 0x40, 10), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[2], 3u);
    // Bare: SR and PC come from SSR and SPC.
    set_hooks(nullptr);
    ctx.pc = CODE;
    ctx.ssr = 0x00000301;
    stats = {};
    EXPECT_EQ(run(CODE + 0x40, 10), INTERP_STOPPED);
    EXPECT_EQ(ctx.sr & ~SR_T, 0x00000300u);
    EXPECT_EQ(ctx.t, 1u);
}

// Translated functions for the hand-over cases.
int native_runs = 0;
uint32_t native_return_to = 0;
void native_entry(Context& ctx, Memory&) {
    ++native_runs;
    ctx.r[0] = 0xABCD;
}
void jumping_entry(Context& ctx, Memory&) {
    ++native_runs;
    ctx.pr = native_return_to;
}
void throwing_entry(Context& ctx, Memory& mem) {
    ++native_runs;
    non_local_return(ctx, mem, native_return_to);
}
constexpr uint32_t WINDOW_FN = 0x8C001004;
constexpr uint32_t OUTSIDE_FN = 0x8C0F0000;
constexpr uint32_t JUMPED_FN = 0x8C0F0100;
constexpr uint32_t THROWING_FN = 0x8C0F0200;
const TranslatedFunction FUNCTIONS[] = {
    {WINDOW_FN, native_entry, nullptr, 0, 0, nullptr},
    {OUTSIDE_FN, native_entry, nullptr, 0, 0, nullptr},
    {JUMPED_FN, jumping_entry, nullptr, 0, 0, nullptr},
    {THROWING_FN, throwing_entry, nullptr, 0, 0, nullptr},
};
struct Registered {
    Registered() { register_functions(FUNCTIONS, std::size(FUNCTIONS)); }
} registered;

TEST_F(Interp, CallsInsideTheWindowRunNativelyAndOthersAreInterpreted) {
    limits.native_lo = 0x8C001000;
    limits.native_hi = 0x8C00100C;
    // jsr @r1 ; nop ; bra self ; nop
    code({0x410B, 0x0009, 0xAFFE, 0x0009});
    ctx.r[1] = WINDOW_FN;
    EXPECT_EQ(run(CODE + 4), INTERP_STOPPED);
    EXPECT_EQ(stats.native_calls, 1u);
    EXPECT_EQ(ctx.r[0], 0xABCDu);
    EXPECT_EQ(ctx.pr, CODE + 4);
    // Outside the window the guest code at the target runs: mov #9,r0 ; rts ; nop.
    code({0xE009, 0x000B, 0x0009}, OUTSIDE_FN);
    ctx.pc = CODE;
    ctx.r[1] = OUTSIDE_FN;
    EXPECT_EQ(run(CODE + 4), INTERP_STOPPED);
    EXPECT_EQ(stats.native_calls, 1u);
    EXPECT_EQ(ctx.r[0], 9u);
}

TEST_F(Interp, JumpToATranslatedFunctionContinuesAtItsPr) {
    limits.call_any_translated = true;
    code({0x412B, 0x0009});                       // jmp @r1 ; nop
    code({0xE305, 0xAFFE, 0x0009}, CODE + 0x80);  // mov #5,r3 ; bra self ; nop
    ctx.r[1] = JUMPED_FN;
    native_return_to = CODE + 0x80;
    EXPECT_EQ(run(CODE + 0x82), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[3], 5u);
    EXPECT_EQ(stats.native_calls, 1u);
    // A PR equal to the stop address ends the run at the return.
    ctx.pc = CODE;
    native_return_to = 0x8C0E0000;
    EXPECT_EQ(run(0x8C0E0000), INTERP_STOPPED);
    EXPECT_EQ(stats.native_calls, 2u);
}

TEST_F(Interp, NonLocalReturnFromATranslatedCalleeIsCaughtOnlyWhenAllowed) {
    limits.call_any_translated = true;
    code({0x410B, 0x0009});  // jsr @r1 ; nop
    code({0xE406, 0xAFFE, 0x0009}, CODE + 0x80);
    ctx.r[1] = THROWING_FN;
    native_return_to = CODE + 0x80;
    EXPECT_THROW(run(NO_STOP, 100), NonLocalReturn);
    ctx.pc = CODE;
    limits.allow_non_local = true;
    EXPECT_EQ(run(CODE + 0x82), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[4], 6u);
}

TEST_F(Interp, BsrfAndBrafAreRelativeToTheBranchPlusFour) {
    // bsrf r1 ; mov #1,r1 (slot changes r1) ; ... target: sts pr,r2 ; bra self ; nop
    code({0x0103, 0xE101});
    code({0x022A, 0xAFFE, 0x0009}, CODE + 0x24);
    ctx.r[1] = 0x20;
    EXPECT_EQ(run(CODE + 0x26), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[2], CODE + 4);
    ctx.pc = CODE;
    code({0x0123, 0xE101});  // braf r1 ; mov #1,r1
    ctx.r[1] = 0x20;
    ctx.pr = 0;
    EXPECT_EQ(run(CODE + 0x26), INTERP_STOPPED);
    EXPECT_EQ(ctx.r[2], 0u);
}

TEST_F(Interp, StatusRegisterMovesSwapBanksAndFoldT) {
    for (int i = 0; i < 8; ++i) ctx.r_bank[i] = 0x100 + i;
    ctx.r[2] = 0x20000301;        // RB, M, Q, T
    run_words({0x420E, 0x0302});  // ldc r2,sr ; stc sr,r3
    EXPECT_EQ(ctx.sr & ~SR_T, 0x20000300u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.r[2], 0x102u);  // the other bank is current now
    EXPECT_EQ(ctx.r_bank[2], 0x20000301u);
    EXPECT_EQ(ctx.r[3], 0x20000301u);
}

TEST_F(Interp, LdcLWritesTheRegisterFirstThenAdvances) {
    // ldc.l @r15+,sr with RB changing: the increment lands on the new bank's R15
    // (R15 is not banked, so it is the same register).
    ctx.r[15] = 0x8C030000;
    poke32(0x8C030000, 0x20000000);
    run_words({0x4F07});
    EXPECT_EQ(ctx.sr, 0x20000000u);
    EXPECT_EQ(ctx.r[15], 0x8C030004u);
    // lds.l @r1+,fpscr goes through write_fpscr: FR swaps the banks.
    ctx.pc = CODE;
    ctx.r[1] = 0x8C030000;
    poke32(0x8C030000, 0x00200000);
    ctx.fr[0] = 1.0f;
    ctx.xf[0] = 2.0f;
    run_words({0x4166});
    EXPECT_EQ(ctx.fpscr, 0x00200000u);
    EXPECT_EQ(ctx.fr[0], 2.0f);
    EXPECT_EQ(ctx.r[1], 0x8C030004u);
}

TEST_F(Interp, ControlRegistersAndBanksArePlainCopies) {
    ctx.r[1] = 0x11111111;
    ctx.r_bank[5] = 0x55555555;
    // ldc r1,vbr ; ldc r1,ssr ; ldc r1,spc ; ldc r1,dbr ; ldc r1,r3_bank ;
    // stc r5_bank,r2 ; stc vbr,r4 ; stc.l spc,@-r15 ; ldc r1,gbr ; stc gbr,r6
    ctx.r[15] = 0x8C030010;
    run_words({0x412E, 0x413E, 0x414E, 0x41FA, 0x41BE, 0x02D2, 0x0422, 0x4F43, 0x411E, 0x0612});
    EXPECT_EQ(ctx.vbr, 0x11111111u);
    EXPECT_EQ(ctx.ssr, 0x11111111u);
    EXPECT_EQ(ctx.spc, 0x11111111u);
    EXPECT_EQ(ctx.dbr, 0x11111111u);
    EXPECT_EQ(ctx.r_bank[3], 0x11111111u);
    EXPECT_EQ(ctx.r[2], 0x55555555u);
    EXPECT_EQ(ctx.r[4], 0x11111111u);
    EXPECT_EQ(ctx.r[15], 0x8C03000Cu);
    EXPECT_EQ(mem->peek32(0x8C03000C), 0x11111111u);
    EXPECT_EQ(ctx.gbr, 0x11111111u);
    EXPECT_EQ(ctx.r[6], 0x11111111u);
}

TEST_F(Interp, PrefFlushesOnlyStoreQueueAddresses) {
    ctx.r[1] = 0xE0000020;
    ctx.r[2] = 0x8C000020;
    run_words({0x0183, 0x0283});  // pref @r1 ; pref @r2
    ASSERT_EQ(mem->log.size(), 1u);
    EXPECT_EQ(mem->log[0], (test::FlatMemory::Access{'f', 0xE0000020, 0, 0}));
}

// Cases where the reference differs from the processor, with the manual's results.
TEST_F(Interp, AddvAndSubvWriteRnAndFlagOverflow) {
    struct Case {
        uint16_t word;
        uint32_t n, m, result, t;
    };
    const Case cases[] = {
        {0x312F, 0x7FFFFFFF, 1, 0x80000000, 1},  // addv r2,r1
        {0x312F, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 1}, {0x312F, 5, 0xFFFFFFFF, 4, 0},
        {0x312B, 0x80000000, 1, 0x7FFFFFFF, 1},  // subv r2,r1
        {0x312B, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 1}, {0x312B, 5, 7, 0xFFFFFFFE, 0},
    };
    for (const Case& c : cases) {
        ctx.pc = CODE;
        ctx.r[1] = c.n;
        ctx.r[2] = c.m;
        run_words({c.word});
        EXPECT_EQ(ctx.r[1], c.result) << std::hex << c.word << " " << c.n << " " << c.m;
        EXPECT_EQ(ctx.r[2], c.m);
        EXPECT_EQ(ctx.t, c.t);
    }
}

TEST_F(Interp, RotlAndRotrPutTheRotatedBitInT) {
    ctx.r[1] = 0x80000001;
    ctx.r[2] = 0x80000001;
    ctx.r[3] = 0x00000002;
    run_words({0x4104, 0x0008});  // rotl r1 ; clrt (clears), then:
    EXPECT_EQ(ctx.r[1], 0x00000003u);
    ctx.pc = CODE;
    run_words({0x4104});  // rotl r1: bit 31 of 3 is 0
    EXPECT_EQ(ctx.t, 0u);
    ctx.pc = CODE;
    run_words({0x4205});  // rotr r2
    EXPECT_EQ(ctx.r[2], 0xC0000000u);
    EXPECT_EQ(ctx.t, 1u);
    ctx.pc = CODE;
    run_words({0x4305});  // rotr r3
    EXPECT_EQ(ctx.r[3], 0x00000001u);
    EXPECT_EQ(ctx.t, 0u);
    ctx.pc = CODE;
    ctx.r[4] = 0x80000000;
    run_words({0x4404});  // rotl r4
    EXPECT_EQ(ctx.r[4], 1u);
    EXPECT_EQ(ctx.t, 1u);
}

TEST_F(Interp, Div1ByZeroSubtractsNothingAndDoesNotBorrow) {
    // div0u ; div1 r2,r1 with r2 = 0: Q = 0 = M, so T = 1 and R1 = (R1 << 1) | T.
    ctx.r[1] = 0x00000005;
    ctx.r[2] = 0;
    ctx.t = 1;
    run_words({0x0019, 0x3124, 0x3124});
    EXPECT_EQ(ctx.r[1], (((5u << 1) | 0) << 1) | 1);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.sr & (SR_Q | SR_M), 0u);
}

TEST_F(Interp, MacWReadsWordsAndSaturatesInMacl) {
    struct Case {
        bool s;
        uint32_t mach, macl;
        uint16_t a, b;
        uint32_t want_mach, want_macl;
    };
    const Case cases[] = {
        {false, 0x00000000, 0xFFFFFFFF, 0x0002, 0x0003, 0x00000001, 0x00000005},
        {false, 0, 0, 0x8000, 0x7FFF, 0xFFFFFFFF, 0xC0008000},
        {true, 0x12340000, 0x7FFFFFF0, 0x0100, 0x0100, 0x12340001, 0x7FFFFFFF},
        {true, 0x12340000, 0x80000010, 0xFF00, 0x0100, 0x12340001, 0x80000000},
        {true, 0x12340000, 0x00000010, 0xFFFF, 0x0020, 0x12340000, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        ctx.pc = CODE;
        ctx.sr = c.s ? SR_S : 0;
        ctx.mach = c.mach;
        ctx.macl = c.macl;
        ctx.r[1] = 0x8C030002;  // @Rn: a
        ctx.r[2] = 0x8C030012;  // @Rm: b
        mem->poke16(0x8C030002, c.a);
        mem->poke16(0x8C030004, 0x7777);
        mem->poke16(0x8C030012, c.b);
        run_words({0x412F});  // mac.w @r2+,@r1+
        EXPECT_EQ(ctx.mach, c.want_mach);
        EXPECT_EQ(ctx.macl, c.want_macl);
        EXPECT_EQ(ctx.r[1], 0x8C030004u);
        EXPECT_EQ(ctx.r[2], 0x8C030014u);
    }
}

TEST_F(Interp, MacOnOneRegisterReadsRnAdvancedThenRmAgain) {
    ctx.r[1] = 0x8C030000;
    poke32(0x8C030000, 3);
    poke32(0x8C030004, 5);
    run_words({0x011F});  // mac.l @r1+,@r1+
    EXPECT_EQ(ctx.macl, 15u);
    EXPECT_EQ(ctx.r[1], 0x8C030008u);
    ctx.pc = CODE;
    ctx.r[1] = 0x8C030000;
    ctx.mach = ctx.macl = 0;
    run_words({0x411F});  // mac.w @r1+,@r1+: words 3 and 0 (the high half of the first long)
    EXPECT_EQ(ctx.macl, 0u);
    EXPECT_EQ(ctx.r[1], 0x8C030004u);
}

TEST_F(Interp, MacLSaturatesAtFortyEightBits) {
    ctx.sr = SR_S;
    ctx.mach = 0x00007FFF;
    ctx.macl = 0xFFFFFFFF;
    ctx.r[1] = 0x8C030000;
    ctx.r[2] = 0x8C030010;
    poke32(0x8C030000, 1);
    poke32(0x8C030010, 1);
    run_words({0x012F});  // mac.l @r2+,@r1+
    EXPECT_EQ(ctx.mach, 0x00007FFFu);
    EXPECT_EQ(ctx.macl, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarn::sh4::interp_test
