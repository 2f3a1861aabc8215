// The SH-4 DMA controller: registers, auto-request transfers over the memory
// map, completion, and transfers that would restart themselves or run for
// hundreds of MiB.
#include "engine/sh4/dmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "engine/mem/console_memory.h"

namespace zarn::sh4 {
namespace {

constexpr uint32_t RAM = 0x8C000000;
constexpr uint32_t UNMAPPED = 0x14000000;  // area 5: nothing there

constexpr uint32_t sar(uint32_t n) {
    return DMAC_BASE + 16 * n + DMAC_SAR;
}
constexpr uint32_t dar(uint32_t n) {
    return DMAC_BASE + 16 * n + DMAC_DAR;
}
constexpr uint32_t dmatcr(uint32_t n) {
    return DMAC_BASE + 16 * n + DMAC_DMATCR;
}
constexpr uint32_t chcr(uint32_t n) {
    return DMAC_BASE + 16 * n + DMAC_CHCR;
}

// CHCR for an auto-request transfer: DE, RS 4.
constexpr uint32_t auto_chcr(uint32_t ts, uint32_t sm, uint32_t dm) {
    return dm << 14 | sm << 12 | CHCR_RS_AUTO << 8 | ts << 4 | CHCR_DE;
}

class DmacTest : public ::testing::Test {
protected:
    DmacTest() { memory.map_p4(DMAC_BASE, DMAC_END, &dmac); }

    // Register accesses the way the guest makes them.
    void put(uint32_t addr, uint32_t value) { memory.write32(addr, value); }
    uint32_t get(uint32_t addr) { return memory.read32(addr); }

    void fill_ram(uint32_t addr, uint32_t bytes, uint8_t first) {
        for (uint32_t i = 0; i < bytes; ++i) memory.ram[(addr + i) & 0xFFFFFF] = uint8_t(first + i * 7);
    }

    // Programs channel n and writes its CHCR last.
    void run(uint32_t n, uint32_t src, uint32_t dst, uint32_t count, uint32_t control) {
        put(sar(n), src);
        put(dar(n), dst);
        put(dmatcr(n), count);
        put(chcr(n), control);
    }

