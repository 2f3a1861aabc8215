/*
 * Turns guest addresses into host memory or register handlers and carries out the guest's loads
 * and stores there. Each sized access is decoded first into a Decoded, which holds either a
 * pointer into one of the buffers or a handler with its bus address, and then acts on that. Direct
 * stores also feed the bookkeeping: the journal takes the old value before the store, and the
 * dirty video pages, the write hash and the watch follow after it. Store-queue flushes take the
 * same steps for eight words at once. refresh_fast_path sums up whether stores may skip all this.
 */
#include "engine/mem/console_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/switches.h"

namespace zarn::mem {

namespace {

constexpr uint32_t SQ_BASE = 0xE0000000;
constexpr uint32_t SQ_LAST = 0xE3FFFFFF;
constexpr uint32_t P4_MAP_BASE = 0xE4000000;
constexpr uint32_t OC_RAM_BASE = 0x7C000000;
constexpr uint32_t VRAM32_PATH_BIT = 0x01000000;
constexpr uint64_t HASH_PRIME = 0x100000001B3ull;

// ptr and buffer are both kept because load and store derive the offset from them to detect a
// wrap, and later code compares buffer to tell which region was hit.
Decoded direct(uint8_t* buffer, uint32_t buffer_size, uint32_t offset) {
    Decoded d;
    d.kind = Decoded::Kind::direct;
    d.ptr = buffer + offset;
    d.buffer = buffer;
    d.buffer_size = buffer_size;
    return d;
}

// An access whose bytes would run past the end of its buffer wraps to the
// buffer's start, byte by byte: guest code never reaches host memory beyond a
// buffer. Every other access is one plain load or store.
uint64_t load(const Decoded& d, uint32_t size) {
    // A 4-byte access at buffer_size - 2 takes the last two bytes and then bytes 0 and 1. The mask
    // that does this works only for buffer sizes that are powers of two.
    uint32_t off = static_cast<uint32_t>(d.ptr - d.buffer);
    if (off + size <= d.buffer_size) {
        switch (size) {
            case 1:
                return *d.ptr;
            case 2: {
                uint16_t v;
                // memcpy because the guest address, and so the pointer, may be unaligned for the
                // type.
                std::memcpy(&v, d.ptr, 2);
                return v;
            }
            case 4: {
                uint32_t v;
                std::memcpy(&v, d.ptr, 4);
                return v;
            }
            default: {
                uint64_t v;
                std::memcpy(&v, d.ptr, 8);
                return v;
            }
        }
    }
    uint64_t v = 0;
    // The first byte becomes the lowest, which agrees with the plain copies above on a
    // little-endian host.
    for (uint32_t k = 0; k < size; ++k) v |= uint64_t{d.buffer[(off + k) & (d.buffer_size - 1)]} << (8 * k);
    return v;
}

void store(const Decoded& d, uint64_t value, uint32_t size) {
    uint32_t off = static_cast<uint32_t>(d.ptr - d.buffer);
    if (off + size <= d.buffer_size) {
        switch (size) {
            case 1:
                *d.ptr = static_cast<uint8_t>(value);
                return;
            case 2: {
                uint16_t v = static_cast<uint16_t>(value);
                std::memcpy(d.ptr, &v, 2);
                return;
            }
            case 4: {
                uint32_t v = static_cast<uint32_t>(value);
                std::memcpy(d.ptr, &v, 4);
                return;
            }
            default:
                std::memcpy(d.ptr, &value, 8);
                return;
        }
    }
    for (uint32_t k = 0; k < size; ++k)
        d.buffer[(off + k) & (d.buffer_size - 1)] = static_cast<uint8_t>(value >> (8 * k));
}

uint32_t cut(uint32_t value, uint32_t size) {
    // Size 4 is taken out first, since shifting a 32-bit 1 by 32 is undefined. Sizes 1 and 2 give
    // the masks 0xFF and 0xFFFF.
    return size == 4 ? value : value & ((1u << (8 * size)) - 1);
}

}  // namespace

ConsoleMemory::ConsoleMemory()
    : ram(std::make_unique<uint8_t[]>(RAM_SIZE)),
      vram(std::make_unique<uint8_t[]>(VRAM_SIZE)),
      wave_ram(std::make_unique<uint8_t[]>(WAVE_RAM_SIZE)),
      bios(std::make_unique<uint8_t[]>(BIOS_SIZE)),
      flash(std::make_unique<uint8_t[]>(FLASH_SIZE)),
      oc_ram(std::make_unique<uint8_t[]>(OC_RAM_SIZE)) {
    // Comes after the buffers exist, because it copies the RAM pointer.
    refresh_fast_path();
}

ConsoleMemory::~ConsoleMemory() = default;

// The handler is kept as a plain pointer and not owned, so it must outlive its use here. Ranges
// are searched in the order they were added and the first match wins; end is exclusive.
void ConsoleMemory::map_area(uint32_t start, uint32_t end, MmioHandler* handler) {
    area_map.push_back(MmioRange{start, end, handler});
}

void ConsoleMemory::map_p4(uint32_t start, uint32_t end, MmioHandler* handler) {
    p4_map.push_back(MmioRange{start, end, handler});
}

// The fixed regions take a few comparisons and are inlined into the access
// paths; only register blocks and unmapped addresses reach the map search.
[[gnu::always_inline]] inline Decoded ConsoleMemory::decode_inline(uint32_t addr, uint32_t size, bool write) {
    if (addr >= SQ_BASE) {
        // Store queues: the two low address bits are dropped.
        if (addr <= SQ_LAST) return direct(sq, SQ_SIZE, (addr & 0x20) + (addr & 0x1C));
        // This map is searched with the full address, while the area map at the end gets the
        // masked one.
        return decode_map(p4_map, addr, addr, size, write);
    }
    // Compared as signed numbers, addresses from 0x80000000 up are negative, so one test admits
    // just 0x7C000000 to 0x7FFFFFFF. For example, 0x7C002004 has bit 13 set and lands at offset
    // 0x1004.
    if (static_cast<int32_t>(addr) >= static_cast<int32_t>(OC_RAM_BASE)) {
        // Bit 13 picks the 4 KiB half of the operand cache; the low 12 bits index it.
        return direct(oc_ram.get(), OC_RAM_SIZE, ((addr >> 1) & 0x1000) + (addr & 0xFFF));
    }
    uint32_t p = addr & PHYS_MASK;
    // Bits 26 and up number the 64 MiB areas: 0x0C000000 is area 3, main RAM. Masking with the
    // buffer size makes a region repeat through the whole of its area.
    switch (p >> 26) {
        case 3:
            return direct(ram.get(), RAM_SIZE, addr & (RAM_SIZE - 1));
        case 1:
            return direct(vram.get(), VRAM_SIZE,
                          (addr & VRAM32_PATH_BIT) ? vram64_offset(addr) : addr & (VRAM_SIZE - 1));
        case 0: {
            // The offset within area 0. The Maple registers at 0x005F6C00 lie above the flash and
            // below the wave RAM at 0x00800000, so they match none of these tests and go on to the
            // map.
            uint32_t m = addr & 0x3FFFFFF;
            if (m <= 0x1FFFFF) return direct(bios.get(), BIOS_SIZE, m);
            if (m <= 0x3FFFFF) return direct(flash.get(), FLASH_SIZE, addr & (FLASH_SIZE - 1));
            if ((addr & 0x3800000) == 0x800000)
                return direct(wave_ram.get(), WAVE_RAM_SIZE, addr & (WAVE_RAM_SIZE - 1));
            break;
        }
        default:
            break;
    }
    return decode_map(area_map, p, addr, size, write);
}

Decoded ConsoleMemory::decode_map(const std::vector<MmioRange>& map, uint32_t bus, uint32_t addr,
                                  uint32_t size, bool write) {
    for (const MmioRange& r : map) {
        if (r.start <= bus && bus < r.end) {
            // A range without a handler counts as unmapped and ends in the fault path.
            if (r.handler == nullptr) break;
            // Runs once per decode and before the handler is called, so a 64-bit register access
            // reports itself once although it makes two handler calls.
            if (on_register_access) on_register_access();
            Decoded d;
            d.kind = Decoded::Kind::handler;
            d.handler = r.handler;
            d.addr = bus;
            return d;
        }
    }
    // The callback may throw; the access is then not recorded.
    if (on_fault) on_fault(addr, size, write);
    faults.record(addr, size, write);
    return Decoded{};
}

Decoded ConsoleMemory::decode(uint32_t addr, uint32_t size, bool write) {
    return decode_inline(addr, size, write);
}

[[gnu::always_inline]] inline uint32_t ConsoleMemory::read_sized(uint32_t addr, uint32_t size) {
    Decoded d = decode_inline(addr, size, false);
    switch (d.kind) {
        case Decoded::Kind::direct:
            return static_cast<uint32_t>(load(d, size));
        // A handler may return more bits than were asked for; cut keeps only those of the access
        // size.
        case Decoded::Kind::handler:
            // A register has no old value that could be journaled, so the journal only learns that
            // one was touched.
            if (journal) journal_touched_registers = true;
            return cut(d.handler->read(d.addr, size), size);
        default:
            return 0;
    }
}

[[gnu::always_inline]] inline void ConsoleMemory::after_direct_store(const Decoded& d, uint32_t addr,
                                                                     uint64_t value, uint32_t size) {
    // The buffer pointer identifies video memory, whichever path or mirror the address used.
    if (d.buffer == vram.get()) mark_vram_dirty(static_cast<uint32_t>(d.ptr - d.buffer), size);
    // notify_write does nothing unless hashing or a watch is on.
    if (hash_writes || (watch_lo < watch_hi && on_watch)) notify_write(addr, value, size);
}

[[gnu::always_inline]] inline void ConsoleMemory::write_sized(uint32_t addr, uint32_t value, uint32_t size) {
    Decoded d = decode_inline(addr, size, true);
    switch (d.kind) {
        case Decoded::Kind::direct:
            // load has to run before store, or the record would hold the new value twice.
            if (journal) journal_writes.push_back(JournalRecord{addr, load(d, size), value, size});
            store(d, value, size);
            after_direct_store(d, addr, value, size);
            return;
        case Decoded::Kind::handler:
            if (journal) journal_touched_registers = true;
            d.handler->write(d.addr, value, size);
            return;
        default:
            return;
    }
}

void ConsoleMemory::mark_vram_dirty(uint32_t offset, uint32_t size) {
    uint32_t end = offset + size;  // exclusive; past VRAM_SIZE when the access wrapped
    auto set_pages = [this](uint32_t first, uint32_t last) {
        // One bit per page, 64 to a word: page 70 is bit 6 of word 1.
        for (uint32_t p = first; p <= last; ++p) vram_dirty[p >> 6] |= uint64_t{1} << (p & 63);
    };
    if (end <= VRAM_SIZE) {
        // end - 1 is the last byte written, so a write that stops exactly at a page boundary
        // leaves the next page unmarked.
        set_pages(offset >> VRAM_PAGE_SHIFT, (end - 1) >> VRAM_PAGE_SHIFT);
    } else {
        // A wrapped access touched the tail of the buffer and its start, so both ends are marked.
        set_pages(offset >> VRAM_PAGE_SHIFT, VRAM_PAGES - 1);
        set_pages(0, (end - 1 - VRAM_SIZE) >> VRAM_PAGE_SHIFT);
    }
    vram_dirty_any = true;
}

uint8_t ConsoleMemory::read8(uint32_t addr) {
    return static_cast<uint8_t>(read_sized(addr, 1));
}

uint16_t ConsoleMemory::read16(uint32_t addr) {
    return static_cast<uint16_t>(read_sized(addr, 2));
}

uint32_t ConsoleMemory::read32(uint32_t addr) {
    // The mask leaves a window of 64 bytes, sixteen registers. Only 32-bit accesses are caught
    // here; the other sizes go through the normal decode.
    if ((addr & 0xFFFFFFC0) == CCN_BASE) {
        // No register-access callback and no fault: plain storage of the CPU.
        uint32_t o = addr & 0x3C;
        switch (o) {
            case CCN_TRA:
                return tra;
            case CCN_EXPEVT:
                return expevt;
            case CCN_INTEVT:
                return intevt;
            case CCN_QACR0:
                return qacr[0];
            case CCN_QACR1:
                return qacr[1];
            default:
                return ccn_regs[o / 4];
        }
    }
    return read_sized(addr, 4);
}

void ConsoleMemory::write8(uint32_t addr, uint8_t value) {
    write_sized(addr, value, 1);
}

void ConsoleMemory::write16(uint32_t addr, uint16_t value) {
    write_sized(addr, value, 2);
}

void ConsoleMemory::write32(uint32_t addr, uint32_t value) {
    // These writes return before the journal, the hash and the watch, so none of the three sees
    // them. Named registers keep only the bits in their masks, the others the whole value.
    if ((addr & 0xFFFFFFC0) == CCN_BASE) {
        uint32_t o = addr & 0x3C;
        switch (o) {
            case CCN_TRA:
                tra = value & TRA_MASK;
                return;
            case CCN_EXPEVT:
                expevt = value & EXPEVT_MASK;
                return;
            case CCN_INTEVT:
                intevt = value & INTEVT_MASK;
                return;
            case CCN_QACR0:
                qacr[0] = value & QACR_MASK;
                return;
            case CCN_QACR1:
                qacr[1] = value & QACR_MASK;
                return;
            default:
                ccn_regs[o / 4] = value;
                return;
        }
    }
    write_sized(addr, value, 4);
}

// The 32-bit path of video memory keeps consecutive words 8 bytes apart, so a
// 64-bit access there is two 32-bit accesses, each at its own address.
uint64_t ConsoleMemory::read64(uint32_t addr) {
    Decoded d = decode(addr, 8, false);
    switch (d.kind) {
        case Decoded::Kind::direct:
            // Both halves are decoded again, because the second word is not next to the first in
            // the buffer.
            if (d.buffer == vram.get() && (addr & VRAM32_PATH_BIT))
                return read_sized(addr, 4) | (uint64_t{read_sized(addr + 4, 4)} << 32);
            return load(d, 8);
        case Decoded::Kind::handler: {
            if (journal) journal_touched_registers = true;
            // Handlers are asked for 32 bits at a time, low half first. The second half goes to
            // the same handler without another map search.
            uint64_t first = d.handler->read(d.addr, 4);
            uint64_t second = d.handler->read(d.addr + 4, 4);
            return (second << 32) | first;
        }
        default:
            return 0;
    }
}

void ConsoleMemory::write64(uint32_t addr, uint64_t value) {
    uint32_t lo = static_cast<uint32_t>(value);
    uint32_t hi = static_cast<uint32_t>(value >> 32);
    Decoded d = decode(addr, 8, true);
    switch (d.kind) {
        case Decoded::Kind::direct:
            if (d.buffer == vram.get() && (addr & VRAM32_PATH_BIT)) {
                write_sized(addr, lo, 4);
                write_sized(addr + 4, hi, 4);
                return;
            }
            if (journal) {
                // Recorded as two 32-bit writes, each with its own half of the old value.
                uint64_t old = load(d, 8);
                journal_writes.push_back(JournalRecord{addr, old & 0xFFFFFFFF, lo, 4});
                journal_writes.push_back(JournalRecord{addr + 4, old >> 32, hi, 4});
            }
            store(d, value, 8);
            if (d.buffer == vram.get()) mark_vram_dirty(static_cast<uint32_t>(d.ptr - d.buffer), 8);
            // The hash sees two 4-byte writes, low half first. Each half is thus subject to
            // mask_segment, which applies to size 4 only.
            notify_write(addr, lo, 4);
            notify_write(addr + 4, hi, 4);
            return;
        case Decoded::Kind::handler:
            if (journal) journal_touched_registers = true;
            d.handler->write(d.addr, lo, 4);
            d.handler->write(d.addr + 4, hi, 4);
            return;
        default:
            return;
    }
}

void ConsoleMemory::sq_write(uint32_t addr, uint32_t value) {
    // Bit 5 selects one of the two 32-byte queues and bits 2 to 4 the word in it. Nothing is
    // journaled or hashed at this point; sq_flush does that when the words reach memory.
    std::memcpy(sq + (addr & 0x20) + (addr & 0x1C), &value, 4);
}

void ConsoleMemory::sq_flush(uint32_t addr) {
    uint32_t q = (addr >> 5) & 1;
    // qacr holds only bits 2-4: a 32-byte-aligned target below 0x20000000.
    uint32_t target = (qacr[q] << 24) | (addr & 0x03FFFFE0);
    uint32_t words[8];
    std::memcpy(words, sq + 32 * q, sizeof words);
    Decoded d = decode(target, 4, true);
    if (d.kind == Decoded::Kind::handler) {
        if (journal) journal_touched_registers = true;
        // The handler gets all eight words in one call instead of eight register writes.
        d.handler->write_block(d.addr, words);
        return;
    }
    // An unmapped target was already reported by decode as a 4-byte write; the queue's contents go
    // nowhere.
    if (d.kind != Decoded::Kind::direct) return;
    // Every region is a multiple of 32 bytes, so all eight words decode into the
    // buffer of the first; only the 32-bit video path spreads them apart.
    Decoded at[8];
    bool vram32 = d.buffer == vram.get() && (target & VRAM32_PATH_BIT);
    for (uint32_t i = 0; i < 8; ++i) {
        at[i] = d;
        at[i].ptr = vram32 ? d.buffer + vram64_offset(target + 4 * i) : d.ptr + 4 * i;
    }
    // All old values are recorded before the first store.
    if (journal) {
        for (uint32_t i = 0; i < 8; ++i)
            journal_writes.push_back(JournalRecord{target + 4 * i, load(at[i], 4), words[i], 4});
    }
    for (uint32_t i = 0; i < 8; ++i) store(at[i], words[i], 4);
    if (d.buffer == vram.get()) {
        for (uint32_t i = 0; i < 8; ++i) mark_vram_dirty(static_cast<uint32_t>(at[i].ptr - d.buffer), 4);
    }
    bool watching = on_watch && watch_lo < watch_hi;
    if (hash_writes || watching) {
        for (uint32_t i = 0; i < 8; ++i) notify_write(target + 4 * i, words[i], 4);
    }
}

// Call this only from a catch block: the bare throw below raises the current exception again to
// learn its type, and without one the program would terminate.
void ConsoleMemory::callback_failed(const char* which) noexcept {
    // The first failure is printed, the later ones only counted, so a callback that fails on each
    // write cannot flood the output.
    if (callback_failures++ != 0) return;
    const char* what = "an unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "memory: the %s callback failed (%s); later failures are not reported\n", which,
                 what);
}

