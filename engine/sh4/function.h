// The contract of translated guest functions: the record a translated program
// registers for each function, the exception through which guest control flow
// leaves host frames, and the interface through which the runtime reaches the
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"

namespace zarn::sh4 {

// A guest call of the whole function, from its first instruction, port hooks included.
using HostEntry = void (*)(Context&, Memory&);
// Entry 0: from the start, generic FPU form, no hooks. Any other entry: continue
// at that guest address, or go to cannot_resume when it is none of the entries.
using HostBody = void (*)(Context&, Memory&, uint32_t entry);
// True means the hook did the function's work.
using PreHook = bool (*)(Context&, Memory&);
using PostHook = void (*)(Context&, Memory&);

struct TranslatedFunction {
    uint32_t guest_start;
    HostEntry host_entry;
    // Used only while guest memory holds exactly these halfwords at the start.
    const uint16_t* verify_words;
    uint32_t verify_count;
    uint32_t guest_end;  // exclusive; 0 when unknown (found only by exact lookup)
    HostBody host_body;  // null: can be entered only at its start
};

static_assert(offsetof(TranslatedFunction, guest_start) == 0);
static_assert(offsetof(TranslatedFunction, host_entry) == 8);
static_assert(offsetof(TranslatedFunction, verify_words) == 16);
static_assert(offsetof(TranslatedFunction, verify_count) == 24);
static_assert(offsetof(TranslatedFunction, guest_end) == 28);
static_assert(offsetof(TranslatedFunction, host_body) == 32);
static_assert(sizeof(TranslatedFunction) == 40);

// Guest execution must continue at target. Derives from nothing, so a handler
// for std::exception lets it pass.
struct NonLocalReturn {
    uint32_t target;
};

// The machine, as the runtime sees it.
class Hooks {
public:
    virtual ~Hooks() = default;
    // Runs events due by cycles, delivers unmasked interrupts, sets the next cycle_limit.
    virtual void on_budget(Context& ctx, Memory& mem) = 0;
    // ctx.pc points at the TRAPA, not past it.
    virtual void on_trapa(Context& ctx, Memory& mem, uint32_t imm) = 0;
    // Restores SR and PC; throws NonLocalReturn when a delivered handler returns elsewhere.
    virtual void on_rte(Context& ctx, Memory& mem) = 0;
    // A guest call of target, to its return, without entering any translation.
    virtual void on_untranslated_call(Context& ctx, Memory& mem, uint32_t target) = 0;
    // Continue the guest at target, a place no translated function can resume.
    virtual void on_cannot_resume(Context& ctx, Memory& mem, uint32_t target) = 0;
    // True while a delivered exception or interrupt handler runs.
    virtual bool in_interrupt() const = 0;
};

}  // namespace zarn::sh4
