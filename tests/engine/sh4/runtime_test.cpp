// The runtime against hand-written translated functions that follow the
// contract as a translator emits it (translated_fixtures.cpp).
#include "engine/sh4/runtime.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sh4/helpers.h"
#include "flat_memory.h"
#include "support/switches.h"
#include "translated_fixtures.h"

namespace zarn::sh4 {
namespace {

namespace fx = test::fixtures;

// Tests leave pr here so that run_guest ends when the guest returns to it. Nothing is registered
// at this address, so an attempt to resume there would fault instead of passing unnoticed.
constexpr uint32_t OUTER_RETURN = 0x0c0f0000;  // the return address of the host caller; untranslated
// A check point calls on_budget once cycles has reached cycle_limit, equality included. All ones
// is therefore a limit that no run here reaches.
constexpr uint64_t NO_BUDGET = ~uint64_t{0};

// Reads rsp on x86-64 through GNU inline asm. The volatile keeps repeated reads from being merged
// into one. The value is that of this small frame or of the caller's if inlined, so compare it
// only with bounds of many kilobytes.
uintptr_t stack_pointer() {
    uintptr_t sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
}

// A machine that records what the runtime passes on. Each operation does only
// what a test asks of it.
class RecordingMachine : public Hooks {
public:
    // Records pc and cycles before the action runs, so the lists show the state at the check
    // point. The limit is set last and overrides one the action wrote: with next_limit at its
    // default the machine is called once, with 0 at every later check point.
    void on_budget(Context& ctx, Memory& mem) override {
        budget_pcs.push_back(ctx.pc);
        budget_cycles.push_back(ctx.cycles);
        // The host stack grows downwards, so the minimum is the deepest point reached. Tests
        // subtract it from a base taken before the run.
        lowest_sp = std::min(lowest_sp, stack_pointer());
        if (budget_action) budget_action(ctx, mem);
        ctx.cycle_limit = next_limit;
    }
    // Delivers the exception synchronously: the handler runs in a nested call_guest, its RTE comes
    // back through on_rte, and control returns here before the trapping function goes on.
    void on_trapa(Context& ctx, Memory& mem, uint32_t imm) override {
        // Take the exception as the machine does: SPC is the TRAPA itself.
        trap_imms.push_back(imm);
        trap_spcs.push_back(ctx.pc);
        trap_cycles.push_back(ctx.cycles);
        ctx.spc = ctx.pc;
        // T lives in ctx.t and not in sr, so bit 0 of the saved value comes from there: sr
        // 0x40000000 with t = 1 saves 0x40000001.
        ctx.ssr = (ctx.sr & ~1u) | ctx.t;
        delivered_spc = ctx.spc;
        ++depth;
        // The count is undone by a destructor because call_guest can throw NonLocalReturn. Without
        // it in_interrupt would go on answering true after such an exit.
        struct Undo {
            int& depth;
            ~Undo() { --depth; }
        } undo{depth};
        call_guest(ctx, mem, fx::HANDLER);
    }
    // Restores sr, t and pc from ssr and spc. Within a delivery an RTE to the delivered SPC simply
    // returns, so the nested handler call ends normally; any other target throws, to unwind past
    // on_trapa. Outside a delivery it does not throw and leaves the continuation to the runtime.
    void on_rte(Context& ctx, Memory&) override {
        ++rtes;
        ctx.sr = ctx.ssr & SR_MASK;
        ctx.t = ctx.ssr & 1;
        ctx.pc = ctx.spc;
        if (depth > 0 && ctx.pc != delivered_spc) throw NonLocalReturn{ctx.pc};
    }
    // Returns without running anything, so the calling guest function continues as if its callee
    // had returned.
    void on_untranslated_call(Context& ctx, Memory&, uint32_t target) override {
        untranslated.push_back(target);
        untranslated_pcs.push_back(ctx.pc);
    }
    // Returns instead of throwing, so a refused resume ends with cycles and registers as they
    // were.
    void on_cannot_resume(Context&, Memory&, uint32_t target) override { unresumable.push_back(target); }
    bool in_interrupt() const override { return depth > 0; }

    std::vector<uint32_t> budget_pcs, trap_imms, trap_spcs, untranslated, untranslated_pcs, unresumable;
    std::vector<uint64_t> budget_cycles, trap_cycles;
    std::function<void(Context&, Memory&)> budget_action;
    uint64_t next_limit = NO_BUDGET;
    uintptr_t lowest_sp = ~uintptr_t{0};
    uint32_t delivered_spc = 0;
    int depth = 0;
    int rtes = 0;
};

// Gives each test a fresh context, memory and machine, while hooks, interpreted ranges and the
// fixtures' hook_state are shared by the process and are reset around it. The machine takes part
// only after install(); tests that leave it out exercise the runtime's bare behaviour, where most
// of these events are faults.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = {};
        ctx.cycle_limit = NO_BUDGET;
        ctx.pr = OUTER_RETURN;
        // The top of an empty guest stack. A function that saves pr pushes it at 0x0c7ffffc.
        ctx.r[15] = 0x0c800000;
        fx::hook_state = {};
    }
    void TearDown() override {
        // The machine is a member of the fixture and dies with it, so the global pointer must be
        // cleared first.
        set_hooks(nullptr);
        set_interpreted_range(0, 0);
        set_interpreted_functions({});
    }
    void install() { set_hooks(&machine); }

    Context ctx;
    test::FlatMemory mem;
    RecordingMachine machine;
};

// Returns the message of a runtime fault. A NonLocalReturn is no std::exception and passes
// through, so a stray guest return fails the test instead of being taken for a fault.
std::string fault_text(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no fault)";
}

