// The interpreter's run loop: fetch, the branches with their delay slots, the
// hand-over to translated functions, stop address, step limit and budget
// points; and the dispatch of every other instruction to its topic.
#include "engine/sh4/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/sh4/disassembler.h"
#include "engine/sh4/function.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter/alu.h"
#include "engine/sh4/interpreter/fpu.h"
#include "engine/sh4/interpreter/system.h"
#include "engine/sh4/interpreter/transfer.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"

namespace zarn::sh4 {

namespace {

enum class Flow : uint8_t { plain, conditional, delayed };

constexpr Flow flow_of(Op op) {
    if (op == Op::BT || op == Op::BF) return Flow::conditional;
    return is_delayed_branch(op) ? Flow::delayed : Flow::plain;
}

struct FlowTable {
    Flow flow[256];
    constexpr FlowTable() : flow() {
        for (unsigned i = 0; i < 256; ++i) flow[i] = flow_of(static_cast<Op>(i));
    }
};
constexpr FlowTable FLOW;

// branch() going on with the run.
constexpr int RUN_ON = -1;

// Not allowed in a delay slot.
constexpr bool is_branch(Op op) {
    return FLOW.flow[static_cast<uint8_t>(op)] != Flow::plain;
}

}  // namespace

uint64_t interp_trace_limit() {
    return switches::devinterp_trace();
}

void op_mac_w(Context& ctx, uint16_t a, uint16_t b) {
    const int64_t p =
        static_cast<int32_t>(static_cast<int16_t>(a)) * static_cast<int32_t>(static_cast<int16_t>(b));
    if (ctx.sr & SR_S) {
        // Saturating: a 32-bit accumulation in MACL; overflow sets MACH bit 0.
        const int64_t s = static_cast<int64_t>(static_cast<int32_t>(ctx.macl)) + p;
        if (s >= (int64_t{1} << 31)) {
            ctx.macl = 0x7FFFFFFF;
            ctx.mach |= 1;
        } else if (s < -(int64_t{1} << 31)) {
            ctx.macl = 0x80000000;
            ctx.mach |= 1;
        } else {
            ctx.macl = static_cast<uint32_t>(s);
        }
        return;
    }
    const uint64_t acc = ((static_cast<uint64_t>(ctx.mach) << 32) | ctx.macl) + static_cast<uint64_t>(p);
    ctx.mach = static_cast<uint32_t>(acc >> 32);
    ctx.macl = static_cast<uint32_t>(acc);
}

void op_frchg(Context& ctx) {
    for (int i = 0; i < 16; ++i) std::swap(ctx.fr[i], ctx.xf[i]);
    ctx.fpscr ^= FPSCR_FR;
}

void Interpreter::trace(const Instruction& insn, uint32_t addr) {
    const std::string text = disassemble(insn, addr);
    std::fprintf(stderr, "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n",
                 addr, insn.raw, text.c_str(), ctx.r[0], ctx.r[15], ctx.pr, interp::read_sr(ctx), ctx.spc,
                 ctx.ssr);
}

namespace {

template <Op OP>
void handle(Interpreter& in, const Instruction& insn, uint32_t addr) {
    Context& ctx = in.ctx;
    if (interp::execute_alu<OP>(ctx, insn)) return;
    if (interp::execute_transfer<OP>(ctx, in.mem, insn, addr)) return;
    if (interp::execute_fpu<OP>(ctx, in.mem, insn)) return;
    if (interp::execute_system<OP>(ctx, in.mem, insn)) return;
    if constexpr (OP == Op::TRAPA) {
        ctx.pc = addr;
        trapa(ctx, in.mem, static_cast<uint32_t>(insn.imm));
        return;
    } else if constexpr (OP == Op::SLEEP) {
        if (ctx.cycle_limit != ~uint64_t{0}) {
            if (ctx.cycle_limit > ctx.cycles) ctx.cycles = ctx.cycle_limit;
            // An interrupt taken here returns behind the SLEEP.
            ctx.pc = addr + 2;
            on_budget(ctx, in.mem);
            return;
        }
    }
    // Words that do not decode, the SGR loads, LDTLB, branches, and SLEEP with checks off.
    unimplemented_instruction(ctx, insn.raw, addr);
}

template <size_t... I>
constexpr std::array<Interpreter::Handler, sizeof...(I)> make_handlers(std::index_sequence<I...>) {
    return {&handle<static_cast<Op>(I)>...};
}
// Indexed by every 8-bit value; values past the last operation are refused.
constexpr std::array<Interpreter::Handler, 256> HANDLERS = make_handlers(std::make_index_sequence<256>());

// TRAPA runs its exception's handler before it returns, and SLEEP moves the
// clock on to the next event.
constexpr bool moves_clock(Op op) {
    return op == Op::TRAPA || op == Op::SLEEP;
}

// Every word decoded once, with its handler, so that a fetch is one table
// read and the step loop tells a plain instruction that leaves the clock to
// it by a handler there.
const Interpreter::Decoded* decoded_words() {
    static const std::unique_ptr<Interpreter::Decoded[]> table = [] {
        auto t = std::make_unique<Interpreter::Decoded[]>(0x10000);
        for (uint32_t w = 0; w < 0x10000; ++w) {
            const Instruction insn = decode(static_cast<uint16_t>(w));
            const bool plain =
                FLOW.flow[static_cast<uint8_t>(insn.op)] == Flow::plain && !moves_clock(insn.op);
            t[w] = {plain ? HANDLERS[static_cast<uint8_t>(insn.op)] : nullptr, insn};
        }
        return t;
    }();
    return table.get();
}

}  // namespace

Interpreter::Interpreter(Context& ctx, Memory& mem, const InterpLimits& limits, InterpStats& stats)
    : ctx(ctx),
      mem(mem),
      limits(limits),
      stats(stats),
      trace_limit(interp_trace_limit()),
      decoded(decoded_words()) {}

inline const Instruction& Interpreter::next(uint32_t addr) {
    const Instruction& insn = decoded[guest_read16(mem, addr)].insn;
    if (stats.steps < trace_limit) [[unlikely]]
        trace(insn, addr);
    ++stats.steps;
    ++ctx.cycles;
    return insn;
}

const Instruction& Interpreter::fetch(uint32_t addr) {
    return next(addr);
}

void Interpreter::execute(const Instruction& insn, uint32_t addr) {
    HANDLERS[static_cast<uint8_t>(insn.op)](*this, insn, addr);
}

void Interpreter::budget_check() {
    if (ctx.cycles >= ctx.cycle_limit) on_budget(ctx, mem);
}

bool Interpreter::may_hand_over(uint32_t target) const {
    return limits.call_any_translated || (target >= limits.native_lo && target < limits.native_hi);
}

int Interpreter::run(uint32_t stop) {
    ++stats.runs;
    budget_check();
    const uint64_t step_limit = limits.max_steps ? limits.max_steps : ~uint64_t{0};
    // The next instruction stays in a register on the plain path: ctx.pc is
    // written for every instruction but read back only after branches.
    uint32_t pc = ctx.pc;
    // The cycle count too: it is stored for every handler, which may read it
    // (a register access catches the devices up to it), and read back only
    // after TRAPA, SLEEP and the branches, which may move it.
    uint64_t cycles = ctx.cycles;
    // Nothing an instruction calls reads this run's step count, so the loop
    // keeps only the steps left before it must look at the step limit or
    // write a trace line: the count is mark - left, and a delay slot may take
    // left below 0. One count where there were two, and no entry to look at
    // after a plain handler: fewer values outlive the handler's call, and
    // fewer of them go through the stack around it.
    constexpr uint64_t MOST_LEFT = uint64_t{1} << 62;
    uint64_t mark = stats.steps;
    int64_t left = 0;
    const auto steps = [&] { return mark - static_cast<uint64_t>(left); };
    const auto set_steps = [&](uint64_t now) { left = static_cast<int64_t>(mark - now); };
    Context& c = ctx;
    const Decoded* const table = decoded;
    // The mirror of main RAM the fetches are in, from the memory's fast path:
    // one compare tells a fetch inside it, which reads the word directly. A
    // 64-bit base out of reach of every address stands for none.
    constexpr uint64_t NO_WINDOW = uint64_t{1} << 33;
    const uint8_t* window = nullptr;
    uint64_t window_lo = NO_WINDOW;
    const auto fetch = [&](uint32_t p) -> const Decoded& {
        const uint64_t offset = uint64_t{p} - window_lo;
        if (offset < 0xFFFFFF) [[likely]] {  // a whole word below the mirror's end
            uint16_t word;
            std::memcpy(&word, window + offset, 2);
            return table[word];
        }
        if (mem.fast_ram && mem::in_main_ram(p, 2)) {
            window = mem.fast_ram;
            window_lo = p & 0xFF000000u;
        }
        return table[guest_read16(mem, p)];
    };
    // A branch by displacement taken from `from`: true when the run stops at
    // its target; a branch backwards is where the budget is checked.
    const auto jump = [&](uint32_t target, uint32_t from) {
        if (target == stop) {
            stats.steps = steps();
            return true;
        }
        pc = c.pc = target;
        if (target <= from) {
            stats.steps = steps();
            budget_check();
            pc = c.pc;
            cycles = c.cycles;
        }
        return false;
    };
    try {
        for (;;) {
            if (left <= 0) [[unlikely]] {
                const uint64_t now = steps();
                if (now >= step_limit) break;
                // While tracing, every step comes back here.
                mark = now < trace_limit ? now + 1 : now + std::min(step_limit - now, MOST_LEFT);
                set_steps(now);
                if (now < trace_limit) trace(table[guest_read16(mem, pc)].insn, pc);
            }
            const uint32_t p = pc;
            const Decoded& d = fetch(p);
            --left;
            c.cycles = ++cycles;
            if (d.handler) [[likely]] {
                d.handler(*this, d.insn, p);
                pc = c.pc = p + 2;
                continue;
            }
            const Instruction& insn = d.insn;
            const uint32_t target = p + 4 + static_cast<uint32_t>(insn.imm) * 2;
            switch (insn.op) {
                case Op::BT:
                case Op::BF:
                    if ((insn.op == Op::BT) != (c.t != 0)) {
                        pc = c.pc = p + 2;
                        continue;
                    }
                    c.cycles = ++cycles;
                    if (jump(target, p)) return INTERP_STOPPED;
                    continue;
                case Op::TRAPA:
                case Op::SLEEP:
                    execute(insn, p);
                    cycles = c.cycles;
                    pc = c.pc = p + 2;
                    continue;
                case Op::BRA:
                case Op::BT_S:
                case Op::BF_S: {
                    // The delayed branches by displacement, here rather than in
                    // branch(): the condition is read before the slot runs.
                    const bool taken = insn.op == Op::BRA || (insn.op == Op::BT_S) == (c.t != 0);
                    const uint32_t slot_at = p + 2;
                    const Decoded& slot = fetch(slot_at);
                    if (steps() < trace_limit) [[unlikely]]
                        trace(slot.insn, slot_at);
                    --left;
                    c.cycles = ++cycles;
                    if (slot.handler) [[likely]] {
                        slot.handler(*this, slot.insn, slot_at);
                    } else {
                        if (is_branch(slot.insn.op)) unimplemented_instruction(c, slot.insn.raw, slot_at);
                        execute(slot.insn, slot_at);
                        cycles = c.cycles;
                    }
                    if (!taken) {
                        pc = c.pc = p + 4;
                        continue;
                    }
                    if (jump(target, p)) return INTERP_STOPPED;
                    continue;
                }
                default:
                    break;
            }
            stats.steps = steps();
            const uint64_t native_calls = stats.native_calls;
            if (const int result = branch(insn, p, stop); result != RUN_ON) return result;
            // Translated code that a call, return or jump through a register
            // ran may have changed the memory's fast path.
            if (stats.native_calls != native_calls) window_lo = NO_WINDOW;
            set_steps(stats.steps);
            pc = c.pc;
            cycles = c.cycles;
        }
    } catch (...) {
        stats.steps = std::max(stats.steps, steps());
        throw;
    }
    stats.steps = steps();
    return INTERP_MAX_STEPS;
}

// A delayed branch at p (the step loop has fetched it): leaves ctx.pc at the
// next instruction and returns RUN_ON, or returns the run's result.
int Interpreter::branch(const Instruction& insn, uint32_t p, uint32_t stop) {
    uint32_t* const R = ctx.r;
    // A delayed branch: target and condition from the registers before the slot.
    const Instruction& slot = next(p + 2);
    const uint32_t disp = p + 4 + static_cast<uint32_t>(insn.imm) * 2;
    uint32_t target = 0;
    bool taken = true;
    enum { jump, call, ret, exception_return } kind = jump;
    switch (insn.op) {
        case Op::BF_S:
            target = disp, taken = ctx.t == 0;
            break;
        case Op::BT_S:
            target = disp, taken = ctx.t != 0;
            break;
        case Op::BRA:
            target = disp;
            break;
        case Op::BRAF:
            target = p + 4 + R[insn.m];
            break;
        case Op::JMP:
            target = R[insn.m];
            break;
        case Op::BSR:
            target = disp, kind = call;
            break;
        case Op::BSRF:
            target = p + 4 + R[insn.m], kind = call;
            break;
        case Op::JSR:
            target = R[insn.m], kind = call;
            break;
        case Op::RTS:
            target = ctx.pr, kind = ret;
            break;
        default:
            kind = exception_return;
            break;
    }
    if (kind == call) ctx.pr = p + 4;
    if (is_branch(slot.op)) unimplemented_instruction(ctx, slot.raw, p + 2);
    execute(slot, p + 2);

    bool hand_over = false;
    switch (kind) {
        case jump:
            if (!taken) {
                ctx.pc = p + 4;
                return RUN_ON;
            }
            if (target == stop) return INTERP_STOPPED;
            hand_over = insn.op == Op::BRAF || insn.op == Op::JMP;
            break;
        case call:
            if (may_hand_over(target)) {
                if (const HostEntry entry = lookup_entry(target, &mem)) {
                    ++stats.native_calls;
                    ctx.pc = p;
                    try {
                        entry(ctx, mem);
                    } catch (const NonLocalReturn& nl) {
                        if (!limits.allow_non_local) throw;
                        ctx.pc = nl.target;
                        budget_check();
                        return RUN_ON;
                    }
                    ctx.pc = p + 4;
                    budget_check();
                    return RUN_ON;
                }
            }
            ctx.pc = target;
            return RUN_ON;
        case ret:
            trace_return(ctx, mem, p);
            if (target == stop) return INTERP_STOPPED;
            ctx.pc = target;
            budget_check();
            return RUN_ON;
        case exception_return:
            ctx.pc = p;
            if (rte(ctx, mem)) return INTERP_RTE;
            target = ctx.pc;
            hand_over = true;
            break;
    }

    // A jump: BRAF, JMP and a continuing RTE may enter translated code.
    if (hand_over && may_hand_over(target)) {
        if (const HostEntry entry = lookup_entry(target, &mem)) {
            ++stats.native_calls;
            ctx.pc = target;
            try {
                entry(ctx, mem);
            } catch (const NonLocalReturn& nl) {
                if (!limits.allow_non_local) throw;
                ctx.pc = nl.target;
                budget_check();
                return RUN_ON;
            }
            if (ctx.pr == stop) return INTERP_STOPPED;
            ctx.pc = ctx.pr;
            budget_check();
            return RUN_ON;
        }
    }
    ctx.pc = target;
    if (target <= p) budget_check();
    return RUN_ON;
}

int run_interpreter(Context& ctx, Memory& mem, uint32_t stop, const InterpLimits& limits,
                    InterpStats* stats) {
    const GuestFpScope modes(ctx);
    InterpStats own;
    Interpreter interp(ctx, mem, limits, stats ? *stats : own);
    return interp.run(stop);
}

}  // namespace zarn::sh4
