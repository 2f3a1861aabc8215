/*
 * Drives the console's memory map through its reads, writes and store-queue calls, then checks the
 * bytes, logs and side effects they leave. An access ends in a host buffer, a register handler,
 * the cache controller's words or nowhere, and the tests follow what happens after that. Writes to
 * host buffers feed the hash, trace, watch, journal and dirty-page observers, handler accesses
 * first ring on_register_access, and unmapped ones go to the fault log. Observers are switched on
 * by setting fields, and the fast-path fields follow such changes only after refresh_fast_path.
 */
#include "engine/mem/console_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/alloc_counter.h"
#include "support/switches.h"

namespace zarn::mem {
namespace {

// One logged access, shared by Recorder and by the fault and watch callbacks. The value stays 0
// for reads, for bursts, whose words are in Recorder::block, and for faults, whose callback passes
// no value. The size is in bytes.
struct Access {
    char op;  // 'r', 'w' or 'b' (block)
    uint32_t addr;
    uint32_t value;
    uint32_t size;
};

// A register block that logs what reaches it and reads a fixed word.
struct Recorder : MmioHandler {
    // Four different bytes, so a narrow read shows which part of the word it got: the low halfword
    // is 0x3344, the high one 0x1122.
    uint32_t word = 0x11223344;
    std::vector<Access> log;
    std::vector<uint32_t> block;
    // Returns the whole word whatever the size, so any narrowing a test sees was done by
    // ConsoleMemory and not by the handler.
    uint32_t read(uint32_t addr, uint32_t size) override {
        log.push_back({'r', addr, 0, size});
        return word;
    }
    void write(uint32_t addr, uint32_t value, uint32_t size) override {
        log.push_back({'w', addr, value, size});
    }
    // A burst is logged as one 32-byte entry. assign replaces the earlier words, so block holds
    // the latest burst while the log tells how many came.
    void write_block(uint32_t addr, const uint32_t words[8]) override {
        log.push_back({'b', addr, 0, 32});
        block.assign(words, words + 8);
    }
};

enum class Buf { ram, vram, wave_ram, bios, flash, oc_ram, sq };

// Maps the tag in a table row to the buffer of one particular ConsoleMemory. The tables are built
// before the memory exists, so they cannot hold the pointers themselves.
uint8_t* buffer_of(ConsoleMemory& m, Buf b) {
    switch (b) {
        case Buf::ram:
            return m.ram.get();
        case Buf::vram:
            return m.vram.get();
        case Buf::wave_ram:
            return m.wave_ram.get();
        case Buf::bios:
            return m.bios.get();
        case Buf::flash:
            return m.flash.get();
        case Buf::oc_ram:
            return m.oc_ram.get();
        case Buf::sq:
            return m.sq;
    }
    return nullptr;
}

TEST(ConsoleMemory, DecodesEveryFixedRegionAndMirror) {
    struct Case {
        uint32_t addr;
        Buf buf;
        uint32_t offset;
    };
    // On the 32-bit video path the two 4 MiB halves interleave word by word: word n of the lower
    // half sits at 8n and word n of the upper half at 8n + 4. So 0x05000004 gives 8 and 0x05400004
    // gives 12. In the oc_ram rows address bit 13 picks the 4 KiB half and bit 12 is ignored, so
    // 0x7C001000 still gives 0. Store-queue offsets keep address bits 2-5, which turns 0x46 into
    // 0x04.
    const Case cases[] = {
        {0x8C000000, Buf::ram, 0},
        {0xAC000000, Buf::ram, 0},
        {0x0C000000, Buf::ram, 0},
        {0x0D000000, Buf::ram, 0},
        {0x0FFFFFFF, Buf::ram, 0xFFFFFF},
        {0x0CFFFFFF, Buf::ram, 0xFFFFFF},
        {0x04000004, Buf::vram, 4},
        {0x04800000, Buf::vram, 0},
        {0x06000010, Buf::vram, 0x10},
        {0x047FFFFF, Buf::vram, 0x7FFFFF},
        {0x05000004, Buf::vram, 8},
        {0x05400000, Buf::vram, 4},
        {0x05400004, Buf::vram, 12},
        {0x05000003, Buf::vram, 3},
        {0xA7000004, Buf::vram, 8},
        {0x057FFFFC, Buf::vram, 0x7FFFFC},
        {0x053FFFFC, Buf::vram, 0x7FFFF8},
        {0x00000010, Buf::bios, 0x10},
        {0xA01FFFFF, Buf::bios, 0x1FFFFF},
        {0x00200000, Buf::flash, 0},
        {0x00220000, Buf::flash, 0},
        {0x003FFFFF, Buf::flash, 0x1FFFF},
        {0x00800000, Buf::wave_ram, 0},
        {0x00A00000, Buf::wave_ram, 0},
        {0x00FFFFFF, Buf::wave_ram, 0x1FFFFF},
        {0x7C000000, Buf::oc_ram, 0},
        {0x7C001000, Buf::oc_ram, 0},
        {0x7C002000, Buf::oc_ram, 0x1000},
        {0x7FFFFFFF, Buf::oc_ram, 0x1FFF},
        {0xE0000000, Buf::sq, 0},
        {0xE0000023, Buf::sq, 0x20},
        {0xE3FFFFFF, Buf::sq, 0x3C},
        {0xE0000046, Buf::sq, 0x04},
    };
    ConsoleMemory mem;
    for (const Case& c : cases) {
        Decoded d = mem.decode(c.addr, 1, false);
        // ASSERT rather than EXPECT, because the pointer checks below make sense only for a direct
        // decode.
        ASSERT_EQ(d.kind, Decoded::Kind::direct) << std::hex << c.addr;
        EXPECT_EQ(d.buffer, buffer_of(mem, c.buf)) << std::hex << c.addr;
        EXPECT_EQ(d.ptr - d.buffer, c.offset) << std::hex << c.addr;
        // Selects the 32-bit video rows in all mirrors: the mask drops the top three bits and bit
        // 25, so 0xA7000004 also becomes 0x05000000. vram64_offset must then agree with the offset
        // that decode found.
        if ((c.addr & 0x1D000000) == 0x05000000) {
            EXPECT_EQ(vram64_offset(c.addr), c.offset) << std::hex << c.addr;
        }
    }
    EXPECT_EQ(mem.faults.total, 0u);

    mem.write8(0x00000010, 0x5A);  // the boot ROM is writable through the map
    EXPECT_EQ(mem.bios[0x10], 0x5A);
    mem.write32(0x8C000000, 0xDEADBEEF);
    // Reads back through other mirrors than the one written. The halfword at offset 2 is the upper
    // half, 0xDEAD, because the bytes are stored little-endian.
    EXPECT_EQ(mem.read32(0x0D000000), 0xDEADBEEFu);
    EXPECT_EQ(mem.read16(0xAC000002), 0xDEADu);
}

// The store's bytes that a span of the 32-bit path lies in: twice its
// length, less the other bank's last word, within a bank; from the start of
// the store when it runs into the second bank; cut at the path's 8 MiB.
TEST(ConsoleMemory, ThirtyTwoBitSpansCoverTheStoreBytesTheirWordsLieIn) {
    // Addresses are offsets into the 32-bit path, without the area bits. The first row ends at 2 *
    // 0x296000 - 4 = 0x52BFFC, as the last four bytes of that pair belong to the other bank. In
    // the row at 0x000003 the second byte opens the next word, at store offset 8, so the end is 9.
    // An empty span, or one that starts at the end of the path, gives the range 0 to 0.
    const struct {
        uint32_t address;
        uint64_t bytes;
        uint32_t begin, end;
    } cases[] = {
        {0x200000, 0x96000, 0x400000, 0x52BFFC},  // 640 x 480 RGB565 in the first bank
        {0x600000, 0x96000, 0x400004, 0x52C000},  // the same in the second
        {0x000002, 2, 0x000002, 0x000004},
        {0x000003, 2, 0x000003, 0x000009},  // a halfword across two words
        {0x3FFFFC, 8, 0x000004, 0x7FFFFC},  // the first bank's last word, the second's first
        {0x7FFFF0, 0x100, 0x7FFFE4, 0x800000},
        {0x100000, 0, 0, 0},
        {0x800000, 4, 0, 0},
    };
    for (const auto& c : cases) {
        const VramRange range = vram32_store_range(c.address, c.bytes);
        EXPECT_EQ(range.begin, c.begin) << std::hex << c.address;
        EXPECT_EQ(range.end, c.end) << std::hex << c.address;
    }
    // Every byte of a span lies inside its range.
    const VramRange range = vram32_store_range(0x3FFFF3, 0x18);
    // The span is unaligned at both ends and crosses the banks: 13 bytes lie below 0x400000 and 11
    // from there on. The end of the range is exclusive, hence LT.
    for (uint32_t a = 0x3FFFF3; a < 0x3FFFF3 + 0x18; ++a) {
        EXPECT_GE(vram64_offset(a), range.begin) << std::hex << a;
        EXPECT_LT(vram64_offset(a), range.end) << std::hex << a;
    }
}

TEST(ConsoleMemory, UnmappedAccessesReadZeroDropWritesAndAreLogged) {
    ConsoleMemory mem;
    std::vector<Access> seen;
    mem.on_fault = [&](uint32_t addr, uint32_t size, bool write) {
        seen.push_back({write ? 'w' : 'r', addr, 0, size});
    };
    // Area-0 hole, area 2, an empty area-4 map, the end of P4 and a P4 hole.
    const uint32_t addrs[] = {0x00400000, 0x08000000, 0x10000000, 0xFFFFFFFC, 0xE4000000, 0x9F000000};
    // Three accesses per address, which differ in size or direction. The log keeps those apart, so
    // six addresses give 18 entries as well as a total of 18.
    for (uint32_t a : addrs) {
        EXPECT_EQ(mem.read32(a), 0u);
        mem.write16(a, 0x1234);
        EXPECT_EQ(mem.read8(a), 0u);
    }
    ASSERT_EQ(seen.size(), 3 * std::size(addrs));
    EXPECT_EQ(seen[0].addr, 0x00400000u);
    EXPECT_EQ(seen[1].op, 'w');
    EXPECT_EQ(seen[1].size, 2u);
    EXPECT_EQ(mem.faults.total, 18u);
    EXPECT_EQ(mem.faults.entries().size(), 18u);
    // An unmapped 64-bit read is logged as a single 8-byte fault, not as two words, unlike a
    // 64-bit register access.
    EXPECT_EQ(mem.read64(0x08000000), 0u);
    bool logged = false;
    for (const Fault& f : mem.faults.entries()) logged |= f.addr == 0x08000000 && f.size == 8 && !f.write;
    EXPECT_TRUE(logged);
}

TEST(ConsoleMemory, AThrowingFaultCallbackLeavesTheAccessUnrecorded) {
    ConsoleMemory mem;
    // The callback runs before the fault is recorded and its exception reaches the caller, so the
    // total stays 0. A throwing watch callback is treated differently: it is caught and counted.
    mem.on_fault = [](uint32_t, uint32_t, bool) { throw std::runtime_error("stop"); };
    EXPECT_THROW(mem.write32(0x08000000, 1), std::runtime_error);
    EXPECT_THROW(mem.read8(0xE4000000), std::runtime_error);
    EXPECT_EQ(mem.faults.total, 0u);
}

TEST(ConsoleMemory, RegisterBlocksGetTheBusAddressInRegistrationOrder) {
    ConsoleMemory mem;
    Recorder intc, spg, pvr, sh4_intc, shadowed;
    int catch_ups = 0;
    mem.on_register_access = [&] { ++catch_ups; };
    // Ranges are half-open and the first match in registration order wins. spg lies inside the
    // range of pvr and gets its addresses only because it is mapped earlier; swapping the two
    // calls would send them to pvr.
    mem.map_area(0x005F6900, 0x005F6940, &intc);
    mem.map_area(0x005F80C8, 0x005F80E4, &spg);
    mem.map_area(0x005F8000, 0x005FA000, &pvr);
    mem.map_area(0x005F7000, 0x005F7100, nullptr);  // a null handler ends the search
    mem.map_area(0x005F7000, 0x005F7100, &shadowed);
    mem.map_p4(0xFFD00000, 0xFFD00010, &sh4_intc);

    // The area map drops the top three address bits before it searches, so 0xA05F6900 and
    // 0x805F6904 both reach intc, which sees 0x005F6900 and 0x005F6904.
    mem.write32(0xA05F6900, 0x55);
    EXPECT_EQ(mem.read32(0x805F6904), 0x11223344u);
    ASSERT_EQ(intc.log.size(), 2u);
    EXPECT_EQ(intc.log[0].addr, 0x005F6900u);
    EXPECT_EQ(intc.log[0].value, 0x55u);
    EXPECT_EQ(intc.log[1].addr, 0x005F6904u);

    EXPECT_EQ(mem.read16(0x005F80CA), 0x3344u);  // cut to the access size, not shifted
    EXPECT_EQ(mem.read8(0x005F80D3), 0x44u);
    EXPECT_EQ(spg.log.size(), 2u);
    EXPECT_TRUE(pvr.log.empty());
    // 0x005F80E4 is the exclusive end of spg, so the write falls through to the wider pvr block.
    mem.write8(0x005F80E4, 0x1FF & 0xFF);
    ASSERT_EQ(pvr.log.size(), 1u);
    EXPECT_EQ(pvr.log[0].size, 1u);
    EXPECT_EQ(pvr.log[0].value, 0xFFu);

    // The null entry stops the search, so the access counts as unmapped: it reads 0, leaves one
    // fault and never reaches shadowed.
    EXPECT_EQ(mem.read32(0x005F7010), 0u);
    EXPECT_TRUE(shadowed.log.empty());
    EXPECT_EQ(mem.faults.total, 1u);

    mem.write32(0xFFD00000, 1);
    EXPECT_EQ(mem.read16(0xFFD0000E), 0x3344u);
    ASSERT_EQ(sh4_intc.log.size(), 2u);
    EXPECT_EQ(sh4_intc.log[0].addr, 0xFFD00000u);  // full address in the P4 map
    EXPECT_EQ(sh4_intc.log[1].addr, 0xFFD0000Eu);
    // 0x1FD00000 is not P4: the area map does not know it.
    EXPECT_EQ(mem.read32(0x1FD00000), 0u);

    // Two accesses to intc, two to spg, one to pvr and two in the P4 map make seven. The
    // null-handler read and the unmapped read add nothing.
    EXPECT_EQ(catch_ups, 7);  // every handler access, nothing else
    mem.write32(0x8C000000, 1);
    mem.read32(0x8C000000);
    EXPECT_EQ(catch_ups, 7);
}

TEST(ConsoleMemory, SixtyFourBitRegisterAccessIsTwoWordAccessesLowFirst) {
    ConsoleMemory mem;
    Recorder r;
    mem.map_area(0x005F6800, 0x005F6900, &r);
    mem.write64(0x005F6808, 0xAAAAAAAA55555555ull);
    // Both halves come from the recorder's fixed word, so the value alone cannot show the order;
    // the addresses in the log do.
    EXPECT_EQ(mem.read64(0x005F6810), 0x1122334411223344ull);
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0].addr, 0x005F6808u);
    EXPECT_EQ(r.log[0].value, 0x55555555u);
    EXPECT_EQ(r.log[1].addr, 0x005F680Cu);
    EXPECT_EQ(r.log[1].value, 0xAAAAAAAAu);
    EXPECT_EQ(r.log[2].addr, 0x005F6810u);
    EXPECT_EQ(r.log[3].addr, 0x005F6814u);
}

