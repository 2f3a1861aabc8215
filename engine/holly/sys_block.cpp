/*
 * Decodes a block of 64 register words, most of them plain settings kept under a write mask. The
 * start word of channel 2 runs a whole DMA inside the write: ch2_dma() takes the source from the
 * SH-4 controller and the destination and length from this block. It then either copies into video
 * memory or feeds the core in 32-byte blocks, and finally marks the SH-4 channel complete. Refused
 * starts are recorded with their registers.
 */
#include "engine/holly/sys_block.h"

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/sh4/dmac.h"
#include "engine/sh4/helpers.h"

namespace zarn::holly {

namespace {

// Drops the top three address bits and the low five, so 0x8C010010 becomes 0x0C010000.
constexpr uint32_t SOURCE_MASK = 0x1FFFFFE0;
constexpr uint32_t VRAM_64BIT = 0x04000000;
constexpr uint32_t VRAM_32BIT = 0x05000000;

}  // namespace

SysBlock::SysBlock(sh4::Dmac& dmac, Intc& intc, mem::ConsoleMemory& memory, pvr::Core& core)
    : dmac(&dmac), intc(&intc), memory(&memory), core(&core) {
    // These words have bits that are always set or values the guest cannot write, so they must be
    // right before the first access.
    reg(SB_C2DSTAT) = C2DSTAT_AREA;
    reg(SB_SORT_LINK_TABLE) = SORT_ADDRESS_AREA;
    reg(SB_SORT_DATA) = SORT_ADDRESS_AREA;
    reg(SB_TA_FIFO_FREE) = TA_FIFO_FREE_RESET;
    reg(SB_REVISION) = REVISION_RESET;
}

uint32_t SysBlock::read(uint32_t addr, uint32_t) {
    if (addr < SB_BASE || addr >= SB_END || addr == SB_BASE + SB_SOFT_RESET) return 0;
    return regs[(addr - SB_BASE) >> 2];
}

void SysBlock::write(uint32_t addr, uint32_t value, uint32_t) {
    if (addr < SB_BASE || addr >= SB_END) return;
    const uint32_t offset = addr - SB_BASE;
    switch (offset) {
        case SB_C2DSTAT:
            reg(offset) = (value & C2DSTAT_MASK) | C2DSTAT_AREA;
            return;
        case SB_C2DLEN:
            reg(offset) = value & C2DLEN_MASK;
            return;
        case SB_CH2_START:
            // The start bit is acted on and not stored.
            if (value & SB_START_BIT) ch2_dma();
            return;
        case SB_SORT_LINK_TABLE:
        case SB_SORT_DATA:
            reg(offset) = (value & SORT_ADDRESS_MASK) | SORT_ADDRESS_AREA;
            return;
        case SB_SORT_LINK_WIDTH:
        case SB_SORT_LINK_SHIFT:
        case SB_DBREQ:
        case SB_PATH0:
        case SB_PATH1:
            reg(offset) = value & SB_BIT_MASK;
            return;
        case SB_SORT_START:
            // A sort-DMA start is only counted; no data moves and no interrupt is raised.
            if (value & SB_START_BIT) ++sort_dma_starts;
            return;
        case SB_BUS_WAIT:
            reg(offset) = value & BUS_WAIT_MASK;
            return;
        case SB_CH2_PRIORITY:
            reg(offset) = value & CH2_PRIORITY_MASK;
            return;
        case SB_CH2_BURST:
            reg(offset) = value & CH2_BURST_MASK;
            return;
        case SB_SORT_INDEX:
        case SB_TA_FIFO_FREE:
        case SB_FIFO_STATUS:
        case SB_REVISION:
            return;
        case SB_SOFT_RESET:
            // Calling an empty std::function would throw, so the key does nothing until a handler
            // is set.
            if (value == SB_SOFT_RESET_KEY && on_reset) on_reset();
            return;
        case SB_SPLIT:
            reg(offset) = value & SPLIT_MASK;
            return;
        default:
            // Unaligned addresses land here too: into the word that holds them.
            regs[offset >> 2] = value;
            return;
    }
}

void SysBlock::refuse(uint32_t dmaor, uint32_t sar2) {
    last_refused = Refusal{dmaor, sar2, reg(SB_C2DSTAT), reg(SB_C2DLEN)};
    // Must come before the increment: a count of zero marks the first refusal, which later ones do
    // not overwrite.
    if (refused == 0) first_refused = last_refused;
    ++refused;
}

void SysBlock::ch2_dma() {
    const uint32_t dmaor = dmac->dmaor;
    const uint32_t sar2 = dmac->channels[2].sar;
    const uint32_t c2dstat = reg(SB_C2DSTAT);
    const uint32_t len = reg(SB_C2DLEN);

    // 0x8201 passes and 0x8200 does not. This refusal raises no interrupt and leaves the length
    // and DMAOR alone.
    if ((dmaor & CH2_DMAOR_MASK) != CH2_DMAOR_READY) {
        refuse(dmaor, sar2);
        return;
    }
    // The DMA controller's addresses are physical: the region bits do not count.
    if (!mem::in_main_ram(sar2 & mem::PHYS_MASK)) {
        // An address error: the SH-4 channel is left as it was.
        refuse(dmaor, sar2);
        dmac->dmaor |= sh4::DMAOR_AE;
        intc->raise(static_cast<uint32_t>(Irq::ch2_dma_done));
        return;
    }
    uint32_t source = sar2 & SOURCE_MASK;

    if (c2dstat & C2DSTAT_VRAM) {
        const uint32_t path = reg((c2dstat & C2DSTAT_PATH1) ? SB_PATH1 : SB_PATH0);
        // With C2DSTAT at 0x11000020 the selector is SB_PATH0: a 0 there gives 0x04000020, a 1
        // gives 0x05000020.
        uint32_t dest = (path ? VRAM_32BIT : VRAM_64BIT) | (c2dstat & C2DSTAT_VRAM_OFFSET);
        sh4::dma_copy(*memory, memory, source, dest, 4, 4, 4, len / 4);
        // The destination moves past the data, so a following DMA can continue from there:
        // 0x11000000 with a length of 0x40 becomes 0x11000040.
        reg(SB_C2DSTAT) = (((c2dstat & C2DSTAT_ADDRESS) + len) & C2DSTAT_MASK) | C2DSTAT_AREA;
        texture_bytes += len;
    } else {
        // Every block goes to the same address: the core's input is a FIFO.
        const uint32_t target = (c2dstat & C2DSTAT_ADDRESS) | C2DSTAT_AREA;
        uint32_t words[8];
        // The length mask keeps lengths at multiples of 32, so no tail is lost: 0x60 bytes make
        // three blocks. A length of zero sends nothing but still completes below.
        for (uint32_t block = 0; block < len / 32; ++block) {
            const uint32_t at = source + 32 * block;
            for (uint32_t i = 0; i < 8; ++i) words[i] = sh4::guest_read32(*memory, at + 4 * i);
            core->write_block(target, words);
        }
        ta_bytes += len;
        if (c2dstat & C2DSTAT_YUV) intc->raise(static_cast<uint32_t>(Irq::yuv_done));
    }

    dmac->complete(2);
    reg(SB_C2DLEN) = 0;
    ++transfers;
    // Raised last, so the SH-4 channel and the length already show a finished transfer when the
    // interrupt line is updated.
    intc->raise(static_cast<uint32_t>(Irq::ch2_dma_done));
}

}  // namespace zarn::holly
