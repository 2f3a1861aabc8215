#include "engine/pvr/spg.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "machine_parts.h"

namespace zarn::pvr {
namespace {

using test::irq;

// The scheduler and interrupt controllers are in a base class, so they are constructed before spg,
// which takes both, and destroyed after it.
class SpgTest : public ::testing::Test, public test::MachineParts {
protected:
    Spg spg{scheduler, intc};

    // Runs the scheduler up to the due time of the line event, so the clock advances by the rest
    // of the current line as well.
    void next_line() { fire(spg.event_id); }

    // Runs one whole scan from the current line and returns, per line reached,
    // which of the vblank-in, vblank-out and hblank interrupts it raised.
    struct Raised {
        std::vector<uint32_t> vblank_in, vblank_out, hblank;
    };
    Raised run_scan(uint32_t lines) {
        Raised r;
        for (uint32_t i = 0; i < lines; ++i) {
            next_line();
            if (intc.is_raised(irq(holly::Irq::vblank_in))) r.vblank_in.push_back(spg.line);
            if (intc.is_raised(irq(holly::Irq::vblank_out))) r.vblank_out.push_back(spg.line);
            if (intc.is_raised(irq(holly::Irq::hblank))) r.hblank.push_back(spg.line);
            // A raised interrupt stays raised until cleared; without these clears it would be
            // recorded again on the lines that follow.
            intc.clear(irq(holly::Irq::vblank_in));
            intc.clear(irq(holly::Irq::vblank_out));
            intc.clear(irq(holly::Irq::hblank));
        }
        return r;
    }
};

TEST(SpgLinePeriod, FollowsLoadControlAndClock) {
    // The low bits of load hold the pixels per line minus one: 0x27F is 639, so 640 pixels take
    // 9481 cycles. The faster clock and interlacing each halve the period, and fractions are
    // dropped: half of 12711 is 6355.5, expected as 6355. A load of 0 still counts one pixel, 14
    // cycles.
    struct Case {
        uint32_t load, control;
        bool fast;
        uint64_t period;
    } cases[] = {
        {0x01060359, 0, false, 12711},    // reset registers
        {0x01060359, 0, true, 6355},      // 27 MHz
        {0x020C0359, 0x10, false, 6355},  // 525 lines interlaced
        {0x020C0359, 0x10, true, 3177},
        {0x0106027F, 0, false, 9481},  // 640 pixels
        {0, 0, false, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spg::compute_line_period(c.load, c.control, c.fast), c.period)
            << std::hex << c.load << " " << c.control << " " << c.fast;
    }
}

TEST_F(SpgTest, ResetStateAndFirstFrame) {
    EXPECT_EQ(spg.line_period, 12711u);
    EXPECT_EQ(scheduler.due[spg.event_id], 12711u);
    EXPECT_EQ(spg.read(SPG_LOAD, 4), 0x01060359u);
    EXPECT_EQ(spg.read(SPG_VBLANK_INT, 4), 0x00150104u);
    EXPECT_EQ(spg.read(SPG_HBLANK_INT, 4), 0x031D0000u);
    EXPECT_EQ(spg.read(SPG_HBLANK, 4), 0x007E0345u);
    EXPECT_EQ(spg.read(SPG_VBLANK, 4), 0x00150104u);
    EXPECT_EQ(spg.read(SPG_WIDTH, 4), 0x07F1933Fu);
    EXPECT_EQ(spg.read(SPG_CONTROL, 4), 0u);

    // 263 lines of 12,711 cycles make one scan.
    scheduler.run_until(3'342'993 - 1);
    // One cycle before the end the scan is still on its last line, 262. The next cycle wraps the
    // line to 0, counts the frame and arms a full new line.
    EXPECT_EQ(spg.frame_count, 0u);
    EXPECT_EQ(spg.line, 262u);
    scheduler.run_until(3'342'993);
    EXPECT_EQ(spg.frame_count, 1u);
    EXPECT_EQ(spg.line, 0u);
    EXPECT_EQ(scheduler.due[spg.event_id], 3'342'993u + 12'711u);
}

TEST_F(SpgTest, VblankInterruptsFlagAndHookLines) {
    std::vector<uint32_t> hook_lines;
    spg.vblank_hook = [&] {
        // The hook runs after interrupt 4 is raised, before the flag is cleared.
        EXPECT_TRUE(intc.is_raised(irq(holly::Irq::vblank_out)));
        EXPECT_TRUE(spg.in_vblank || hook_lines.empty());
        hook_lines.push_back(spg.line);
    };
    std::vector<uint32_t> flag_set;
    Raised r;
    for (uint32_t i = 0; i < 263 * 2; ++i) {
        bool before = spg.in_vblank;
        Raised one = run_scan(1);
        r.vblank_in.insert(r.vblank_in.end(), one.vblank_in.begin(), one.vblank_in.end());
        r.vblank_out.insert(r.vblank_out.end(), one.vblank_out.begin(), one.vblank_out.end());
        r.hblank.insert(r.hblank.end(), one.hblank.begin(), one.hblank.end());
        // Bit 12 marks a change to set. Line numbers here stay below 0x1000, so the mark cannot
        // mix with them.
        if (spg.in_vblank != before) flag_set.push_back(spg.line | (spg.in_vblank ? 0x1000 : 0));
    }
    EXPECT_EQ(r.vblank_out, (std::vector<uint32_t>{21, 21}));
    EXPECT_EQ(r.vblank_in, (std::vector<uint32_t>{260, 260}));
    EXPECT_EQ(hook_lines, (std::vector<uint32_t>{21, 21}));
    // The reset compare line 0x31D is beyond a 263-line scan.
    EXPECT_TRUE(r.hblank.empty());
    // Set at 260, cleared at 21 of the next scan.
    EXPECT_EQ(flag_set, (std::vector<uint32_t>{0x1000 | 260, 21, 0x1000 | 260}));
    EXPECT_EQ(spg.frame_count, 2u);
}

// Bits 13-12 of the register select the mode.
TEST_F(SpgTest, HblankModes) {
    struct Case {
        uint32_t value;
        std::vector<uint32_t> lines;
    } cases[] = {
        {0x00642000, {}},     // mode 2: every line (filled below)
        {0x00640000, {100}},  // mode 0, compare line 100 in bits 25-16
        {0x00001064, {}},     // mode 1: never
        {0x00643000, {}},     // mode 3: never
    };
    // The lines are listed in the order a scan reaches them, so the wrap to 0 comes last.
    for (uint32_t l = 1; l <= 262; ++l) cases[0].lines.push_back(l);
    cases[0].lines.push_back(0);
    for (const Case& c : cases) {
        spg.reset();
        spg.write(SPG_HBLANK_INT, c.value, 4);
        EXPECT_EQ(run_scan(263).hblank, c.lines) << std::hex << c.value;
    }
}

// The line, field and flag are set by hand, so the word is checked without running a scan. It
// holds the line in the low bits, the field in bit 10, blanking in bit 11 and the flag in bit 13.
TEST_F(SpgTest, StatusWord) {
    // Line 10, flag clear, vblank start 260: neither bit.
    spg.line = 10;
    EXPECT_EQ(spg.read(SPG_STATUS, 4), 10u);
    // Line 261 with the flag set: bits 13 and 11.
    spg.line = 261;
    spg.in_vblank = true;
    EXPECT_EQ(spg.read(SPG_STATUS, 4), 261u | 1u << 11 | 1u << 13);
    // At or past the start line counts as blanking even with the flag clear.
    spg.in_vblank = false;
    spg.line = 260;
    spg.field = 1;
    // Bit 13 follows the flag and stays clear, while bit 11 is set by the line number: 0x104 +
    // 0x400 + 0x800 = 0xD04.
    EXPECT_EQ(spg.read(SPG_STATUS, 4), 260u | 1u << 10 | 1u << 11);
    // Writes to the status word are ignored; undecoded addresses read 0.
    spg.write(SPG_STATUS, 0xFFFFFFFF, 4);
    EXPECT_EQ(spg.line, 260u);
    EXPECT_EQ(spg.read(0x005F80C9, 1), 0u);
    EXPECT_EQ(spg.read(0x005F80E4, 4), 0u);
}

TEST_F(SpgTest, EqualVblankLinesLeaveFlagClear) {
    spg.write(SPG_VBLANK, 0x00640064, 4);
    bool ever = false;
    for (uint32_t i = 0; i < 263; ++i) {
        next_line();
        ever |= spg.in_vblank;
    }
    EXPECT_FALSE(ever);
}

// The upper half of the load value, 0x20C, is 524, the last line. After 524 steps the first scan
// is therefore still running, and the 525th step ends it and flips the field.
TEST_F(SpgTest, InterlacedScanTogglesField) {
    spg.write(SPG_CONTROL, SPG_CONTROL_INTERLACE, 4);
    spg.write(SPG_LOAD, 0x020C0359, 4);
    EXPECT_EQ(spg.line_period, 6355u);
    // The writes above restarted the line at the present time, so 525 whole lines, 3,336,375
    // cycles, lie between here and the wrap.
    uint64_t start = scheduler.now;
    for (uint32_t i = 0; i < 524; ++i) next_line();
    EXPECT_EQ(spg.frame_count, 0u);
    EXPECT_EQ(spg.field, 0u);
    next_line();
    EXPECT_EQ(spg.frame_count, 1u);
    EXPECT_EQ(spg.field, 1u);
    EXPECT_EQ(scheduler.now - start, 525u * 6355u);
    for (uint32_t i = 0; i < 525; ++i) next_line();
    EXPECT_EQ(spg.field, 0u);
    EXPECT_EQ(spg.frame_count, 2u);
}

// Writes that can change the line length start a new full line from the present cycle; the others
// leave the due time alone.
TEST_F(SpgTest, WhichWritesRestartTheLine) {
    scheduler.run_until(5000);
    uint64_t due = scheduler.due[spg.event_id];
    for (uint32_t addr : {SPG_HBLANK_INT, SPG_VBLANK_INT, SPG_HBLANK, SPG_VBLANK, SPG_WIDTH, SPG_STATUS}) {
        spg.write(addr, 0x00100010, 4);
        EXPECT_EQ(scheduler.due[spg.event_id], due) << std::hex << addr;
    }
    // The value is the one already there, yet the line starts again: due moves from 12711 to
    // 17711.
    spg.write(SPG_LOAD, 0x01060359, 4);
    EXPECT_EQ(scheduler.due[spg.event_id], 5000u + 12711u);
    scheduler.run_until(6000);
    spg.write(SPG_CONTROL, SPG_CONTROL_INTERLACE, 4);
    EXPECT_EQ(spg.line_period, 6355u);
    EXPECT_EQ(scheduler.due[spg.event_id], 6000u + 6355u);
}

// Changing the clock also restarts the line, so at cycle 100 the next one is due at 6455 and not
// at the old 12711.
TEST_F(SpgTest, PixelClock) {
    scheduler.run_until(100);
    spg.set_pixel_clock(true);
    EXPECT_EQ(spg.line_period, 6355u);
    EXPECT_EQ(scheduler.due[spg.event_id], 100u + 6355u);
    spg.set_pixel_clock(false);
    EXPECT_EQ(spg.line_period, 12711u);
    spg.set_pixel_clock(true);
    // Reset keeps the clock.
    spg.reset();
    EXPECT_TRUE(spg.clock_27mhz);
    EXPECT_EQ(spg.line_period, 6355u);
    EXPECT_EQ(spg.frame_count, 0u);
    EXPECT_EQ(spg.line, 0u);
}

TEST_F(SpgTest, HooksChainInInstallOrder) {
    std::string calls;
    spg.chain_vblank_hook([&] { calls += 'a'; });
    spg.chain_vblank_hook([&] { calls += 'b'; });
    spg.chain_vblank_hook([&] { calls += 'c'; });
    for (uint32_t i = 0; i < 263; ++i) next_line();
    EXPECT_EQ(calls, "abc");
}

TEST_F(SpgTest, EmptyHookStillRaisesVblankOut) {
    Raised r = run_scan(30);
    EXPECT_EQ(r.vblank_out, (std::vector<uint32_t>{21}));
}

// The order within a line event matters here: the line advances, the hook runs, and only then is
// the flag cleared and the next line armed. An exception from the hook skips the last two steps,
// so line counting stops.
TEST_F(SpgTest, ThrowingHookLeavesTheLineEventDisarmed) {
    for (uint32_t i = 0; i < 263 + 20; ++i) next_line();
    // Line 20 now, flag set since line 260.
    EXPECT_EQ(spg.line, 20u);
    spg.vblank_hook = [] { throw std::runtime_error("stop"); };
    EXPECT_THROW(next_line(), std::runtime_error);
    EXPECT_EQ(spg.line, 21u);
    EXPECT_TRUE(spg.in_vblank);  // the clear of this line was skipped
    EXPECT_EQ(scheduler.due[spg.event_id], sched::NOT_ARMED);
}

}  // namespace
}  // namespace zarn::pvr