// ---- Host entries, bodies and their entries

TEST_F(Runtime, RtsFunctionCostsTwoAndReturnsNormally) {
    fx::leaf_entry(ctx, mem);
    EXPECT_EQ(ctx.cycles, 2u);
    EXPECT_EQ(ctx.pr, OUTER_RETURN);
}

// The limit of 0 makes the entry check call the machine before any cost, and the action changes pr
// there. The RTS then finds a pr other than the one the function was entered with and throws, with
// pc at the target and the block's 2 cycles already charged.
TEST_F(Runtime, RtsAfterBudgetCallThatChangedPrIsNonLocal) {
    install();
    ctx.cycle_limit = 0;
    machine.budget_action = [](Context& c, Memory&) { c.pr = 0x0c012340; };
    try {
        fx::leaf_entry(ctx, mem);
        FAIL() << "returned normally";
    } catch (const NonLocalReturn& e) {
        EXPECT_EQ(e.target, 0x0c012340u);
    }
    EXPECT_EQ(machine.budget_pcs, std::vector<uint32_t>{fx::LEAF});
    EXPECT_EQ(ctx.pc, 0x0c012340u);
    EXPECT_EQ(ctx.cycles, 2u);
}

// Entry 0 means a call from the start, which has a return address to hold to; an explicit address
// means a resume, which has none. Both pass the budget check at the start, hence two records of
// the same pc.
TEST_F(Runtime, OnlyEntryZeroChecksTheReturn) {
    install();
    ctx.cycle_limit = 0;
    machine.next_limit = 0;
    machine.budget_action = [](Context& c, Memory&) { c.pr += 4; };
    fx::leaf_body(ctx, mem, fx::LEAF);  // the start as an explicit entry returns whatever pr holds
    EXPECT_EQ(ctx.cycles, 2u);
    EXPECT_THROW(fx::leaf_body(ctx, mem, 0), NonLocalReturn);
    EXPECT_EQ(machine.budget_pcs, (std::vector<uint32_t>{fx::LEAF, fx::LEAF}));
}

// An entry has to match exactly. The odd address and the P1 form 0x8c01008e are refused too, as a
// body does not strip segment bits from its entry.
TEST_F(Runtime, BodyEnteredAtNoneOfItsEntriesGoesToCannotResumeUnchanged) {
    install();
    for (uint32_t entry : {0x0c01008bu, 0x0c010086u, 0x8c01008eu, 0x0c010098u}) {
        fx::caller_body(ctx, mem, entry);
    }
    EXPECT_EQ(machine.unresumable, (std::vector<uint32_t>{0x0c01008b, 0x0c010086, 0x8c01008e, 0x0c010098}));
    EXPECT_EQ(ctx.cycles, 0u);
}

TEST_F(Runtime, BareCannotResumeNamesTheAddress) {
    EXPECT_EQ(fault_text([&] { fx::caller_body(ctx, mem, 0x8c01008e); }),
              "cannot resume translated code at 0x8c01008e");
}

// ---- Budget checks

TEST_F(Runtime, BudgetChecksAtEntryAndBackEdges) {
    install();
    // Three rounds: two taken back-edges cost 4 each and are checked, while the last branch falls
    // through, costs 3 and has no check. That gives 1 + 4 + 4 + 3 + 2 = 14 cycles.
    ctx.r[4] = 3;
    ctx.cycle_limit = 0;
    machine.next_limit = 0;  // every check point calls
    fx::count_loop_body(ctx, mem, 0);
    // The entry (before any cost), then two taken back-edges after their block's cost.
    EXPECT_EQ(machine.budget_pcs,
              (std::vector<uint32_t>{fx::COUNT_LOOP, fx::COUNT_LOOP_HEAD, fx::COUNT_LOOP_HEAD}));
    EXPECT_EQ(machine.budget_cycles, (std::vector<uint64_t>{0, 5, 9}));
    EXPECT_EQ(ctx.r[0], 3u);
    EXPECT_EQ(ctx.cycles, 4u * 3 + 2);  // 1 + 4 + 4 + 3 + 2
}

TEST_F(Runtime, BudgetCallOnEqualityAndNeverWithAllOnes) {
    install();
    ctx.r[4] = 100;
    // The first back-edge comes at 5 cycles, below the limit, and the second at 1 + 4 + 4 = 9. The
    // machine then sets the limit to all ones, so the other rounds make no call.
    ctx.cycle_limit = 9;  // reached exactly after the second iteration
    fx::count_loop_body(ctx, mem, 0);
    EXPECT_EQ(machine.budget_cycles, std::vector<uint64_t>{9});

    machine.budget_pcs.clear();
    ctx.cycle_limit = NO_BUDGET;
    // A hundred rounds cost 4 * 100 + 2 = 402 cycles, which fits in the 1000 left, so the counter
    // comes near the all-ones limit without reaching it or wrapping.
    ctx.cycles = ~uint64_t{0} - 1000;
    fx::count_loop_body(ctx, mem, 0);
    EXPECT_TRUE(machine.budget_pcs.empty());
}

// The entry block and its 1 cycle are skipped, and r0 keeps its count of 2. Going from 2 to 5
// takes two taken branches at 4, one fall-through at 3 and the 2 of the exit, 13 in all.
TEST_F(Runtime, ResumeAtLoopHeadContinuesTheLoop) {
    ctx.r[4] = 5;
    ctx.r[0] = 2;
    resume_guest(ctx, mem, fx::COUNT_LOOP_HEAD);
    EXPECT_EQ(ctx.r[0], 5u);
    EXPECT_EQ(ctx.cycles, 4u * 2 + 3 + 2);
}

