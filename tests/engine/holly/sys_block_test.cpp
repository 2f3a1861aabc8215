// Holly's system block: its registers and the channel-2 DMA from main RAM to
// the tile accelerator, the YUV converter and video memory.
#include "engine/holly/sys_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dma_machine.h"

namespace zarn::holly {
namespace {

using test::irq;

// Channel 2's source, transfer count and control registers on the SH-4 side; the C2D constants
// below are Holly's half of the same transfer.
constexpr uint32_t SAR2 = sh4::DMAC_BASE + 0x20;
constexpr uint32_t DMATCR2 = sh4::DMAC_BASE + 0x28;
constexpr uint32_t CHCR2 = sh4::DMAC_BASE + 0x2C;
constexpr uint32_t C2DSTAT = SB_BASE + SB_C2DSTAT;
constexpr uint32_t C2DLEN = SB_BASE + SB_C2DLEN;
constexpr uint32_t C2DST = SB_BASE + SB_CH2_START;
// Main RAM through the SH-4's cached P1 window, physical address 0x0C010000.
constexpr uint32_t SOURCE = 0x8C010000;
// Channel 2 as software sets it up for Holly: 32-byte units, RS 2, not auto request.
constexpr uint32_t CH2_CHCR = 0x000012C1;

// pcw: parameter type in bits 29-31, list type in bits 24-26.
constexpr uint32_t pcw(uint32_t type, uint32_t list) {
    // Shifts bind tighter than the or, so pcw(VTX, 2) is 7 << 29 | 2 << 24 = 0xE2000000.
    return type << 29 | list << 24;
}
constexpr uint32_t END = 0, POLY = 4, VTX = 7;
constexpr uint32_t END_OF_STRIP = 1u << 28;

// Each case fills RAM, programs both halves of channel 2 and starts it with one register write.
// The cases read results straight after that write without running the scheduler, so the whole
// transfer has to finish inside it.
class SysBlockTest : public ::testing::Test, public test::DmaMachine {
protected:
    // Channel 2 programmed in both blocks, then started at Holly.
    void ch2(uint32_t source, uint32_t dest, uint32_t len, uint32_t dmaor = 0x8201) {
        put(sh4::DMAC_DMAOR, dmaor);
        put(SAR2, source);
        // The count is in 32-byte units, so 0x40 bytes give 2. A length that is no multiple of 32
        // would be rounded down here but not in C2DLEN.
        put(DMATCR2, len / 32);
        put(CHCR2, CH2_CHCR);
        put(C2DSTAT, dest);
        put(C2DLEN, len);
        // The start comes last, since the transfer works from what the other registers hold at
        // that moment.
        put(C2DST, 1);
    }
};

// Three display lists of one strip each, 32-byte blocks.
std::vector<uint32_t> parameter_stream() {
    std::vector<uint32_t> words;
    auto block = [&](uint32_t first) {
        words.push_back(first);
        // Each filler word is its own index in the stream repeated in four bytes, so word 95 is
        // 0x5F5F5F5F and a lost or swapped word shows up in the comparison.
        for (uint32_t i = 1; i < 8; ++i) words.push_back(uint32_t(words.size()) * 0x01010101u);
    };
    // Three lists of four 32-byte blocks make 96 words, or 384 bytes.
    for (uint32_t list : {0u, 2u, 4u}) {
        block(pcw(POLY, list));
        block(pcw(VTX, list));
        block(pcw(VTX, list) | END_OF_STRIP);
        block(pcw(END, list));
    }
    return words;
}

TEST_F(SysBlockTest, ParameterStreamReachesTheTileAccelerator) {
    const std::vector<uint32_t> stream = parameter_stream();
    put_ram(SOURCE, stream);
    put(pvr::PVR_REG_BASE + pvr::PVR_TA_LIST_INIT, 0x80000000);

    // The list ends in order, each before the end of the DMA.
    std::vector<uint32_t> ends;
    bool dma_done_early = false;
    // The old callback is copied into the lambda before the assignment replaces it, and is called
    // at the end so that the core's own handling still runs.
    core.fifo.list_end = [&, original = core.fifo.list_end](uint32_t list) {
        ends.push_back(list);
        dma_done_early |= intc.is_raised(irq(Irq::ch2_dma_done));
        original(list);
    };

    const uint32_t len = uint32_t(stream.size() * 4);
    ch2(SOURCE, 0x10000000, len);
    EXPECT_EQ(core.fifo.words, stream);
    EXPECT_EQ(ends, (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_FALSE(dma_done_early);
    // take_raised() reports by interrupt number, not by time, which is why punch-through follows
    // the DMA here. The order in time is checked by ends and dma_done_early.
    EXPECT_EQ(take_raised(),
              (std::vector<uint32_t>{irq(Irq::ta_opaque_done), irq(Irq::ta_translucent_done),
                                     irq(Irq::ch2_dma_done), irq(Irq::ta_punch_through_done)}));
    EXPECT_EQ(get(CHCR2), CH2_CHCR | sh4::CHCR_TE);
    EXPECT_EQ(get(DMATCR2), 0u);
    EXPECT_EQ(get(SAR2), SOURCE);
    EXPECT_EQ(get(C2DLEN), 0u);
    // A tile accelerator destination stays put, while the video memory case below expects it to
    // advance.
    EXPECT_EQ(get(C2DSTAT), 0x10000000u);
    EXPECT_EQ(sys.ta_bytes, len);
    EXPECT_EQ(sys.transfers, 1u);
    // Holly's block carries the data itself, so the DMAC's own transfer count does not move.
    EXPECT_EQ(dmac.transfers, 0u);

    // The render gets the words the DMA delivered.
    std::vector<uint32_t> rendered;
    core.render_hook = [&](const std::vector<uint32_t>& words) { rendered = words; };
    put(pvr::PVR_REG_BASE + pvr::PVR_STARTRENDER, 1);
    EXPECT_EQ(rendered, stream);
}

TEST_F(SysBlockTest, MacroblockGoesThroughTheYuvConverter) {
    // A 4:2:0 macroblock: 64 bytes of U, 64 of V, 256 of Y.
    std::vector<uint32_t> block(pvr::YUV_MACROBLOCK_BYTES / 4);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block.data());
    for (uint32_t i = 0; i < 64; ++i) bytes[i] = uint8_t(0x10 + i);
    for (uint32_t i = 0; i < 64; ++i) bytes[64 + i] = uint8_t(0x80 + i);
    for (uint32_t i = 0; i < 256; ++i) bytes[128 + i] = uint8_t(i);
    put_ram(SOURCE, block);
    const uint32_t tex_base = 0x1000;

    // The same macroblock written by the CPU into a machine of its own.
    auto peer = std::make_unique<test::DmaMachine>();
    // The cast gives both list elements the same pointer type, without which the loop's list could
    // not be deduced.
    for (auto* m : {static_cast<test::DmaMachine*>(this), peer.get()}) {
        m->put(pvr::PVR_REG_BASE + pvr::PVR_TA_YUV_TEX_BASE, tex_base);
        m->put(pvr::PVR_REG_BASE + pvr::PVR_TA_YUV_TEX_CTRL, 0);
    }
    for (uint32_t w : block) peer->put(pvr::PVR_YUV, w);

    ch2(SOURCE, 0x10800000, pvr::YUV_MACROBLOCK_BYTES);
    EXPECT_EQ(take_raised(), (std::vector<uint32_t>{irq(Irq::yuv_done), irq(Irq::ch2_dma_done)}));
    EXPECT_EQ(core.yuv_words, 96u);
    EXPECT_EQ(sys.ta_bytes, pvr::YUV_MACROBLOCK_BYTES);
    EXPECT_EQ(get(C2DSTAT), 0x10800000u);
    // U0, Y0, V0, Y1 of the first texel pair.
    uint32_t first;
    std::memcpy(&first, &memory.vram[tex_base], 4);
    // Read as a little-endian word, the bytes 10 00 80 01 are the first U, Y and V samples and the
    // second Y.
    EXPECT_EQ(first, 0x01800010u);
    // 16 rows of 16 texels at two bytes each, 512 bytes in all.
    EXPECT_EQ(std::memcmp(&memory.vram[tex_base], &peer->memory.vram[tex_base], 16 * 32), 0);
}

TEST_F(SysBlockTest, StraightIntoVideoMemoryByEitherPath) {
    struct Case {
        uint32_t c2dstat, path0, path1;
        uint32_t dest;           // guest address of the first word
        uint32_t c2dstat_after;  // bit 25 does not survive
    };
    // Bit 25 of C2DSTAT picks which path register counts: PATH0 when clear, PATH1 when set. A path
    // of 0 lands at 0x04000000 and 1 at 0x05000000. The bit is dropped before the length is added,
    // so 0x13000000 ends at 0x11000040, yet 0x11FFFFE0 + 0x40 carries back into it and ends at
    // 0x12000020.
    const Case cases[] = {
        {0x11000000, 0, 0, 0x04000000, 0x11000040}, {0x11000000, 1, 0, 0x05000000, 0x11000040},
        {0x13000000, 1, 0, 0x04000000, 0x11000040}, {0x13000000, 0, 1, 0x05000000, 0x11000040},
        {0x11000100, 0, 0, 0x04000100, 0x11000140}, {0x11FFFFE0, 1, 1, 0x05FFFFE0, 0x12000020},
    };
    std::vector<uint32_t> words(16);
    for (uint32_t i = 0; i < 16; ++i) words[i] = 0xA0000000 + i * 0x11;
    put_ram(SOURCE, words);
    auto raw_offset = [](uint32_t addr) {
        // In the last case word 8 has the address 0x06000000, whose bit 24 is clear, so it is
        // looked for at offset 0 of video memory without the 64-bit mapping.
        return (addr & 0x01000000) ? mem::vram64_offset(addr) : addr & 0x7FFFFF;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c2dstat << " " << c.path0 << c.path1);
        // Several cases share a destination, so words left by an earlier one could make a later
        // one pass.
        std::memset(memory.vram.get(), 0, mem::VRAM_SIZE);
        put(SB_BASE + SB_PATH0, c.path0);
        put(SB_BASE + SB_PATH1, c.path1);
        const uint64_t before = sys.texture_bytes;
        ch2(SOURCE, c.c2dstat, 0x40);
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t w;
            std::memcpy(&w, &memory.vram[raw_offset(c.dest + 4 * i)], 4);
            EXPECT_EQ(w, words[i]) << i;
        }
        EXPECT_EQ(get(C2DSTAT), c.c2dstat_after);
        EXPECT_EQ(get(C2DLEN), 0u);
        EXPECT_EQ(sys.texture_bytes - before, 0x40u);
        EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::ch2_dma_done)});
    }
    EXPECT_EQ(core.fifo.words.size(), 0u);
    EXPECT_TRUE(memory.vram_dirty_any);
}

