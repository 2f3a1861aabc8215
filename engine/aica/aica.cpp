/*
 * Keeps the sound chip's registers as a byte array and advances the chip one sample at a time. A
 * scheduler event calls step, which runs the ARM7, the timers and the mixer, then recomputes both
 * interrupt outputs. SH4 accesses enter through read and write, those of the ARM7 through arm_read
 * and arm_write; writes from both meet in write_register, which stores the value and triggers its
 * side effects. Pending and enable bits live in the register array, and the two update functions
 * derive the FIQ and the Holly interrupt from them.
 */
#include "engine/aica/aica.h"

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"

namespace zarn::aica {

namespace {

constexpr uint32_t HOLLY_AICA_IRQ = static_cast<uint32_t>(holly::Irq::aica);

}  // namespace

Aica::Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::ConsoleMemory& memory)
    : arm7(static_cast<ArmBus*>(this)),
      mixer(regs, memory.wave_ram.get()),
      scheduler(scheduler),
      intc(intc),
      memory(memory) {
    // The ARM7 starts held in reset, and the register says so. It first runs when a write clears
    // bit 0 of ARM_RESET.
    regs[ARM_RESET] = 1;
    arm7.reset();
    arm7.set_running(false);
    // Each call arms the next one, so the chip keeps stepping after the single schedule call
    // below.
    event_id = scheduler.add("aica.sample", [this](uint64_t, uint64_t) {
        step();
        this->scheduler.schedule(event_id, SAMPLE_CYCLES);
    });
    scheduler.schedule(event_id, SAMPLE_CYCLES);
}

Aica::~Aica() {
    // The event's callback captures this object, so it must be disarmed before the object goes;
    // the scheduler has to outlive the chip.
    scheduler.schedule(event_id, sched::NOT_ARMED);
}

uint8_t* Aica::sound_ram() {
    return memory.wave_ram.get();
}

uint32_t Aica::read(uint32_t address, uint32_t size) {
    const uint32_t offset = address & REGISTER_MASK;
    // Called for its effect alone and before the array is read, since the value returned still
    // comes from regs.
    if (offset >= 0x2808 && offset <= 0x2817) mixer.read_monitor(offset, size == 1);
    if (offset >= DSP_TEMP && offset < DSP_WORK_END) {
        return (offset & 2) ? 0 : mixer.read_dsp(offset, size);
    }
    if (size == 1) return regs[offset];
    return reg(offset & 0x7FFE);
}

void Aica::write(uint32_t address, uint32_t value, uint32_t size) {
    ++sh4_reg_writes;
    write_register(address & REGISTER_MASK, value, size);
}

// The FIQ level and acknowledge slots are special only on the ARM7's side; the SH4 reaches plain
// registers at the same offsets.
uint32_t Aica::arm_read(uint32_t offset, int size) {
    offset &= REGISTER_MASK;
    if (offset >= ARM_FIQ_LEVEL && offset < ARM_FIQ_LEVEL + 4) return arm7.fiq_latched_level;
    if (offset >= ARM_FIQ_ACK && offset < ARM_FIQ_ACK + 4) return 0;
    return read(offset, static_cast<uint32_t>(size));
}

void Aica::arm_write(uint32_t offset, uint32_t value, int size) {
    offset &= REGISTER_MASK;
    if (offset >= ARM_FIQ_LEVEL && offset < ARM_FIQ_LEVEL + 4) return;
    if (offset >= ARM_FIQ_ACK && offset < ARM_FIQ_ACK + 4) {
        if (value & 1) arm7.acknowledge_fiq();
        return;
    }
    ++arm_reg_writes;
    write_register(offset, value, static_cast<uint32_t>(size));
}

void Aica::store(uint32_t offset, uint32_t value, uint32_t size) {
    if (size == 1) {
        regs[offset] = static_cast<uint8_t>(value);
    } else {
        // Low byte first, aligned down: 0x1234 written at 0x2801 puts 0x34 at 0x2800 and 0x12 at
        // 0x2801.
        regs[offset & 0x7FFE] = static_cast<uint8_t>(value);
        regs[offset | 1] = static_cast<uint8_t>(value >> 8);
    }
}