// ---- Calls, copies, jumps

TEST_F(Runtime, CallerRunsItsCopyItsCallThroughCallGuestAndItsDirectCall) {
    install();
    ctx.r[5] = 0x0c0e0000;  // untranslated: passed to the machine
    ctx.cycle_limit = 0;
    machine.next_limit = 0;
    fx::caller_body(ctx, mem, 0);
    EXPECT_EQ(ctx.r[0], 1u);
    // Entry, the copy of 0c010080, then the leaf's own entry check.
    EXPECT_EQ(machine.budget_pcs, (std::vector<uint32_t>{fx::CALLER, fx::CALLEE, fx::LEAF}));
    EXPECT_EQ(machine.untranslated, std::vector<uint32_t>{0x0c0e0000});
    EXPECT_EQ(machine.untranslated_pcs, std::vector<uint32_t>{0x0c01008a});  // pc is the call site
    EXPECT_EQ(ctx.pr, OUTER_RETURN);
    EXPECT_EQ(ctx.r[15], 0x0c800000u);
    EXPECT_EQ(mem.peek32(0x0c7ffffc), OUTER_RETURN);  // the saved pr
    // In order: the caller's first block 3, the copied callee 2, the block of the call through
    // call_guest 2, the block of the direct call 2, the leaf 2 and the ending that pops pr 3. The
    // untranslated call adds nothing.
    EXPECT_EQ(ctx.cycles, 3u + 2 + 2 + 2 + 2 + 3);
}

// pr is changed at the copy's own check point, so its RTS no longer leads back into the caller.
// The exception leaves the caller's body after its first block (3) and the callee (2), and the
// rest does not run.
TEST_F(Runtime, CopiedCalleeWhoseReturnGoesElsewhereIsNonLocal) {
    install();
    ctx.cycle_limit = 0;
    machine.next_limit = 0;
    machine.budget_action = [](Context& c, Memory&) {
        if (c.pc == fx::CALLEE) c.pr = 0x0c012000;
    };
    EXPECT_THROW(fx::caller_body(ctx, mem, 0), NonLocalReturn);
    EXPECT_EQ(ctx.pc, 0x0c012000u);
    EXPECT_EQ(ctx.cycles, 3u + 2);
}

TEST_F(Runtime, CallGuestToASecondaryEntryRunsTheBodyThere) {
    ctx.pr = 0x0c010100;
    // Sets the guest stack as the skipped start of the function would have left it: r15 is 4 lower
    // and the saved pr lies there, low half first, so 0x0100 and 0x0c01 read back as 0x0c010100.
    ctx.r[15] = 0x0c7ffffc;
    mem.poke16(0x0c7ffffc, 0x0100);
    mem.poke16(0x0c7ffffe, 0x0c01);
    call_guest(ctx, mem, fx::CALLER_AFTER_JSR);
    EXPECT_EQ(ctx.pc, fx::CALLER_AFTER_JSR);  // set before the body runs, then the leaf call's site
    EXPECT_EQ(ctx.pr, 0x0c010100u);           // popped from the guest stack
    EXPECT_EQ(ctx.cycles, 2u + 2 + 3);
}

// The function counts r1 down and jumps to r2 while rounds remain. A jump writes no return
// address, so the last round returns to the original pr. Two rounds that jump cost 4 each and the
// last costs 3 + 2.
TEST_F(Runtime, JumpThroughCallGuestKeepsPr) {
    ctx.r[1] = 3;
    ctx.r[2] = fx::JUMPER;
    run_guest(ctx, mem, fx::JUMPER);
    EXPECT_EQ(ctx.r[1], 0u);
    EXPECT_EQ(ctx.pr, OUTER_RETURN);
    EXPECT_EQ(ctx.cycles, 4u * 2 + 3 + 2);
}

TEST_F(Runtime, AMillionJumpsThroughCallGuestDoNotGrowTheStack) {
    install();
    constexpr uint32_t JUMPS = 1'000'000;
    ctx.r[1] = JUMPS;
    ctx.r[2] = fx::JUMPER;
    ctx.cycle_limit = 0;
    machine.next_limit = 0;  // every entry records the stack pointer
    const uintptr_t base = stack_pointer();
    run_guest(ctx, mem, fx::JUMPER);
    EXPECT_EQ(ctx.r[1], 0u);
    EXPECT_EQ(ctx.pr, OUTER_RETURN);
    EXPECT_EQ(machine.budget_pcs.size(), JUMPS);
    EXPECT_EQ(ctx.cycles, 4ull * (JUMPS - 1) + 5);
    // Jumps may use host stack up to GUEST_STACK_LIMIT, with 256 KiB of slack for the frames
    // around them. The resume tests below allow just 64 KiB in total.
    EXPECT_LT(base - machine.lowest_sp, GUEST_STACK_LIMIT + (256u << 10));
}

// ---- Returns and resumes

TEST_F(Runtime, RunGuestReturnsAtOnceWhenTheEntryReturns) {
    run_guest(ctx, mem, fx::LEAF);
    EXPECT_EQ(ctx.cycles, 2u);
}

TEST_F(Runtime, RunGuestReturnsWhenANonLocalReturnGoesToItsPr) {
    // An RTE outside a handler to the caller's own return address: nothing is resumed
    // (a resume there would fault, as it is untranslated).
    ctx.spc = OUTER_RETURN;
    run_guest(ctx, mem, fx::HANDLER);
    EXPECT_EQ(ctx.pc, OUTER_RETURN);
}

