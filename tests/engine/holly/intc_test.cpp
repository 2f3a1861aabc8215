// Holly's interrupt controller: status words, masks and the three level outputs.
#include "engine/holly/intc.h"

#include <gtest/gtest.h>

#include "engine/sh4/intc.h"

namespace zarn::holly {
namespace {

uint32_t irq(Irq i) {
    return static_cast<uint32_t>(i);
}

// Holly's controller sits on a bare sh4::Intc, so each case raises, clears or writes registers on
// one side and reads the resulting levels as bits of the pending word on the other. No CPU runs
// and nothing accepts an interrupt, so a line stays as the controller last left it.
class HollyIntc : public ::testing::Test {
protected:
    // The value of the source is its bit position in pending.
    bool line(sh4::IntSource s) const { return (sh4.pending >> static_cast<uint32_t>(s)) & 1; }
    bool irl6() const { return line(sh4::IntSource::irl6); }
    bool irl4() const { return line(sh4::IntSource::irl4); }
    bool irl2() const { return line(sh4::IntSource::irl2); }

    sh4::Intc sh4;
    // Declared after sh4, because members are built in declaration order and this one is
    // constructed from it.
    Intc intc{sh4};
};

// The mask is written first and drives nothing by itself; the level needs a status bit and its
// mask bit together. vblank_out is bit 4, hence 0x10 in both words.
TEST_F(HollyIntc, NormalInterruptDrivesItsLevelUntilAcknowledged) {
    intc.write(IML6NRM, 0x10, 4);
    EXPECT_FALSE(irl6());
    intc.raise(irq(Irq::vblank_out));
    EXPECT_TRUE(irl6());
    EXPECT_FALSE(irl4());
    EXPECT_EQ(intc.read(ISTNRM, 4), 0x10u);
    intc.write(ISTNRM, 0x10, 4);
    EXPECT_FALSE(irl6());
    EXPECT_FALSE(intc.is_raised(irq(Irq::vblank_out)));
}

TEST_F(HollyIntc, ExternalWordIsSummarisedAndNotWriteToClear) {
    intc.raise(irq(Irq::aica));
    EXPECT_EQ(intc.external, 0x2u);
    EXPECT_EQ(intc.read(ISTNRM, 4), ISTNRM_EXT_SUMMARY);
    EXPECT_EQ(intc.read(ISTEXT, 4), 0x2u);
    // Writing all ones would clear a write-to-clear word, so the 0x2 that remains shows that only
    // clear() takes this bit away.
    intc.write(ISTEXT, 0xFFFFFFFF, 4);
    EXPECT_EQ(intc.read(ISTEXT, 4), 0x2u);
    intc.write(IML4EXT, 0x2, 4);
    EXPECT_TRUE(irl4());
    intc.clear(irq(Irq::aica));  // acknowledged at its device
    EXPECT_FALSE(irl4());
    EXPECT_EQ(intc.read(ISTNRM, 4), 0u);
}

TEST_F(HollyIntc, ErrorWordIsSummarisedAndWriteToClear) {
    intc.write(IML2ERR, 0x8000, 4);
    intc.raise(irq(Irq::g2_dma_error));
    EXPECT_EQ(intc.error, 0x8000u);
    EXPECT_EQ(intc.read(ISTNRM, 4), ISTNRM_ERR_SUMMARY);
    EXPECT_EQ(intc.read(ISTERR, 4), 0x8000u);
    EXPECT_TRUE(irl2());
    intc.write(ISTERR, 0x8000, 4);
    EXPECT_EQ(intc.read(ISTERR, 4), 0u);
    EXPECT_FALSE(irl2());
}

TEST_F(HollyIntc, OneBitInTwoMaskSetsDrivesBothLevels) {
    intc.raise(irq(Irq::maple_dma_done));
    EXPECT_FALSE(irl6() || irl4() || irl2());
    intc.write(IML6NRM, 1u << 12, 4);  // a masked bit set earlier is not lost
    intc.write(IML4NRM, 1u << 12, 4);
    EXPECT_TRUE(irl6());
    EXPECT_TRUE(irl4());
    intc.write(IML6NRM, 0, 4);
    EXPECT_FALSE(irl6());
    EXPECT_TRUE(irl4());
    EXPECT_EQ(intc.read(IML4NRM, 4), 1u << 12);
}

TEST_F(HollyIntc, AcknowledgingUnsetBitsChangesNothingElse) {
    intc.raise(irq(Irq::render_done_0));
    intc.raise(irq(Irq::gdrom_done));
    // Ones in bits 1 to 29 except bit 14: all but the two raised bits, 0 and 14, which must remain
    // as 0x4001.
    intc.write(ISTNRM, 0x3FFFFFFEu & ~(1u << 14), 4);
    EXPECT_EQ(intc.read(ISTNRM, 4), 0x4001u);
    intc.raise(irq(Irq::render_done_0));  // already set
    intc.clear(irq(Irq::hblank));         // already clear
    EXPECT_EQ(intc.normal, 0x4001u);
}

TEST_F(HollyIntc, OutputsAreReEvaluatedFromScratch) {
    intc.write(IML6NRM, 0x1, 4);
    intc.raise(irq(Irq::render_done_0));
    sh4.set_pending(sh4::IntSource::irl6, false);  // someone else cleared the line
    intc.raise(irq(Irq::render_done_0));           // a raise of a set bit still re-evaluates
    EXPECT_TRUE(irl6());
    sh4.set_pending(sh4::IntSource::irl4, true);
    // This write changes no status bit, yet the hand-set level 4 line drops because no level 4
    // mask selects anything.
    intc.write(ISTEXT, 0, 4);  // also re-evaluates
    EXPECT_FALSE(irl4());
}

TEST_F(HollyIntc, UndecodedAddressesReadZeroAndDoNotReEvaluate) {
    // The hand-set level 2 line is the probe: with every mask zero, a re-evaluation would drop it,
    // so its survival shows that the write was ignored. The last address is off a word boundary.
    for (uint32_t addr : {0x005F690Cu, 0x005F691Cu, 0x005F692Cu, 0x005F693Cu, 0x005F6911u}) {
        sh4.set_pending(sh4::IntSource::irl2, true);
        intc.write(addr, 0xFFFFFFFF, 4);
        EXPECT_EQ(intc.read(addr, 4), 0u) << std::hex << addr;
        EXPECT_TRUE(irl2()) << std::hex << addr;
    }
    EXPECT_EQ(intc.level2_normal, 0u);
}

TEST_F(HollyIntc, ResetClearsWordsMasksAndLines) {
    // Masks are opened before the raises so that lines are pending when reset() runs; otherwise
    // the final check of pending would prove nothing.
    intc.write(IML6NRM, 0xFFFFFFFF, 4);
    intc.write(IML4EXT, 0xFFFFFFFF, 4);
    intc.raise(irq(Irq::vblank_in));
    intc.raise(irq(Irq::aica));
    intc.raise(irq(Irq::g2_dma_error));
    intc.reset();
    EXPECT_EQ(intc.read(ISTNRM, 4), 0u);
    EXPECT_EQ(intc.read(IML6NRM, 4), 0u);
    EXPECT_EQ(sh4.pending, 0u);
}

}  // namespace
}  // namespace zarn::holly