void Aica::write_register(uint32_t offset, uint32_t value, uint32_t size) {
    offset &= REGISTER_MASK;
    if (size == 4) size = 2;  // registers are 16 bits wide
    if (offset <= 0x1FFF) {
        ++channel_writes;
        store(offset, value, size);
        // Channels are 0x80 bytes apart: offset 0x185 is channel 3, register 5.
        mixer.on_channel_write(offset >> 7, offset & 0x7F, size);
        return;
    }
    if (offset >= 0x3000) {
        if (offset & 2) return;  // the odd halfword of each register slot
        if (offset >= DSP_TEMP && offset < DSP_WORK_END) {
            mixer.write_dsp(offset, value, size);
            return;
        }
        ++dsp_writes;
        store(offset, value, size);
        if (offset < MPRO_END) mixer.mark_program_dirty();
        return;
    }
    if ((offset & 0x7FFC) == RING_BUFFER) {
        store(offset, value, size);
        mixer.set_ring_buffer();
        return;
    }
    if ((offset & ~3u) == ARM_RESET) {
        if (size == 1) {
            regs[offset] = static_cast<uint8_t>(value);
        } else {
            store(ARM_RESET, value, size);
        }
        regs[ARM_RESET] &= 1;
        // Bit 0 set stops the ARM7, clear lets it run.
        arm7.set_running((regs[ARM_RESET] & 1) == 0);
        return;
    }
    if (offset & 3) {
        store(offset, value, size);
        return;
    }
    switch (offset) {
        case TIMER_A:
        case TIMER_A + 4:
        case TIMER_A + 8: {
            const uint32_t n = (offset - TIMER_A) / 4;
            store(offset, value, size);
            // The low three bits of the high byte select samples per count. Writing 0x0305 gives a
            // prescale of 8 and a count of 5, which overflows after 251 counts.
            const uint32_t prescale = 1u << (regs[offset + 1] & 7);
            // Writing the prescale in force leaves the countdown running.
            if (prescale != timer_prescale[n]) timer_prescale[n] = timer_countdown[n] = prescale;
            break;
        }
        case SCIEB:
        case MCIEB:
            regs[offset] = static_cast<uint8_t>(value);
            regs[offset + 1] = static_cast<uint8_t>((value >> 8) & 7);
            if (offset == SCIEB) {
                update_arm_interrupt();
            } else {
                update_sh4_interrupt();
            }
            break;
        case SCIPD:
        case MCIPD:
            // Only the software request can be raised by a write.
            if (!(value & INT_SOFTWARE)) break;
            regs[offset] |= INT_SOFTWARE;
            if (offset == SCIPD) {
                ++arm_irq_requests;
                update_arm_interrupt();
            } else {
                ++sh4_irq_requests;
                update_sh4_interrupt();
            }
            break;
        case SCIRE:
        case MCIRE: {
            const uint32_t pending = offset - 4;
            // A one in value clears that pending bit; bits 11 to 15 are kept. Pending 0x0460 with
            // 0x0040 written leaves 0x0420.
            const uint32_t kept = reg(pending) & (~value | 0xF800u);
            regs[pending] = static_cast<uint8_t>(kept);
            regs[pending + 1] = static_cast<uint8_t>(kept >> 8);
            if (offset == SCIRE) {
                update_arm_interrupt();
            } else {
                update_sh4_interrupt();
            }
            break;
        }
        default:
            store(offset, value, size);
            break;
    }
}

void Aica::update_arm_interrupt() {
    const uint32_t f = reg(SCIEB) & reg(SCIPD);
    if (f == 0) {
        arm7.set_fiq(false, 0);
        return;
    }
    // Sources 7-10 share the last level index.
    uint32_t s = 7;
    // The lowest pending and enabled source wins.
    for (uint32_t bit = 0; bit < 7; ++bit) {
        if (f & (1u << bit)) {
            s = bit;
            break;
        }
    }
    // Each SCILV register supplies one bit of the level: for source 6, bit 6 set in SCILV2 and
    // SCILV0 but clear in SCILV1 gives level 5.
    const uint32_t level =
        ((regs[SCILV2] >> s) & 1) << 2 | ((regs[SCILV1] >> s) & 1) << 1 | ((regs[SCILV0] >> s) & 1);
    arm7.set_fiq(true, level);
}

void Aica::update_sh4_interrupt() {
    const bool pending = (reg(MCIEB) & reg(MCIPD)) != 0;
    const bool raised = intc.is_raised(HOLLY_AICA_IRQ);
    // Acts only on a change, so sh4_irq_raises counts real raises and not every sample an
    // interrupt stays pending.
    if (pending && !raised) {
        intc.raise(HOLLY_AICA_IRQ);
        ++sh4_irq_raises;
    } else if (!pending && raised) {
        intc.clear(HOLLY_AICA_IRQ);
    }
}

void Aica::tick_timers() {
    for (uint32_t n = 0; n < 3; ++n) {
        if (--timer_countdown[n] != 0) continue;
        timer_countdown[n] = timer_prescale[n];
        uint8_t& count = regs[TIMER_A + 4 * n];
        // An overflowed count goes on from 0, as nothing reloads it; for a shorter period the
        // program must write the start value again.
        if (++count != 0) continue;
        ++timer_overflows;
        const uint32_t bit = INT_TIMER_A << n;
        for (uint32_t pending : {SCIPD, MCIPD}) {
            regs[pending] |= static_cast<uint8_t>(bit);
            regs[pending + 1] |= static_cast<uint8_t>(bit >> 8);
        }
    }
}

void Aica::step() {
    ++samples;
    // The ARM7 goes first, so its register writes already affect this sample's timers and mix.
    // Bits raised below reach its code in the next step.
    arm7.run(ARM_CYCLES_PER_SAMPLE);
    tick_timers();
    regs[SCIPD + 1] |= INT_SAMPLE >> 8;
    regs[MCIPD + 1] |= INT_SAMPLE >> 8;
    mixer.mix(left, right);
    if (sample_sink) sample_sink(left, right);
    update_arm_interrupt();
    update_sh4_interrupt();
}

}  // namespace zarn::aica