TEST_F(Runtime, RteOutsideAHandlerContinuesAtSpc) {
    ctx.spc = fx::LEAF;
    ctx.ssr = 0x40000001;
    // With no machine installed this is the bare RTE: it loads sr, t and pc and leaves the handler
    // by a non-local return. run_guest resumes at the leaf, whose RTS goes to the starting pr and
    // ends the run.
    run_guest(ctx, mem, fx::HANDLER);
    EXPECT_EQ(ctx.sr, 0x40000001u);  // bit 0 is stored too, but T is read from t
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.cycles, 2u + 2);  // the handler's rte, then the leaf
}

// r1 holds the rounds left, r3 the address each round returns to and r6 the final return address.
// 64 KiB over a million rounds is far below a byte per round, so a resume that nested host calls
// would fail the bound.
TEST_F(Runtime, AMillionResumesRunInOneLoop) {
    install();
    constexpr uint32_t ROUNDS = 1'000'000;
    ctx.r[1] = ROUNDS;
    ctx.r[3] = fx::PINGER;  // returns to itself: each round a resume of normally returning code
    ctx.r[6] = OUTER_RETURN;
    ctx.cycle_limit = 0;
    machine.next_limit = 0;
    const uintptr_t base = stack_pointer();
    run_guest(ctx, mem, fx::PINGER);
    EXPECT_EQ(ctx.r[1], 0u);
    EXPECT_EQ(machine.budget_pcs.size(), ROUNDS);
    EXPECT_LT(base - machine.lowest_sp, 64u << 10);
}

// Here every round but the last leaves by an exception. 64 KiB over 20,000 rounds is about 3 bytes
// per round, so resuming from within the handling of the previous return would exceed it.
TEST_F(Runtime, NonLocalReturnsThatResumeCodeThatReturnsElsewhereAgainLoop) {
    install();
    constexpr uint32_t ROUNDS = 20'000;
    ctx.r[1] = ROUNDS;
    ctx.r[3] = fx::PONGER;
    ctx.r[7] = fx::PINGER;  // each RTS goes to the other function: a non-local return every round
    ctx.r[6] = OUTER_RETURN;
    ctx.cycle_limit = 0;
    machine.next_limit = 0;
    const uintptr_t base = stack_pointer();
    run_guest(ctx, mem, fx::PINGER);
    EXPECT_EQ(ctx.r[1], 0u);
    EXPECT_EQ(ctx.pc, OUTER_RETURN);
    EXPECT_EQ(machine.budget_pcs.size(), ROUNDS);
    EXPECT_EQ(machine.budget_pcs[1], fx::PONGER);
    EXPECT_LT(base - machine.lowest_sp, 64u << 10);
}

// A start address goes through the host entry, so the pre-hook is asked, and its true answer
// leaves the cycles at 0. An address inside goes straight to the body: pr is loaded from r6, r1 is
// not counted down, and the 3 cycles are that block's alone.
TEST_F(Runtime, ResumeAtAStartRunsTheHostEntryAndInsideTheBody) {
    fx::hook_state.pre_answer = true;
    resume_guest(ctx, mem, fx::HOOKED);
    EXPECT_EQ(fx::hook_state.pre_calls, 1);
    EXPECT_EQ(ctx.pc, fx::HOOKED);

    ctx.r[1] = 2;
    ctx.r[6] = 0x0c0e0002;
    resume_guest(ctx, mem, fx::PINGER + 0xa);  // inside: the body at that entry
    EXPECT_EQ(ctx.pr, 0x0c0e0002u);
    EXPECT_EQ(ctx.r[1], 2u);
    EXPECT_EQ(ctx.cycles, 3u);
}

// ---- Hooks and the FPU variant

TEST_F(Runtime, PreHookThatAnswersTrueReplacesTheFunction) {
    install();
    ctx.cycle_limit = 0;
    fx::hook_state.pre_answer = true;
    call_guest(ctx, mem, fx::HOOKED);
    EXPECT_EQ(fx::hook_state.pre_calls, 1);
    EXPECT_EQ(fx::hook_state.post_calls, 0);
    EXPECT_EQ(ctx.r[0], 0u);
    EXPECT_EQ(ctx.cycles, 0u);
    EXPECT_TRUE(machine.budget_pcs.empty());
}

TEST_F(Runtime, PostHookRunsAfterANormalReturnOnly) {
    install();
    call_guest(ctx, mem, fx::HOOKED);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_EQ(fx::hook_state.post_calls, 1);

    ctx.cycle_limit = 0;
    machine.budget_action = [](Context& c, Memory&) { c.pr = 0x0c012340; };
    // The pre-hook runs again, but the exception passes over the post-hook, so the two counts
    // drift apart: 2 and 1.
    EXPECT_THROW(call_guest(ctx, mem, fx::HOOKED), NonLocalReturn);
    EXPECT_EQ(fx::hook_state.pre_calls, 2);
    EXPECT_EQ(fx::hook_state.post_calls, 1);

    // on_budget has left the limit at all ones, so pr is not changed a second time and the body
    // returns normally.
    fx::hooked_body(ctx, mem, 0);  // the body alone runs no hook
    EXPECT_EQ(fx::hook_state.pre_calls, 2);
}

