// Holly's system block: bus and DMA settings, the soft-reset register, and the
// channel-2 DMA from main RAM to the tile accelerator, the YUV converter or
// video memory. The guest programs the source address and DMAOR in the SH-4
// DMA controller's channel 2 and the destination and length here, and starts
// it here; it moves its data and completes within the starting write.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/mem/mmio.h"

namespace zarn::sh4 {
class Dmac;
}
namespace zarn::mem {
class ConsoleMemory;
}
namespace zarn::pvr {
class Core;
}

namespace zarn::holly {

class Intc;

constexpr uint32_t SB_BASE = 0x005F6800;
constexpr uint32_t SB_END = 0x005F6900;  // exclusive
// Offsets from SB_BASE of the words with an effect, each with its write mask.
constexpr uint32_t SB_C2DSTAT = 0x00;  // channel-2 destination
constexpr uint32_t C2DSTAT_MASK = 0x03FFFFE0;
constexpr uint32_t C2DSTAT_AREA = 0x10000000;     // always set
constexpr uint32_t C2DSTAT_VRAM = 0x01000000;     // straight into video memory
constexpr uint32_t C2DSTAT_PATH1 = 0x02000000;    // the path selector is SB_PATH1
constexpr uint32_t C2DSTAT_YUV = 0x00800000;      // the YUV converter's range
constexpr uint32_t C2DSTAT_ADDRESS = 0x01FFFFE0;  // where in the core's input or video memory
constexpr uint32_t C2DSTAT_VRAM_OFFSET = 0x00FFFFE0;
constexpr uint32_t SB_C2DLEN = 0x04;  // channel-2 length
constexpr uint32_t C2DLEN_MASK = 0x00FFFFE0;
constexpr uint32_t SB_CH2_START = 0x08;        // reads 0
constexpr uint32_t SB_SORT_LINK_TABLE = 0x10;  // sort-DMA link table address
constexpr uint32_t SB_SORT_DATA = 0x14;        // sort-DMA data base address
constexpr uint32_t SORT_ADDRESS_MASK = 0x07FFFFE0;
constexpr uint32_t SORT_ADDRESS_AREA = 0x08000000;  // always set
constexpr uint32_t SB_SORT_LINK_WIDTH = 0x18;       // bit 0
constexpr uint32_t SB_SORT_LINK_SHIFT = 0x1C;       // bit 0
constexpr uint32_t SB_SORT_START = 0x20;            // sort-DMA start; reads 0
constexpr uint32_t SB_DBREQ = 0x40;                 // the DBREQ mask, bit 0
constexpr uint32_t SB_BUS_WAIT = 0x44;
constexpr uint32_t BUS_WAIT_MASK = 0x1F;
constexpr uint32_t SB_CH2_PRIORITY = 0x48;
constexpr uint32_t CH2_PRIORITY_MASK = 0xF;
constexpr uint32_t SB_CH2_BURST = 0x4C;
constexpr uint32_t CH2_BURST_MASK = 3;
constexpr uint32_t SB_SORT_INDEX = 0x60;    // read-only
constexpr uint32_t SB_TA_FIFO_FREE = 0x80;  // read-only
constexpr uint32_t SB_PATH0 = 0x84;         // video-memory path of channel 2 when C2DSTAT bit 25 is clear
constexpr uint32_t SB_PATH1 = 0x88;         // the same when it is set
constexpr uint32_t SB_FIFO_STATUS = 0x8C;   // read-only
constexpr uint32_t SB_SOFT_RESET = 0x90;    // reads 0
constexpr uint32_t SB_REVISION = 0x9C;      // read-only
constexpr uint32_t SB_SPLIT = 0xA0;
constexpr uint32_t SPLIT_MASK = 0x80000000;
// The one-bit words (SB_SORT_LINK_WIDTH, SB_SORT_LINK_SHIFT, SB_DBREQ,
// the two paths), and the bit that starts a transfer in the start words.
constexpr uint32_t SB_BIT_MASK = 1;
constexpr uint32_t SB_START_BIT = 1;

constexpr uint32_t SB_SOFT_RESET_KEY = 0x7611;
constexpr uint32_t TA_FIFO_FREE_RESET = 8;
constexpr uint32_t REVISION_RESET = 11;
// DME, bit 9 and bit 15 set, bits 16-31 clear.
constexpr uint32_t CH2_DMAOR_MASK = 0xFFFF8201;
constexpr uint32_t CH2_DMAOR_READY = 0x8201;

class SysBlock : public mem::MmioHandler {
public:
    // The registers of one refused channel-2 start.
    struct Refusal {
        uint32_t dmaor = 0;
        uint32_t sar2 = 0;
        uint32_t c2dstat = 0;
        uint32_t c2dlen = 0;
    };

    SysBlock(sh4::Dmac& dmac, Intc& intc, mem::ConsoleMemory& memory, pvr::Core& core);
    ~SysBlock() override = default;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;
    void ch2_dma();

    std::function<void()> on_reset;  // called by a soft-reset write
    uint64_t transfers = 0;          // channel-2 DMAs carried out
    uint64_t ta_bytes = 0;           // to the tile accelerator or the YUV converter
    uint64_t texture_bytes = 0;      // straight into video memory
    uint64_t refused = 0;
    uint64_t sort_dma_starts = 0;
    Refusal first_refused;
    Refusal last_refused;
    sh4::Dmac* dmac;
    Intc* intc;
    mem::ConsoleMemory* memory;
    pvr::Core* core;
    uint32_t regs[64] = {};  // the words of SB_BASE to SB_BASE + 0xFC

    uint32_t& reg(uint32_t offset) { return regs[offset >> 2]; }

private:
    void refuse(uint32_t dmaor, uint32_t sar2);
};

}  // namespace zarn::holly
