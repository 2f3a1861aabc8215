// The console's physical memory map: owns main RAM, video and sound memory,
// boot ROM, flash and the operand-cache RAM, maps each guest address to one of
// these or to a register block, holds the store queues and the few
// cache-controller registers, and is where guest writes are observed (fault
// log, write hash and trace, write watch, journal, dirty video-memory pages).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/mem/fault_log.h"
#include "engine/mem/main_ram.h"
#include "engine/mem/mmio.h"
#include "engine/memory.h"

namespace zarn::mem {

constexpr uint32_t VRAM_SIZE = 8u << 20;
constexpr uint32_t WAVE_RAM_SIZE = 2u << 20;
constexpr uint32_t BIOS_SIZE = 2u << 20;
constexpr uint32_t FLASH_SIZE = 128u << 10;
constexpr uint32_t OC_RAM_SIZE = 8u << 10;
constexpr uint32_t SQ_SIZE = 64;
constexpr uint32_t VRAM_PAGE_SHIFT = 12;
constexpr uint32_t VRAM_PAGES = VRAM_SIZE >> VRAM_PAGE_SHIFT;  // 2048

// The CCN block [0xFF000000, 0xFF000040), served by read32/write32 themselves.
constexpr uint32_t CCN_BASE = 0xFF000000;
constexpr uint32_t CCN_TRA = 0x20;
constexpr uint32_t CCN_EXPEVT = 0x24;
constexpr uint32_t CCN_INTEVT = 0x28;
constexpr uint32_t CCN_QACR0 = 0x38;
constexpr uint32_t CCN_QACR1 = 0x3C;
constexpr uint32_t TRA_MASK = 0x3FC;
constexpr uint32_t EXPEVT_MASK = 0xFFF;
constexpr uint32_t INTEVT_MASK = 0xFFF;
constexpr uint32_t QACR_MASK = 0x1C;

// Offset in vram of an address on the 32-bit path of video memory: bit 22
// picks the 32-bit half of a 64-bit word, bits 2-21 the 64-bit word.
constexpr uint32_t vram64_offset(uint32_t addr) {
    return ((addr & 3) + ((addr & 0x3FFFFC) * 2)) | ((addr >> 20) & 4);
}

// The 32-bit path shows the store as its two 4 MiB banks one after the other.
constexpr uint32_t VRAM32_BANK = 4u << 20;

// The bytes of vram [begin, end) that hold the 32-bit path's bytes [address,
// address + bytes), cut at the path's 8 MiB: every other word of the range is
// the span's (both when the span runs from one bank into the other). Empty
// (begin == end) for an empty span.
struct VramRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};
constexpr VramRange vram32_store_range(uint32_t address, uint64_t bytes) {
    const uint64_t end = std::min<uint64_t>(uint64_t{address} + bytes, VRAM_SIZE);
    if (address >= end) return {};
    VramRange range{VRAM_SIZE, 0};
    const auto take = [&range](uint32_t first, uint32_t last) {
        range.begin = std::min(range.begin, vram64_offset(first));
        range.end = std::max(range.end, vram64_offset(last) + 1);
    };
    if (address < VRAM32_BANK) take(address, static_cast<uint32_t>(std::min<uint64_t>(end, VRAM32_BANK) - 1));
    if (end > VRAM32_BANK) take(std::max(address, VRAM32_BANK), static_cast<uint32_t>(end - 1));
    return range;
}

struct Decoded {
    enum class Kind : uint8_t { none, direct, handler };
    Kind kind = Kind::none;
    uint8_t* ptr = nullptr;     // direct: the first byte of the access
    uint8_t* buffer = nullptr;  // direct: the buffer ptr lies in
    uint32_t buffer_size = 0;   // direct: its size, a power of two
    MmioHandler* handler = nullptr;
    uint32_t addr = 0;  // handler: the bus address to pass to it
};

struct JournalRecord {
    uint32_t addr;  // full guest address
    uint64_t old_value;
    uint64_t new_value;
    uint32_t size;
};

class ConsoleMemory : public Memory {
public:
    ConsoleMemory();
    ~ConsoleMemory() override;
    ConsoleMemory(const ConsoleMemory&) = delete;
    ConsoleMemory& operator=(const ConsoleMemory&) = delete;

