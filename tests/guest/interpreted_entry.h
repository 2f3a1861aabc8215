// The translated program of a test guest program: one hand-written translated
// function at the program's entry. It keeps the contract of translated
// functions (the budget check at entry, a guest call that returns to the pr
// it was entered with) and hands the function's body to the interpreter,
// which calls translated functions (the BIOS system calls) wherever it meets
// them.
#pragma once

#include <cstdint>

#include "engine/sh4/function.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"

namespace zarn::test {

// ADDRESS is the entry's link address; the table names it by its 29-bit
// form, and the interpreter runs the body at the link address, as the
// program itself and an --interpret run do.
template <uint32_t ADDRESS>
struct InterpretedEntry {
    static constexpr uint32_t ENTRY = ADDRESS & 0x1FFFFFFF;

    static void body(zarn::sh4::Context& ctx, zarn::Memory& mem, uint32_t entry) {
        if (entry != 0 && entry != ENTRY) {
            zarn::sh4::cannot_resume(ctx, mem, entry);
            return;
        }
        const uint32_t return_address = ctx.pr;
        if (ctx.cycles >= ctx.cycle_limit) {
            ctx.pc = ADDRESS;
            zarn::sh4::on_budget(ctx, mem);
        }
        ctx.pc = ADDRESS;
        const zarn::sh4::InterpLimits limits{true, 0, 0, false, 0};
        zarn::sh4::run_interpreter(ctx, mem, return_address, limits, nullptr);
    }

    static void main(zarn::sh4::Context& ctx, zarn::Memory& mem) { body(ctx, mem, 0); }

    static inline const zarn::sh4::TranslatedFunction TABLE[] = {{ENTRY, main, nullptr, 0, 0, body}};
};

// Registers the entry's table; call it from a static initialiser, as a
// translated program's tables register themselves.
template <uint32_t ADDRESS>
bool register_interpreted_entry() {
    zarn::sh4::register_functions(InterpretedEntry<ADDRESS>::TABLE, 1);
    return true;
}

}  // namespace zarn::test
