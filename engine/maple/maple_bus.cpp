/*
 * Runs the transfers that carry request frames from guest memory to the attached devices and their
 * replies back. A register write or a vertical blank starts one. The descriptor list is walked and
 * the devices answer at once, but their replies wait in a list until a scheduler event, delayed by
 * the time the bits would take on the wire, writes them to guest memory and raises the interrupt.
 * The start flag marks a transfer in flight and blocks a second start by register.
 */
#include "engine/maple/maple_bus.h"

#include <algorithm>

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/helpers.h"

namespace zarn::maple {

namespace {

// Sending runs at 2 Mbit/s (100 guest cycles per bit at 200 MHz), replies at
// 740,000 bit/s.
constexpr uint64_t CYCLES_PER_SENT_BIT = 100;
constexpr uint64_t PATTERN_BITS = 8;
constexpr uint64_t FRAME_OVERHEAD_BITS = 56;
constexpr uint64_t REPLY_OVERHEAD_BITS = 24;

uint32_t swap_bytes(uint32_t word) {
    return __builtin_bswap32(word);
}

}  // namespace

Bus::Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::ConsoleMemory& memory)
    : scheduler(scheduler), intc(intc), memory(memory) {
    event = scheduler.add("maple-dma", [this](uint64_t, uint64_t) { complete_dma(); });
    // Comes after the event is added, because reset() disarms that event.
    reset();
}

Bus::~Bus() = default;

// Devices stay attached and the traffic counters keep their values; only the registers, the blank
// latch and the transfer in flight are cleared.
void Bus::reset() {
    dma_address = 0;
    trigger_select = 0;
    dma_enable = 0;
    dma_start = 0;
    system_control = SYSTEM_CONTROL_RESET;
    protection = PROTECTION_RESET;
    byte_order = 1;
    pending.clear();
    vblank_fired = false;
    scheduler.schedule(event, sched::NOT_ARMED);
}

void Bus::attach(unsigned port, std::unique_ptr<Device> device) {
    // The port number wraps to 0-3, and a device already there is destroyed.
    main_units[port & 3] = std::move(device);
}

void Bus::attach_sub(unsigned port, unsigned unit, std::unique_ptr<Device> device) {
    if (unit >= MAPLE_SUB_UNITS) return;
    sub_units[port & 3][unit] = std::move(device);
}

uint32_t Bus::read(uint32_t addr, uint32_t) {
    switch (addr) {
        case MAPLE_DMA_ADDRESS:
            return dma_address;
        case MAPLE_TRIGGER_SELECT:
            return trigger_select;
        case MAPLE_DMA_ENABLE:
            return dma_enable;
        case MAPLE_DMA_START:
            return dma_start;
        case MAPLE_SYSTEM_CONTROL:
            return system_control;
        case MAPLE_PROTECTION:
            return protection;
        case MAPLE_BYTE_ORDER:
            return byte_order;
        default:
            return 0;
    }
}

void Bus::write(uint32_t addr, uint32_t value, uint32_t) {
    switch (addr) {
        case MAPLE_DMA_ADDRESS:
            dma_address = value & DMA_ADDRESS_MASK;
            break;
        case MAPLE_TRIGGER_SELECT:
            trigger_select = value & 1;
            break;
        case MAPLE_DMA_ENABLE:
            dma_enable = value & 1;
            // Disabling frees the start flag but leaves the scheduled event armed; if the bus is
            // still disabled when it fires, the replies are dropped.
            if (dma_enable == 0) dma_start = 0;
            break;
        case MAPLE_DMA_START:
            if ((value & 1) && (dma_enable & 1) && dma_start == 0) {
                dma_start = 1;
                run_dma();
            }
            break;
        case MAPLE_SYSTEM_CONTROL:
            system_control = value;
            break;
        case MAPLE_VBLANK_REARM:
            if (value & 1) vblank_fired = false;
            break;
        case MAPLE_PROTECTION:
            if ((value >> 16) == PROTECTION_KEY) protection = value & PROTECTION_MASK;
            break;
        case MAPLE_BYTE_ORDER:
            byte_order = value & 1;
            break;
        default:
            break;
    }
}

void Bus::on_vblank() {
    if (!(dma_enable & 1)) return;
    if (trigger_select != 1) {
        // A blank seen under another trigger setting clears the latch, so going back to 1 starts a
        // transfer again even in one-shot mode.
        vblank_fired = false;
        return;
    }
    if (vblank_fired) return;
    // A transfer still in flight is replaced, not waited for.
    dma_start = 1;
    run_dma();
    if (system_control & SYSTEM_CONTROL_ONE_SHOT) vblank_fired = true;
}

uint32_t Bus::frame_word(uint32_t word) const {
    return byte_order == 0 ? swap_bytes(word) : word;
}