TEST(ConsoleMemory, CacheControllerBlockIsServedByWordAccessesOnly) {
    ConsoleMemory mem;
    int catch_ups = 0;
    mem.on_register_access = [&] { ++catch_ups; };
    struct Case {
        uint32_t addr;
        uint32_t written;
        uint32_t read_back;
        // The member that backs the register, so a row checks the stored state as well as the
        // value read back.
        uint32_t* field;
    };
    // Some registers keep only part of what is written: 0x13 written to qacr[1] leaves 0x13 & 0x1C
    // = 0x10. The ccn_regs words are indexed by offset / 4, so 0x34 is entry 13, and 0x1F is
    // rounded down to 0x1C, entry 7.
    const Case cases[] = {
        {0xFF000020, 0xFFFFFFFF, 0x3FC, &mem.tra},
        {0xFF000024, 0xFFFFFFFF, 0xFFF, &mem.expevt},
        {0xFF000028, 0xFFFFFFFF, 0xFFF, &mem.intevt},
        {0xFF000038, 0xFFFFFFFF, 0x1C, &mem.qacr[0]},
        {0xFF00003C, 0x00000013, 0x10, &mem.qacr[1]},
        {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, &mem.ccn_regs[0]},
        {0xFF000034, 0x12345678, 0x12345678, &mem.ccn_regs[13]},
        {0xFF00001F, 0x0BADF00D, 0x0BADF00D, &mem.ccn_regs[7]},  // low bits ignored
    };
    for (const Case& c : cases) {
        mem.write32(c.addr, c.written);
        EXPECT_EQ(*c.field, c.read_back) << std::hex << c.addr;
        EXPECT_EQ(mem.read32(c.addr), c.read_back) << std::hex << c.addr;
    }
    // The field is the register's storage: a value set directly by the host is what the guest
    // reads.
    mem.intevt = 0x320;
    EXPECT_EQ(mem.read32(0xFF000028), 0x320u);
    EXPECT_EQ(catch_ups, 0);
    EXPECT_EQ(mem.faults.total, 0u);

    // Byte and halfword accesses do not know the block: unmapped.
    EXPECT_EQ(mem.read8(0xFF000028), 0u);
    mem.write16(0xFF000020, 0);
    EXPECT_EQ(mem.tra, 0x3FCu);
    // The entries do not come back in order of occurrence: the write to 0xFF000020 was made last
    // but is listed first.
    auto e = mem.faults.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].addr, 0xFF000020u);
    EXPECT_TRUE(e[0].write);
    EXPECT_EQ(e[1].addr, 0xFF000028u);
    EXPECT_EQ(e[1].size, 1u);
    EXPECT_FALSE(e[1].write);
}

