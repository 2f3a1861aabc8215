/*
 * Links guest execution to device time and exception handling. Check points enter through
 * on_budget, which runs due events up to the guest's cycle count and then delivers pending
 * interrupts; traps go straight to deliver. deliver runs a handler as a nested host call and keeps
 * the expected return point on two stacks, which on_rte compares with the actual one to detect a
 * task switch. on_budget and on_trapa end in set_limit, which decides when the guest calls in
 * next. None of the hooks reach this object until install has run.
 */
#include "engine/system.h"

#include <cstdio>
#include <stdexcept>

#include "engine/console_map.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"

namespace zarn {

namespace {

// The status register as the guest sees it.
uint32_t guest_sr(const sh4::Context& ctx) {
    // The live T bit is kept in ctx.t, so the copy in ctx.sr is masked out and replaced; saving
    // ctx.sr alone could put a stale T into SSR.
    return (ctx.sr & ~sh4::SR_T) | (ctx.t & 1);
}

constexpr uint32_t VECTOR_TRAP = 0x100;
constexpr uint32_t VECTOR_INTERRUPT = 0x600;
constexpr uint32_t EXPEVT_TRAPA = 0x160;
// Bounds the loop in on_budget when a source stays pending after its handler returns. What is left
// is taken at the next check point, because set_limit then leaves no cycles.
constexpr uint32_t MAX_DELIVERIES_PER_CHECK = 65;

}  // namespace

System::System()
    : memory(),
      scheduler(),
      sh4_intc(),
      tmu(scheduler, sh4_intc),
      holly_intc(sh4_intc),
      spg(scheduler, holly_intc) {
    ConsoleBlocks own;
    own.sh4_intc = &sh4_intc;
    own.tmu = &tmu;
    own.holly_intc = &holly_intc;
    own.spg = &spg;
    map_console(memory, own);

    context = sh4::Context{};
    context.sr = 0x700000F0;  // MD, RB and BL set, IMASK 15
    // Round to zero with denormals flushed. The thread takes these modes
    // only while it runs guest code (sh4::GuestFpScope).
    context.fpscr = sh4::FPSCR_RESET;
    context.cycle_limit = 0;  // the first check point calls in at once

    tmu.reset();
    holly_intc.reset();
    spg.reset();
}

System::~System() {
    // Another System may have been installed since, and its hooks must stay.
    if (sh4::current_hooks() == this) sh4::set_hooks(nullptr);
}

void System::install() {
    sh4::set_hooks(this);
    memory.on_register_access = [this] {
        // An event that touches a register would re-enter run_until, so the flag turns nested
        // accesses away.
        if (in_catch_up || scheduler.now >= context.cycles) return;
        in_catch_up = true;
        // Clears the flag even when an event throws; left set, it would switch off every later
        // catch-up.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{in_catch_up};
        scheduler.run_until(context.cycles);
    };
}

void System::set_limit(sh4::Context& ctx) {
    // While an interrupt stays acceptable the next check point calls in again.
    ctx.cycle_limit = sh4_intc.resolve(guest_sr(ctx)).found ? ctx.cycles : scheduler.next_due();
}

void System::on_budget(sh4::Context& ctx, Memory& mem) {
    if (ctx.cycles > scheduler.now) {
        // A register access made by one of these events must not run later
        // events before that event has finished.
        struct Restore {
            bool& flag;
            bool saved;
            // Puts back the earlier value instead of false, so an enclosing catch-up keeps its
            // guard.
            ~Restore() { flag = saved; }
        } restore{in_catch_up, in_catch_up};
        in_catch_up = true;
        scheduler.run_until(ctx.cycles);
    }
    for (uint32_t i = 0; i < MAX_DELIVERIES_PER_CHECK; ++i) {
        // SR is read afresh on each pass, since the handler just run may have changed the mask.
        sh4::Intc::Acceptance accepted = sh4_intc.resolve(guest_sr(ctx));
        if (!accepted.found) break;
        memory.intevt = accepted.code;
        ++interrupts;
        deliver(ctx, mem, VECTOR_INTERRUPT);
    }
    set_limit(ctx);
}

void System::deliver(sh4::Context& ctx, Memory& mem, uint32_t offset) {
    // Checked before ctx or the stacks change. With 256 handlers active, the next delivery throws.
    if (nesting >= MAX_NESTING) throw std::runtime_error("interrupt handlers nested too deeply");

    const uint32_t old_sr = guest_sr(ctx);
    ctx.ssr = old_sr;
    ctx.spc = ctx.pc;
    ctx.sgr = ctx.r[15];
    // MD, RB and BL set, IMASK unchanged; write_sr swaps the banks when RB was clear.
    sh4::write_sr(ctx, old_sr | 0x70000000);
    ctx.pc = ctx.vbr + offset;

    ++nesting;
    if (nesting > max_nesting) max_nesting = nesting;
    // These are the values on_rte expects to find again if the handler returns to the interrupted
    // code.
    spc_stack.push_back(ctx.spc);
    r15_stack.push_back(ctx.r[15]);

    const bool trace = switches::trace_nonlocal();
    const uint32_t pr_before = ctx.pr;
    const uint32_t r15_before = ctx.r[15];
    if (trace) {
        std::fprintf(stderr, "irq: vector 0x%03x at pc 0x%08x pr 0x%08x r15 0x%08x nesting %u\n", offset,
                     ctx.spc, ctx.pr, ctx.r[15], nesting);
    }

    // Runs on every way out of deliver, exceptions included, so both stacks and nesting stay in
    // step.
    struct Leave {
        System& system;
        sh4::Context& ctx;
        bool trace;
        uint32_t pr_before;
        uint32_t r15_before;
        ~Leave() {
            if (trace) {
                std::fprintf(stderr, "irq done: pr 0x%08x -> 0x%08x, r15 0x%08x -> 0x%08x\n", pr_before,
                             ctx.pr, r15_before, ctx.r[15]);
            }
            system.spc_stack.pop_back();
            system.r15_stack.pop_back();
            --system.nesting;
        }
    } leave{*this, ctx, trace, pr_before, r15_before};

    if (interpret) {
        // Calls leave the interpreter only for the HLE BIOS entry points.
        const sh4::InterpLimits limits{false, 0x8C001000, 0x8C00100C, false, 0};
        sh4::run_interpreter(ctx, mem, 0, limits, nullptr);
    } else {
        sh4::call_guest(ctx, mem, ctx.vbr + offset);
    }
}

void System::on_rte(sh4::Context& ctx, Memory& mem) {
    const bool delivered = !spc_stack.empty();
    // Must be worked out before the state is restored. If the delivery saved SPC 0x8C010000 and
    // the RTE finds 0x8C020000, the handler has switched tasks; an unchanged SPC with another R15
    // counts too.
    const bool task_switch = delivered && (ctx.spc != spc_stack.back() || ctx.r[15] != r15_stack.back());
    const uint32_t r15 = ctx.r[15];
    sh4::write_sr(ctx, ctx.ssr);
    ctx.pc = ctx.spc;
    if (!task_switch) return;

    ++task_switches;
    if (task_switch_log.size() < TASK_SWITCH_LOG) {
        task_switch_log.push_back({spc_stack.back(), r15_stack.back(), ctx.spc, r15});
    }
    // The host frames beneath the handler belong to the interrupted task, so a plain return would
    // carry on in the wrong code.
    sh4::non_local_return(ctx, mem, ctx.spc);
}

void System::on_trapa(sh4::Context& ctx, Memory& mem, uint32_t imm) {
    // TRA holds the immediate times four: TRAPA #0x20 gives 0x80.
    memory.tra = (imm & 0xFF) << 2;
    memory.expevt = EXPEVT_TRAPA;
    ++traps;
    deliver(ctx, mem, VECTOR_TRAP);
    // The handler may have changed the mask or the pending requests, so the old limit can be out
    // of date.
    set_limit(ctx);
}

void System::record_untranslated(sh4::Context& ctx, uint32_t target) {
    untranslated_targets.record(target, 4, false);
    if (untranslated_calls.size() < UNTRANSLATED_LOG) untranslated_calls.push_back({target, ctx.pc});
}

void System::on_untranslated_call(sh4::Context& ctx, Memory& mem, uint32_t target) {
    // Has to come before ctx.pc is overwritten, because the log takes the caller's address from
    // it.
    record_untranslated(ctx, target);
    // PR is copied now because the callee may overwrite it with calls of its own.
    const uint32_t stop = ctx.pr;
    ctx.pc = target;
    const sh4::InterpLimits limits{true, 0, 0, false, 0};
    sh4::run_interpreter(ctx, mem, stop, limits, nullptr);
}

void System::on_cannot_resume(sh4::Context& ctx, Memory& mem, uint32_t target) {
    record_untranslated(ctx, target);
    ctx.pc = target;
    const sh4::InterpLimits limits{true, 0, 0, false, 0};
    // SH-4 instructions sit at even addresses, so this stop address can't match one.
    sh4::run_interpreter(ctx, mem, 0xFFFFFFFF, limits, nullptr);
}

}  // namespace zarn
