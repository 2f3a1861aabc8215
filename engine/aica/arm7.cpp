#include "engine/aica/arm7.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/aica/arm7/decoder.h"
#include "engine/switches.h"

namespace zarn::aica {

uint32_t Arm7::watch_pc = 0xFFFFFFFF;
int32_t Arm7::watch_count = 0;

namespace {

std::once_flag handlers_built;

// Whether a condition passes with the flags N, Z, C and V.
constexpr bool passes(uint32_t condition, bool n, bool z, bool c, bool v) {
    switch (condition) {
        case 0x0:  // EQ
            return z;
        case 0x1:  // NE
            return !z;
        case 0x2:  // CS
            return c;
        case 0x3:  // CC
            return !c;
        case 0x4:  // MI
            return n;
        case 0x5:  // PL
            return !n;
        case 0x6:  // VS
            return v;
        case 0x7:  // VC
            return !v;
        case 0x8:  // HI
            return c && !z;
        case 0x9:  // LS
            return !c || z;
        case 0xA:  // GE
            return n == v;
        case 0xB:  // LT
            return n != v;
        case 0xC:  // GT
            return !z && n == v;
        case 0xD:  // LE
            return z || n != v;
        case 0xE:  // AL
            return true;
        default:  // NV never passes
            return false;
    }
}

// Bit nzcv of a condition's mask (N in bit 3, V in bit 0) tells whether it
// passes with those flags.
constexpr std::array<uint16_t, 16> make_condition_masks() {
    std::array<uint16_t, 16> masks{};
    for (uint32_t condition = 0; condition < 16; ++condition) {
        for (uint32_t f = 0; f < 16; ++f) {
            if (passes(condition, f & 8, f & 4, f & 2, f & 1))
                masks[condition] |= static_cast<uint16_t>(1u << f);
        }
    }
    return masks;
}

constexpr std::array<uint16_t, 16> CONDITION_MASKS = make_condition_masks();

// The flags are four bytes of 0 or 1, N first, read as one word (written as
// one by set_flags); the multiply gathers them as N Z C V in bits 27 to 24, the
// other products falling below bit 24 or above bit 31 without carries.
[[gnu::always_inline]] inline bool condition_passed(const Arm7& c, uint32_t condition) {
    uint32_t flags;
    std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&c) + offsetof(Arm7, flag_n), 4);
    const uint32_t nzcv = ((flags * 0x08040201u) >> 24) & 15;
    return (CONDITION_MASKS[condition] >> nzcv) & 1;
}

}  // namespace

Arm7::Arm7(ArmBus* bus) : bus(bus) {
    std::call_once(handlers_built, arm7::build_handlers);
}

void Arm7::reset() {
    fiq_line = 0;
    fiq_latched = 0;
    fiq_level = 0;
    fiq_latched_level = 0;
    running = 0;
    for (uint32_t& r : regs) r = 0;
    spsr = 0;
    r13_irq = r14_irq = spsr_irq = 0;
    r13_usr = r14_usr = 0;
    r13_svc = r14_svc = spsr_svc = 0;
    r13_abt = r14_abt = spsr_abt = 0;
    r13_und = r14_und = spsr_und = 0;
    for (uint32_t& r : fiq_swap) r = 0;
    r13_fiq = r14_fiq = spsr_fiq = 0;
    pc = 0;
    fiq_pending = 0;
    mode = MODE_SUPERVISOR;
    regs[13] = 0x03007F00;
    r13_irq = 0x03007FA0;
    set_flags(0, 0, 0, 0);
    irq_enabled = 1;
    fiq_enabled = 0;
    cpsr = 0x53;
    budget = 0;
}

void Arm7::set_running(bool run) {
    if (!run) {
        running = 0;
        return;
    }
    if (running) return;
    reset();
    running = 1;
}

void Arm7::set_fiq(bool line, uint32_t level) {
    fiq_line = line ? 1 : 0;
    if (!line) return;
    fiq_level = level;
    if (!fiq_latched) {
        fiq_latched = 1;
        fiq_latched_level = level;
        fiq_pending = fiq_enabled;
    }
}

void Arm7::acknowledge_fiq() {
    fiq_latched = 0;
    if (fiq_line) {
        fiq_latched = 1;
        fiq_latched_level = fiq_level;
    }
    fiq_pending = fiq_line ? fiq_enabled : 0;
}

void Arm7::load_watch() {
    const switches::Arm7Watch watch = switches::arm7_watch();
    watch_pc = watch.pc;
    watch_count = watch.count;
}

// One instruction at pc, its cost added to owed. The fetch reads sound RAM
// directly, whatever bit 23 of pc holds. The decode-table lookup does not wait
// for the condition test, so that both overlap.
[[gnu::always_inline]] inline void Arm7::step(const uint8_t* ram, uint32_t& at, int32_t& owed) {
    uint32_t insn;
    std::memcpy(&insn, ram + (at & (RAM_MASK & ~3u)), 4);
    at += 4;
    const arm7::Handler handler = arm7::handlers[arm7::table_index(insn)];
    const uint32_t condition = insn >> 28;
    if (condition != 0xE && !condition_passed(*this, condition)) {
        owed += 6;
        return;
    }
    const arm7::Step next = handler(*this, insn, at);
    at = next.pc;
    owed += next.cycles;
}

