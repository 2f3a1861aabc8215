// G2 DMA: the four channels' registers, copies, refusals, and completion at
// once or through the "g2dma" event.
#include "engine/holly/g2_dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dma_machine.h"

namespace zarn::holly {
namespace {

using test::irq;

constexpr uint32_t SYSTEM = 0x0C100000;  // main RAM
constexpr uint32_t SOUND = 0x00800000;   // sound memory on the G2 side

constexpr uint32_t at(uint32_t n, uint32_t offset) {
    return G2_BASE + G2_CHANNEL_STRIDE * n + offset;
}

class G2DmaTest : public ::testing::Test, public test::DmaMachine {
protected:
    void setup(uint32_t n, uint32_t g2_addr, uint32_t system, uint32_t length, uint32_t direction) {
        put(at(n, G2_ADDRESS), g2_addr);
        put(at(n, G2_SYSTEM), system);
        put(at(n, G2_LENGTH), length);
        put(at(n, G2_DIRECTION), direction);
        put(at(n, G2_ENABLE), 1);
    }
    void start(uint32_t n) { put(at(n, G2_START), 1); }

    void fill(uint32_t addr, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; i += 4) memory.write32(addr + i, 0x5A000000 + i);
    }
    bool same(uint32_t a, uint32_t b, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; i += 4) {
            if (memory.read32(a + i) != memory.read32(b + i)) return false;
        }
        return true;
    }
};

TEST_F(G2DmaTest, UpTo128BytesCompleteInTheStartWrite) {
    for (uint32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const uint32_t system = SYSTEM + 0x1000 * n, g2_addr = SOUND + 0x1000 * n;
        fill(system, 128);
        setup(n, g2_addr, system, 128, 0);
        start(n);
        EXPECT_TRUE(same(system, g2_addr, 128));
        EXPECT_EQ(memory.read32(g2_addr + 128), 0u);
        EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::g2_dma_done_0) + n});
        EXPECT_EQ(get(at(n, G2_STATUS)), G2_STATUS_IDLE);
        EXPECT_EQ(get(at(n, G2_START)), 0u);
        EXPECT_EQ(get(at(n, G2_ADDRESS)), g2_addr + 128);
        EXPECT_EQ(get(at(n, G2_SYSTEM)), system + 128);
        EXPECT_EQ(get(at(n, G2_LENGTH)), 0u);
        EXPECT_EQ(get(at(n, G2_ENABLE)), 1u);  // bit 31 of the length was clear
    }
    EXPECT_EQ(g2.transfers, 4u);
    EXPECT_EQ(g2.bytes, 4u * 128);
    EXPECT_EQ(g2.to_sound_ram, 4u * 128);
    for (uint32_t id : g2.events) EXPECT_EQ(scheduler.due[id], sched::NOT_ARMED);
}

TEST_F(G2DmaTest, LongerTransferCompletesFourCyclesAByteLater) {
    scheduler.now = 1000;
    fill(SOUND, 256);
    // From sound memory into main RAM, with the channel disabled at the end.
    setup(2, SOUND, SYSTEM, G2_LENGTH_DISABLE | 129, 1);
    start(2);
    // 129 bytes copy a whole last word at once.
    EXPECT_TRUE(same(SOUND, SYSTEM, 132));
    EXPECT_EQ(memory.read32(SYSTEM + 132), 0u);
    EXPECT_EQ(g2.to_sound_ram, 0u);
    EXPECT_EQ(g2.bytes, 129u);
    EXPECT_EQ(get(at(2, G2_START)), 1u);
    EXPECT_EQ(get(at(2, G2_STATUS)), 0u);
    EXPECT_TRUE(take_raised().empty());
    EXPECT_EQ(scheduler.due[g2.events[2]], 1000u + 516);
    EXPECT_EQ(scheduler.events[g2.events[2]].name, "g2dma");

    // A start while in progress does nothing.
    start(2);
    EXPECT_EQ(g2.transfers, 1u);

    scheduler.run_until(1515);
    EXPECT_TRUE(take_raised().empty());
    scheduler.run_until(1516);
    EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::g2_dma_done_2)});
    EXPECT_EQ(get(at(2, G2_START)), 0u);
    EXPECT_EQ(get(at(2, G2_STATUS)), G2_STATUS_IDLE);
    EXPECT_EQ(get(at(2, G2_ADDRESS)), SOUND + 129);
    EXPECT_EQ(get(at(2, G2_SYSTEM)), SYSTEM + 129);
    EXPECT_EQ(get(at(2, G2_ENABLE)), 0u);
}

TEST_F(G2DmaTest, DelayedCompletionTakesTheLengthWordAsItIsThen) {
    setup(1, SOUND, SYSTEM, 0x200, 0);
    start(1);
    put(at(1, G2_LENGTH), G2_LENGTH_DISABLE | 0x40);
    scheduler.run_until(scheduler.due[g2.events[1]]);
    EXPECT_EQ(get(at(1, G2_ADDRESS)), SOUND + 0x40);
    EXPECT_EQ(get(at(1, G2_SYSTEM)), SYSTEM + 0x40);
    EXPECT_EQ(get(at(1, G2_ENABLE)), 0u);
    EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::g2_dma_done_1)});
}