// The function writes r1 to FPSCR between its moves. The variant for PR = SZ = 0 must notice that
// SZ was set on the way, since fr1 becomes 3 only if the following FMOV moves a pair.
TEST_F(Runtime, SzSetInsideTheVariantMakesTheNextFmovAPair) {
    ctx.fr[2] = 2.0f;
    ctx.fr[3] = 3.0f;
    ctx.r[1] = FPSCR_SZ;
    call_guest(ctx, mem, fx::FMOV_PAIR);  // PR = SZ = 0: the variant
    EXPECT_EQ(ctx.fr[0], 2.0f);
    EXPECT_EQ(ctx.fr[1], 3.0f);
    EXPECT_EQ(ctx.fpscr, FPSCR_SZ);
    EXPECT_EQ(ctx.cycles, 5u);

    // Clearing fr1 makes the second check meaningful, as it still holds 3 from the first call. SZ
    // is now set on entry, so the pair is moved before r1 = 0 clears it.
    ctx.fr[1] = 0.0f;
    ctx.r[1] = 0;
    fx::fmov_pair_entry(ctx, mem);  // SZ set: the generic body moves a pair first
    EXPECT_EQ(ctx.fr[1], 3.0f);
    EXPECT_EQ(ctx.fpscr, 0u);
    // Guest writes to FPSCR change the host thread's rounding and denormal modes, so they are put
    // back for the tests that follow.
    set_host_fp_mode(0);
}

// ---- TRAPA, RTE, untranslated instructions

TEST_F(Runtime, FourTrapasAreDeliveredWithTheirOwnSpc) {
    install();
    fx::leaf_entry(ctx, mem);  // a little time first
    call_guest(ctx, mem, fx::TRAPS);
    EXPECT_EQ(machine.trap_imms, (std::vector<uint32_t>{0x20, 0x21, 0x22, 0x23}));
    EXPECT_EQ(machine.trap_spcs, (std::vector<uint32_t>{0x0c010500, 0x0c010502, 0x0c010504, 0x0c010506}));
    // Each TRAPA's own cycle comes after its handler's two.
    EXPECT_EQ(machine.trap_cycles, (std::vector<uint64_t>{2, 5, 8, 11}));
    EXPECT_EQ(machine.rtes, 4);
    // The leaf costs 2, each of the four traps 1 plus its handler's 2, and the end of the function
    // 2: 16 cycles.
    EXPECT_EQ(ctx.cycles, 2u + 4 * 3 + 2);
    EXPECT_EQ(machine.depth, 0);
}

// depth is 0, so on_rte does not throw even though spc differs from delivered_spc. in_interrupt
// answers false, so the runtime itself leaves the handler and run_guest goes on at the leaf.
TEST_F(Runtime, HandlerThatReturnsElsewhereLeavesThroughNonLocalReturn) {
    install();
    machine.delivered_spc = 0;
    ctx.spc = fx::LEAF;  // an RTE that is not inside a delivery
    run_guest(ctx, mem, fx::HANDLER);
    EXPECT_EQ(machine.rtes, 1);
    EXPECT_EQ(ctx.cycles, 2u + 2);
}

TEST_F(Runtime, BareTrapaIsAFaultThatNamesTheImmediateInDecimal) {
    ctx.pc = 0x0c0d4eb8;
    EXPECT_EQ(fault_text([&] { trapa(ctx, mem, 65); }),
              "TRAPA #65 at 0x0c0d4eb8 (no exception model in the bare harness)");
    EXPECT_EQ(ctx.pc, 0x0c0d4eb8u);
}

// A block's cost is charged after its instructions. The one before the fault has already set r0,
// yet cycles stays 0, and pc names the failing instruction and not the function's start.
TEST_F(Runtime, UntranslatedInstructionThrowsBeforeItsBlockCost) {
    ctx.pc = 0x0c000000;
    EXPECT_EQ(fault_text([&] { call_guest(ctx, mem, fx::UNTRANSLATED); }),
              "unimplemented instruction 0x3e99 at 0x0c019b02");
    EXPECT_EQ(ctx.pc, 0x0c019b02u);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_EQ(ctx.cycles, 0u);
}

TEST_F(Runtime, BareBudgetAndRte) {
    ctx.cycle_limit = 0;
    on_budget(ctx, mem);
    EXPECT_EQ(ctx.cycle_limit, NO_BUDGET);

    // Distinct values in both banks make a swap visible: after RB changes, r0 reads 100 and the
    // old r7 is found in r_bank[7].
    for (int i = 0; i < 8; ++i) {
        ctx.r[i] = i;
        ctx.r_bank[i] = 100 + i;
    }
    ctx.sr = SR_MD | SR_BL;
    ctx.ssr = SR_MD | SR_RB | 0xF0 | 1;  // RB and BL and IMASK change
    ctx.spc = 0x0c001234;
    EXPECT_FALSE(rte(ctx, mem));
    EXPECT_EQ(ctx.r[0], 100u);
    EXPECT_EQ(ctx.r_bank[7], 7u);
    EXPECT_EQ(ctx.sr, SR_MD | SR_RB | 0xF1u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.pc, 0x0c001234u);
    // A change of BL or IMASK can unmask an interrupt, so rte sets the limit to 0 and the next
    // check point calls on_budget without waiting for the old limit.
    EXPECT_EQ(ctx.cycle_limit, 0u);
    on_budget(ctx, mem);
    EXPECT_EQ(ctx.cycle_limit, NO_BUDGET);

    ctx.ssr = ctx.sr | 0x300;  // only M and Q: no bank swap, no budget call
    EXPECT_FALSE(rte(ctx, mem));
    EXPECT_EQ(ctx.cycle_limit, NO_BUDGET);
    EXPECT_EQ(ctx.r[0], 100u);
}

