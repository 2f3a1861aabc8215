#include "engine/sh4/runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/host/platform/cpu.h"
#include "engine/sh4/helpers.h"
#include "engine/switches.h"

namespace zarn::sh4 {

namespace {

constexpr uint32_t ADDRESS_MASK = 0x1fffffff;
constexpr uint32_t CACHE_SLOTS = 4096;
constexpr int CONTAINING_WALK_LIMIT = 1024;

// A slot holds a lookup's result for its address: an entry, or none (a target
// with no record of its own, or one the interpreter keeps). Only results that
// no memory contents decide are kept; every change to the records or to the
// interpreted set empties the cache.
struct CacheSlot {
    uint32_t address;
    bool known;
    HostEntry entry;
};

// Never destroyed: guest code may still look things up while the process ends.
std::vector<TranslatedFunction>& function_table() {
    static auto* table = new std::vector<TranslatedFunction>;
    return *table;
}

CacheSlot entry_cache[CACHE_SLOTS];

// Translations in [lo, hi) of 29-bit guest addresses are never entered.
struct AddressRange {
    uint32_t lo = 0;
    uint32_t hi = 0;
};
AddressRange interpreted_range;
std::vector<InterpretedFunction>& interpreted_functions() {
    static auto* list = new std::vector<InterpretedFunction>;
    return *list;
}

Hooks* hooks = nullptr;
void* replay_record = nullptr;

// The stack pointer at the innermost run_guest; 0 outside any.
uintptr_t guest_stack_base = 0;

void clear_entry_cache() {
    for (CacheSlot& slot : entry_cache) slot = {0, false, nullptr};
}

bool trace_nonlocal() {
    return switches::trace_nonlocal();
}

bool verified(const TranslatedFunction& f, Memory& mem, uint32_t address) {
    for (uint32_t i = 0; i < f.verify_count; ++i) {
        if (guest_read16(mem, address + 2 * i) != f.verify_words[i]) return false;
    }
    return true;
}

// Restores the previous stack base however run_guest is left.
class StackBaseScope {
public:
    StackBaseScope() : previous(guest_stack_base) { guest_stack_base = host::platform::stack_pointer(); }
    ~StackBaseScope() { guest_stack_base = previous; }
    StackBaseScope(const StackBaseScope&) = delete;
    StackBaseScope& operator=(const StackBaseScope&) = delete;

private:
    uintptr_t previous;
};

[[noreturn, gnu::noinline, gnu::cold]] void throw_untranslated(uint32_t target, uint32_t pc) {
    throw std::runtime_error("untranslated call target " + format_address(target) + " from pc " +
                             format_address(pc));
}

uint32_t parse_number(const char* text, const char** end) {
    char* stop = nullptr;
    const unsigned long value = std::strtoul(text, &stop, 0);
    *end = stop;
    return static_cast<uint32_t>(value);
}

}  // namespace

std::string format_address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

void register_functions(const TranslatedFunction* table, size_t count) {
    clear_entry_cache();
    std::vector<TranslatedFunction>& records = function_table();
    for (size_t i = 0; i < count; ++i) {
        TranslatedFunction f = table[i];
        f.guest_start &= ADDRESS_MASK;
        f.guest_end &= ADDRESS_MASK;
        records.push_back(f);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const TranslatedFunction& a, const TranslatedFunction& b) {
                         if (a.guest_start != b.guest_start) return a.guest_start < b.guest_start;
                         return a.verify_words != nullptr && b.verify_words == nullptr;
                     });
}

bool is_interpreted(uint32_t address) {
    const uint32_t a = address & ADDRESS_MASK;
    if (a >= interpreted_range.lo && a < interpreted_range.hi) return true;
    const std::vector<InterpretedFunction>& list = interpreted_functions();
    // Only the last range whose start is not above a decides, nested or not.
    auto after = std::upper_bound(list.begin(), list.end(), a,
                                  [](uint32_t x, const InterpretedFunction& r) { return x < r.start; });
    if (after == list.begin()) return false;
    return a < std::prev(after)->end;
}

void set_interpreted_range(uint32_t lo, uint32_t hi) {
    interpreted_range.lo = lo & ADDRESS_MASK;
    interpreted_range.hi = hi & ADDRESS_MASK;
    clear_entry_cache();
}