void Bus::run_dma() {
    if (dma_start == 0 || !(dma_enable & 1)) return;
    ++transfers;
    pending.clear();

    uint64_t sent = 0;
    uint64_t received = 0;
    uint32_t addr = dma_address & DMA_ADDRESS_MASK;
    // The bound ends a list in which no entry is marked as the last.
    for (uint32_t entry = 0; entry < MAX_DESCRIPTORS; ++entry) {
        Descriptor d{sh4::guest_read32(memory, addr)};
        uint32_t reply_address = sh4::guest_read32(memory, addr + 4);
        if (d.pattern() != 0) {
            sent += PATTERN_BITS;
            addr += 4;
        } else {
            uint32_t n = d.payload_words();
            FrameHeader header = FrameHeader::decode(frame_word(sh4::guest_read32(memory, addr + 8)));
            payload_buffer.resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                payload_buffer[i] = frame_word(sh4::guest_read32(memory, addr + 12 + 4 * i));
            }
            ++frames;
            ++by_recipient[header.recipient];
            ++by_command[header.command];
            received += answer(d.port(), header, payload_buffer.data(), n, reply_address);
            sent += 32 * uint64_t{n} + FRAME_OVERHEAD_BITS;
            // Descriptor, reply address and frame header take 12 bytes before the payload, so one
            // payload word makes an entry of 16.
            addr += 12 + 4 * n;
        }
        if (d.last()) break;
    }

    // 32 x 23,125 is the reply rate of 740,000 bits a second. One payload word sends 32 + 56 = 88
    // bits, or 8,800 cycles; an answer of three data words has 128 + 24 = 152 bits, or 41,081
    // cycles at 200 MHz.
    uint64_t delay = CYCLES_PER_SENT_BIT * sent + received * sched::GUEST_CYCLES_PER_SECOND / 32 / 23'125;
    scheduler.schedule(event, std::max<uint64_t>(delay, 1));
}

uint64_t Bus::answer(unsigned port, const FrameHeader& request, const uint32_t* payload, uint32_t words,
                     uint32_t reply_address) {
    Device* device = nullptr;
    uint8_t recipient = request.recipient;
    if (recipient & RECIPIENT_MAIN_UNIT) {
        device = main_units[port].get();
        // A main unit's reply also names the sub-units plugged into its port: with units 0 and 1
        // present, bits 0 and 1 are added.
        for (unsigned i = 0; i < MAPLE_SUB_UNITS; ++i) {
            if (sub_units[port][i]) recipient |= static_cast<uint8_t>(1u << i);
        }
    } else if (recipient & 0x1F) {
        // The lowest set bit picks the unit, so 0x06 goes to unit 1; the test above keeps out
        // zero, for which the bit scan is undefined.
        device = sub_units[port][__builtin_ctz(recipient & 0x1F)].get();
    }
    if (!device) {
        ++empty_frames;
        // Queued without byte swapping, and counted as no reply bits.
        pending.push_back({reply_address & DMA_ADDRESS_MASK, {NO_DEVICE_REPLY}});
        return 0;
    }

    reply_buffer.clear();
    uint8_t code = device->handle(request.command, payload, words, reply_buffer);
    uint32_t reply_words = static_cast<uint32_t>(reply_buffer.size() / 4);  // a trailing part word is dropped
    PendingReply reply{reply_address & DMA_ADDRESS_MASK, {}};
    reply.words.reserve(1 + reply_words);
    reply.words.push_back(
        FrameHeader{code, request.sender, recipient, static_cast<uint8_t>(reply_words)}.encode());
    for (uint32_t i = 0; i < reply_words; ++i) {
        const uint8_t* b = reply_buffer.data() + 4 * i;
        reply.words.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24);
    }
    if (byte_order == 0) {
        for (uint32_t& w : reply.words) w = swap_bytes(w);
    }
    uint64_t bits = 32 * uint64_t{reply.words.size()} + REPLY_OVERHEAD_BITS;
    pending.push_back(std::move(reply));
    return bits;
}

void Bus::complete_dma() {
    if (dma_enable & 1) {
        for (const PendingReply& reply : pending) {
            // A reply address of 0 means the answer is thrown away.
            if (reply.address == 0) continue;
            for (size_t i = 0; i < reply.words.size(); ++i) {
                sh4::guest_write32(memory, reply.address + static_cast<uint32_t>(4 * i), reply.words[i]);
            }
        }
        intc.raise(static_cast<uint32_t>(holly::Irq::maple_dma_done));
    }
    // Done in either case, so the next start finds an empty list and a clear flag.
    pending.clear();
    dma_start = 0;
}

}  // namespace zarn::maple
