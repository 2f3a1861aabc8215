// The SH-4 interpreter: runs guest code one instruction at a time on the same
// context and memory as translated code, using the same access paths and
// instruction helpers, and hands calls and tail jumps over to translated
// functions where the limits allow.
#pragma once

#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/decoder.h"

namespace zarn::sh4 {

struct InterpLimits {
    // Any call or tail-jump target with a translated function is run through it.
    bool call_any_translated = false;
    // Otherwise only targets in [native_lo, native_hi) run translated.
    uint32_t native_lo = 0;
    uint32_t native_hi = 0;
    // When a translated function called from here throws NonLocalReturn,
    // resume interpreting at its target rather than let it propagate.
    bool allow_non_local = false;
    uint64_t max_steps = 0;  // 0: no limit
};

struct InterpStats {
    uint64_t runs = 0;
    uint64_t steps = 0;         // instruction words fetched, delay slots included
    uint64_t native_calls = 0;  // translated functions entered from the interpreter
};

// Results of run_interpreter.
constexpr int INTERP_STOPPED = 0;    // control reached the stop address
constexpr int INTERP_RTE = 1;        // an RTE ended the handler the run was started in
constexpr int INTERP_MAX_STEPS = 2;  // max_steps reached; pc is the next instruction

// Runs from ctx.pc. Any other way out is a propagated exception:
// the runtime error of unimplemented_instruction, a NonLocalReturn, or
// whatever the machine's hooks throw. stats may be null.
int run_interpreter(Context& ctx, Memory& mem, uint32_t stop, const InterpLimits& limits, InterpStats* stats);

// MAC.W given its two operands: a fetched through @Rn, b through @Rm.
void op_mac_w(Context& ctx, uint16_t a, uint16_t b);
// Swaps the sixteen FR with the sixteen XF and flips FPSCR.FR.
void op_frchg(Context& ctx);

// The state of one run; exists only during run_interpreter. No call stack is
// kept: an interpreted callee's RTS simply jumps back to PR.
class Interpreter {
public:
    Interpreter(Context& ctx, Memory& mem, const InterpLimits& limits, InterpStats& stats);

    using Handler = void (*)(Interpreter&, const Instruction&, uint32_t addr);
    // A word's decoding and, for an instruction that is not a branch, the
    // handler that executes it (null for the branches). 32 bytes: a fetch
    // finds its entry by a shift, and no entry straddles a cache line.
    struct alignas(32) Decoded {
        Handler handler;
        Instruction insn;
    };

    int run(uint32_t stop);
    // Reads and decodes the word at addr, counts the step and its cycle, and
    // writes the trace line while tracing.
    const Instruction& fetch(uint32_t addr);
    // One instruction that is not a branch, at addr.
    void execute(const Instruction& insn, uint32_t addr);

    Context& ctx;
    Memory& mem;
    const InterpLimits& limits;
    InterpStats& stats;

private:
    void budget_check();
    bool may_hand_over(uint32_t target) const;
    const Instruction& next(uint32_t addr);  // fetch, inlined for the delay slot
    int branch(const Instruction& insn, uint32_t p, uint32_t stop);
    void trace(const Instruction& insn, uint32_t addr);
    uint64_t trace_limit;
    const Decoded* decoded;  // every word, decoded once per process
};

// The process-wide trace limit from ZARN_DEVINTERP_TRACE (0 when unset).
uint64_t interp_trace_limit();

}  // namespace zarn::sh4
