/*
 * Runs four DMA channels out of one bank of 64 register words. A start write checks the channel's
 * registers, copies all the data at once and marks the channel busy. Short transfers then complete
 * inside that write, while longer ones leave the busy state to a scheduler event. Completion
 * advances both addresses, clears length and start, and raises the channel's interrupt.
 */
#include "engine/holly/g2_dma.h"

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/dmac.h"

namespace zarn::holly {

G2Dma::G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::ConsoleMemory& memory)
    : scheduler(scheduler), intc(intc), memory(memory) {
    for (uint32_t n = 0; n < 4; ++n) {
        reg(n, G2_STATUS) = G2_STATUS_IDLE;
        // The callback captures this, so the object must stay at its address while the event can
        // fire.
        events[n] = scheduler.add("g2dma", [this, n](uint64_t, uint64_t) { complete(n); });
    }
    regs[G2_ID >> 2] = G2_ID_VALUE;
}

uint32_t G2Dma::read(uint32_t addr, uint32_t) {
    return regs[(addr & 0xFC) >> 2];
}

void G2Dma::write(uint32_t addr, uint32_t value, uint32_t) {
    const uint32_t offset = addr & 0xFC;
    if (offset == G2_ID) return;
    if (offset > G2_ID) {
        regs[offset >> 2] = value;
        return;
    }
    // Offset 0x38, for example, gives channel 1 and word 0x18, its start word.
    const uint32_t n = offset / G2_CHANNEL_STRIDE;
    const uint32_t word = offset % G2_CHANNEL_STRIDE;
    uint32_t& r = reg(n, word);
    switch (word) {
        case G2_ADDRESS:
        case G2_SYSTEM:
            r = value & G2_ADDRESS_MASK;
            return;
        case G2_LENGTH:
            r = value & G2_LENGTH_MASK;
            return;
        case G2_DIRECTION:
        case G2_TRIGGER:
        case G2_ENABLE:
            r = value & 1;
            return;
        case G2_START:
            // The start word becomes 1 only after the copy, so copying[n] covers the time before
            // that.
            if ((value & 1) && !(r & 1) && !copying[n]) start(n);
            return;
        default:  // G2_STATUS
            // The guest sets bit 0 only; the idle bit keeps the value the transfer gave it.
            r = (value & 1) | (r & G2_STATUS_IDLE);
            return;
    }
}

void G2Dma::start(uint32_t n) {
    n &= 3;
    if (reg(n, G2_ENABLE) != 1) return;
    const uint32_t len = reg(n, G2_LENGTH) & G2_LENGTH_BYTES;
    const uint32_t g2 = reg(n, G2_ADDRESS);
    const uint32_t system = reg(n, G2_SYSTEM);
    const uint32_t g2_area = (g2 >> 26) & 7;
    // System memory is video memory or main RAM; the G2 side area 0 or 3.
    const bool valid = (system & 0x14000000) == 0x04000000 && (g2_area == 0 || g2_area == 3) && len != 0;
    // A refusal moves no data and clears enable, so the guest must enable the channel again. It
    // raises the error interrupt and no completion interrupt.
    if (!valid) {
        ++refused;
        reg(n, G2_ENABLE) = 0;
        reg(n, G2_START) = 0;
        intc.raise(static_cast<uint32_t>(Irq::g2_dma_error));
        return;
    }
    const bool to_system = reg(n, G2_DIRECTION) & 1;
    uint32_t src = to_system ? g2 : system;
    uint32_t dst = to_system ? system : g2;
    const uint32_t first_dst = dst;
    {
        // Cleared on every way out, a fault that stops the run included.
        struct Copying {
            bool& flag;
            explicit Copying(bool& f) : flag(f) { flag = true; }
            ~Copying() { flag = false; }
        } while_copying(copying[n]);
        // Lengths round up to whole words: a ragged tail still copies 4 bytes.
        sh4::dma_copy(memory, &memory, src, dst, 4, 4, 4, (uint64_t{len} + 3) / 4);
    }
    ++transfers;
    bytes += len;
    if ((first_dst & 0x1F800000) == 0x00800000) to_sound_ram += len;

    // Busy is set before the length test because complete() undoes it in both cases. 128 bytes
    // finish here; 160 bytes finish 640 cycles later.
    reg(n, G2_START) = 1;
    reg(n, G2_STATUS) &= ~G2_STATUS_IDLE;
    if (len > G2_IMMEDIATE_BYTES) {
        scheduler.schedule(events[n], G2_CYCLES_PER_BYTE * len);
    } else {
        complete(n);
    }
}

void G2Dma::complete(uint32_t n) {
    // A delayed completion takes the length word as it is now.
    const uint32_t length = reg(n, G2_LENGTH);
    if (length & G2_LENGTH_DISABLE) reg(n, G2_ENABLE) = 0;
    reg(n, G2_ADDRESS) += length & G2_LENGTH_BYTES;
    reg(n, G2_SYSTEM) += length & G2_LENGTH_BYTES;
    reg(n, G2_LENGTH) = 0;
    reg(n, G2_START) = 0;
    reg(n, G2_STATUS) |= G2_STATUS_IDLE;
    intc.raise(static_cast<uint32_t>(Irq::g2_dma_done_0) + n);
}

}  // namespace zarn::holly