TEST_F(SysBlockTest, RefusedWithoutTheOperationBits) {
    put_ram(SOURCE, {1, 2, 3, 4, 5, 6, 7, 8});
    // 0x8200 lacks bit 0 of the usual 0x8201. Such a start is only counted and recorded: no
    // interrupt, no data, and the length stays.
    ch2(SOURCE, 0x11000000, 0x20, 0x8200);
    EXPECT_EQ(sys.refused, 1u);
    EXPECT_TRUE(take_raised().empty());
    EXPECT_EQ(get(C2DLEN), 0x20u);
    EXPECT_EQ(memory.vram[0], 0);
    EXPECT_EQ(get(CHCR2) & sh4::CHCR_TE, 0u);

    // Source and length differ from the first attempt so that the first and last records can be
    // told apart.
    ch2(SOURCE + 0x20, 0x11000000, 0x40, 0x18201);  // a bit above 15
    EXPECT_EQ(sys.refused, 2u);
    const SysBlock::Refusal first = sys.first_refused, last = sys.last_refused;
    EXPECT_EQ(first.dmaor, 0x8200u);
    EXPECT_EQ(first.sar2, SOURCE);
    EXPECT_EQ(first.c2dstat, 0x11000000u);
    EXPECT_EQ(first.c2dlen, 0x20u);
    EXPECT_EQ(last.dmaor, 0x18201u);
    EXPECT_EQ(last.sar2, SOURCE + 0x20);
    EXPECT_EQ(last.c2dlen, 0x40u);
    EXPECT_EQ(sys.transfers, 0u);
}

