/*
 * Drives the SH-4 timer unit through its registers, with a real scheduler and interrupt controller
 * behind it. A started channel arms a scheduler event for its next underflow; the underflow sets
 * UNF, reloads the count from TCOR and, with UNIE set, marks the channel's source pending. Time
 * moves in two ways: run_until runs the events that are due, while assigning scheduler.now skips
 * them, so that a register read has to work out the elapsed steps itself.
 */
#include "engine/sh4/tmu.h"

#include <gtest/gtest.h>

#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace zarn::sh4 {
namespace {

// The channels' registers repeat every 12 bytes, so TCOR(1) is TMU_TCOR0 + 12; n must be 0 to 2.
constexpr uint32_t TCOR(unsigned n) {
    return TMU_TCOR0 + 12 * n;
}
constexpr uint32_t TCNT(unsigned n) {
    return TMU_TCNT0 + 12 * n;
}
constexpr uint32_t TCR(unsigned n) {
    return TMU_TCR0 + 12 * n;
}
constexpr uint32_t TUNI0_BIT = 1u << 3;

class TmuTest : public ::testing::Test {
protected:
    uint64_t due(unsigned n) const { return scheduler.due[tmu.event[n]]; }
    void advance(uint64_t t) { scheduler.run_until(t); }
    // Channel 0 with TCNT, TCOR and TCR given, started at the scheduler's now.
    void start0(uint32_t tcnt, uint32_t tcor, uint32_t tcr) {
        tmu.write(TCOR(0), tcor, 4);
        tmu.write(TCNT(0), tcnt, 4);
        tmu.write(TCR(0), tcr, 2);
        // TSTR comes last so that the channel starts with its count, reload value and prescaler in
        // place. Writing 1 also stops channels 1 and 2.
        tmu.write(TMU_TSTR, 1, 1);
    }