size_t set_interpreted_functions(const std::vector<InterpretedFunction>& list) {
    std::vector<InterpretedFunction>& kept = interpreted_functions();
    kept.clear();
    for (const InterpretedFunction& r : list) {
        if (r.end > r.start) kept.push_back({r.start & ADDRESS_MASK, r.end & ADDRESS_MASK});
    }
    std::sort(kept.begin(), kept.end(), [](const InterpretedFunction& a, const InterpretedFunction& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    clear_entry_cache();
    return kept.size();
}

void set_interpreted_from_environment() {
    if (const char* range = switches::interp_range()) {
        if (const char* colon = std::strchr(range, ':')) {
            const char* end;
            const uint32_t lo = parse_number(range, &end);
            const uint32_t hi = parse_number(colon + 1, &end);
            set_interpreted_range(lo, hi);
        }
    }
    const char* funcs = switches::interp_funcs();
    if (!funcs) return;
    std::vector<InterpretedFunction> list;
    const char* p = funcs;
    for (;;) {
        const char* end;
        const uint32_t start = parse_number(p, &end);
        if (end == p) break;    // an item without digits ends the list
        uint32_t stop = start;  // a missing end equals the start, and the item is dropped
        p = end;
        if (*p == ':') stop = parse_number(p + 1, &p);
        list.push_back({start, stop});
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    const size_t kept = set_interpreted_functions(list);
    std::printf("interpreting %zu named functions\n", kept);
}

namespace {

// A lookup the cache could not answer, out of line so that an answered one
// saves no registers.
[[gnu::noinline]] HostEntry look_up_records(uint32_t address, CacheSlot& slot, Memory* mem) {
    const uint32_t a = address & ADDRESS_MASK;
    if (is_interpreted(a)) {
        slot = {a, true, nullptr};
        return nullptr;
    }
    const std::vector<TranslatedFunction>& records = function_table();
    auto it = std::lower_bound(records.begin(), records.end(), a,
                               [](const TranslatedFunction& f, uint32_t x) { return f.guest_start < x; });
    // A plain record that shares its start with verified ones is not cached:
    // the cache would hide them once memory holds their words again.
    bool shares_start = false;
    for (; it != records.end() && it->guest_start == a; ++it) {
        if (!it->verify_words) {
            if (!shares_start) slot = {a, true, it->host_entry};
            return it->host_entry;
        }
        shares_start = true;
        if (mem && verified(*it, *mem, address)) return it->host_entry;
    }
    if (!shares_start) slot = {a, true, nullptr};
    return nullptr;
}

}  // namespace

HostEntry lookup_entry(uint32_t address, Memory* mem) {
    const uint32_t a = address & ADDRESS_MASK;
    CacheSlot& slot = entry_cache[(address >> 1) & (CACHE_SLOTS - 1)];
    if (slot.known && slot.address == a) return slot.entry;
    return look_up_records(address, slot, mem);
}

const TranslatedFunction* find_containing(uint32_t address, Memory& mem) {
    const uint32_t a = address & ADDRESS_MASK;
    const std::vector<TranslatedFunction>& records = function_table();
    auto it = std::upper_bound(records.begin(), records.end(), a,
                               [](uint32_t x, const TranslatedFunction& f) { return x < f.guest_start; });
    for (int looked = 0; it != records.begin() && looked < CONTAINING_WALK_LIMIT; ++looked) {
        const TranslatedFunction& f = *--it;
        if (f.guest_end != 0 && f.guest_start <= a && a < f.guest_end &&
            (!f.verify_words || verified(f, mem, f.guest_start)))
            return &f;
    }
    return nullptr;
}

void set_hooks(Hooks* h) {
    hooks = h;
}
Hooks* current_hooks() {
    return hooks;
}

// g++ cannot promise that the calls below are tail calls, so host frames of
// translated code that jumps through here could pile up. Once guest code uses
// more than GUEST_STACK_LIMIT of host stack below the innermost run_guest, the
// call unwinds to run_guest as a continuation at target: the guest frames in
// between stay in guest memory and are resumed by address, as after any
// non-local return.
void call_guest(Context& ctx, Memory& mem, uint32_t target) {
    if (guest_stack_base && guest_stack_base - host::platform::stack_pointer() > GUEST_STACK_LIMIT)
        throw NonLocalReturn{target};
    if (HostEntry entry = lookup_entry(target, &mem)) return entry(ctx, mem);
    if (!is_interpreted(target)) {
        const TranslatedFunction* f = find_containing(target, mem);
        if (f && f->host_body) {
            ctx.pc = target;
            return f->host_body(ctx, mem, target);
        }
    }
    if (hooks) return hooks->on_untranslated_call(ctx, mem, target);
    throw_untranslated(target, ctx.pc);
}

void run_guest(Context& ctx, Memory& mem, uint32_t entry) {
    const GuestFpScope modes(ctx);
    StackBaseScope base;
    const uint32_t p = ctx.pr;
    uint32_t t;
    try {
        call_guest(ctx, mem, entry);
        return;
    } catch (NonLocalReturn& e) {
        t = e.target;
    }
    // Every resume is a turn of this loop, never a deeper host frame.
    for (;;) {
        if (t == p) return;
        try {
            resume_guest(ctx, mem, t);
        } catch (NonLocalReturn& e) {
            t = e.target;
            continue;
        }
        if (ctx.pr == p) return;
        if (trace_nonlocal()) {
            std::fprintf(stderr, "run_guest: resumed code returned (pc 0x%08x), continuing at pr 0x%08x\n",
                         ctx.pc, ctx.pr);
        }
        t = ctx.pr;  // differs from p, so the test at the top passes through
    }
}

void resume_guest(Context& ctx, Memory& mem, uint32_t target) {
    if (trace_nonlocal()) {
        const TranslatedFunction* f = find_containing(target, mem);
        const char* kind = !f                                          ? "untranslated"
                           : f->guest_start == (target & ADDRESS_MASK) ? "entry"
                                                                       : "inside";
        std::fprintf(stderr, "resume: 0x%08x -> %s 0x%08x (pr 0x%08x r15 0x%08x)\n", target, kind,
                     f ? f->guest_start : 0, ctx.pr, ctx.r[15]);
    }
    ctx.pc = target;
    if (is_interpreted(target)) return cannot_resume(ctx, mem, target);
    if (const TranslatedFunction* f = find_containing(target, mem)) {
        if (f->guest_start == (target & ADDRESS_MASK)) return f->host_entry(ctx, mem);
        if (f->host_body) return f->host_body(ctx, mem, target);
    }
    return cannot_resume(ctx, mem, target);
}

void non_local_return(Context& ctx, Memory&, uint32_t target) {
    if (trace_nonlocal()) {
        std::fprintf(stderr, "nonlocal: rts from pc 0x%08x to 0x%08x (r15 0x%08x)\n", ctx.pc, target,
                     ctx.r[15]);
    }
    ctx.pc = target;
    throw NonLocalReturn{target};
}

void cannot_resume(Context& ctx, Memory& mem, uint32_t target) {
    if (hooks) return hooks->on_cannot_resume(ctx, mem, target);
    throw std::runtime_error("cannot resume translated code at " + format_address(target));
}

void on_budget(Context& ctx, Memory& mem) {
    if (hooks) return hooks->on_budget(ctx, mem);
    ctx.cycle_limit = ~uint64_t{0};
}

void trapa(Context& ctx, Memory& mem, uint32_t imm) {
    if (hooks) return hooks->on_trapa(ctx, mem, imm);
    throw std::runtime_error("TRAPA #" + std::to_string(imm) + " at " + format_address(ctx.pc) +
                             " (no exception model in the bare harness)");
}

bool rte(Context& ctx, Memory& mem) {
    if (hooks) {
        const bool ended_handler = hooks->in_interrupt();
        hooks->on_rte(ctx, mem);
        return ended_handler;
    }
    write_sr(ctx, ctx.ssr);
    ctx.pc = ctx.spc;
    return false;
}

void unimplemented_instruction(Context& ctx, uint32_t opcode, uint32_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "unimplemented instruction 0x%04x at 0x%08x", opcode, address);
    ctx.pc = address;
    throw std::runtime_error(text);
}

void set_host_fp_mode(uint32_t bits) {
    host::platform::set_fp_environment((bits & 0xff) != 0, (bits & 0x100) != 0);
}

namespace {

// The guest whose modes this thread is in; null while it runs host code.
thread_local const Context* guest_fp_context = nullptr;

void enter_guest_modes(const Context& ctx) {
    set_host_fp_mode(fpscr_host_mode(ctx.fpscr));
}

}  // namespace

GuestFpScope::GuestFpScope(const Context& ctx) : outer_(guest_fp_context) {
    if (outer_ == &ctx) return;
    if (!outer_) host_modes_ = host::platform::fp_modes();
    guest_fp_context = &ctx;
    enter_guest_modes(ctx);
}

GuestFpScope::~GuestFpScope() {
    if (guest_fp_context == outer_) return;
    guest_fp_context = outer_;
    if (outer_) {
        enter_guest_modes(*outer_);
    } else {
        host::platform::set_fp_modes(host_modes_);
    }
}

HostFpScope::HostFpScope() : guest_(guest_fp_context) {
    if (!guest_) return;
    guest_fp_context = nullptr;
    set_host_fp_mode(0);
}

HostFpScope::~HostFpScope() {
    if (!guest_) return;
    guest_fp_context = guest_;
    enter_guest_modes(*guest_);
}

namespace {

// The return trace's file, or null when none was asked for; ready once
// looked up.
FILE* return_trace = nullptr;
std::atomic<bool> return_trace_ready{false};

[[gnu::noinline]] void trace_return_slow(const Context& ctx, uint32_t address) {
    static std::once_flag opened;
    std::call_once(opened, [] {
        const std::string& path = switches::trace_returns();
        return_trace = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
        return_trace_ready.store(true, std::memory_order_release);
    });
    if (!return_trace) return;
    std::fprintf(return_trace, "%08x", address);
    for (uint32_t r : ctx.r) std::fprintf(return_trace, " %08x", r);
    std::fprintf(return_trace, " %08x %08x\n", ctx.pr, (ctx.sr & ~1u) | (ctx.t & 1));
}

}  // namespace

void trace_return(Context& ctx, Memory&, uint32_t address) {
    // Once looked up, a run without the trace returns here with nothing saved.
    if (return_trace_ready.load(std::memory_order_acquire) && !return_trace) return;
    trace_return_slow(ctx, address);
}

void* replay_context() {
    return replay_record;
}
void set_replay_context(void* record) {
    replay_record = record;
}

}  // namespace zarn::sh4