TEST(ConsoleMemory, StoreQueueWritesAndFlushBursts) {
    ConsoleMemory mem;
    Recorder ta;
    mem.map_area(0x10000000, 0x12000000, &ta);
    // Fills both queues, words 0-7 as SQ0 and 8-15 as SQ1, with values that tell the words apart.
    for (uint32_t i = 0; i < 16; ++i) mem.sq_write(0xE0000000 + 4 * i, 0x100 + i);
    EXPECT_EQ(mem.read32(0xE0000004), 0x101u);
    EXPECT_EQ(mem.read32(0xE3FFFFFC), 0x10Fu);  // SQ1 word 7 through a far mirror
    mem.sq_write(0xE0000042, 0xAB);             // wraps to SQ0 word 0, low bits dropped
    EXPECT_EQ(mem.read32(0xE0000000), 0xABu);
    mem.write8(0xE0000001, 0xCD);  // a byte lands on the start of its word
    EXPECT_EQ(mem.read32(0xE0000000), 0xCDu);

    mem.write32(0xFF000038, 0x10);
    mem.write32(0xFF00003C, 0x10);
    // The target takes bits 26-28 from the queue's QACR and the rest from the flush address: 0x10
    // << 24 gives 0x10000000. Address bit 5 chooses both the queue and its QACR. A handler
    // receives the eight words as one block.
    mem.sq_flush(0xE0000000);
    ASSERT_EQ(ta.log.size(), 1u);
    EXPECT_EQ(ta.log[0].op, 'b');
    EXPECT_EQ(ta.log[0].addr, 0x10000000u);
    EXPECT_EQ(ta.block, (std::vector<uint32_t>{0xCD, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}));
    mem.sq_flush(0xE1000020);  // SQ1, address bits 5-25 kept
    ASSERT_EQ(ta.log.size(), 2u);
    EXPECT_EQ(ta.log[1].addr, 0x11000020u);
    EXPECT_EQ(ta.block[0], 0x108u);
    EXPECT_EQ(ta.block[7], 0x10Fu);

    // A direct target: 32 bytes in main RAM, each word notified in order.
    mem.write32(0xFF00003C, 0x0C);
    // Hashing is turned on only here, so the count of 8 further down comes from the flush alone,
    // one for each word.
    mem.hash_writes = true;
    std::vector<uint32_t> traced;
    mem.trace_from = 0;
    mem.trace_to = 100;
    mem.on_write_trace = [&](uint64_t, uint32_t addr, uint64_t, uint32_t) { traced.push_back(addr); };
    mem.sq_flush(0xE0001260);  // address bit 5: SQ1
    EXPECT_EQ(mem.read32(0x0C001260), 0x108u);
    EXPECT_EQ(mem.read32(0x0C00127C), 0x10Fu);
    ASSERT_EQ(traced.size(), 8u);
    EXPECT_EQ(traced[0], 0x0C001260u);
    EXPECT_EQ(traced[7], 0x0C00127Cu);
    EXPECT_EQ(mem.write_count, 8u);

    // A flush to nowhere leaves one fault: a write of 4 bytes at the target.
    mem.write32(0xFF000038, 0x08);
    // QACR0 now points at 0x08000000, where nothing is mapped. The burst is given up as one fault
    // instead of eight.
    mem.sq_flush(0xE0000000);
    auto e = mem.faults.entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].addr, 0x08000000u);
    EXPECT_EQ(e[0].size, 4u);
    EXPECT_TRUE(e[0].write);
    EXPECT_EQ(e[0].count, 1u);
}