TEST_F(G2DmaTest, RefusedStarts) {
    struct Case {
        uint32_t g2_addr, system, length;
    };
    const Case refused[] = {
        {SOUND, 0x00800000, 0x20},           // system side in area 0
        {SOUND, 0x14000000, 0x20},           // area 5
        {0x04000000, SYSTEM, 0x20},          // G2 side in area 1
        {SOUND, SYSTEM, G2_LENGTH_DISABLE},  // no bytes
    };
    uint64_t count = 0;
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << c.g2_addr << " " << c.system);
        setup(0, c.g2_addr, c.system, c.length, 0);
        start(0);
        EXPECT_EQ(g2.refused, ++count);
        EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::g2_dma_error)});
        EXPECT_EQ(get(at(0, G2_ENABLE)), 0u);
        EXPECT_EQ(get(at(0, G2_START)), 0u);
        EXPECT_EQ(get(at(0, G2_LENGTH)), c.length & G2_LENGTH_MASK);
    }
    // A disabled channel does nothing at all.
    setup(0, SOUND, SYSTEM, 0x20, 0);
    put(at(0, G2_ENABLE), 0);
    start(0);
    EXPECT_TRUE(take_raised().empty());
    EXPECT_EQ(g2.transfers + g2.refused, count);
}

TEST_F(G2DmaTest, RegisterMasks) {
    EXPECT_EQ(get(G2_BASE + G2_ID), G2_ID_VALUE);
    put(G2_BASE + G2_ID, 0);
    EXPECT_EQ(get(G2_BASE + G2_ID), G2_ID_VALUE);
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(get(at(n, G2_STATUS)), G2_STATUS_IDLE);
    put(at(3, G2_STATUS), 0);
    EXPECT_EQ(get(at(3, G2_STATUS)), G2_STATUS_IDLE);
    put(at(3, G2_STATUS), 0xFF);
    EXPECT_EQ(get(at(3, G2_STATUS)), G2_STATUS_IDLE | 1);
    put(at(1, G2_ADDRESS), 0xFFFFFFFF);
    put(at(1, G2_SYSTEM), 0x8C00001F);
    put(at(1, G2_LENGTH), 0xFFFFFFFF);
    put(at(1, G2_DIRECTION), 0xFF);
    put(at(1, G2_TRIGGER), 0xFE);
    EXPECT_EQ(get(at(1, G2_ADDRESS)), 0x1FFFFFE0u);
    EXPECT_EQ(get(at(1, G2_SYSTEM)), 0x0C000000u);
    EXPECT_EQ(get(at(1, G2_LENGTH)), 0x9FFFFFFFu);
    EXPECT_EQ(get(at(1, G2_DIRECTION)), 1u);
    EXPECT_EQ(get(at(1, G2_TRIGGER)), 0u);
    put(G2_BASE + 0x90, 0xCAFEF00D);
    EXPECT_EQ(get(G2_BASE + 0x90), 0xCAFEF00Du);
    EXPECT_EQ(g2.read(G2_BASE + 0x93, 1), 0xCAFEF00Du);
    EXPECT_EQ(g2.transfers + g2.refused, 0u);
}

// A copy onto the channel's own registers writes its start word with 1 while
// the data is still moving: that write does nothing, so the copy ends.
TEST_F(G2DmaTest, CopyOntoItsOwnStartWordDoesNotRestartIt) {
    const std::vector<uint32_t> regs_image = {G2_BASE, SYSTEM, 32, 0, 0, 1, 1, 0};
    put_ram(SYSTEM, regs_image);
    setup(0, G2_BASE, SYSTEM, 32, 0);
    start(0);
    EXPECT_EQ(g2.transfers, 1u);
    EXPECT_FALSE(g2.copying[0]);
    // Completion advanced the addresses the copy wrote by the length it wrote.
    EXPECT_EQ(get(at(0, G2_ADDRESS)), G2_BASE + 32);
    EXPECT_EQ(get(at(0, G2_SYSTEM)), SYSTEM + 32);
    EXPECT_EQ(get(at(0, G2_STATUS)), G2_STATUS_IDLE);
    EXPECT_EQ(take_raised(), std::vector<uint32_t>{irq(Irq::g2_dma_done_0)});
}

// 48 MiB from main RAM onto unmapped G2 space ends, with its event armed.
TEST_F(G2DmaTest, HugeTransferOverUnmappedSpaceEnds) {
    setup(3, 0x01000000, SYSTEM, 0x03000000, 0);
    start(3);
    EXPECT_EQ(g2.bytes, 0x03000000u);
    EXPECT_EQ(scheduler.due[g2.events[3]], 4ull * 0x03000000);
    EXPECT_EQ(memory.faults.total, sh4::UNMAPPED_LOGGED);
}

}  // namespace
}  // namespace zarn::holly