void Arm7::run(int32_t cycles) {
    if (!running) return;
    static const bool watch_loaded = (load_watch(), true);
    (void)watch_loaded;
    budget -= cycles;
    if (budget >= 0) return;
    // The sound RAM stays where it is: one ask serves every fetch of the run.
    const uint8_t* ram = bus->sound_ram();
    // pc, the cycles owed and the instruction count live in registers for the
    // run: no handler or bus access reads them from the core. pc is stored for
    // what does (an FIQ's entry, the watch's trace) and when the run ends.
    uint32_t at = pc;
    int32_t owed = budget;
    uint64_t count = instructions;
    // Only a run that begins with arrivals left to print tests for the watch.
    static_assert(offsetof(Arm7, fiq_pending) == offsetof(Arm7, running) + 1 &&
                  std::endian::native == std::endian::little);
    const auto steps = [&](auto watched) {
        for (;;) {
            // 1 for a core that runs with no FIQ waiting: both hold 0 or 1.
            uint16_t state;
            std::memcpy(&state, reinterpret_cast<const unsigned char*>(this) + offsetof(Arm7, running), 2);
            if (state != 1) [[unlikely]] {
                if (!running) return;
                pc = at;
                take_fiq();
                at = pc;
            }
            if constexpr (decltype(watched)::value) {
                if (at == watch_pc && watch_count > 0) {
                    --watch_count;
                    pc = at;
                    print_trace();
                }
            }
            regs[15] = at + 8;
            ++count;
            step(ram, at, owed);
            if (owed >= 0) return;
        }
    };
    if (watch_count > 0) {
        steps(std::true_type{});
    } else {
        steps(std::false_type{});
    }
    pc = at;
    budget = owed;
    instructions = count;
}

void Arm7::execute() {
    uint32_t at = pc;
    int32_t owed = budget;
    step(bus->sound_ram(), at, owed);
    pc = at;
    budget = owed;
}

void Arm7::print_trace() const {
    std::fprintf(stderr, "arm7 @%08x:", pc);
    for (int r = 0; r < 15; ++r) std::fprintf(stderr, " r%d=%08x", r, regs[r]);
    std::fprintf(stderr, " mode=%02x\n", mode);
}

uint32_t Arm7::pack_cpsr() {
    cpsr = static_cast<uint32_t>(flag_n) << 31 | static_cast<uint32_t>(flag_z) << 30 |
           static_cast<uint32_t>(flag_c) << 29 | static_cast<uint32_t>(flag_v) << 28 |
           (irq_enabled ? 0u : 0x80u) | (fiq_enabled ? 0u : 0x40u) | (mode & 0x1F);
    return cpsr;
}

void Arm7::unpack_cpsr() {
    set_flags((cpsr >> 31) & 1, (cpsr >> 30) & 1, (cpsr >> 29) & 1, (cpsr >> 28) & 1);
    irq_enabled = (cpsr & 0x80) ? 0 : 1;
    fiq_enabled = (cpsr & 0x40) ? 0 : 1;
    fiq_pending = fiq_latched & fiq_enabled;
}

// Where a mode keeps its r13, r14 and SPSR while it is not live; User and
// System mode share theirs and have no SPSR. Null for a number that is not a mode.
Arm7::Bank Arm7::bank(uint32_t of_mode) {
    switch (of_mode) {
        case MODE_USER:
        case MODE_SYSTEM:
            return {&r13_usr, &r14_usr, nullptr};
        case MODE_FIQ:
            return {&r13_fiq, &r14_fiq, &spsr_fiq};
        case MODE_IRQ:
            return {&r13_irq, &r14_irq, &spsr_irq};
        case MODE_SUPERVISOR:
            return {&r13_svc, &r14_svc, &spsr_svc};
        case MODE_ABORT:
            return {&r13_abt, &r14_abt, &spsr_abt};
        case MODE_UNDEFINED:
            return {&r13_und, &r14_und, &spsr_und};
        default:
            return {nullptr, nullptr, nullptr};
    }
}

void Arm7::switch_mode(uint32_t new_mode, bool exception_entry) {
    const uint32_t old_cpsr = pack_cpsr();
    const auto swap_fiq_bank = [this] {
        for (int i = 0; i < 5; ++i) std::swap(regs[8 + i], fiq_swap[i]);
    };
    // Save what the mode being left owns; without an SPSR the old CPSR stands in for it.
    if (mode == MODE_FIQ) swap_fiq_bank();
    if (const Bank left = bank(mode); left.r13) {
        *left.r13 = regs[13];
        *left.r14 = regs[14];
        if (left.spsr) {
            *left.spsr = spsr;
        } else {
            spsr = old_cpsr;
        }
    }
    const uint32_t left_spsr = spsr;
    if (new_mode == MODE_FIQ) swap_fiq_bank();
    if (const Bank entered = bank(new_mode); entered.r13) {
        regs[13] = *entered.r13;
        regs[14] = *entered.r14;
        if (entered.spsr) spsr = exception_entry ? old_cpsr : *entered.spsr;
    } else {
        // Not a mode: the core stops after this instruction.
        running = 0;
    }
    mode = new_mode;
    const uint32_t status = exception_entry ? old_cpsr : left_spsr;
    cpsr = (status & 0xF00000C0) | (new_mode & 0x1F);
    unpack_cpsr();
}

void Arm7::enter_exception(uint32_t new_mode, uint32_t vector, uint32_t return_address) {
    switch_mode(new_mode, true);
    regs[14] = return_address;
    irq_enabled = 0;
    if (new_mode == MODE_FIQ) {
        fiq_enabled = 0;
        fiq_pending = 0;
    }
    pc = vector;
    pack_cpsr();
}

void Arm7::undefined_instruction() {
    ++undefined_count;
    enter_exception(MODE_UNDEFINED, 0x04, pc);
}

void Arm7::software_interrupt() {
    ++swi_count;
    enter_exception(MODE_SUPERVISOR, 0x08, pc);
}

void Arm7::take_fiq() {
    ++fiq_count;
    enter_exception(MODE_FIQ, 0x1C, pc + 4);
}

}  // namespace zarn::aica