TEST(ConsoleMemory, StoreQueueFlushToTheThirtyTwoBitVideoPathSpreadsTheWords) {
    ConsoleMemory mem;
    for (uint32_t i = 0; i < 16; ++i) mem.sq_write(0xE0000000 + 4 * i, 0xA0 + i);
    mem.write32(0xFF00003C, 0x04);
    mem.journal = true;
    mem.sq_flush(0xE17FFFE0);  // SQ1 to 0x057FFFE0: the last words of the upper half
    for (uint32_t i = 0; i < 8; ++i) {
        // Neighbouring words of the burst land 8 bytes apart in the store, from 0x7FFFC4 up to
        // 0x7FFFFC, so the 32 bytes cannot be copied in one piece.
        uint32_t off = vram64_offset(0x057FFFE0 + 4 * i);
        uint32_t word;
        std::memcpy(&word, &mem.vram[off], 4);
        EXPECT_EQ(word, 0xA8 + i);
        EXPECT_EQ(mem.read32(0x057FFFE0 + 4 * i), 0xA8 + i);
    }
    ASSERT_EQ(mem.journal_writes.size(), 8u);
    EXPECT_EQ(mem.journal_writes[7].addr, 0x057FFFFCu);
    EXPECT_EQ(mem.journal_writes[7].new_value, 0xAFu);
    EXPECT_TRUE(mem.vram_dirty_any);
    // One bit per 4 KiB page, 64 pages to an entry: page 2047 is bit 63 of entry 31.
    EXPECT_EQ(mem.vram_dirty[31], uint64_t{1} << 63);  // offsets 0x7FFFC4-0x7FFFFF: page 2047 only
}