    mem::ConsoleMemory memory;
    Dmac dmac{memory};
};

TEST_F(DmacTest, RegistersReadBackTheirMasks) {
    put(dmatcr(1), 0x12345678);
    EXPECT_EQ(get(dmatcr(1)), 0x00345678u);
    put(DMAC_DMAOR, 0xFFFFFFFF);
    EXPECT_EQ(get(DMAC_DMAOR), 0xFFFF8201u);
    put(sar(3), 0xDEADBEEF);
    put(dar(3), 0x01234567);
    EXPECT_EQ(get(sar(3)), 0xDEADBEEFu);
    EXPECT_EQ(get(dar(3)), 0x01234567u);
    // Channel 2's CHCR drops bits 16 and 18, channel 0's keeps them; no DE, no start.
    put(chcr(0), 0x00050000);
    put(chcr(2), 0x00050000);
    EXPECT_EQ(get(chcr(0)), 0x00050000u);
    EXPECT_EQ(get(chcr(2)), 0x00000000u);
    // Every offset of a channel but SAR, DAR and DMATCR is CHCR; past DMAOR is nothing.
    EXPECT_EQ(dmac.read(DMAC_BASE + 1, 1), 0x00050000u);
    EXPECT_EQ(dmac.read(DMAC_BASE + 0xE, 2), 0x00050000u);
    EXPECT_EQ(dmac.read(DMAC_DMAOR + 1, 1), 0u);
    EXPECT_EQ(dmac.read(0xFFA00100, 4), 0u);
    // A write that is not DE only stores; setting DME later starts nothing.
    EXPECT_EQ(dmac.transfers, 0u);
}

TEST_F(DmacTest, DmaorFlagsAreWriteZeroToClear) {
    dmac.dmaor = DMAOR_NMIF | DMAOR_AE;
    put(DMAC_DMAOR, 0x8201 | DMAOR_AE);  // keeps AE, clears NMIF
    EXPECT_EQ(get(DMAC_DMAOR), 0x8201u | DMAOR_AE);
    put(DMAC_DMAOR, 0x8201);
    EXPECT_EQ(get(DMAC_DMAOR), 0x8201u);
    put(DMAC_DMAOR, DMAOR_NMIF | DMAOR_AE);  // a write never sets them
    EXPECT_EQ(get(DMAC_DMAOR), 0u);
}

TEST_F(DmacTest, BlocksOntoAFixedDestination) {
    put(DMAC_DMAOR, 0x8201);
    fill_ram(0x10000, 64, 1);
    run(0, RAM + 0x10000, RAM + 0x20000, 2, 0x00001441);
    // Two 32-byte units to the same 32 bytes: the second is what stays.
    EXPECT_EQ(std::memcmp(&memory.ram[0x20000], &memory.ram[0x10020], 32), 0);
    EXPECT_EQ(get(sar(0)), RAM + 0x10040);
    EXPECT_EQ(get(dar(0)), RAM + 0x20000);
    EXPECT_EQ(get(dmatcr(0)), 0u);
    EXPECT_EQ(get(chcr(0)), 0x00001443u);
    EXPECT_EQ(dmac.transfers, 1u);
}

TEST_F(DmacTest, NothingMovesWithoutTheMasterEnable) {
    fill_ram(0x10000, 64, 1);
    run(0, RAM + 0x10000, RAM + 0x20000, 2, 0x00001441);
    EXPECT_EQ(memory.ram[0x20000], 0);
    EXPECT_EQ(get(chcr(0)), 0x00001441u);
    EXPECT_EQ(get(dmatcr(0)), 2u);
    // Setting DME afterwards does not start the channel.
    put(DMAC_DMAOR, 0x8201);
    EXPECT_EQ(memory.ram[0x20000], 0);
    EXPECT_EQ(dmac.transfers, 0u);
}

TEST_F(DmacTest, UnitSizeOfNoneDoesNothing) {
    put(DMAC_DMAOR, 0x8201);
    fill_ram(0x10000, 64, 1);
    run(1, RAM + 0x10000, RAM + 0x20000, 2, auto_chcr(6, 1, 1));
    EXPECT_EQ(memory.ram[0x20000], 0);
    EXPECT_EQ(get(chcr(1)) & CHCR_TE, 0u);
    EXPECT_EQ(get(dmatcr(1)), 2u);
    EXPECT_EQ(get(sar(1)), RAM + 0x10000);
    EXPECT_EQ(dmac.transfers, 0u);
}

// Every unit size under every combination of address modes, against a model
// of the element-by-element copy on a copy of main RAM.
TEST_F(DmacTest, EveryUnitSizeAndAddressMode) {
    put(DMAC_DMAOR, 0x8201);
    struct Modes {
        uint32_t sm, dm;
    };
    const Modes modes[] = {{1, 1}, {2, 2}, {1, 0}, {0, 1}, {2, 1}, {3, 2}, {1, 3}};
    const uint32_t count = 5;
    for (uint32_t ts = 0; ts <= 4; ++ts) {
        for (const Modes& m : modes) {
            SCOPED_TRACE(testing::Message() << "TS " << ts << " SM " << m.sm << " DM " << m.dm);
            const uint32_t unit = dma_unit_size(ts);
            const uint32_t src = 0x100000, dst = 0x200000;
            fill_ram(src - 0x1000, 0x2000, uint8_t(ts * 16 + m.sm * 4 + m.dm));
            std::memset(&memory.ram[dst - 0x1000], 0, 0x2000);
            std::vector<uint8_t> model(memory.ram.get(), memory.ram.get() + mem::RAM_SIZE);

            auto step = [unit](uint32_t mode) -> int64_t {
                return mode == 1 ? int64_t(unit) : mode == 2 ? -int64_t(unit) : 0;
            };
            int64_t s = src, d = dst;
            for (uint32_t k = 0; k < count; ++k) {
                std::memmove(&model[d], &model[s], unit);
                s += step(m.sm);
                d += step(m.dm);
            }

            run(2, RAM + src, RAM + dst, count, auto_chcr(ts, m.sm, m.dm));
            EXPECT_EQ(std::memcmp(model.data() + dst - 0x1000, &memory.ram[dst - 0x1000], 0x2000), 0);
            EXPECT_EQ(get(sar(2)), RAM + uint32_t(s));
            EXPECT_EQ(get(dar(2)), RAM + uint32_t(d));
            EXPECT_EQ(get(dmatcr(2)), 0u);
            EXPECT_EQ(get(chcr(2)) & CHCR_TE, CHCR_TE);
            put(chcr(2), 0);  // clears TE for the next case
        }
    }
    EXPECT_EQ(dmac.transfers, 5u * std::size(modes));
}

TEST_F(DmacTest, TransferEndIsSetByCompletionAndClearedByWritingZero) {
    put(DMAC_DMAOR, 0x8201);
    const uint32_t control = auto_chcr(3, 1, 1);
    // TE written as 1 while it is 0 stays 0, and the channel starts.
    run(0, RAM + 0x1000, RAM + 0x2000, 1, control | CHCR_TE);
    EXPECT_EQ(dmac.transfers, 1u);
    EXPECT_EQ(get(chcr(0)), control | CHCR_TE);
    // While TE is 1 a write that keeps it does not start.
    put(dmatcr(0), 1);
    put(chcr(0), control | CHCR_TE);
    EXPECT_EQ(dmac.transfers, 1u);
    EXPECT_EQ(get(chcr(0)), control | CHCR_TE);
    // Writing it as 0 clears it and starts again.
    put(chcr(0), control);
    EXPECT_EQ(dmac.transfers, 2u);
    EXPECT_EQ(get(chcr(0)), control | CHCR_TE);
}

TEST_F(DmacTest, CompletionCallsTheCallbackOnlyWithInterruptsEnabled) {
    // The empty callback: TE and DMATCR only.
    dmac.channels[1].chcr = CHCR_IE;
    dmac.channels[1].dmatcr = 7;
    dmac.complete(1);
    EXPECT_EQ(dmac.channels[1].chcr, CHCR_IE | CHCR_TE);
    EXPECT_EQ(dmac.channels[1].dmatcr, 0u);

    std::vector<uint32_t> completed;
    dmac.on_complete = [&](uint32_t n) { completed.push_back(n); };
    dmac.channels[2].chcr = CHCR_IE;
    dmac.complete(6);  // modulo 4
    dmac.complete(3);  // IE clear
    EXPECT_EQ(completed, std::vector<uint32_t>{2});
    EXPECT_EQ(dmac.channels[3].chcr, CHCR_TE);
}

TEST_F(DmacTest, UnitsGoThroughRegisterBlocksAndTheStoreQueues) {
    mem::RegisterFile block(0x005F7C00, 0x100);
    memory.map_area(0x005F7C00, 0x005F7D00, &block);
    int accesses = 0;
    memory.on_register_access = [&] { ++accesses; };
    put(DMAC_DMAOR, 0x8201);
    fill_ram(0x3000, 32, 9);
    run(0, RAM + 0x3000, 0xA05F7C00, 1, auto_chcr(4, 1, 1));
    uint32_t first;
    std::memcpy(&first, &memory.ram[0x3000], 4);
    EXPECT_EQ(block.words[0], first);
    EXPECT_EQ(std::memcmp(block.words.data(), &memory.ram[0x3000], 32), 0);
    EXPECT_GE(accesses, 8);

    put(chcr(0), 0);
    run(0, RAM + 0x3000, 0xE0000020, 1, auto_chcr(4, 1, 1));
    EXPECT_EQ(std::memcmp(&memory.sq[32], &memory.ram[0x3000], 32), 0);
}

// A transfer onto its own CHCR writes a value that would start the channel
// again from inside the transfer; it only stores, and the transfer ends.
TEST_F(DmacTest, TransferOntoItsOwnControlDoesNotRestartItself) {
    put(DMAC_DMAOR, 0x8201);
    const uint32_t control = auto_chcr(3, 1, 0);
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(&memory.ram[0x4000 + 4 * i], &control, 4);
    run(0, RAM + 0x4000, chcr(0), 4, control);
    EXPECT_EQ(dmac.transfers, 1u);
    EXPECT_EQ(get(chcr(0)), control | CHCR_TE);
    EXPECT_EQ(get(sar(0)), RAM + 0x4010);
    EXPECT_FALSE(dmac.busy[0]);

    // Two channels that start each other: each runs once more at most.
    put(chcr(0), 0);
    const uint32_t c1 = auto_chcr(3, 0, 0);
    std::memcpy(&memory.ram[0x5000], &c1, 4);
    std::memcpy(&memory.ram[0x5004], &control, 4);
    put(sar(1), RAM + 0x5004);  // channel 1 writes channel 0's CHCR
    put(dar(1), chcr(0));
    put(dmatcr(1), 1);
    run(0, RAM + 0x5000, chcr(1), 1, auto_chcr(3, 0, 0));
    EXPECT_EQ(dmac.transfers, 3u);  // 0, then 1 from inside it; 1's write to CHCR0 only stored
    EXPECT_EQ(get(chcr(1)) & CHCR_TE, CHCR_TE);
}

// The largest transfer, 16 Mi units of 32 bytes, over a fixed unmapped
// destination: the source sweeps 512 MiB, the result is exact and the time bounded.
TEST_F(DmacTest, HugeTransferOverUnmappedSpaceEnds) {
    put(DMAC_DMAOR, 0x8201);
    run(3, 0x0C000000, UNMAPPED, 0, auto_chcr(4, 1, 0));
    EXPECT_EQ(dmac.transfers, 1u);
    EXPECT_EQ(get(sar(3)), 0x2C000000u);
    EXPECT_EQ(get(dar(3)), UNMAPPED);
    EXPECT_EQ(get(chcr(3)) & CHCR_TE, CHCR_TE);
    // The first accesses of each unmapped stretch are logged as usual.
    bool dest_logged = false;
    for (const mem::Fault& f : memory.faults.entries()) {
        if (f.addr == UNMAPPED && f.write) dest_logged = f.count == UNMAPPED_LOGGED / 8;
    }
    EXPECT_TRUE(dest_logged);

    // Both sides fixed and unmapped, decrementing and fixed.
    put(chcr(3), 0);
    run(3, UNMAPPED + 0x100000, UNMAPPED, 0, auto_chcr(4, 2, 3));
    EXPECT_EQ(get(sar(3)), UNMAPPED + 0x100000 - 0x20000000u);
    EXPECT_EQ(dmac.transfers, 2u);
}

// Past the logged accesses an unmapped source still reads 0.
TEST_F(DmacTest, LongUnmappedSourceStillReadsZero) {
    put(DMAC_DMAOR, 0x8201);
    std::memset(&memory.ram[0x100000], 0xFF, 0x10000);
    run(0, UNMAPPED, RAM + 0x100000, 0x4000, auto_chcr(3, 0, 1));
    const std::vector<uint8_t> zeros(0x10000, 0);
    EXPECT_EQ(std::memcmp(&memory.ram[0x100000], zeros.data(), zeros.size()), 0);
    EXPECT_EQ(memory.faults.total, UNMAPPED_LOGGED);
}

// The span classification agrees with the memory map's own decode, at the
// address and at both ends of the span it gives.
TEST_F(DmacTest, ClassificationAgreesWithTheDecode) {
    mem::RegisterFile holly(0x005F6800, 0x100);
    mem::RegisterFile p4(0xFF800000, 0x50);
    memory.map_area(0x005F6800, 0x005F6900, &holly);
    memory.map_area(0x005F6880, 0x005F68A0, nullptr);  // behind the first: never matched
    memory.map_area(0x10000000, 0x12000000, &holly);
    memory.map_area(0x005F6000, 0x005F7000, nullptr);
    memory.map_p4(0xFF800000, 0xFF800050, &p4);
    memory.map_p4(0xF0000000, 0xF8000000, nullptr);

    auto decoded = [&](uint32_t a) {
        switch (memory.decode(a, 4, false).kind) {
            case mem::Decoded::Kind::direct:
                return DmaRegion::direct;
            case mem::Decoded::Kind::handler:
                return DmaRegion::other;
            default:
                return DmaRegion::unmapped;
        }
    };
    const uint32_t addrs[] = {
        0x00000000, 0x001FFFFC, 0x00200000, 0x003FFFFC, 0x00400000, 0x005F6800, 0x005F68FC, 0x005F6900,
        0x005F5FFC, 0x007FFFFC, 0x00800000, 0x00FFFFFC, 0x01000000, 0x03FFFFFC, 0x04000000, 0x05000000,
        0x07FFFFFC, 0x08000000, 0x0C000000, 0x0FFFFFFC, 0x10000000, 0x11FFFFFC, 0x12000000, 0x1C000000,
        0x1FFFFFFC, 0x20000000, 0x605F6800, 0x7BFFFFFC, 0x7C000000, 0x7FFFFFFC, 0x80000000, 0xA05F6804,
        0xAC000000, 0xDFFFFFFC, 0xE0000000, 0xE3FFFFFC, 0xE4000000, 0xF0000000, 0xF7FFFFFC, 0xF8000000,
        0xFF000040, 0xFF7FFFFC, 0xFF800000, 0xFF80004C, 0xFF800050, 0xFFFFFFFC};
    for (uint32_t a : addrs) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        const DmaSpan span = dma_classify(memory, a);
        EXPECT_EQ(span.kind, decoded(a));
        ASSERT_LE(span.lo, a);
        ASSERT_GT(span.hi, a);
        EXPECT_EQ(decoded(uint32_t(span.lo)), span.kind);
        EXPECT_EQ(decoded(uint32_t(span.hi - 4)), span.kind);
    }
    // The CCN words are served by the 32-bit accessors themselves.
    EXPECT_EQ(dma_classify(memory, mem::CCN_BASE + 0x38).kind, DmaRegion::other);
}

}  // namespace
}  // namespace zarn::sh4
