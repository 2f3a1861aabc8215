// The test title's translated program: one hand-written translated function
// at the boot program's entry. It keeps the contract of translated functions
// (the budget check at entry, a guest call that returns to the pr it was
// entered with) and hands the function's body to the interpreter, which calls
// translated functions (the BIOS system calls) wherever it meets them.
#include <cstdint>
#include <iterator>

#include "engine/sh4/function.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"

namespace {

constexpr uint32_t ENTRY = 0x0C010000;  // 29-bit form of the link address 0x8C010000

void entry_body(zarn::sh4::Context& ctx, zarn::Memory& mem, uint32_t entry) {
    if (entry != 0 && entry != ENTRY) {
        zarn::sh4::cannot_resume(ctx, mem, entry);
        return;
    }
    const uint32_t return_address = ctx.pr;
    if (ctx.cycles >= ctx.cycle_limit) {
        ctx.pc = ENTRY;
        zarn::sh4::on_budget(ctx, mem);
    }
    ctx.pc = ENTRY;
    const zarn::sh4::InterpLimits limits{true, 0, 0, false, 0};
    zarn::sh4::run_interpreter(ctx, mem, return_address, limits, nullptr);
}

void entry_main(zarn::sh4::Context& ctx, zarn::Memory& mem) {
    entry_body(ctx, mem, 0);
}

const zarn::sh4::TranslatedFunction TABLE[] = {
    {ENTRY, entry_main, nullptr, 0, 0, entry_body},
};

// Registered before main runs, as a translated program's tables are.
[[maybe_unused]] const bool registered = (zarn::sh4::register_functions(TABLE, std::size(TABLE)), true);

}  // namespace
