// The SH-4's four-channel DMA controller: its registers and the memory-to-memory
// transfers that software starts in auto-request mode. A transfer runs whole at
// the write that starts it and costs no guest time. Holly's system block
// usually starts channel 2 and completes it through here.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/mem/mmio.h"
#include "engine/memory.h"

namespace zarn::mem {
class ConsoleMemory;
}

namespace zarn::sh4 {

constexpr uint32_t DMAC_BASE = 0xFFA00000;
constexpr uint32_t DMAC_END = 0xFFA00044;  // exclusive
constexpr uint32_t DMAC_DMAOR = 0xFFA00040;
// Offsets inside a channel's 16 bytes; every other offset is CHCR.
constexpr uint32_t DMAC_SAR = 0x0;
constexpr uint32_t DMAC_DAR = 0x4;
constexpr uint32_t DMAC_DMATCR = 0x8;
constexpr uint32_t DMAC_CHCR = 0xC;

constexpr uint32_t DMATCR_MASK = 0x00FFFFFF;
constexpr uint32_t CHCR_DE = 1u << 0;
constexpr uint32_t CHCR_TE = 1u << 1;
constexpr uint32_t CHCR_IE = 1u << 2;
constexpr uint32_t CHCR_WRITE_MASK_01 = 0xFF0FFFF5;
constexpr uint32_t CHCR_WRITE_MASK_23 = 0xFF0AFFF5;
constexpr uint32_t CHCR_RS_AUTO = 4;
constexpr uint32_t DMAOR_DME = 1u << 0;
constexpr uint32_t DMAOR_NMIF = 1u << 1;
constexpr uint32_t DMAOR_AE = 1u << 2;
constexpr uint32_t DMAOR_WRITE_MASK = 0xFFFF8201;
// NMIF and AE are set by the hardware only; a write can clear them.
constexpr uint32_t DMAOR_FLAGS = DMAOR_NMIF | DMAOR_AE;

constexpr uint32_t chcr_ts(uint32_t chcr) {
    return (chcr >> 4) & 7;
}
constexpr uint32_t chcr_rs(uint32_t chcr) {
    return (chcr >> 8) & 0xF;
}
constexpr uint32_t chcr_sm(uint32_t chcr) {
    return (chcr >> 12) & 3;
}
constexpr uint32_t chcr_dm(uint32_t chcr) {
    return (chcr >> 14) & 3;
}

// Bytes of a transfer unit by TS; 0 for the TS values that select no size.
constexpr uint32_t dma_unit_size(uint32_t ts) {
    constexpr uint32_t sizes[8] = {8, 1, 2, 4, 32, 0, 0, 0};
    return sizes[ts & 7];
}

class Dmac : public mem::MmioHandler {
public:
    struct Channel {
        uint32_t sar = 0;
        uint32_t dar = 0;
        uint32_t dmatcr = 0;  // 24 bits
        uint32_t chcr = 0;
    };

    explicit Dmac(Memory& memory);
    ~Dmac() override = default;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    // Does the channel's auto-request transfer in one go, then calls complete.
    void transfer(uint32_t channel);
    // TE set, DMATCR 0, and on_complete when IE is set. channel is taken modulo 4.
    void complete(uint32_t channel);

    // Called when a channel with IE set completes.
    std::function<void(uint32_t channel)> on_complete;
    uint64_t transfers = 0;  // auto-request transfers carried out
    Memory* memory;
    Channel channels[4];
    uint32_t dmaor = 0;
    // A channel that is transferring: a CHCR write from inside its own
    // transfer only stores, so a transfer onto its own registers cannot
    // restart itself without end.
    bool busy[4] = {};

private:
    mem::ConsoleMemory* map_;  // the memory map when memory is one, else null
};

// Copies count units of unit bytes (1, 2, 4, 8 or 32) from src to dst through
// the accessors of translated code, element by element: one byte, one 16-bit
// value, or 32-bit words. After each unit src and dst (which may be registers
// the copy itself writes) advance by their steps, wrapping at 32 bits.
//
// With the memory map at hand, a stretch of unmapped space is accessed one
// element at a time only for its first UNMAPPED_LOGGED accesses (logged as
// faults as usual); past them its reads give 0 and its writes are dropped
// without being logged, and units that then touch nothing at all are skipped
// in bulk. Guest-visible results are the same; a guest-sized transfer over
// unmapped space thus takes bounded time.
constexpr uint32_t UNMAPPED_LOGGED = 4096;
void dma_copy(Memory& memory, mem::ConsoleMemory* map, uint32_t& src, uint32_t& dst, uint32_t unit,
              int32_t src_step, int32_t dst_step, uint64_t count);

// What an address range of the memory map is, for dma_copy: plain memory,
// unmapped, or anything else (a register block, the CCN registers).
enum class DmaRegion : uint8_t { direct, unmapped, other };
struct DmaSpan {
    DmaRegion kind = DmaRegion::other;
    uint64_t lo = 0;  // full guest addresses [lo, hi) of one kind around the address
    uint64_t hi = 0;
};
// Side-effect free: no callback, no fault log.
DmaSpan dma_classify(const mem::ConsoleMemory& map, uint32_t addr);

}  // namespace zarn::sh4