    uint8_t read8(uint32_t addr) override;
    uint16_t read16(uint32_t addr) override;
    uint32_t read32(uint32_t addr) override;
    uint64_t read64(uint32_t addr) override;
    void write8(uint32_t addr, uint8_t value) override;
    void write16(uint32_t addr, uint16_t value) override;
    void write32(uint32_t addr, uint32_t value) override;
    void write64(uint32_t addr, uint64_t value) override;
    void sq_write(uint32_t addr, uint32_t value) override;
    void sq_flush(uint32_t addr) override;

    // Maps are only appended to; registration order is match order.
    void map_area(uint32_t start, uint32_t end, MmioHandler* handler);
    void map_p4(uint32_t start, uint32_t end, MmioHandler* handler);
    // size is 1, 2, 4 or 8. Calls on_register_access for a register block and
    // on_fault plus the fault log for an unmapped address.
    Decoded decode(uint32_t addr, uint32_t size, bool write);
    // Runs once a direct write has landed; addr is the unmasked guest address.
    void notify_write(uint32_t addr, uint64_t value, uint32_t size) noexcept;
    // Called inside the handler of a callback's exception.
    void callback_failed(const char* which) noexcept;
    // Recomputes fast_ram, fast_write and store_queue from the diagnostic members.
    void refresh_fast_path();

    std::function<void()> on_register_access;
    uint32_t watch_lo = 1;  // watched physical range [watch_lo, watch_hi)
    uint32_t watch_hi = 0;
    std::function<void(uint32_t addr, uint32_t value, uint32_t size)> on_watch;
    bool hash_writes = false;
    uint64_t write_hash = 0;
    uint64_t write_count = 0;          // also the index of the next hashed write
    uint64_t trace_from = UINT64_MAX;  // write indices [trace_from, trace_to) are traced
    uint64_t trace_to = 0;
    std::function<void(uint64_t index, uint32_t addr, uint64_t value, uint32_t size)> on_write_trace;
    // A watch or trace callback that throws cannot stop the write it watches;
    // the first failure is reported on standard error, and all are counted.
    uint64_t callback_failures = 0;
    bool mask_segment = false;  // hash and trace 4-byte values with their low 29 bits only
    bool journal = false;
    bool journal_touched_registers = false;
    std::vector<JournalRecord> journal_writes;
    std::function<void(uint32_t addr, uint32_t size, bool write)> on_fault;
    uint32_t tra = 0;
    uint32_t expevt = 0;
    uint32_t intevt = 0;
    uint64_t vram_dirty[VRAM_PAGES / 64] = {};  // one bit per 4 KiB page of vram
    bool vram_dirty_any = false;
    // Zero-filled, allocated in this order; their sizes never change.
    std::unique_ptr<uint8_t[]> ram;
    std::unique_ptr<uint8_t[]> vram;  // in the order of the 64-bit path
    std::unique_ptr<uint8_t[]> wave_ram;
    std::unique_ptr<uint8_t[]> bios;
    std::unique_ptr<uint8_t[]> flash;
    std::unique_ptr<uint8_t[]> oc_ram;
    std::vector<MmioRange> area_map;      // matched on the 29-bit physical address
    std::vector<MmioRange> p4_map;        // matched on the full address
    alignas(8) uint8_t sq[SQ_SIZE] = {};  // SQ0 then SQ1, 32 bytes each
    uint32_t qacr[2] = {};
    uint32_t ccn_regs[16] = {};  // every other word of the CCN block
    FaultLog faults;

private:
    Decoded decode_inline(uint32_t addr, uint32_t size, bool write);
    Decoded decode_map(const std::vector<MmioRange>& map, uint32_t bus, uint32_t addr, uint32_t size,
                       bool write);
    uint32_t read_sized(uint32_t addr, uint32_t size);
    void write_sized(uint32_t addr, uint32_t value, uint32_t size);
    void mark_vram_dirty(uint32_t offset, uint32_t size);
    void after_direct_store(const Decoded& d, uint32_t addr, uint64_t value, uint32_t size);
};

}  // namespace zarn::mem