void ConsoleMemory::notify_write(uint32_t addr, uint64_t value, uint32_t size) noexcept {
    // Hash and watch use the masked address, so the same location reached through another segment
    // compares equal.
    uint32_t p = addr & PHYS_MASK;
    if (hash_writes) {
        // With mask_segment on, 32-bit values lose their segment bits too, so pointers that differ
        // only there hash alike. The trace callback gets this masked value but the unmasked
        // address.
        uint64_t v = (mask_segment && size == 4) ? (value & PHYS_MASK) : value;
        uint64_t i = write_count;
        // Writes are numbered from write_count, and trace_to is exclusive.
        if (trace_from <= i && i < trace_to && on_write_trace) {
            try {
                on_write_trace(i, addr, v, size);
            } catch (...) {
                callback_failed("write-trace");
            }
            // Read again because the callback may have changed write_count.
            i = write_count;
        }
        // Address, value and size are mixed in one after the other on top of the previous hash, so
        // the result also depends on the order of the writes.
        write_hash = ((((write_hash ^ p) * HASH_PRIME) ^ v) * HASH_PRIME ^ size) * HASH_PRIME;
        write_count = i + 1;
    }
    if (watch_lo <= p && p < watch_hi && on_watch) {
        // This function is noexcept, so an exception that left it would end the program; both
        // callbacks are caught here.
        try {
            on_watch(addr, static_cast<uint32_t>(value), size);
        } catch (...) {
            callback_failed("write-watch");
        }
    }
}

// The results are a snapshot. Run this again after a change to the journal, the hashing, the watch
// callback or its range, or stores could bypass a check that has just been turned on.
void ConsoleMemory::refresh_fast_path() {
    if (switches::no_fastpath()) {
        fast_ram = nullptr;
        fast_write = 0;
        store_queue = nullptr;
        return;
    }
    fast_ram = ram.get();
    bool writes = false;
    // Stores may go fast only when nobody has to see them: no journal, no hash, and either no
    // watch callback or an empty watch range. Reads have no such bookkeeping for RAM, so fast_ram
    // stays set regardless.
    if (ram && !journal && !hash_writes) writes = on_watch ? watch_lo >= watch_hi : true;
    fast_write = writes ? 1 : 0;
    store_queue = writes ? sq : nullptr;
}

}  // namespace zarn::mem