TEST(ConsoleMemory, WriteHashFollowsTheRollingFormula) {
    ConsoleMemory mem;
    mem.hash_writes = true;
    mem.write32(0x8C000000, 1);
    EXPECT_EQ(mem.write_hash, 0x003E49F00402E9F5ull);
    EXPECT_EQ(mem.write_count, 1u);
    // The same write again must change the hash, since each step builds on the previous value.
    mem.write32(0x8C000000, 1);
    EXPECT_EQ(mem.write_hash, 0xEFD126912E23804Aull);
    EXPECT_EQ(mem.write_count, 2u);

    // Register, CCN and store-queue writes are not hashed.
    RegisterFile rf(0x005F7C00, 0x100);
    // The writes that follow go to a handler, the cache controller, sq_write and an unmapped
    // address; count and hash must stay as they were.
    mem.map_area(0x005F7C00, 0x005F7D00, &rf);
    mem.write32(0x005F7C00, 5);
    mem.write32(0xFF000020, 5);
    mem.sq_write(0xE0000000, 5);
    mem.write32(0x08000000, 5);  // unmapped
    EXPECT_EQ(mem.write_count, 2u);
    EXPECT_EQ(mem.write_hash, 0xEFD126912E23804Aull);
    // Store-queue stores through the map are direct writes.
    mem.write32(0xE0000000, 5);
    // Here write32 decodes 0xE0000000 to the sq buffer like any other memory, so it is counted,
    // while sq_write to the same address was not.
    EXPECT_EQ(mem.write_count, 3u);
}

