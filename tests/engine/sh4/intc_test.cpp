// The SH-4 interrupt controller: register masks and priority resolution.
#include "engine/sh4/intc.h"

#include <gtest/gtest.h>

#include "engine/sh4/context.h"

namespace zarn::sh4 {
namespace {

// Checks the interrupt controller through its registers, its pending mask and resolve(). Each
// source owns one bit of that mask, numbered by its IntSource value, which bit() turns into a
// mask. resolve() takes SR and picks the pending source with the highest level, which must exceed
// the IMASK field in SR bits 7-4. IRL levels are fixed, while timer, DMA and serial levels come
// from four-bit fields of the priority registers.
uint32_t bit(IntSource s) {
    return 1u << static_cast<uint32_t>(s);
}

TEST(Sh4Intc, RegistersKeepTheirWritableBits) {
    Intc intc;
    intc.write(INTC_IPRB, 0xFFFF, 4);
    intc.write(INTC_ICR, 0xFFFF, 2);
    // Only the low 16 bits survive a four-byte write.
    intc.write(INTC_IPRA, 0x1234ABCD, 4);
    intc.write(INTC_IPRC, 0xFFFFFFFF, 4);
    intc.write(0xFFD00002, 0xFFFF, 2);
    EXPECT_EQ(intc.read(INTC_IPRB, 4), 0xFFF0u);
    EXPECT_EQ(intc.read(INTC_ICR, 2), 0xC380u);
    EXPECT_EQ(intc.read(INTC_IPRA, 4), 0xABCDu);
    // The access size does not narrow the value: a one-byte read still returns all 16 bits.
    EXPECT_EQ(intc.read(INTC_IPRC, 1), 0xFFFFu);
    EXPECT_EQ(intc.read(0xFFD00002, 2), 0u);
    EXPECT_EQ(intc.read(0xFFD00010, 4), 0u);
}

TEST(Sh4Intc, Resolution) {
    struct Case {
        const char* what;
        uint32_t pending, ipra, iprc, sr;
        bool found;
        uint32_t source, code, level;
    };
    const uint32_t all = 0x7FFF;
    // A level equal to IMASK is held back: SR 0x60 stops IRL6 at level 6, 0x50 lets it through.
    // IPRA 0x0770 puts TUNI1 and TUNI2 both at 7, and the tie goes to source 4 over 5.
    const Case cases[] = {
        {"BL blocks everything", all, 0xFFFF, 0xFFFF, SR_BL, false, 0, 0, 0},
        {"nothing pending", 0, 0xFFFF, 0xFFFF, 0, false, 0, 0, 0},
        {"IRL6 under IMASK 6", bit(IntSource::irl6), 0, 0, 0x60, false, 0, 0, 0},
        {"IRL6 under IMASK 5", bit(IntSource::irl6), 0, 0, 0x50, true, 0, 0x320, 6},
        {"IRL6 beats IRL4", bit(IntSource::irl4) | bit(IntSource::irl6), 0, 0, 0, true, 0, 0x320, 6},
        {"IRL4 beats IRL2", bit(IntSource::irl4) | bit(IntSource::irl2), 0, 0, 1, true, 1, 0x360, 4},
        {"IRL2", bit(IntSource::irl2), 0, 0, 0x10, true, 2, 0x3A0, 2},
        {"level 0 never", bit(IntSource::tuni0), 0x0FFF, 0, 0, false, 0, 0, 0},
        {"equal timers: lower bit", bit(IntSource::tuni1) | bit(IntSource::tuni2), 0x0770, 0, 0, true, 4,
         0x420, 7},
        {"TUNI0 at its level", bit(IntSource::tuni0) | bit(IntSource::irl6), 0x8000, 0, 0, true, 3, 0x400, 8},
        {"TUNI2 at its level", bit(IntSource::tuni2), 0x00D0, 0, 0xC0, true, 5, 0x440, 13},
        {"DMA end beats IRL6", bit(IntSource::irl6) | bit(IntSource::dmte2), 0, 0x0900, 0, true, 8, 0x680, 9},
        {"DMA error", bit(IntSource::dmae), 0, 0x0100, 0, true, 10, 0x6C0, 1},
        {"serial at IPRC 7-4", bit(IntSource::scif_txi) | bit(IntSource::irl4), 0, 0x0050, 0, true, 14, 0x760,
         5},
        {"serial ERI code", bit(IntSource::scif_eri), 0, 0x00F0, 0xE0, true, 11, 0x700, 15},
        {"everything at 15 under IMASK 15", all, 0xFFFF, 0xFFFF, 0xF0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Intc intc;
        intc.pending = c.pending;
        intc.ipra = static_cast<uint16_t>(c.ipra);
        intc.iprc = static_cast<uint16_t>(c.iprc);
        const Intc::Acceptance a = intc.resolve(c.sr);
        EXPECT_EQ(a.found, c.found) << c.what;
        // Rows that expect no acceptance leave source, code and level unchecked.
        if (a.found && c.found) {
            EXPECT_EQ(a.source, c.source) << c.what;
            EXPECT_EQ(a.code, c.code) << c.what;
            EXPECT_EQ(a.level, c.level) << c.what;
        }
        EXPECT_EQ(intc.pending, c.pending) << c.what;  // resolving accepts nothing away
    }
}

TEST(Sh4Intc, SetPendingDoesNotTouchOtherSources) {
    Intc intc;
    intc.set_pending(IntSource::tuni0, true);
    intc.set_pending(static_cast<uint32_t>(IntSource::irl2), true);
    intc.set_pending(IntSource::tuni0, false);
    EXPECT_EQ(intc.pending, bit(IntSource::irl2));
    intc.write(INTC_IPRA, 0x5000, 4);  // a priority change counts from the next resolution
    intc.set_pending(IntSource::tuni0, true);
    // IRL2 is still pending at level 2, but 0x5000 puts TUNI0 at 5, so its code wins over 0x3A0.
    EXPECT_EQ(intc.resolve(0).code, 0x400u);
}

}  // namespace
}  // namespace zarn::sh4