    // Members are built in declaration order, so the scheduler and the interrupt controller must
    // stay above the timer unit that is constructed from them.
    sched::Scheduler scheduler;
    Intc intc;
    Tmu tmu{scheduler, intc};
};

TEST_F(TmuTest, ResetState) {
    ASSERT_EQ(scheduler.events.size(), 3u);
    for (unsigned n = 0; n < 3; ++n) {
        EXPECT_EQ(scheduler.events[tmu.event[n]].name, "tmu" + std::to_string(n));
        EXPECT_EQ(tmu.read(TCNT(n), 4), 0xFFFFFFFFu);
        EXPECT_EQ(tmu.read(TCOR(n), 4), 0xFFFFFFFFu);
        EXPECT_EQ(tmu.read(TCR(n), 2), 0u);
        EXPECT_EQ(due(n), sched::NOT_ARMED);
    }
    EXPECT_EQ(tmu.read(TMU_TSTR, 1), 0u);
    EXPECT_EQ(tmu.read(TMU_TOCR, 1), 0u);
    EXPECT_EQ(intc.pending, 0u);
}

// A count of 0 underflows at the next step, 160 + 16 = 176. The reload of 99 then needs 100 steps
// of 16 cycles, since the step after zero is the one that underflows: 1600 cycles more.
TEST_F(TmuTest, UnderflowReloadsAndRearmsOnTheGlobalCountGrid) {
    scheduler.now = 160;
    start0(0, 99, 0);
    EXPECT_EQ(due(0), 176u);
    advance(176);
    EXPECT_EQ(tmu.read(TCR(0), 2) & TCR_UNF, TCR_UNF);
    EXPECT_EQ(tmu.read(TCNT(0), 4), 99u);
    EXPECT_EQ(due(0), 176u + 1600);
    EXPECT_EQ(intc.pending, 0u);  // UNIE clear
    // Started off the grid, the first step still comes at the next multiple of 16.
    tmu.reset();
    scheduler.now = 165;
    start0(0, 99, 0);
    EXPECT_EQ(due(0), 176u);
}

TEST_F(TmuTest, CountsDropAtThePrescalerRate) {
    // Prescaler values 5 to 7 count at the rate of value 0, one step per 16 cycles.
    const uint32_t shifts[8] = {4, 6, 8, 10, 12, 4, 4, 4};
    for (uint32_t tpsc = 0; tpsc < 8; ++tpsc) {
        tmu.reset();
        // This start is a multiple of every divider up to 4096, so each rate begins exactly on its
        // grid.
        scheduler.now = 1u << 20;
        start0(1000, 0, tpsc);
        scheduler.now += uint64_t{5} << shifts[tpsc];
        EXPECT_EQ(tmu.read(TCNT(0), 4), 995u) << tpsc;
        EXPECT_EQ(due(0), (uint64_t{1} << 20) + (uint64_t{1001} << shifts[tpsc])) << tpsc;
    }
}

TEST_F(TmuTest, EventsAreNeverMoreThanASecondAhead) {
    // At 4096 cycles a step, this count would take 2^44 cycles to underflow. The event is armed at
    // the cap instead, and when it runs it only arms the next one, without setting UNF.
    start0(0xFFFFFFFF, 0xFFFFFFFF, 4);
    EXPECT_EQ(due(0), TMU_MAX_DELAY);
    advance(TMU_MAX_DELAY);
    EXPECT_EQ(tmu.read(TCR(0), 2) & TCR_UNF, 0u);
    EXPECT_EQ(due(0), 2 * TMU_MAX_DELAY);
    EXPECT_EQ(tmu.read(TCNT(0), 4), 0xFFFFFFFFu - (TMU_MAX_DELAY >> 12));
}

TEST_F(TmuTest, UnderflowInterruptAndWriteZeroToClear) {
    start0(0, 50, TCR_UNIE);
    advance(16);
    EXPECT_EQ(intc.pending, TUNI0_BIT);
    // Writing UNF as 1 keeps it set (and the source pending) but cannot set it.
    tmu.write(TCR(0), TCR_UNF | TCR_UNIE, 2);
    EXPECT_EQ(tmu.read(TCR(0), 2), uint32_t{TCR_UNF | TCR_UNIE});
    EXPECT_EQ(intc.pending, TUNI0_BIT);
    tmu.write(TCR(0), TCR_UNIE, 2);
    EXPECT_EQ(tmu.read(TCR(0), 2), uint32_t{TCR_UNIE});
    EXPECT_EQ(intc.pending, 0u);
    tmu.write(TCR(0), TCR_UNF | TCR_UNIE, 2);
    EXPECT_EQ(tmu.read(TCR(0), 2), uint32_t{TCR_UNIE});
    EXPECT_EQ(intc.pending, 0u);
}

TEST_F(TmuTest, EnablingTheInterruptWithUnfStillSetRaisesItAtTheWrite) {
    start0(0, 50, 0);
    advance(16);
    EXPECT_EQ(intc.pending, 0u);
    // UNF has to be written as 1 here, because a 0 would clear it and leave nothing to raise.
    tmu.write(TCR(0), TCR_UNF | TCR_UNIE, 2);
    EXPECT_EQ(intc.pending, TUNI0_BIT);
}

TEST_F(TmuTest, LateUnderflowMovesOnFromTcorAndClampsAtZero) {
    start0(0, 10, 0);
    // No event runs: the read finds the count 3 below zero and handles the underflow.
    scheduler.now = 16 * 3;
    // The first step underflows and loads 10, and the two left over bring it to 8.
    EXPECT_EQ(tmu.read(TCNT(0), 4), 8u);
    EXPECT_EQ(tmu.read(TCR(0), 2) & TCR_UNF, TCR_UNF);
    tmu.reset();
    scheduler.now = 0;
    start0(0, 0, 0);
    // With TCOR 0, each step underflows. Five late steps would leave the count below zero even
    // after the reload, so it stays at 0 and the next underflow is one step away.
    scheduler.now = 16 * 5;
    EXPECT_EQ(tmu.read(TCNT(0), 4), 0u);
    EXPECT_EQ(due(0), 16u * 5 + 16);
}

TEST_F(TmuTest, StoppingFreezesAndAPrescalerChangeKeepsTheCount) {
    start0(1000, 0, 0);
    scheduler.now = 16 * 10;
    tmu.write(TMU_TSTR, 0, 1);
    EXPECT_EQ(due(0), sched::NOT_ARMED);
    scheduler.now = 16 * 100;
    EXPECT_EQ(tmu.read(TCNT(0), 4), 990u);
    tmu.write(TCR(0), 2, 2);  // TPSC 2 while stopped: nothing moves
    scheduler.now = 16 * 200;
    EXPECT_EQ(tmu.read(TCNT(0), 4), 990u);
    tmu.write(TMU_TSTR, 1, 1);
    // The restart at cycle 3200 lies between two multiples of 256, yet 1024 cycles cross exactly
    // four of them, from 3328 to 4096.
    scheduler.now += 256 * 4;
    EXPECT_EQ(tmu.read(TCNT(0), 4), 986u);
    // A change while running keeps the count and continues at the new rate.
    tmu.write(TCR(0), 0, 2);
    EXPECT_EQ(tmu.read(TCNT(0), 4), 986u);
    scheduler.now += 16 * 6;
    EXPECT_EQ(tmu.read(TCNT(0), 4), 980u);
}

TEST_F(TmuTest, RegisterMasksAndUndecodedAddresses) {
    tmu.write(TCR(0), 0x3FF, 2);
    tmu.write(TCR(1), 0x3FF, 2);
    tmu.write(TCR(2), 0x3FF, 2);
    // Bit 8 is missing from all three results because a write cannot set UNF. Bit 9 exists only in
    // channel 2.
    EXPECT_EQ(tmu.read(TCR(0), 2), 0xFFu);
    EXPECT_EQ(tmu.read(TCR(1), 2), 0xFFu);
    EXPECT_EQ(tmu.read(TCR(2), 2), 0x2FFu);
    tmu.write(TMU_TOCR, 0xFF, 1);
    EXPECT_EQ(tmu.read(TMU_TOCR, 1), 1u);
    tmu.write(TMU_TSTR, 0xFF, 1);
    EXPECT_EQ(tmu.read(TMU_TSTR, 1), 7u);
    EXPECT_EQ(tmu.read(0xFFD8002C, 4), 0u);
    // An access inside a register or of the wrong width is not decoded: this read gives 0, and the
    // byte write below leaves TCOR(1) unchanged.
    EXPECT_EQ(tmu.read(TCOR(0) + 2, 2), 0u);
    tmu.write(TCOR(1) + 1, 5, 1);
    EXPECT_EQ(tmu.read(TCOR(1), 4), 0xFFFFFFFFu);
    tmu.write(TCOR(1), 5, 4);
    EXPECT_EQ(tmu.read(TCOR(1), 4), 5u);
}

TEST_F(TmuTest, ChannelsUseTheirOwnSources) {
    tmu.write(TCNT(2), 0, 4);
    tmu.write(TCR(2), TCR_UNIE, 2);
    tmu.write(TMU_TSTR, 4, 1);
    advance(16);
    EXPECT_EQ(intc.pending, 1u << static_cast<uint32_t>(IntSource::tuni2));
    EXPECT_EQ(due(0), sched::NOT_ARMED);
}

}  // namespace
}  // namespace zarn::sh4
