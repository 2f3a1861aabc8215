// Accesses whose bytes run past the end of a buffer wrap to its start, byte by
// byte, so guest code never touches host memory outside the buffers. Run in
// the sanitizer build, any stray byte is an error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/mem/console_memory.h"

namespace zarn::mem {
namespace {

constexpr uint64_t PATTERN = 0x8877665544332211ull;

uint64_t write_sized(ConsoleMemory& m, uint32_t addr, uint32_t size) {
    uint64_t v = size == 8 ? PATTERN : PATTERN & ((uint64_t{1} << (8 * size)) - 1);
    switch (size) {
        case 1:
            m.write8(addr, static_cast<uint8_t>(v));
            break;
        case 2:
            m.write16(addr, static_cast<uint16_t>(v));
            break;
        case 4:
            m.write32(addr, static_cast<uint32_t>(v));
            break;
        default:
            m.write64(addr, v);
            break;
    }
    return v;
}

uint64_t read_sized(ConsoleMemory& m, uint32_t addr, uint32_t size) {
    switch (size) {
        case 1:
            return m.read8(addr);
        case 2:
            return m.read16(addr);
        case 4:
            return m.read32(addr);
        default:
            return m.read64(addr);
    }
}

struct Region {
    const char* name;
    uint32_t first;  // address of the buffer's first byte
    uint32_t last;   // address of its last byte
    uint32_t size;
    uint8_t* (*buffer)(ConsoleMemory&);
};

const Region regions[] = {
    {"ram", 0x0C000000, 0x0CFFFFFF, RAM_SIZE, [](ConsoleMemory& m) { return m.ram.get(); }},
    {"ram mirror", 0x8F000000, 0x8FFFFFFF, RAM_SIZE, [](ConsoleMemory& m) { return m.ram.get(); }},
    {"vram 64-bit", 0x04000000, 0x047FFFFF, VRAM_SIZE, [](ConsoleMemory& m) { return m.vram.get(); }},
    {"vram 64-bit mirror", 0xA6800000, 0xA6FFFFFF, VRAM_SIZE, [](ConsoleMemory& m) { return m.vram.get(); }},
    {"wave_ram", 0x00800000, 0x009FFFFF, WAVE_RAM_SIZE, [](ConsoleMemory& m) { return m.wave_ram.get(); }},
    {"wave_ram mirror", 0x00E00000, 0x00FFFFFF, WAVE_RAM_SIZE,
     [](ConsoleMemory& m) { return m.wave_ram.get(); }},
    {"bios", 0x00000000, 0x001FFFFF, BIOS_SIZE, [](ConsoleMemory& m) { return m.bios.get(); }},
    {"flash", 0x00200000, 0x0021FFFF, FLASH_SIZE, [](ConsoleMemory& m) { return m.flash.get(); }},
    {"flash mirror", 0xA03E0000, 0xA03FFFFF, FLASH_SIZE, [](ConsoleMemory& m) { return m.flash.get(); }},
    {"vram 32-bit", 0x05000000, 0x057FFFFF, VRAM_SIZE, [](ConsoleMemory& m) { return m.vram.get(); }},
    {"oc_ram", 0x7C000000, 0x7C002FFF, OC_RAM_SIZE, [](ConsoleMemory& m) { return m.oc_ram.get(); }},
    {"oc_ram top", 0x7FFFC000, 0x7FFFFFFF, OC_RAM_SIZE, [](ConsoleMemory& m) { return m.oc_ram.get(); }},
};

// Both ends of every region, every access size: the bytes land at
// (offset + k) mod size and read back unchanged; nothing near them changes.
TEST(EndOfBuffer, EveryRegionWrapsAtItsEnd) {
    constexpr uint32_t margin = 32;
    for (const Region& r : regions) {
        ConsoleMemory mem;
        uint8_t* buf = r.buffer(mem);
        for (uint32_t size : {1u, 2u, 4u, 8u}) {
            // The 64-bit access on the 32-bit video path is two words: below.
            if (size == 8 && r.first == 0x05000000) continue;
            for (uint32_t addr : {r.first, r.last, r.last - 2, r.last - 6}) {
                uint32_t off = static_cast<uint32_t>(mem.decode(addr, size, false).ptr - buf);
                uint64_t v = write_sized(mem, addr, size);
                EXPECT_EQ(read_sized(mem, addr, size), v)
                    << r.name << " " << std::hex << addr << " size " << size;
                for (uint32_t k = 0; k < size; ++k) {
                    EXPECT_EQ(buf[(off + k) % r.size], static_cast<uint8_t>(v >> (8 * k)))
                        << r.name << " " << std::hex << addr << " size " << size << " byte " << k;
                }
                uint32_t nonzero = 0;
                for (uint32_t k = 0; k < size + 2 * margin; ++k) {
                    uint8_t& b = buf[(off - margin + k + r.size) % r.size];
                    nonzero += b != 0;
                    b = 0;
                }
                EXPECT_EQ(nonzero, size) << r.name << " " << std::hex << addr << " size " << size;
            }
        }
        EXPECT_EQ(std::count_if(buf, buf + r.size, [](uint8_t b) { return b != 0; }), 0) << r.name;
        EXPECT_EQ(mem.faults.total, 0u) << r.name;
    }
}

// The cases named when the wrap was chosen, spelt out.
TEST(EndOfBuffer, NamedCases) {
    ConsoleMemory mem;
    mem.write32(0x0CFFFFFF, 0xAABBCCDD);
    EXPECT_EQ(mem.ram[0xFFFFFF], 0xDD);
    EXPECT_EQ(mem.ram[0], 0xCC);
    EXPECT_EQ(mem.ram[2], 0xAA);
    EXPECT_EQ(mem.read32(0x8CFFFFFF), 0xAABBCCDDu);

    mem.write32(0x0021FFFF, 0x01020304);
    EXPECT_EQ(mem.flash[0x1FFFF], 0x04);
    EXPECT_EQ(mem.flash[0], 0x03);
    EXPECT_EQ(mem.flash[2], 0x01);

    mem.write32(0x7C002FFF, 0x05060708);
    EXPECT_EQ(mem.oc_ram[0x1FFF], 0x08);
    EXPECT_EQ(mem.oc_ram[0], 0x07);
    EXPECT_EQ(mem.oc_ram[2], 0x05);
    // Crossing the 4 KiB halves stays in the buffer and runs on contiguously.
    mem.write16(0x7C000FFF, 0x0A0B);
    EXPECT_EQ(mem.oc_ram[0xFFF], 0x0B);
    EXPECT_EQ(mem.oc_ram[0x1000], 0x0A);

    // The last store-queue word: an 8-byte access wraps to SQ0 word 0, the
    // registers after the buffer keep their values.
    mem.write32(0xFF000038, 0x1C);
    mem.write64(0xE000003C, 0x1111111122222222ull);
    uint32_t w0, w15;
    std::memcpy(&w0, mem.sq, 4);
    std::memcpy(&w15, mem.sq + 60, 4);
    EXPECT_EQ(w15, 0x22222222u);
    EXPECT_EQ(w0, 0x11111111u);
    EXPECT_EQ(mem.read64(0xE000003C), 0x1111111122222222ull);
    EXPECT_EQ(mem.qacr[0], 0x1Cu);
    EXPECT_EQ(mem.qacr[1], 0u);
    EXPECT_EQ(mem.read32(0xE000003F), 0x22222222u);  // low bits dropped, in bounds
    EXPECT_EQ(mem.faults.total, 0u);
}

// The 32-bit path keeps consecutive words 8 bytes apart: a 64-bit access there
// is two 32-bit accesses, and each wraps on its own at the end of vram.
TEST(EndOfBuffer, SixtyFourBitAccessOnTheThirtyTwoBitVideoPathIsTwoWords) {
    struct Case {
        uint32_t addr;
        uint32_t lo_offset;
        uint32_t hi_offset;
    };
    const Case cases[] = {
        {0x05000000, 0, 8},
        {0x05400000, 4, 12},
        {0x053FFFF8, 0x7FFFF0, 0x7FFFF8},
        {0x057FFFFC, 0x7FFFFC, 0},  // the second word at 0x05800000 is offset 0
        {0xA57FFFF8, 0x7FFFF4, 0x7FFFFC},
    };
    for (const Case& c : cases) {
        ConsoleMemory mem;
        mem.journal = true;
        mem.write64(c.addr, 0xCAFEBABE12345678ull);
        uint32_t lo, hi;
        std::memcpy(&lo, &mem.vram[c.lo_offset], 4);
        std::memcpy(&hi, &mem.vram[c.hi_offset], 4);
        EXPECT_EQ(lo, 0x12345678u) << std::hex << c.addr;
        EXPECT_EQ(hi, 0xCAFEBABEu) << std::hex << c.addr;
        EXPECT_EQ(mem.read64(c.addr), 0xCAFEBABE12345678ull) << std::hex << c.addr;
        ASSERT_EQ(mem.journal_writes.size(), 2u);
        EXPECT_EQ(mem.journal_writes[1].addr, c.addr + 4);
    }

    // Misaligned words at the very end wrap byte by byte.
    ConsoleMemory mem;
    mem.write64(0x057FFFFF, 0x8877665544332211ull);
    EXPECT_EQ(mem.vram[0x7FFFFF], 0x11);
    EXPECT_EQ(mem.vram[0], 0x22);
    EXPECT_EQ(mem.vram[2], 0x44);
    EXPECT_EQ(mem.vram[3], 0x55);  // 0x05800003: offset 3
    EXPECT_EQ(mem.vram[6], 0x88);
    EXPECT_EQ(mem.read64(0x057FFFFF), 0x8877665544332211ull);
    EXPECT_EQ(mem.vram_dirty[0] & 1, 1u);
    EXPECT_EQ(mem.vram_dirty[31] >> 63, 1u);
}

}  // namespace
}  // namespace zarn::mem