TEST(ConsoleMemory, MaskSegmentHashesAndTracesTheLow29BitsButWatchSeesTheValue) {
    ConsoleMemory plain, masked;
    // The masked memory stores a pointer with its segment bits, the plain one the same pointer
    // without them. Equal hashes show that 0x8C123456 was reduced to 0x0C123456 before hashing.
    plain.hash_writes = masked.hash_writes = true;
    masked.mask_segment = true;
    uint64_t traced = 0;
    uint32_t watched = 0;
    masked.trace_from = 0;
    masked.trace_to = 1;
    masked.on_write_trace = [&](uint64_t, uint32_t, uint64_t v, uint32_t) { traced = v; };
    // Watch bounds are given without the segment bits, yet a write through 0x8C000000 matches
    // them.
    masked.watch_lo = 0x0C000000;
    masked.watch_hi = 0x0C000004;
    masked.on_watch = [&](uint32_t, uint32_t v, uint32_t) { watched = v; };
    masked.write32(0x8C000000, 0x8C123456);
    plain.write32(0x8C000000, 0x0C123456);
    EXPECT_EQ(masked.write_hash, plain.write_hash);
    EXPECT_EQ(traced, 0x0C123456u);
    EXPECT_EQ(watched, 0x8C123456u);

    // Only 4-byte values are masked.
    masked.write16(0x8C000000, 0xFFFF);
    plain.write16(0x8C000000, 0xFFFF);
    EXPECT_EQ(masked.write_hash, plain.write_hash);
}

TEST(ConsoleMemory, TraceWindowAndWatchRange) {
    ConsoleMemory mem;
    mem.hash_writes = true;
    // The trace window counts writes from 0 and excludes its end, so writes 2 and 3 are traced.
    // The watch range below is made of addresses instead; both happen to pick the same two writes
    // here.
    mem.trace_from = 2;
    mem.trace_to = 4;
    std::vector<std::pair<uint64_t, uint32_t>> traced;
    mem.on_write_trace = [&](uint64_t i, uint32_t addr, uint64_t, uint32_t size) {
        traced.emplace_back(i, addr);
        EXPECT_EQ(size, 1u);
    };
    std::vector<Access> watched;
    mem.watch_lo = 0x0C000002;
    mem.watch_hi = 0x0C000004;
    mem.on_watch = [&](uint32_t addr, uint32_t value, uint32_t size) {
        watched.push_back({'w', addr, value, size});
        // Thrown after the push_back, so the access is still in watched. The exception must not
        // stop the write or the loop, which the final count of 6 confirms.
        throw std::runtime_error("must not escape");
    };
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 6; ++i) mem.write8(0xAC000000 + i, static_cast<uint8_t>(0x10 + i));
    // Reported once, counted every time.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "memory: the write-watch callback failed (must not escape); later failures are not reported\n");
    EXPECT_EQ(mem.callback_failures, 2u);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0], std::make_pair(uint64_t{2}, 0xAC000002u));
    EXPECT_EQ(traced[1], std::make_pair(uint64_t{3}, 0xAC000003u));
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_EQ(watched[0].addr, 0xAC000002u);  // full address
    EXPECT_EQ(watched[1].value, 0x13u);
    EXPECT_EQ(mem.write_count, 6u);
}

