// zarn::aica::Arm7: the AICA's ARM7 sound processor (ARM architecture version
// 4, 32-bit ARM state only). It runs the sound driver out of sound RAM, takes
// FIQs from the AICA's interrupt logic and is held in reset by AICA register
// 0x2C00 bit 0.
#pragma once

#include <cstdint>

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

    uint64_t instructions = 0;  // counted before each one, also when its condition fails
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
    uint32_t pc = 0;
    uint32_t fiq_pending = 0;  // fiq_latched && fiq_enabled
    uint8_t flag_n = 0, flag_z = 0, flag_c = 0, flag_v = 0;
    uint8_t irq_enabled = 1;
    uint8_t fiq_enabled = 0;
    uint8_t running = 0;
    uint32_t mode = MODE_SUPERVISOR;
    int32_t budget = 0;  // negative while the current run still owes cycles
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
};

}  // namespace zarn::aica