TEST_F(SysBlockTest, SourceOutsideMainRamIsAnAddressError) {
    ch2(0x04000000, 0x10000000, 0x40);
    EXPECT_EQ(get(sh4::DMAC_DMAOR), 0x8201u | sh4::DMAOR_AE);
    // Unlike a refusal over DMAOR, this one still raises the completion interrupt, though the
    // length and count stay and TE remains clear.
    EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::ch2_dma_done)});
    EXPECT_EQ(sys.refused, 1u);
    EXPECT_EQ(core.fifo.ta_chunks, 0u);
    EXPECT_EQ(get(C2DLEN), 0x40u);
    EXPECT_EQ(get(DMATCR2), 2u);
    EXPECT_EQ(get(CHCR2) & sh4::CHCR_TE, 0u);
}

TEST_F(SysBlockTest, RegistersAtConstructionAndTheirWriteMasks) {
    EXPECT_EQ(get(SB_BASE + 0x00), 0x10000000u);
    EXPECT_EQ(get(SB_BASE + 0x10), 0x08000000u);
    EXPECT_EQ(get(SB_BASE + 0x14), 0x08000000u);
    EXPECT_EQ(get(SB_BASE + 0x80), 8u);
    EXPECT_EQ(get(SB_BASE + 0x9C), 11u);
    EXPECT_EQ(get(SB_BASE + 0x04), 0u);

    struct Case {
        uint32_t offset, value, reads;
    };
    // The cases cover dropped low bits, forced bits (0x14 keeps 0x08000000 after a zero), words
    // that ignore writes (0x80 stays 8) and plain storage such as 0x50.
    const Case cases[] = {
        {0x00, 0x1234567F, 0x12345660},
        {0x04, 0xFFFFFFFF, 0x00FFFFE0},
        {0x10, 0xFFFFFFFF, 0x0FFFFFE0},
        {0x14, 0x00000000, 0x08000000},
        {0x18, 0xFFFFFFFF, 1},
        {0x1C, 2, 0},
        {0x40, 3, 1},
        {0x44, 0xFF, 0x1F},
        {0x48, 0xFF, 0xF},
        {0x4C, 0xFF, 3},
        {0x84, 0xFF, 1},
        {0x88, 0xFE, 0},
        {0x60, 5, 0},
        {0x80, 5, 8},
        {0x8C, 5, 0},
        {0x9C, 5, 11},
        {0xA0, 0xFFFFFFFF, 0x80000000},
        {0x50, 0xCAFEF00D, 0xCAFEF00D},
        {0xFC, 0x12345678, 0x12345678},
        {0x20, 1, 0},
        {0x08, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        put(SB_BASE + c.offset, c.value);
        EXPECT_EQ(get(SB_BASE + c.offset), c.reads);
    }
    EXPECT_EQ(sys.sort_dma_starts, 1u);
    // An unaligned address writes the word that holds it.
    sys.write(SB_BASE + 0x06, 0xFFFFFFFF, 2);
    // The word reads back whole, not as the 0x00FFFFE0 that the table's 32-bit write to the same
    // offset left.
    EXPECT_EQ(sys.read(SB_BASE + 0x04, 4), 0xFFFFFFFFu);
    EXPECT_EQ(sys.read(SB_BASE + 0x07, 1), 0xFFFFFFFFu);
    EXPECT_EQ(sys.read(SB_END, 4), 0u);
    EXPECT_TRUE(take_raised().empty());
    EXPECT_EQ(sys.transfers + sys.refused, 0u);
}

TEST_F(SysBlockTest, SoftResetCallsOnlyForItsKey) {
    put(SB_BASE + SB_SOFT_RESET, 0x7611);  // the empty callback: nothing at all
    EXPECT_EQ(get(SB_BASE + SB_SOFT_RESET), 0u);
    int resets = 0;
    sys.on_reset = [&] { ++resets; };
    put(SB_BASE + SB_SOFT_RESET, 0x7610);
    // The low 16 bits match the key, but the whole word is compared, so bit 16 spoils it.
    put(SB_BASE + SB_SOFT_RESET, 0x17611);
    EXPECT_EQ(resets, 0);
    put(SB_BASE + SB_SOFT_RESET, 0x7611);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(get(SB_BASE + SB_SOFT_RESET), 0u);
}

}  // namespace
}  // namespace zarn::holly