// rte returns true while a delivery is in progress, which lets the handler return normally to
// whoever called it, and false otherwise. The spc equals delivered_spc so that on_rte does not
// throw in the first case.
TEST_F(Runtime, RteWithAMachineAsksInInterruptFirst) {
    install();
    machine.depth = 1;  // as if delivering
    machine.delivered_spc = 0x0c001000;
    ctx.spc = 0x0c001000;
    EXPECT_TRUE(rte(ctx, mem));
    machine.depth = 0;
    EXPECT_FALSE(rte(ctx, mem));
    EXPECT_EQ(machine.rtes, 2);
}

// ---- The table and its lookups

TEST_F(Runtime, P1RecordIsFoundInAnySegmentButNeverAsContaining) {
    EXPECT_NE(lookup_entry(0x8c001000, &mem), nullptr);
    EXPECT_EQ(lookup_entry(0x0c001000, &mem), lookup_entry(0x8c001000, &mem));
    EXPECT_EQ(lookup_entry(0xac001000, nullptr), lookup_entry(0x8c001000, &mem));
    call_guest(ctx, mem, 0x8c001000);
    EXPECT_EQ(ctx.r[0], fx::MARK_SYSCALL);
    EXPECT_EQ(find_containing(0x8c001000, mem), nullptr);
    EXPECT_EQ(fault_text([&] { resume_guest(ctx, mem, 0x8c001000); }),
              "cannot resume translated code at 0x8c001000");
}

// The two starts lie 0x2000 apart and are looked up in turn, so each has to resolve after the
// other has taken the slot. 0x0c034000 follows the same spacing with no record and must give null,
// not the slot's current holder.
TEST_F(Runtime, StartsThatShareACacheSlotBothResolve) {
    static const TranslatedFunction pair[] = {
        {0x0c030000, fx::leaf_entry, nullptr, 0, 0, nullptr},
        {0x0c032000, fx::fmov_pair_entry, nullptr, 0, 0, nullptr},
    };
    register_functions(pair, 2);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(lookup_entry(0x0c030000, nullptr), fx::leaf_entry);
        EXPECT_EQ(lookup_entry(0x0c032000, nullptr), fx::fmov_pair_entry);
        EXPECT_EQ(lookup_entry(0x8c032000, nullptr), fx::fmov_pair_entry);
    }
    EXPECT_EQ(lookup_entry(0x0c034000, nullptr), nullptr);
}

TEST_F(Runtime, ATargetLookedUpBeforeItsRecordIsRegisteredIsFoundAfter) {
    // The miss is remembered, as a call to an untranslated target repeats it;
    // registering records forgets it.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(lookup_entry(0x8c036000, nullptr), nullptr);
    static const TranslatedFunction late[] = {{0x0c036000, fx::leaf_entry, nullptr, 0, 0, nullptr}};
    register_functions(late, 1);
    EXPECT_EQ(lookup_entry(0x8c036000, nullptr), fx::leaf_entry);
}

TEST_F(Runtime, VerifyWordsSelectTheRecordAtEveryLookup) {
    // Clears r0 first, so a lookup that finds nothing yields 0 and not the mark of the previous
    // run. The argument is only what the lookup may read; the entry itself runs on the fixture's
    // memory.
    auto run_600 = [&](Memory* m) {
        HostEntry e = lookup_entry(fx::VECTOR_600, m);
        ctx.r[0] = 0;
        if (e) e(ctx, mem);
        return ctx.r[0];
    };
    mem.poke16(fx::VECTOR_600, 0x0009);
    mem.poke16(fx::VECTOR_600 + 2, 0x000b);
    EXPECT_EQ(run_600(&mem), fx::MARK_VECTOR_600_VERIFIED);
    // Without memory the words cannot be compared, so a record that has them is passed over for
    // the plain one with the same start.
    EXPECT_EQ(run_600(nullptr), fx::MARK_VECTOR_600_PLAIN);
    mem.poke16(fx::VECTOR_600 + 2, 0x0009);
    EXPECT_EQ(run_600(&mem), fx::MARK_VECTOR_600_PLAIN);
    mem.poke16(fx::VECTOR_600 + 2, 0x000b);
    // The plain record that shares the start was not cached over the verified one.
    EXPECT_EQ(run_600(&mem), fx::MARK_VECTOR_600_VERIFIED);

    // This start has no plain record to fall back on. Writing the word makes it resolve with no
    // registration in between, so a miss caused by verify words must not be remembered.
    EXPECT_EQ(lookup_entry(fx::VERIFIED_ONLY, nullptr), nullptr);
    EXPECT_EQ(lookup_entry(fx::VERIFIED_ONLY, &mem), nullptr);
    mem.poke16(fx::VERIFIED_ONLY, 0xaaaa);
    EXPECT_NE(lookup_entry(fx::VERIFIED_ONLY, &mem), nullptr);
}

// 0x0c000610 lies in both functions, and the one with the greater start wins. Once the first word
// no longer matches, the outer record stops containing 0x0c000604, and the plain record with the
// same start does not step in.
TEST_F(Runtime, FindContainingPrefersTheNestedFunctionAndChecksVerifyWords) {
    mem.poke16(fx::VECTOR_600, 0x0009);
    mem.poke16(fx::VECTOR_600 + 2, 0x000b);
    const TranslatedFunction* inner = find_containing(0x0c000610, mem);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->guest_start, fx::VECTOR_60C);
    const TranslatedFunction* outer = find_containing(0x8c000604, mem);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->guest_start, fx::VECTOR_600);
    EXPECT_NE(outer->verify_words, nullptr);
    mem.poke16(fx::VECTOR_600, 0x0000);
    EXPECT_EQ(find_containing(0x0c000604, mem), nullptr);
    EXPECT_EQ(find_containing(fx::VECTOR_END, mem), nullptr);
    EXPECT_EQ(find_containing(0x0c000001, mem), nullptr);
}

