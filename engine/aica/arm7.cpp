#include "engine/aica/arm7.h"

namespace zarn::aica {

Arm7::Arm7(ArmBus* bus) : bus(bus) {}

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
    flag_n = flag_z = flag_c = flag_v = 0;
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

void Arm7::run(int32_t) {
    // Not yet: the instruction set. Until it exists the core executes nothing,
    // as if it were held in reset.
}

}  // namespace zarn::aica
