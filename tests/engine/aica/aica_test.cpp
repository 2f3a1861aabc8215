// The register block: storage rules, the ARM7's reset line and interrupt
// latch, the timers and the interrupts towards both processors.
#include <gtest/gtest.h>

#include "tests/engine/aica/aica_machine.h"

namespace zarn::aica::test {
namespace {

constexpr uint32_t HOLLY_AICA = static_cast<uint32_t>(holly::Irq::aica);

TEST(AicaRegisters, ArmIsHeldUntilResetBitClears) {
    AicaMachine m;
    EXPECT_EQ(m.read16(ARM_RESET), 1u);
    EXPECT_FALSE(m.aica.arm7.running);
    m.write16(ARM_RESET, 0);
    EXPECT_TRUE(m.aica.arm7.running);
    m.aica.arm7.pc = 0x1234;
    m.write16(ARM_RESET, 1);
    EXPECT_FALSE(m.aica.arm7.running);
    EXPECT_EQ(m.aica.arm7.pc, 0x1234u);
    // Released again after being held: the core starts from reset.
    m.write8(ARM_RESET, 0xFE);
    EXPECT_TRUE(m.aica.arm7.running);
    EXPECT_EQ(m.aica.arm7.pc, 0u);
    EXPECT_EQ(m.read8(ARM_RESET), 0u);  // only bit 0 is kept
    // A byte write of 0x2C01 applies the present bit again.
    m.write8(ARM_RESET + 1, 0x55);
    EXPECT_TRUE(m.aica.arm7.running);
    EXPECT_EQ(m.read16(ARM_RESET), 0x5500u);
}

TEST(AicaRegisters, StorageRules) {
    AicaMachine m;
    m.aica.write(AREA_AICA.start + MASTER, 0xABCD0007, 4);
    EXPECT_EQ(m.read16(MASTER), 0x0007u);
    EXPECT_EQ(m.aica.read(AREA_AICA.start + MASTER, 4), 0x0007u);
    // The handler masks the address it is given; through the map, P2 reaches the same register.
    m.aica.write(0x02702800, 0x000E, 2);
    EXPECT_EQ(m.read16(MASTER), 0x000Eu);
    m.memory.write32(0xA0702800, 0x1234000C);
    EXPECT_EQ(m.memory.read16(0xA0702800), 0x000Cu);
    EXPECT_EQ(m.memory.read32(0x00702800), 0x000Cu);
    // The odd halfwords of 0x3000 and up are dropped and read 0 in the work area.
    m.write16(COEF + 2, 0x1234);
    EXPECT_EQ(m.read16(COEF + 2), 0u);
    EXPECT_EQ(m.aica.dsp_writes, 0u);
    m.write16(COEF, 0x1234);
    EXPECT_EQ(m.read16(COEF), 0x1234u);
    EXPECT_EQ(m.read8(COEF + 1), 0x12u);
    EXPECT_EQ(m.aica.dsp_writes, 1u);
    m.write16(DSP_TEMP + 2, 0x55);
    EXPECT_EQ(m.read16(DSP_TEMP + 2), 0u);
    // The DMA start bit is only stored.
    m.write16(DMA_CONTROL, 1);
    EXPECT_EQ(m.read16(DMA_CONTROL), 1u);
    EXPECT_EQ(m.aica.sh4_reg_writes, 7u);
    EXPECT_EQ(m.aica.channel_writes, 0u);
    m.write16(0x80 + CH_LSA, 5);
    EXPECT_EQ(m.aica.channel_writes, 1u);
    EXPECT_EQ(m.channel(1).loop_start, 5u);
}

TEST(AicaRegisters, ArmSideOfTheInterruptLatch) {
    AicaMachine m;
    // From the SH-4, 0x2D00 is plain storage.
    m.write16(ARM_FIQ_LEVEL, 0x77);
    EXPECT_EQ(m.read16(ARM_FIQ_LEVEL), 0x77u);
    m.write16(SCILV0, 0x20);
    m.write16(SCILV2, 0x20);
    m.write16(SCIEB, INT_SOFTWARE);
    EXPECT_FALSE(m.aica.arm7.fiq_line);
    m.write16(SCIPD, 0x40);  // without bit 5 nothing happens
    EXPECT_FALSE(m.aica.arm7.fiq_line);
    EXPECT_EQ(m.aica.arm_irq_requests, 0u);
    m.write16(SCIPD, INT_SOFTWARE);
    EXPECT_TRUE(m.aica.arm7.fiq_line);
    EXPECT_EQ(m.aica.arm_irq_requests, 1u);
    EXPECT_EQ(m.aica.arm_read(ARM_FIQ_LEVEL, 4), 5u);
    EXPECT_EQ(m.aica.arm_read(ARM_FIQ_ACK, 4), 0u);
    // The ARM cannot write the level; acknowledging with the line still up latches again.
    m.aica.arm_write(ARM_FIQ_LEVEL, 0, 4);
    m.aica.arm_write(ARM_FIQ_ACK, 1, 4);
    EXPECT_TRUE(m.aica.arm7.fiq_latched);
    EXPECT_EQ(m.aica.arm_reg_writes, 0u);
    m.aica.arm_write(SCIRE, INT_SOFTWARE, 2);
    EXPECT_EQ(m.aica.arm_reg_writes, 1u);
    EXPECT_FALSE(m.aica.arm7.fiq_line);
    EXPECT_EQ(m.aica.arm_read(SCIPD, 2), 0u);
}

TEST(AicaRegisters, SourcesSevenToTenShareOneLevel) {
    AicaMachine m;
    m.write16(SCILV0, 0x80);
    m.write16(SCILV1, 0x80);
    m.write16(SCILV2, 0x00);
    m.write16(SCIEB, 0x0480);
    // Bit 10 (the sample interval) and bit 7 (timer B) pend.
    m.aica.regs[SCIPD] = 0x80;
    m.aica.regs[SCIPD + 1] = 0x04;
    m.write16(SCIEB, 0x0480);
    EXPECT_TRUE(m.aica.arm7.fiq_line);
    EXPECT_EQ(m.aica.arm7.fiq_latched_level, 3u);
    // SCIEB keeps bits 0-10 only.
    m.write16(SCIEB, 0xFFFF);
    EXPECT_EQ(m.read16(SCIEB), 0x07FFu);
}

TEST(AicaRegisters, SampleIntervalReachesHolly) {
    AicaMachine m;
    m.write16(MCIEB, INT_SAMPLE);
    EXPECT_FALSE(m.intc.is_raised(HOLLY_AICA));
    m.run(1);
    EXPECT_TRUE(m.intc.is_raised(HOLLY_AICA));
    EXPECT_EQ(m.aica.sh4_irq_raises, 1u);
    m.run(3);
    EXPECT_EQ(m.aica.sh4_irq_raises, 1u);  // stays raised, raised once
    m.write16(MCIRE, INT_SAMPLE);
    EXPECT_FALSE(m.intc.is_raised(HOLLY_AICA));
    m.run(1);
    EXPECT_TRUE(m.intc.is_raised(HOLLY_AICA));
    EXPECT_EQ(m.aica.sh4_irq_raises, 2u);
    // Disabling the source drops the line too.
    m.write16(MCIEB, 0);
    EXPECT_FALSE(m.intc.is_raised(HOLLY_AICA));
    m.write16(MCIEB, INT_SOFTWARE);
    m.write16(MCIPD, INT_SOFTWARE);
    EXPECT_TRUE(m.intc.is_raised(HOLLY_AICA));
    EXPECT_EQ(m.aica.sh4_irq_requests, 1u);
}

TEST(AicaRegisters, SamplesAre4535CyclesApart) {
    AicaMachine m;
    EXPECT_EQ(m.scheduler.due[m.aica.event_id], SAMPLE_CYCLES);
    m.scheduler.run_until(10 * SAMPLE_CYCLES - 1);
    EXPECT_EQ(m.aica.samples, 9u);
    m.scheduler.run_until(10 * SAMPLE_CYCLES);
    EXPECT_EQ(m.aica.samples, 10u);
    EXPECT_EQ(m.aica.mixer.mixed_samples, 10u);
    EXPECT_EQ(m.scheduler.due[m.aica.event_id], 11 * SAMPLE_CYCLES);
}

// Samples until timer n first overflows with the given prescale exponent, from a count.
uint64_t samples_to_overflow(uint32_t n, uint32_t exponent, uint32_t count) {
    AicaMachine m;
    m.write16(TIMER_A + 4 * n, exponent << 8 | count);
    const uint32_t bit = INT_TIMER_A << n;
    for (uint64_t s = 1; s <= 100000; ++s) {
        m.run(1);
        if (m.read16(SCIPD) & bit) {
            EXPECT_EQ(m.read16(MCIPD) & bit, bit);
            return s;
        }
    }
    return 0;
}

TEST(AicaRegisters, TimersOverflowAtTheirPrescaledRates) {
    struct Case {
        uint32_t timer, exponent, count;
        uint64_t samples;
    };
    const Case cases[] = {
        {0, 0, 0xFF, 1}, {0, 3, 0xFF, 8},   {1, 0, 0, 256},
        {2, 3, 0, 2048}, {1, 7, 0xFE, 256}, {2, 1, 0x80, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samples_to_overflow(c.timer, c.exponent, c.count), c.samples)
            << "timer " << c.timer << " exponent " << c.exponent << " count " << c.count;
    }
}

TEST(AicaRegisters, RewritingThePrescaleKeepsTheCountdown) {
    AicaMachine m;
    m.write16(TIMER_A, 3 << 8);
    m.run(5);
    EXPECT_EQ(m.aica.timer_countdown[0], 3u);
    m.write16(TIMER_A, 3 << 8 | 0x10);  // same prescale, new count
    EXPECT_EQ(m.aica.timer_countdown[0], 3u);
    m.write16(TIMER_A, 2 << 8 | 0x10);
    EXPECT_EQ(m.aica.timer_countdown[0], 4u);
    m.run(4);
    EXPECT_EQ(m.read8(TIMER_A), 0x11u);
}

}  // namespace
}  // namespace zarn::aica::test