// One long record encloses 1100 two-byte ones placed every 4 bytes. An address 2 past a small
// start is in a gap, so the search walks back record by record. From index 1022 it passes 1023
// small ones and finds the outer at look 1,024; from index 1023 it gives up first.
TEST_F(Runtime, FindContainingLooksAtNoMoreThan1024Records) {
    static std::vector<TranslatedFunction> table = [] {
        std::vector<TranslatedFunction> t;
        t.push_back({0x0c3f0000, fx::leaf_entry, nullptr, 0, 0x0c500000, nullptr});
        for (uint32_t i = 0; i < 1100; ++i)
            t.push_back({0x0c400000 + 4 * i, fx::leaf_entry, nullptr, 0, 0x0c400002 + 4 * i, nullptr});
        return t;
    }();
    register_functions(table.data(), table.size());
    const TranslatedFunction* f = find_containing(0x0c400000 + 4 * 1022 + 2, mem);  // the 1,024th look
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->guest_start, 0x0c3f0000u);
    EXPECT_EQ(find_containing(0x0c400000 + 4 * 1023 + 2, mem), nullptr);  // would be the 1,025th
    EXPECT_EQ(find_containing(0x0c400000 + 4 * 7, mem)->guest_start, 0x0c400000u + 4 * 7);
}

// ---- Interpreted addresses

TEST_F(Runtime, InterpretedRangeHidesCachedEntries) {
    install();
    EXPECT_EQ(lookup_entry(fx::LEAF, &mem), fx::leaf_entry);
    set_interpreted_range(0x0c026000, 0x0c027000);
    EXPECT_EQ(lookup_entry(fx::LEAF, &mem), nullptr);
    ctx.pc = 0x0c010000;
    call_guest(ctx, mem, 0x8c026cf2);
    EXPECT_EQ(machine.untranslated, std::vector<uint32_t>{0x8c026cf2});
    resume_guest(ctx, mem, fx::LEAF);
    EXPECT_EQ(machine.unresumable, std::vector<uint32_t>{fx::LEAF});
    EXPECT_EQ(ctx.cycles, 0u);
    set_interpreted_range(0x0c027000, 0x0c026000);  // empty
    EXPECT_EQ(lookup_entry(fx::LEAF, &mem), fx::leaf_entry);
}

TEST_F(Runtime, InterpretedFunctionsKeepNonEmptyRangesAndTheGreatestStartDecides) {
    EXPECT_EQ(set_interpreted_functions({{0x0c026f5c, 0x0c027258}, {0x0c027300, 0x0c027300}}), 1u);
    EXPECT_TRUE(is_interpreted(0x8c026f5c));
    EXPECT_FALSE(is_interpreted(0x0c027300));
    EXPECT_FALSE(is_interpreted(0x0c027258));

    // The inner range is listed first, so the result does not depend on the order given. An
    // address is judged only by the range with the greatest start at or below it: for 0x0c028000
    // that is the inner one, which ended at 0x0c026000.
    set_interpreted_functions({{0x0c025000, 0x0c026000}, {0x0c020000, 0x0c030000}});
    EXPECT_TRUE(is_interpreted(0x0c020000));
    EXPECT_TRUE(is_interpreted(0x0c025fff));
    EXPECT_FALSE(is_interpreted(0x0c028000));  // inside the outer range, behind the inner one
    EXPECT_FALSE(is_interpreted(0x0c01ffff));

    // Each call replaces the list and empties the cache.
    EXPECT_EQ(lookup_entry(fx::LEAF, nullptr), fx::leaf_entry);
    set_interpreted_functions({{fx::LEAF, fx::LEAF + 4}});
    EXPECT_EQ(lookup_entry(fx::LEAF, nullptr), nullptr);
    EXPECT_FALSE(is_interpreted(0x0c025000));
}

// Parsing stops at the first item that is not a number, while an item that lacks just its end is
// skipped. Two of the five items are kept, and the range from the other variable is not part of
// the printed count.
TEST_F(Runtime, InterpretedSettingsFromTheEnvironmentCountOnlyKeptFunctions) {
    {
        test::ScopedSwitch range("ZARN_INTERP_RANGE", "0x0c026000:0x0c027000");
        test::ScopedSwitch funcs(
            "ZARN_INTERP_FUNCS",
            "0x0c010000:0x0c010100,0x0c011000,0x0c012000:0x0c012010,junk,0x0c013000:0x0c013010");
        testing::internal::CaptureStdout();
        set_interpreted_from_environment();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "interpreting 2 named functions\n");
    }
    EXPECT_TRUE(is_interpreted(0x0c026cf2));
    EXPECT_TRUE(is_interpreted(0x0c0100fe));
    EXPECT_FALSE(is_interpreted(0x0c011000));  // an item without an end is dropped
    EXPECT_TRUE(is_interpreted(0x0c012008));
    EXPECT_FALSE(is_interpreted(0x0c013000));  // behind the first item without a number

    test::ScopedSwitch range("ZARN_INTERP_RANGE", "0x0c010000");  // no colon: ignored
    test::ScopedSwitch funcs("ZARN_INTERP_FUNCS", nullptr);
    set_interpreted_range(0, 0);
    set_interpreted_from_environment();
    EXPECT_FALSE(is_interpreted(0x0c026cf2));
}

// ---- Faults without a machine, and the rest