TEST(ConsoleMemory, JournalRecordsDirectWritesAndFlagsRegisterAccess) {
    ConsoleMemory mem;
    RegisterFile rf(0x005F7C00, 0x100);
    mem.map_area(0x005F7C00, 0x005F7D00, &rf);
    // Written before the journal is on, so it leaves no record and only supplies the old bytes for
    // the writes below.
    mem.write32(0x8C000100, 0x11223344);
    mem.journal = true;
    mem.write8(0x8C000100, 0xAA);
    mem.write16(0x8C000102, 0xBBCC);
    // Split into two 4-byte records, low word first. The old low word shows both earlier writes:
    // 0x11223344 became 0x112233AA and then 0xBBCC33AA.
    mem.write64(0x8C000100, 0x0102030405060708ull);
    EXPECT_FALSE(mem.journal_touched_registers);
    // A mere read of a register raises the flag, and it adds no record to the journal.
    mem.read32(0x005F7C00);
    EXPECT_TRUE(mem.journal_touched_registers);
    ASSERT_EQ(mem.journal_writes.size(), 4u);
    const JournalRecord expected[] = {
        {0x8C000100, 0x44, 0xAA, 1},
        {0x8C000102, 0x1122, 0xBBCC, 2},
        {0x8C000100, 0xBBCC33AA, 0x05060708, 4},
        {0x8C000104, 0, 0x01020304, 4},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mem.journal_writes[i].addr, expected[i].addr) << i;
        EXPECT_EQ(mem.journal_writes[i].old_value, expected[i].old_value) << i;
        EXPECT_EQ(mem.journal_writes[i].new_value, expected[i].new_value) << i;
        EXPECT_EQ(mem.journal_writes[i].size, expected[i].size) << i;
    }
}

TEST(ConsoleMemory, DirectVideoWritesMarkEveryPageTheyTouch) {
    struct Case {
        uint32_t addr;
        uint32_t size;
        std::vector<uint32_t> pages;
    };
    // Pages are counted by offset in the store, not by address. A word at 0x05400FFC lies at 2 *
    // 0xFFC + 4 = 0x1FFC, which is page 1, and the write at 0x04000FFE covers 0xFFE to 0x1001 and
    // so marks pages 0 and 1.
    const std::vector<Case> cases = {
        {0x04000000, 1, {0}},    {0x04000FFE, 4, {0, 1}}, {0xA4001000, 2, {1}},
        {0x047FFFFC, 4, {2047}}, {0x05000000, 4, {0}},  // 32-bit path, offset 0
        {0x05400FFC, 4, {1}},                           // offset 0x1FFC
        {0x04000FFC, 8, {0, 1}},                        // a 64-bit write marks pages too
        {0x05000FFC, 8, {1, 2}},                        // two words at offsets 0x1FF8 and 0x2000
    };
    for (const Case& c : cases) {
        // A fresh memory per row, because dirty bits add up and would carry over into the next
        // comparison.
        ConsoleMemory mem;
        if (c.size == 1) mem.write8(c.addr, 1);
        if (c.size == 2) mem.write16(c.addr, 1);
        if (c.size == 4) mem.write32(c.addr, 1);
        if (c.size == 8) mem.write64(c.addr, 1);
        uint64_t expected[32] = {};
        for (uint32_t p : c.pages) expected[p / 64] |= uint64_t{1} << (p % 64);
        EXPECT_TRUE(mem.vram_dirty_any) << std::hex << c.addr;
        for (int w = 0; w < 32; ++w)
            EXPECT_EQ(mem.vram_dirty[w], expected[w]) << std::hex << c.addr << " word " << w;
    }
    ConsoleMemory mem;
    mem.write32(0x8C000000, 1);
    mem.vram[0] = 1;  // devices writing into the buffer are not tracked
    EXPECT_FALSE(mem.vram_dirty_any);
}

