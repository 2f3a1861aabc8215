// zarn::aica::Arm7: the AICA's ARM7 sound processor (ARM architecture version
// 4, 32-bit ARM state only). It runs the sound driver out of sound RAM, takes
// FIQs from the AICA's interrupt logic and is held in reset by AICA register
// 0x2C00 bit 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/aica/arm_bus.h"

namespace zarn::aica {

class Arm7 {
public:
    // Processor modes (CPSR bits 4-0).
    static constexpr uint32_t MODE_USER = 0x10;
    static constexpr uint32_t MODE_FIQ = 0x11;
    static constexpr uint32_t MODE_IRQ = 0x12;
    static constexpr uint32_t MODE_SUPERVISOR = 0x13;
    static constexpr uint32_t MODE_ABORT = 0x17;
    static constexpr uint32_t MODE_UNDEFINED = 0x1B;
    static constexpr uint32_t MODE_SYSTEM = 0x1F;

    // Counted before each one, also when its condition fails; stored when run() ends.
    uint64_t instructions = 0;
    uint64_t fiq_count = 0;
    uint64_t swi_count = 0;
    uint64_t undefined_count = 0;
    ArmBus* bus;  // not owned
    uint32_t regs[16] = {};
    uint32_t cpsr = 0;
    uint32_t spsr = 0;
    uint32_t r13_irq = 0, r14_irq = 0, spsr_irq = 0;
    uint32_t r13_usr = 0, r14_usr = 0;  // User and System mode
    uint32_t r13_svc = 0, r14_svc = 0, spsr_svc = 0;
    uint32_t r13_abt = 0, r14_abt = 0, spsr_abt = 0;
    uint32_t r13_und = 0, r14_und = 0, spsr_und = 0;
    uint32_t fiq_swap[5] = {};  // r8-r12 of the bank that is not live
    uint32_t r13_fiq = 0, r14_fiq = 0, spsr_fiq = 0;
    uint32_t pc = 0;  // while run() runs, kept in a register: stored at an FIQ, a trace and its end
    uint8_t flag_n = 0, flag_z = 0, flag_c = 0, flag_v = 0;
    uint8_t irq_enabled = 1;
    uint8_t fiq_enabled = 0;
    // Side by side, so that the step loop reads both at once.
    uint8_t running = 0;
    uint8_t fiq_pending = 0;  // fiq_latched && fiq_enabled
    uint32_t mode = MODE_SUPERVISOR;
    int32_t budget = 0;  // negative while a run still owes cycles; stored when run() ends
    uint8_t fiq_line = 0;
    uint8_t fiq_latched = 0;
    uint32_t fiq_level = 0;
    uint32_t fiq_latched_level = 0;  // read by the ARM at AICA register 0x2D00

    explicit Arm7(ArmBus* bus);

    void reset();
    // The reset line: true releases the core (from the reset state when it was held).
    void set_running(bool run);
    void set_fiq(bool line, uint32_t level);
    void acknowledge_fiq();
    // Runs for that many ARM cycles; nothing while held.
    void run(int32_t cycles);

    // ZARN_ARM7_WATCH, shared by every core: the trace line is printed at the
    // first watch_count arrivals at watch_pc. run reads the switch once per
    // process; load_watch reads it again (tests change the switch in-process).
    static uint32_t watch_pc;
    static int32_t watch_count;
    static void load_watch();

    // One instruction at pc, its cost added to budget.
    void execute();
    // The four flag bytes, each 0 or 1, written by one store: the condition
    // test reads them as one word, and a load gets a store's value straight
    // from the store queue only when one store covers it.
    void set_flags(uint32_t n, uint32_t z, uint32_t c, uint32_t v);
    // cpsr from the live status bytes and mode; returns it.
    uint32_t pack_cpsr();
    // The live status bytes (not the mode) from cpsr.
    void unpack_cpsr();
    // Banks the registers of the mode left and of new_mode; the status comes
    // from the old CPSR on an exception entry, else from the SPSR of the mode
    // left. A number that is not a mode stops the core.
    void switch_mode(uint32_t new_mode, bool exception_entry);
    void undefined_instruction();
    void software_interrupt();
    void take_fiq();

    // Bit 23 selects the chip's registers (offset address & 0x7FFF, passed as
    // it is); every other address is sound RAM, repeating every 2 MiB. A word
    // read from RAM at an address that is not word-aligned comes back rotated.
    uint32_t read8(uint32_t address);
    uint32_t read16(uint32_t address);
    uint32_t read32(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    void write8(uint32_t address, uint32_t value);

    static constexpr uint32_t REGISTER_SELECT = 0x800000;  // address bit 23
    static constexpr uint32_t REGISTER_MASK = 0x7FFF;
    static constexpr uint32_t RAM_MASK = 0x1FFFFF;

private:
    struct Bank {
        uint32_t* r13;
        uint32_t* r14;
        uint32_t* spsr;
    };
    Bank bank(uint32_t of_mode);
    void step(const uint8_t* ram, uint32_t& at, int32_t& owed);
    void enter_exception(uint32_t new_mode, uint32_t vector, uint32_t return_address);
    void print_trace() const;
};

static_assert(std::endian::native == std::endian::little, "sound RAM is read in host byte order");

inline void Arm7::set_flags(uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
    static_assert(offsetof(Arm7, flag_z) == offsetof(Arm7, flag_n) + 1 &&
                  offsetof(Arm7, flag_c) == offsetof(Arm7, flag_n) + 2 &&
                  offsetof(Arm7, flag_v) == offsetof(Arm7, flag_n) + 3);
    const uint32_t word = n | z << 8 | c << 16 | v << 24;
    std::memcpy(reinterpret_cast<unsigned char*>(this) + offsetof(Arm7, flag_n), &word, 4);
}

inline uint32_t Arm7::read8(uint32_t address) {
    if (address & REGISTER_SELECT) return bus->arm_read(address & REGISTER_MASK, 1);
    return bus->sound_ram()[address & RAM_MASK];
}

inline uint32_t Arm7::read16(uint32_t address) {
    if (address & REGISTER_SELECT) return bus->arm_read(address & REGISTER_MASK, 2);
    uint16_t half;
    std::memcpy(&half, bus->sound_ram() + (address & (RAM_MASK & ~1u)), 2);
    return half;
}

inline uint32_t Arm7::read32(uint32_t address) {
    if (address & REGISTER_SELECT) return bus->arm_read(address & REGISTER_MASK, 4);
    uint32_t word;
    std::memcpy(&word, bus->sound_ram() + (address & (RAM_MASK & ~3u)), 4);
    return std::rotr(word, static_cast<int>((address & 3) * 8));
}

inline void Arm7::write32(uint32_t address, uint32_t value) {
    if (address & REGISTER_SELECT) {
        bus->arm_write(address & REGISTER_MASK, value, 4);
        return;
    }
    std::memcpy(bus->sound_ram() + (address & (RAM_MASK & ~3u)), &value, 4);
}

inline void Arm7::write8(uint32_t address, uint32_t value) {
    if (address & REGISTER_SELECT) {
        bus->arm_write(address & REGISTER_MASK, value & 0xFF, 1);
        return;
    }
    bus->sound_ram()[address & RAM_MASK] = static_cast<uint8_t>(value);
}

}  // namespace zarn::aica