TEST_F(Runtime, BareUntranslatedCallTargetNamesTargetAndPc) {
    ctx.pc = 0x0c01008a;
    EXPECT_EQ(fault_text([&] { call_guest(ctx, mem, 0x0c0e0000); }),
              "untranslated call target 0x0c0e0000 from pc 0x0c01008a");
}

// Code between the throw and run_guest may catch std::exception for its own errors. Were
// NonLocalReturn derived from it, such a handler would swallow a guest return.
TEST_F(Runtime, NonLocalReturnIsNotAStdException) {
    bool caught_as_std = false;
    try {
        try {
            non_local_return(ctx, mem, 0x0c001234);
        } catch (const std::exception&) {
            caught_as_std = true;
        }
    } catch (const NonLocalReturn& e) {
        EXPECT_EQ(e.target, 0x0c001234u);
    }
    EXPECT_FALSE(caught_as_std);
    EXPECT_EQ(ctx.pc, 0x0c001234u);
}

TEST_F(Runtime, HooksAndReplayPointers) {
    EXPECT_EQ(current_hooks(), nullptr);
    install();
    EXPECT_EQ(current_hooks(), &machine);
    int record = 0;
    set_replay_context(&record);
    EXPECT_EQ(replay_context(), &record);
    // The pointer is to a local variable, so it is cleared before that goes out of scope.
    set_replay_context(nullptr);
    EXPECT_EQ(replay_context(), nullptr);
    EXPECT_EQ(format_address(0x8c026b3a), "0x8c026b3a");
}

TEST(HostFpMode, FollowsRoundingAndDenormalBits) {
    set_host_fp_mode(1);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // volatile makes the division happen at run time; a result folded by the compiler would not
    // follow the mode just set. To nearest, a third would be 0x1.555556p-2.
    volatile float third = 1.0f;
    third = third / 3.0f;
    EXPECT_EQ(third, 0x1.555554p-2f);  // truncated
    set_host_fp_mode(0x100);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile float tiny = 1e-40f;  // a denormal input reads as zero
    volatile float product = tiny * 2.0f;
    EXPECT_EQ(product, 0.0f);
    volatile float small = 1e-30f;  // a denormal result flushes to zero
    // The product is about 1e-40, below the smallest normal float of about 1.18e-38, so it tests
    // flushing of results apart from the reading of inputs above.
    volatile float flushed = small * 1e-10f;
    EXPECT_EQ(flushed, 0.0f);
    set_host_fp_mode(0);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    product = tiny * 2.0f;
    EXPECT_NE(product, 0.0f);
}

// The FP modes of guest code and of host code on one thread: taken from the
// guest's FPSCR where guest code starts, put back where it ends, and to
// nearest for the host code it calls, whatever FPSCR it wrote meanwhile.
TEST(FpScopes, GuestCodeRunsInItsFpscrsModesAndTheHostCodeItCallsToNearest) {
    struct Modes {
        int rounding;
        unsigned flush;
    };
    // Mask 0x8040 picks the two MXCSR bits that flush denormal results (0x8000) and read denormal
    // inputs as zero (0x0040).
    const auto now = [] { return Modes{std::fegetround(), _mm_getcsr() & 0x8040u}; };
    const auto expect = [&](Modes want, const char* where) {
        const Modes got = now();
        EXPECT_EQ(got.rounding, want.rounding) << where;
        EXPECT_EQ(got.flush, want.flush) << where;
    };
    const Modes nearest{FE_TONEAREST, 0}, toward_zero_flushed{FE_TOWARDZERO, 0x8040};
    set_host_fp_mode(0);
    Context ctx{};
    ctx.fpscr = FPSCR_RESET;
    {
        const HostFpScope host;  // no guest on this thread: nothing changes
        expect(nearest, "host code outside the guest");
    }
    {
        const GuestFpScope guest(ctx);
        expect(toward_zero_flushed, "guest code after the reset");
        volatile float third = 1.0f;
        third = third / 3.0f;
        EXPECT_EQ(third, 0x1.555554p-2f);
        {
            const GuestFpScope again(ctx);  // a nested entry of the same guest
            expect(toward_zero_flushed, "a nested entry");
        }
        expect(toward_zero_flushed, "after a nested entry");
        {
            const HostFpScope host;
            expect(nearest, "a host hook");
            volatile float projection = 426.66669f;
            // The exact quotient lies about 0.63 of a float step above 240, so rounding to nearest
            // gives 240.00002 where the guest's rounding toward zero would give 240.
            projection = projection / 1.7777778f;
            EXPECT_EQ(projection, 240.00002f);
            const GuestFpScope called(ctx);  // the hook runs the guest, which writes FPSCR
            expect(toward_zero_flushed, "guest code a hook runs");
            // The write takes effect on the host at once. When the hook's scope closes, the guest
            // continues with these modes and not with those it had when the hook was called.
            write_fpscr(ctx, FPSCR_PR);
            expect(nearest, "after the guest's write");
        }
        // Back in the guest as its FPSCR now says.
        write_fpscr(ctx, 1);
        {
            const HostFpScope host;
            expect(nearest, "a second hook");
        }
        expect({FE_TOWARDZERO, 0}, "after the second hook");
    }
    expect(nearest, "after the guest");
    // The outermost entry puts back whatever the thread had before it.
    std::fesetround(FE_UPWARD);
    {
        const GuestFpScope guest(ctx);
        expect({FE_TOWARDZERO, 0}, "guest code");
    }
    expect({FE_UPWARD, 0}, "after the guest");
    // The scope has restored upward rounding, which was set on purpose above, so the thread is
    // returned to nearest here.
    set_host_fp_mode(0);
}

}  // namespace
}  // namespace zarn::sh4
