// The Maple bus controller: its register block at 0x005F6C00 and the DMA that
// carries command frames from a descriptor list in guest RAM out to ports A-D
// and brings the replies back. The list is walked when the transfer
// starts; the replies land in guest memory and interrupt 12 is raised when
// "maple-dma" fires, after the transfer's time on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/maple/device.h"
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

namespace zarn::maple {

constexpr uint32_t MAPLE_BASE = 0x005F6C00;
constexpr uint32_t MAPLE_END = 0x005F6D00;  // exclusive

// Registers (bus addresses); every other address of the block reads 0.
constexpr uint32_t MAPLE_DMA_ADDRESS = 0x005F6C04;
constexpr uint32_t MAPLE_TRIGGER_SELECT = 0x005F6C10;
constexpr uint32_t MAPLE_DMA_ENABLE = 0x005F6C14;
constexpr uint32_t MAPLE_DMA_START = 0x005F6C18;
constexpr uint32_t MAPLE_SYSTEM_CONTROL = 0x005F6C80;
constexpr uint32_t MAPLE_VBLANK_REARM = 0x005F6C88;  // write-only
constexpr uint32_t MAPLE_PROTECTION = 0x005F6C8C;
constexpr uint32_t MAPLE_BYTE_ORDER = 0x005F6CE8;

constexpr uint32_t DMA_ADDRESS_MASK = 0x1FFFFFE0;
constexpr uint32_t PROTECTION_KEY = 0x6155;  // bits 16-31 of a protection write
constexpr uint32_t PROTECTION_MASK = 0x7F7F;
constexpr uint32_t SYSTEM_CONTROL_ONE_SHOT = 1u << 12;  // the vblank trigger fires once
constexpr uint32_t SYSTEM_CONTROL_RESET = 0x3A980000;
constexpr uint32_t PROTECTION_RESET = 0x00007F00;

constexpr unsigned MAPLE_PORTS = 4;
constexpr unsigned MAPLE_SUB_UNITS = 5;
constexpr uint32_t MAX_DESCRIPTORS = 1024;
constexpr uint32_t NO_DEVICE_REPLY = 0xFFFFFFFF;

// Word 0 of a descriptor; words 1 and 2 are the reply address and the frame header.
struct Descriptor {
    uint32_t control;
    uint32_t payload_words() const { return control & 0xFF; }
    uint32_t pattern() const { return (control >> 8) & 7; }  // non-zero: no frame, one word long
    unsigned port() const { return (control >> 16) & 3; }
    bool last() const { return (control >> 31) != 0; }
};

struct FrameHeader {
    uint8_t command;  // in a reply: the reply code
    uint8_t recipient;
    uint8_t sender;
    uint8_t length;  // payload words
    static FrameHeader decode(uint32_t word) {
        return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    }
    uint32_t encode() const {
        return command | uint32_t{recipient} << 8 | uint32_t{sender} << 16 | uint32_t{length} << 24;
    }
};

// Recipient bit 5 addresses a port's main unit, bits 0 to 4 its sub-units.
constexpr uint8_t RECIPIENT_MAIN_UNIT = 0x20;

struct PendingReply {
    uint32_t address;  // AND DMA_ADDRESS_MASK
    std::vector<uint32_t> words;
};

class Bus : public mem::MmioHandler {
public:
    Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::ConsoleMemory& memory);
    ~Bus() override;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    // Registers to their reset values, the transfer in flight dropped; the
    // devices and statistics stay.
    void reset();
    // The bus owns the devices; the one replaced is destroyed, null empties the slot.
    void attach(unsigned port, std::unique_ptr<Device> device);
    // A unit above 4 takes no device: the one passed is destroyed.
    void attach_sub(unsigned port, unsigned unit, std::unique_ptr<Device> device);
    // Once per guest frame, from the per-frame hook.
    void on_vblank();
    void run_dma();
    void complete_dma();

    uint32_t dma_address = 0;
    uint32_t trigger_select = 0;  // 1: start at vblank
    uint32_t dma_enable = 0;
    uint32_t dma_start = 0;  // 1 while a transfer is in flight
    uint32_t system_control = SYSTEM_CONTROL_RESET;
    uint32_t protection = PROTECTION_RESET;  // stored only
    uint32_t byte_order = 1;                 // 0: every frame word is byte-swapped
    uint64_t transfers = 0;
    uint64_t frames = 0;        // descriptors that carried a frame
    uint64_t empty_frames = 0;  // frames to a unit without a device
    sched::Scheduler& scheduler;
    holly::Intc& intc;
    mem::ConsoleMemory& memory;
    std::unique_ptr<Device> main_units[MAPLE_PORTS];
    std::unique_ptr<Device> sub_units[MAPLE_PORTS][MAPLE_SUB_UNITS];
    uint64_t by_recipient[256] = {};
    uint64_t by_command[256] = {};
    std::vector<PendingReply> pending;  // the transfer in flight, in descriptor order
    uint32_t event = 0;                 // "maple-dma"
    bool vblank_fired = false;

private:
    // Appends the reply to one frame and returns the bits it sends back.
    uint64_t answer(unsigned port, const FrameHeader& request, const uint32_t* payload, uint32_t words,
                    uint32_t reply_address);
    uint32_t frame_word(uint32_t word) const;

    std::vector<uint32_t> payload_buffer;
    std::vector<uint8_t> reply_buffer;
};

}  // namespace zarn::maple
