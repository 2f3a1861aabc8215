/*
 * Tests the handlers that stand behind memory-mapped addresses, both called directly and reached
 * through ConsoleMemory. Narrow writes to a RegisterFile are merged into the stored word at their
 * byte offset, while narrow reads return the low end of the word whatever the offset. Block writes
 * fall back on eight 4-byte writes unless a handler overrides them, and NullRegion takes any
 * access without a fault being logged.
 */
#include "engine/mem/mmio.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/mem/console_memory.h"

namespace zarn::mem {
namespace {

TEST(RegisterFile, MergesBytesAndHalfwordsIntoTheWord) {
    struct Case {
        uint32_t offset;
        uint32_t value;
        uint32_t size;
        uint32_t expected;
    };
    // Each case starts from 0x11223344 in a new file. Value bits above the access size are
    // dropped, so 0xFFFFFFAB as a byte stores only AB, and a 4-byte write replaces the whole word
    // even at offset 2.
    const Case cases[] = {
        {1, 0xAB, 1, 0x1122AB44},
        {0, 0xFFFFFFAB, 1, 0x112233AB},
        {3, 0xCD, 1, 0xCD223344},
        {2, 0xBEEF, 2, 0xBEEF3344},
        {1, 0xBEEF, 2, 0x11BEEF44},
        {3, 0xBEEF, 2, 0xEF223344},  // byte 3 takes the low byte; the rest falls off
        {2, 0xCAFEF00D, 4, 0xCAFEF00D},
    };
    for (const Case& c : cases) {
        RegisterFile rf(0x005F7C00, 0x100);
        rf.words[0] = 0x11223344;
        rf.write(0x005F7C00 + c.offset, c.value, c.size);
        EXPECT_EQ(rf.words[0], c.expected) << "offset " << c.offset << " size " << c.size;
    }
}

TEST(RegisterFile, IgnoresAddressesOutsideItsWords) {
    RegisterFile rf(0xFF800000, 80);
    ASSERT_EQ(rf.words.size(), 20u);
    rf.words[0] = 7;
    rf.words[19] = 9;
    rf.write(0xFF800050, 1, 4);  // one past the end
    rf.write(0xFF7FFFFC, 1, 4);  // below base: a huge index
    EXPECT_EQ(rf.read(0xFF800050, 4), 0u);
    EXPECT_EQ(rf.read(0xFF7FFFFC, 4), 0u);
    // Offset 0x4F is 79, and 79 / 4 gives word 19, the last one.
    EXPECT_EQ(rf.read(0xFF80004F, 1), 9u);
    EXPECT_EQ(rf.words[0], 7u);
    EXPECT_EQ(rf.words[19], 9u);
}

TEST(RegisterFile, ThroughTheMapAByteReadReturnsTheLowByteOfTheWord) {
    ConsoleMemory mem;
    RegisterFile rf(0x005F6940, 32);
    mem.map_area(0x005F6940, 0x005F6960, &rf);
    rf.words[0] = 0x11223344;
    // The file's base is 0x005F6940, so the map must strip the top bits of 0xA05F6941 for the
    // write to land on byte 1.
    mem.write8(0xA05F6941, 0xAB);
    EXPECT_EQ(rf.words[0], 0x1122AB44u);
    EXPECT_EQ(mem.read8(0xA05F6941), 0x44u);
    // Offset 2 does not shift the result: the low half AB44 comes back, not 1122.
    EXPECT_EQ(mem.read16(0xA05F6942), 0xAB44u);
    EXPECT_EQ(mem.read32(0xA05F6940), 0x1122AB44u);
}

TEST(MmioHandler, DefaultBlockWriteIsEightWordWritesInOrder) {
    struct Log : MmioHandler {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        uint32_t read(uint32_t, uint32_t) override { return 0; }
        void write(uint32_t addr, uint32_t value, uint32_t size) override {
            EXPECT_EQ(size, 4u);
            writes.emplace_back(addr, value);
        }
    } log;
    const uint32_t words[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    log.write_block(0x10000020, words);
    ASSERT_EQ(log.writes.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(log.writes[i].first, 0x10000020 + 4 * i);
        EXPECT_EQ(log.writes[i].second, 10 + i);
    }

    RegisterFile rf(0x10000000, 0x40);
    // Offset 0x20 is word 8, so the block fills words 8 to 15, the last of the file.
    rf.write_block(0x10000020, words);
    EXPECT_EQ(rf.words[8], 10u);
    EXPECT_EQ(rf.words[15], 17u);
}

TEST(NullRegion, ReadsZeroAndSwallowsWritesWithoutFaults) {
    ConsoleMemory mem;
    NullRegion null_region;
    mem.map_p4(0xF0000000, 0xF8000000, &null_region);
    mem.write32(0xF4000000, 0x12345678);
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    null_region.write_block(0xF0000000, words);
    EXPECT_EQ(mem.read32(0xF4000000), 0u);
    // The end given to map_p4 is exclusive, which makes this the last mapped byte.
    EXPECT_EQ(mem.read8(0xF7FFFFFF), 0u);
    EXPECT_EQ(mem.faults.total, 0u);
}

}  // namespace
}  // namespace zarn::mem
