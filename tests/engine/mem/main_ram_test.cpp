#include "engine/mem/main_ram.h"

#include <gtest/gtest.h>

#include "engine/mem/console_memory.h"

namespace zarn::mem {
namespace {

// Each case against the memory map's own decode as well: where in_main_ram
// holds, the map reaches the bytes at addr & RAM_OFFSET_MASK; elsewhere it
// reaches something else, or bytes that wrap round the end of RAM.
TEST(MainRam, ProcessorAddressesInAndOutOfMainRam) {
    struct Case {
        uint32_t addr;
        uint32_t size;
        bool ram;
    };
    const Case cases[] = {
        // Every region P0-P3 and every mirror inside area 3.
        {0x0C000000, 1, true},
        {0x2C000010, 4, true},
        {0x4D000020, 2, true},
        {0x6E000030, 4, true},
        {0x8C123456, 4, true},
        {0xAF654321, 1, true},
        {0xCC000040, 4, true},
        {0xCFFFFFFF, 1, true},
        // Beside area 3.
        {0x0BFFFFFF, 1, false},
        {0x10000000, 1, false},
        {0x8BFFFFFC, 4, false},
        {0x7C000000, 1, false},  // the operand cache
        // At the end of a mirror: only what ends there.
        {0x0CFFFFFF, 1, true},
        {0x0CFFFFFF, 2, false},
        {0x0CFFFFFE, 2, true},
        {0x8DFFFFFC, 4, true},
        {0x8DFFFFFD, 4, false},
        {0x0CFFFFE0, 32, true},
        {0x0CFFFFE1, 32, false},
        // P4 repeats area 3's bits but holds no RAM.
        {0xE0000000, 4, false},
        {0xEC000000, 1, false},
        {0xEFFFFFFC, 4, false},
        {0xFC000000, 1, false},
    };
    ConsoleMemory memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " size " << std::dec << c.size);
        EXPECT_EQ(in_main_ram(c.addr, c.size), c.ram);
        const Decoded d = memory.decode(c.addr, c.size, false);
        const uint32_t at = static_cast<uint32_t>(d.ptr - d.buffer);
        const bool whole =
            d.kind == Decoded::Kind::direct && d.buffer == memory.ram.get() && at <= RAM_SIZE - c.size;
        EXPECT_EQ(whole, c.ram);
        if (whole) {
            EXPECT_EQ(at, c.addr & RAM_OFFSET_MASK);
        }
    }
}

}  // namespace
}  // namespace zarn::mem
