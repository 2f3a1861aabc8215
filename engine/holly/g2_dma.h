// Holly's four G2 DMA channels: transfers between system memory and G2-bus
// devices such as sound RAM. The data moves at the starting write; a transfer
// of more than 128 bytes completes through a scheduler event, 4 cycles a byte
// later.
#pragma once

#include <cstdint>

#include "engine/mem/mmio.h"

namespace zarn::sched {
class Scheduler;
}
namespace zarn::mem {
class ConsoleMemory;
}

namespace zarn::holly {

class Intc;

constexpr uint32_t G2_BASE = 0x005F7800;
constexpr uint32_t G2_END = 0x005F7900;  // exclusive
constexpr uint32_t G2_CHANNEL_STRIDE = 0x20;
// Offsets inside a channel's eight words.
constexpr uint32_t G2_ADDRESS = 0x00;    // the G2 side
constexpr uint32_t G2_SYSTEM = 0x04;     // system memory
constexpr uint32_t G2_LENGTH = 0x08;     // bits 30-0 bytes; bit 31: disable when done
constexpr uint32_t G2_DIRECTION = 0x0C;  // 1: G2 to system memory
constexpr uint32_t G2_TRIGGER = 0x10;
constexpr uint32_t G2_ENABLE = 0x14;
constexpr uint32_t G2_START = 0x18;   // reads 1 while a transfer is in progress
constexpr uint32_t G2_STATUS = 0x1C;  // bit 4 set while idle
constexpr uint32_t G2_ID = 0x80;      // ignores writes

constexpr uint32_t G2_ADDRESS_MASK = 0x1FFFFFE0;
constexpr uint32_t G2_LENGTH_MASK = 0x9FFFFFFF;
constexpr uint32_t G2_LENGTH_BYTES = 0x7FFFFFFF;
constexpr uint32_t G2_LENGTH_DISABLE = 0x80000000;
constexpr uint32_t G2_STATUS_IDLE = 0x10;
constexpr uint32_t G2_ID_VALUE = 0x12;
constexpr uint32_t G2_IMMEDIATE_BYTES = 128;  // up to this many complete at once
constexpr uint64_t G2_CYCLES_PER_BYTE = 4;

class G2Dma : public mem::MmioHandler {
public:
    G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::ConsoleMemory& memory);
    ~G2Dma() override = default;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;
    void start(uint32_t channel);

    uint64_t transfers = 0;
    uint64_t bytes = 0;
    uint64_t refused = 0;
    uint64_t to_sound_ram = 0;  // bytes copied into 0x00800000-0x00FFFFFF
    sched::Scheduler& scheduler;
    Intc& intc;
    mem::ConsoleMemory& memory;
    uint32_t regs[64] = {};   // the words of G2_BASE to G2_BASE + 0xFC
    uint32_t events[4] = {};  // one "g2dma" event per channel
    // A channel whose data is moving: a start write from inside its own copy
    // does nothing, as one while the transfer is in progress does.
    bool copying[4] = {};

    uint32_t& reg(uint32_t channel, uint32_t offset) {
        return regs[(channel * G2_CHANNEL_STRIDE + offset) >> 2];
    }

private:
    void complete(uint32_t channel);
};

}  // namespace zarn::holly
