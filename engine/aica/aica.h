// zarn::aica::Aica: the AICA sound chip as the SH-4 and its own ARM7 see it:
// a 32 KiB register file, the ARM7, the voices and DSP, three timers that count
// samples, and interrupts to both CPUs. Its sample rate paces all sound: one
// stereo sample every 4,535 SH-4 cycles.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/aica/arm7.h"
#include "engine/aica/arm_bus.h"
#include "engine/aica/mixer.h"
#include "engine/mem/mmio.h"

namespace zarn::sched {
class Scheduler;
}
namespace zarn::holly {
class Intc;
}
namespace zarn::mem {
class ConsoleMemory;
}

namespace zarn::aica {

constexpr uint32_t REGISTER_BYTES = 0x8000;
constexpr uint32_t REGISTER_MASK = 0x7FFF;
constexpr uint64_t SAMPLE_CYCLES = 4535;
constexpr int32_t ARM_CYCLES_PER_SAMPLE = 512;

// Register-file offsets of the common block.
constexpr uint32_t DMA_CONTROL = 0x288C;  // bit 0 starts a transfer; no transfer is made
constexpr uint32_t TIMER_A = 0x2890;      // count 0-7, prescale exponent 8-10; B and C follow
constexpr uint32_t SCIEB = 0x289C;
constexpr uint32_t SCIPD = 0x28A0;
constexpr uint32_t SCIRE = 0x28A4;
constexpr uint32_t SCILV0 = 0x28A8;
constexpr uint32_t SCILV1 = 0x28AC;
constexpr uint32_t SCILV2 = 0x28B0;
constexpr uint32_t MCIEB = 0x28B4;
constexpr uint32_t MCIPD = 0x28B8;
constexpr uint32_t MCIRE = 0x28BC;
constexpr uint32_t ARM_RESET = 0x2C00;  // bit 0: the ARM7 is held
constexpr uint32_t ARM_FIQ_LEVEL = 0x2D00;
constexpr uint32_t ARM_FIQ_ACK = 0x2D04;

// Interrupt sources, bits of SCIEB/SCIPD and MCIEB/MCIPD.
constexpr uint32_t INT_SOFTWARE = 1u << 5;
constexpr uint32_t INT_TIMER_A = 1u << 6;  // B and C at bits 7 and 8
constexpr uint32_t INT_SAMPLE = 1u << 10;
constexpr uint32_t INT_ENABLE_MASK = 0x7FF;

class Aica : public mem::MmioHandler, public ArmBus {
public:
    Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::ConsoleMemory& memory);
    ~Aica() override;
    Aica(const Aica&) = delete;
    Aica& operator=(const Aica&) = delete;

    // The SH-4's side.
    uint32_t read(uint32_t address, uint32_t size) override;
    void write(uint32_t address, uint32_t value, uint32_t size) override;
    // The write path of both processors.
    void write_register(uint32_t offset, uint32_t value, uint32_t size);

    // The ARM7's side.
    uint8_t* sound_ram() override;
    uint32_t arm_read(uint32_t offset, int size) override;
    void arm_write(uint32_t offset, uint32_t value, int size) override;

    // One output sample; run by the "aica.sample" event.
    void step();

    uint16_t reg(uint32_t offset) const {
        return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8);
    }

    std::function<void(int16_t left, int16_t right)> sample_sink;
    int16_t left = 0;
    int16_t right = 0;
    alignas(4) uint8_t regs[REGISTER_BYTES] = {};
    Arm7 arm7;
    Mixer mixer;
    uint64_t samples = 0;
    uint64_t timer_overflows = 0;
    uint64_t sh4_irq_raises = 0;
    uint64_t channel_writes = 0;
    uint64_t dsp_writes = 0;
    uint64_t arm_irq_requests = 0;
    uint64_t sh4_irq_requests = 0;
    uint64_t arm_reg_writes = 0;
    uint64_t sh4_reg_writes = 0;
    sched::Scheduler& scheduler;
    holly::Intc& intc;
    mem::ConsoleMemory& memory;
    uint32_t timer_prescale[3] = {1, 1, 1};
    uint32_t timer_countdown[3] = {1, 1, 1};
    uint32_t event_id = 0;

private:
    void store(uint32_t offset, uint32_t value, uint32_t size);
    void update_arm_interrupt();
    void update_sh4_interrupt();
    void tick_timers();
};

}  // namespace zarn::aica