TEST(ConsoleMemory, FastPathsFollowTheObservers) {
    ConsoleMemory mem;
    if (mem.fast_ram == nullptr) GTEST_SKIP() << "ZARN_NO_FASTPATH is set";
    EXPECT_EQ(mem.fast_ram, mem.ram.get());
    EXPECT_EQ(mem.fast_write, 1);
    EXPECT_EQ(mem.store_queue, mem.sq);

    mem.watch_lo = 0x0C000000;
    mem.watch_hi = 0x0C000004;
    mem.on_watch = [](uint32_t, uint32_t, uint32_t) {};
    EXPECT_EQ(mem.fast_write, 1);  // only at the next refresh
    // Setting the watch fields alone changes nothing; the refresh turns off fast_write and
    // store_queue. fast_ram stays set, as the observers look at writes only.
    mem.refresh_fast_path();
    EXPECT_EQ(mem.fast_ram, mem.ram.get());
    EXPECT_EQ(mem.fast_write, 0);
    EXPECT_EQ(mem.store_queue, nullptr);

    // A range whose low bound is above its high bound is empty and counts as no watch, even though
    // on_watch is still set.
    mem.watch_lo = 0x0C000004;
    mem.watch_hi = 0x0C000000;
    mem.refresh_fast_path();
    EXPECT_EQ(mem.fast_write, 1);
    EXPECT_EQ(mem.store_queue, mem.sq);

    mem.hash_writes = true;
    mem.refresh_fast_path();
    EXPECT_EQ(mem.fast_write, 0);
    EXPECT_EQ(mem.store_queue, nullptr);
    EXPECT_EQ(mem.fast_ram, mem.ram.get());

    mem.hash_writes = false;
    mem.journal = true;
    mem.refresh_fast_path();
    EXPECT_EQ(mem.fast_write, 0);
    mem.journal = false;
    mem.refresh_fast_path();
    EXPECT_EQ(mem.fast_write, 1);
}

TEST(ConsoleMemory, NoFastPathSwitchTurnsAllThreeOff) {
    const struct {
        const char* value;
        bool off;
    } cases[] = {{"1", true}, {" 0", true}, {"0", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Set before the memory is built, because this test never calls refresh_fast_path and
        // relies on the state after construction. Any non-empty value except exactly "0" turns the
        // paths off, so " 0" with its space does too.
        test::ScopedSwitch fastpath("ZARN_NO_FASTPATH", c.value);
        ConsoleMemory mem;
        const bool off = mem.fast_ram == nullptr && mem.fast_write == 0 && mem.store_queue == nullptr;
        // Tested separately from off, so a state with only some of the three fields set matches
        // neither and fails the row.
        const bool on = mem.fast_ram == mem.ram.get() && mem.fast_write == 1 && mem.store_queue == mem.sq;
        EXPECT_EQ(off, c.off) << (c.value ? c.value : "unset");
        EXPECT_EQ(on, !c.off) << (c.value ? c.value : "unset");
    }
}

TEST(ConsoleMemory, AccessPathsAllocateNothing) {
    ConsoleMemory mem;
    RegisterFile rf(0x005F7C00, 0x100);
    RegisterFile bsc(0xFF800000, 0x50);
    mem.map_area(0x005F7C00, 0x005F7D00, &rf);
    mem.map_p4(0xFF800000, 0xFF800050, &bsc);
    int catch_ups = 0;
    mem.on_register_access = [&] { ++catch_ups; };
    mem.hash_writes = true;
    // Creates the log entry outside the measured stretch; the same read inside the loop then only
    // has to count up.
    mem.read32(0x08000000);  // the first sighting of an unmapped access may allocate
    uint64_t before = zarn::test::heap_allocations();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 64; ++i) {
        mem.write32(0x8C000000 + 4 * i, i);
        sum += mem.read32(0x0C000000 + 4 * i);
        mem.write16(0x005F7C00 + 2 * i, static_cast<uint16_t>(i));
        sum += mem.read8(0xA05F7C00 + i);
        // The mask keeps the offset word-aligned and inside the 0x50-byte block; with i below 64
        // it yields 0, 4, 8 or 12.
        mem.write32(0xFF800000 + (i & 0x4C), i);
        sum += mem.read32(0xFF800000);
        mem.write64(0xA5000000 + 8 * i, i);
        sum += static_cast<uint32_t>(mem.read64(0x04000000 + 8 * i));
        mem.sq_write(0xE0000000 + 4 * (i & 15), i);
        mem.sq_flush(0xE0000000 + 32 * (i & 1));
        sum += mem.read32(0x08000000);
        mem.write32(0xFF000038, 0x0C);
        sum += mem.read32(0xFF000028);
    }
    EXPECT_EQ(zarn::test::heap_allocations() - before, 0u);
    // Uses the values read, so that the reads have a visible result.
    EXPECT_NE(sum, 0u);
    // Four handler accesses per round: a write and a read on each of the two register files. The
    // cache-controller and store-queue calls ring nothing.
    EXPECT_EQ(catch_ups, 64 * 4);
}

}  // namespace
}  // namespace zarn::mem
