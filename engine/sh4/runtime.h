// The guest-code runtime: the table of translated functions and its lookups,
// calls and resumes by guest address, the pass-on of budget, TRAPA, RTE and
// untranslated targets to the machine (with bare-harness fallbacks), the
// interpreted address ranges, the host FP mode and two diagnostic traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/host/platform/cpu.h"
#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/function.h"

namespace zarn::sh4 {

struct InterpretedFunction {
    uint32_t start;
    uint32_t end;  // exclusive
};

// Host stack that guest code may use below the innermost run_guest before a
// call by address unwinds to it and resumes there (see call_guest).
constexpr size_t GUEST_STACK_LIMIT = 1u << 20;

void register_functions(const TranslatedFunction* table, size_t count);
// The host entry of the function that starts at address, or null. A null
// memory skips records that carry verify words.
HostEntry lookup_entry(uint32_t address, Memory* mem);
const TranslatedFunction* find_containing(uint32_t address, Memory& mem);

void set_interpreted_range(uint32_t lo, uint32_t hi);
// Keeps the pairs whose end is above their start; returns how many it kept.
size_t set_interpreted_functions(const std::vector<InterpretedFunction>& list);
bool is_interpreted(uint32_t address);
// Reads ZARN_INTERP_RANGE and ZARN_INTERP_FUNCS; with the latter set, prints
// the number of functions actually kept.
void set_interpreted_from_environment();

void set_hooks(Hooks* hooks);
Hooks* current_hooks();

void call_guest(Context& ctx, Memory& mem, uint32_t target);
void run_guest(Context& ctx, Memory& mem, uint32_t entry);
void resume_guest(Context& ctx, Memory& mem, uint32_t target);
[[noreturn]] void non_local_return(Context& ctx, Memory& mem, uint32_t target);
void cannot_resume(Context& ctx, Memory& mem, uint32_t target);
void on_budget(Context& ctx, Memory& mem);
void trapa(Context& ctx, Memory& mem, uint32_t imm);
bool rte(Context& ctx, Memory& mem);
[[noreturn]] void unimplemented_instruction(Context& ctx, uint32_t opcode, uint32_t address);

// Bit 0-7 non-zero: round toward zero, else to nearest. Bit 8: flush-to-zero
// and denormals-are-zero. Applies to the calling thread.
void set_host_fp_mode(uint32_t bits);

// Guest code runs in the floating-point modes that its FPSCR asks for (RM,
// DN); the host's own code on the same thread runs to nearest with
// denormals kept. The switch is made where the one calls the other, never
// per instruction: run_guest and run_interpreter hold a GuestFpScope, and
// the engine holds a HostFpScope around each hook of the host that guest
// code reaches (the vblank and render hooks; a port's function hooks hold
// their own).
//
// Enters the guest's modes unless this thread is in them already; when the
// outermost scope ends, the thread's modes from before it come back.
class GuestFpScope {
public:
    explicit GuestFpScope(const Context& ctx);
    ~GuestFpScope();
    GuestFpScope(const GuestFpScope&) = delete;
    GuestFpScope& operator=(const GuestFpScope&) = delete;

private:
    const Context* outer_;
    host::platform::FpModes host_modes_;
};

// Host code called from guest code: to nearest, denormals kept; at its end
// the guest's modes as its FPSCR then says (the host code may have run the
// guest further). Does nothing on a thread that is not running guest code.
class HostFpScope {
public:
    HostFpScope();
    ~HostFpScope();
    HostFpScope(const HostFpScope&) = delete;
    HostFpScope& operator=(const HostFpScope&) = delete;

private:
    const Context* guest_;
};

void trace_return(Context& ctx, Memory& mem, uint32_t address);

void* replay_context();
void set_replay_context(void* record);

// "0x%08x"
std::string format_address(uint32_t address);

}  // namespace zarn::sh4
