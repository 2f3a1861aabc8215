// The report's computed sections (changed image bytes, image matches of
// untranslated targets), the pacing and display-sync lines, the relocation
// finder and the suggested configuration, the latter read back as TOML by
// toml++, by python's tomllib and by the configuration loader.
#include "driver/report.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "driver/end_of_run.h"
#include "driver/game_config.h"
#include "driver/relocations.h"
#include "engine/hle/bios.h"
#include "engine/holly/g2_dma.h"
#include "engine/holly/sys_block.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/maple/memory_card.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/sh4/dmac.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// LINK is an address and LINK_OFFSET the same place counted from the start of a RAM buffer, which
// stands for 0x8C000000. The two have to change together.
constexpr uint32_t LINK = 0x8C010000;
constexpr uint32_t LINK_OFFSET = 0x10000;
constexpr size_t RAM = zarn::mem::RAM_SIZE;

// Bytes that repeat nowhere within a few megabytes: no fill, no accidental match.
std::vector<uint8_t> code_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The + 1 gives seed 0 a non-zero start as well. Xorshift never leaves state zero, and all the
    // bytes would then be zero.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // One step of a 32-bit xorshift generator. A seed gives the same bytes on each call, so a
        // test can build a second identical image instead of keeping a copy.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Main RAM with the image copied in at its link offset, as start-up leaves it.
struct Machine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM);
    std::vector<uint8_t> image;
    // There is no bounds check: the program has to fit between LINK_OFFSET and the end of RAM. ram
    // and image are separate buffers, so a test can alter one and keep the other as the reference.
    explicit Machine(std::vector<uint8_t> program) : image(std::move(program)) {
        std::memcpy(ram.data() + LINK_OFFSET, image.data(), image.size());
    }
};

// A log entry for a four-byte read, the form in which the tests below also record call targets.
zarn::mem::Fault target(uint32_t addr, uint64_t count = 1) {
    return {addr, 4, false, count};
}

TEST(ChangedImageBytes, DifferencesAtMostEightApartShareARange) {
    Machine m(code_bytes(64, 1));
    // Offsets 0 and 8 are eight apart and join. The end is exclusive, so the range 0..9 has 9
    // bytes, the unchanged ones between included. Offset 17 is nine past 8 and opens a range of
    // its own.
    for (uint32_t i : {0u, 8u, 17u}) m.ram[LINK_OFFSET + i] ^= 0xFF;
    const std::vector<ChangedRange> ranges = changed_image_ranges(m.ram.data(), m.image, LINK);
    EXPECT_EQ(changed_image_text(ranges, LINK),
              "image bytes changed in RAM: 2 range(s)\n"
              "  0x8c010000..0x8c010009 (9 bytes)\n"
              "  0x8c010011..0x8c010012 (1 bytes)\n");
    // A second machine from the same seed holds the unaltered bytes. m.image still matches them,
    // since the loop above touched only m.ram.
    EXPECT_EQ(
        changed_image_text(changed_image_ranges(Machine(code_bytes(64, 1)).ram.data(), m.image, LINK), LINK),
        "image bytes changed in RAM: 0 range(s)\n");
}

TEST(ChangedImageBytes, CountsEveryRangeButListsTwentyFour) {
    Machine m(code_bytes(4096, 2));
    // The changes lie 100 bytes apart, far beyond the joining distance, so 30 changes stay 30
    // ranges.
    for (uint32_t i = 0; i < 30; ++i) m.ram[LINK_OFFSET + 100 * i + 5] ^= 1;
    const std::string text = changed_image_text(changed_image_ranges(m.ram.data(), m.image, LINK), LINK);
    EXPECT_EQ(text.rfind("image bytes changed in RAM: 30 range(s)\n", 0), 0u);
    // One heading line and 24 listed ranges.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    // Range i starts at offset 100 * i + 5, which is 2305 (0x901) for i = 23 and 2405 (0x965) for
    // i = 24.
    EXPECT_NE(text.find("  0x8c010901..0x8c010902 (1 bytes)\n"), std::string::npos);  // the 24th
    EXPECT_EQ(text.find("0x8c010965"), std::string::npos);                            // the 25th
}

TEST(ChangedImageBytes, OnlyThePartInsideRamIsCompared) {
    // An image whose copy was cut at the end of RAM: nothing past RAM is read
    // (the sanitizer build sees the buffer end exactly).
    std::vector<uint8_t> ram(RAM);
    const std::vector<uint8_t> image = code_bytes(512, 3);
    // RAM ends at 0x8D000000, so this link address leaves room for 256 of the 512 image bytes. The
    // change in the very last byte of RAM shows that the comparison does reach the end.
    const uint32_t link = 0x8CFFFF00;
    std::memcpy(ram.data() + 0xFFFF00, image.data(), 256);
    ram[RAM - 1] ^= 1;
    EXPECT_EQ(changed_image_text(changed_image_ranges(ram.data(), image, link), link),
              "image bytes changed in RAM: 1 range(s)\n  0x8cffffff..0x8d000000 (1 bytes)\n");
}

TEST(ImageMatches, TellACopyFromCodeThatWasNeverReached) {
    Machine m(code_bytes(0x2000, 4));
    // The program copied 0x100 bytes from image offset 0x1000 to 0x8C004000.
    std::memcpy(m.ram.data() + 0x4000, m.image.data() + 0x1000, 0x100);
    // Inverting the image's next byte guarantees a mismatch right after the copy, so the match
    // ends at exactly 0x100 bytes.
    m.ram[0x4100] = static_cast<uint8_t>(~m.image[0x1100]);
    // 0xEC004000 has 0x8C004000's RAM bits but lies in P4, where no RAM is.
    const std::string text =
        image_match_text(m.ram.data(), m.image, LINK,
                         {target(0x8C004000), target(0x8C010800), target(0xA0001000), target(0xEC004000)});
    // The second target lies 0x800 into an image of 0x2000 bytes, which leaves 0x1800 = 6144. The
    // last two targets add no line.
    EXPECT_EQ(
        text,
        "  0x8c004000: bytes match the image at 0x8c011000 for 256 bytes (relocation source = 0x8c011000, "
        "dest = 0x8c004000)\n"
        "  0x8c010800: in the image, 6144 bytes of it, but discovery never reached it (add to [functions] "
        "extra)\n");
}

TEST(ImageMatches, KeepTheLongestMatchAndTheFirstOfEqualOnes) {
    std::vector<uint8_t> image = code_bytes(0x400, 5);
    // The same 40 bytes at image offsets 0x100 and 0x200, the same 64 at 0x300.
    std::memcpy(image.data() + 0x200, image.data() + 0x100, 40);
    // All three places begin with the same 40 bytes, but 0x100 and 0x300 agree for 64. That tie is
    // decided for the lower offset.
    std::memcpy(image.data() + 0x300, image.data() + 0x100, 64);
    Machine m(image);
    std::memcpy(m.ram.data() + 0x4000, image.data() + 0x100, 64);
    // The byte after the copy must differ from what follows both 64-byte candidates, or one of
    // them would match for longer and there would be no tie. At most two increments get there.
    m.ram[0x4040] = 0;
    while (m.ram[0x4040] == image[0x140] || m.ram[0x4040] == image[0x340]) ++m.ram[0x4040];
    EXPECT_EQ(
        image_match_text(m.ram.data(), image, LINK, {target(0x8C004000)}),
        "  0x8c004000: bytes match the image at 0x8c010100 for 64 bytes (relocation source = 0x8c010100, "
        "dest = 0x8c004000)\n");
    // Now only 50 bytes agree at 0x100: 0x300 holds the longest.
    image[0x100 + 50] ^= 1;
    // RAM still holds the original 64 bytes, because only the local image was changed. The first
    // candidate now stops at 50 and the later one wins on length.
    EXPECT_NE(
        image_match_text(m.ram.data(), image, LINK, {target(0x8C004000)}).find("at 0x8c010300 for 64 bytes"),
        std::string::npos);
}

TEST(ImageMatches, SayNothingWithoutAWholeWindowOrForFill) {
    Machine m(code_bytes(0x100, 6));
    // The image's last 32 bytes at the very end of RAM: a window that ends
    // there counts 32 bytes, and one that would cross it is not compared.
    std::memcpy(m.ram.data() + RAM - 32, m.image.data() + 0xE0, 32);
    // From 0x8CFFFFE0 exactly 32 bytes of RAM remain, a whole window. From 0x8CFFFFF0 only 16
    // remain, so that target adds no line.
    EXPECT_EQ(
        image_match_text(m.ram.data(), m.image, LINK, {target(0x8CFFFFE0), target(0x8CFFFFF0)}),
        "  0x8cffffe0: bytes match the image at 0x8c0100e0 for 32 bytes (relocation source = 0x8c0100e0, "
        "dest = 0x8cffffe0)\n");
    // Zeros in RAM and in the image, and an image shorter than a window.
    std::vector<uint8_t> zeros(0x100);
    Machine z(zeros);
    // Both targets point at zeros, the second one inside the image itself. Fill gets neither a
    // match line nor an "in the image" line.
    EXPECT_EQ(image_match_text(z.ram.data(), zeros, LINK, {target(0x8C004000), target(0x8C010000)}), "");
    // At 31 bytes the image is one short of a window, so even a target at its first byte yields
    // nothing.
    const std::vector<uint8_t> small(m.image.begin(), m.image.begin() + 31);
    EXPECT_EQ(image_match_text(m.ram.data(), small, LINK, {target(0x8C010000)}), "");
}

// A machine with its devices as the driver builds them, counters set by hand.
struct Devices {
    // Members are built in the order they are declared. The devices below take parts of system,
    // and sys_block also takes dmac and core, so those have to stay above their users.
    zarn::System system;
    zarn::hle::Bios bios{system};
    zarn::pvr::Core core{system.scheduler, system.holly_intc, system.spg, system.memory};
    zarn::sh4::Dmac dmac{system.memory};
    zarn::holly::SysBlock sys_block{dmac, system.holly_intc, system.memory, core};
    zarn::holly::G2Dma g2_dma{system.scheduler, system.holly_intc, system.memory};
    zarn::maple::Bus maple{system.scheduler, system.holly_intc, system.memory};
    zarn::maple::Controller controller;
    zarn::maple::MemoryCard card;
    AicaCounters aica;
    std::vector<uint8_t> image = code_bytes(0x400, 9);

    // RAM starts out equal to the image, so no changed range is reported until a test makes a
    // difference.
    Devices() { std::memcpy(system.memory.ram.get() + LINK_OFFSET, image.data(), image.size()); }

    // The values are positional and must keep the order the report's input expects. The host time
    // is fixed at half a second, and without a card a null pointer goes in. The rounding mode is
    // reset first because the text contains rounded decimals.
    std::string report(bool with_card, uint64_t thread_cycles = 0) {
        zarn::sh4::set_host_fp_mode(0);
        return build_run_report({"frame limit", 0.5, thread_cycles, system, bios, core, maple, controller,
                                 with_card ? &card : nullptr, aica, g2_dma, sys_block, dmac, image, LINK});
    }
};

TEST(Report, EverySectionInItsOrder) {
    Devices d;
    zarn::System& s = d.system;
    // At 200 MHz, 300,000,000 cycles are 1.5 guest seconds. Divided by the 0.5 host seconds, that
    // gives the 3.0x in the text.
    s.context.cycles = 300'000'000;
    s.context.pc = 0x8C010100;
    s.spg.frame_count = 90;
    s.interrupts = 180;
    s.max_nesting = 2;
    s.traps = 3;
    s.task_switches = 1;
    // The values are the pc and sp that were left, then the pc and sp that were entered.
    s.task_switch_log.push_back({0x8C010200, 0x8CFFFF00, 0x8C010300, 0x8CFFEF00});
    // sysinfo is given first on purpose or not, but the report lists the calls by name, so gdrom
    // comes out ahead of it.
    d.bios.counters = {{"sysinfo", 2}, {"gdrom", 5}};
    d.bios.sectors_read = 16;
    d.core.fifo.ta_chunks = 10;
    d.core.renders = 2;
    // Index 2 prints as translucent and index 4 as punch-through. The fifth value, 4 here, is not
    // printed. A single end is enough to give a list its line, while the lists left at zero get
    // none.
    d.core.fifo.counts[2] = {3, 1, 0, 12, 4, 1};
    d.core.fifo.counts[4] = {0, 0, 0, 0, 0, 1};
    d.maple.by_recipient[0x20] = 90;
    d.maple.by_command[0x09] = 90;
    d.maple.transfers = 90;
    d.maple.frames = 90;
    d.controller.polls = 90;
    d.sys_block.refused = 2;
    // The order is DMAOR, SAR2, C2DSTAT, C2DLEN. The first and last records differ in three of the
    // four, so swapping them would show.
    d.sys_block.first_refused = {0x8201, 0x0C100000, 0x10000000, 0x20};
    d.sys_block.last_refused = {0x0, 0x0C200000, 0x10000000, 0x40};
    d.image[0x10] ^= 1;  // the program's copy differs from the image there
    d.aica.samples = 22050;
    d.aica.dsp_stopped = true;
    // This sets bit 14 of ISTNRM, printed as 00004000, and the same line ends by saying that the
    // GD-ROM DMA irq is raised.
    s.holly_intc.raise(static_cast<uint32_t>(zarn::holly::Irq::gdrom_done));
    // One target produces three lines: its log entry, its caller from untranslated_calls (target
    // first, then caller), and the image note. The image has 0x400 bytes, so 0x400 - 0x200 = 512
    // remain from the target.
    s.untranslated_targets.record(0x8C010200, 4, false);
    s.untranslated_calls.push_back({0x8C010200, 0x8C010010});
    s.memory.faults.record(0x04000000, 2, true);
    // The heading prints this total, 5, although the one entry listed under it accounts for a
    // single access.
    s.memory.faults.total = 5;  // more accesses than the log keeps distinct

    // The whole text is compared at once, so a section that moves, appears or changes its wording
    // fails here.
    EXPECT_EQ(
        d.report(false),
        "stop: frame limit\n"
        "guest: 1.500 s (300000000 cycles), 90 frames, pc 0x8c010100\n"
        "host: 0.50 s (3.0x real time)\n"
        "interrupts delivered: 180 (max nesting 2), traps: 3\n"
        "task-switching RTEs: 1\n"
        "  rte from pc 0x8c010200 sp 0x8cffff00 -> pc 0x8c010300 sp 0x8cffef00\n"
        "syscalls: gdrom=5 sysinfo=2\n"
        "GD-ROM sectors read: 16\n"
        "PVR: 10 TA chunks, 0 list inits, 2 renders (0 done), 0 frame swaps, 0 texture words, 0 yuv words\n"
        "  translucent: 3 polygons, 1 sprites, 0 modvols, 12 vertices, 1 ends\n"
        "  punch-through: 0 polygons, 0 sprites, 0 modvols, 0 vertices, 1 ends\n"
        "maple frames by recipient: 20:90\n"
        "maple frames by command: 09:90\n"
        "maple: 90 transfers, 90 frames, 0 to empty ports, 90 pad polls\n"
        "ch2 DMA: 0 transfers (0 TA bytes, 0 texture bytes, 2 refused), 0 sort-DMA starts, 0 manual DMAC "
        "transfers\n"
        "  first refused: DMAOR 0x00008201 SAR2 0x0c100000 C2DSTAT 0x10000000 C2DLEN 0x20\n"
        "  last refused: DMAOR 0x00000000 SAR2 0x0c200000 C2DSTAT 0x10000000 C2DLEN 0x40\n"
        "image bytes changed in RAM: 1 range(s)\n"
        "  0x8c010010..0x8c010011 (1 bytes)\n"
        "G2 DMA: 0 transfers (0 bytes, 0 to sound RAM), 0 refused\n"
        "AICA: arm7 held at pc 0x00000000, 22050 samples, 0 ARM instructions, 0 FIQs, 0 SWIs, 0 undefined, 0 "
        "timer irqs, 0 SH-4 irq raises, 0 channel writes, 0 dsp writes (0 to its work registers); mixer: 0 "
        "key-ons, 0 channels active, 0 of 0 samples non-zero, dsp stopped; SCPU sh4->arm 0, arm->sh4 0; reg "
        "writes sh4 0 arm 0\n"
        "holly: ISTNRM 00004000 ISTEXT 00000000 IML2NRM 00000000 IML4NRM 00000000 IML6NRM 00000000 IML2EXT "
        "00000000 IML4EXT 00000000 IML6EXT 00000000; GD-ROM DMA irq raised\n"
        "untranslated call targets: 1\n"
        "0x8c010200 r4 x1\n"
        "  0x8c010200 called from 0x8c010010\n"
        "  0x8c010200: in the image, 512 bytes of it, but discovery never reached it (add to [functions] "
        "extra)\n"
        "unmapped memory accesses: 5\n"
        "0x04000000 w2 x1\n");
}

TEST(Report, ConditionalLinesAndThreadCycles) {
    Devices d;
    // The card has something to report, so the missing line below can only come from passing no
    // card.
    d.card.block_writes = 1;
    const std::string plain = d.report(false);
    EXPECT_EQ(plain.find("memory card:"), std::string::npos);
    // The colon matters: the ch2 and G2 lines also contain the word "refused", but only the first
    // and last refused lines follow it with a colon.
    EXPECT_EQ(plain.find("refused:"), std::string::npos);
    EXPECT_EQ(plain.find("game thread:"), std::string::npos);
    EXPECT_NE(plain.find("untranslated call targets: 0\nunmapped memory accesses: 0\n"), std::string::npos);
    // 1,234,500,000 cycles round to 1.235 G. The guest itself ran no cycles, hence 0.0x.
    const std::string more = d.report(true, 1'234'500'000);
    EXPECT_NE(more.find("(0.0x real time)\ngame thread: 1.235 G CPU cycles\ninterrupts"), std::string::npos)
        << more;
    // The search string also fixes the position, directly before the maple lines. With no frames
    // counted, the recipient line ends at its colon.
    EXPECT_NE(
        more.find("\nmemory card: 0 block reads, 1 block writes, 0 media-info reads, 0 screen writes\nmaple "
                  "frames by recipient:\n"),
        std::string::npos)
        << more;
}

TEST(Report, LongLinesAreKeptWhole) {
    Devices d;
    // The largest value has 20 digits. Seventeen such counters add 340 characters to the AICA
    // line, which a fixed-size line buffer could easily cut short.
    constexpr uint64_t MAX = UINT64_MAX;
    AicaCounters& a = d.aica;
    for (uint64_t* counter : {&a.arm7_instructions, &a.arm7_fiqs, &a.arm7_swis, &a.arm7_undefined, &a.samples,
                              &a.timer_irqs, &a.sh4_irq_raises, &a.channel_writes, &a.dsp_writes,
                              &a.dsp_work_writes, &a.key_ons, &a.samples_mixed, &a.samples_non_zero,
                              &a.scpu_sh4_to_arm, &a.scpu_arm_to_sh4, &a.reg_writes_sh4, &a.reg_writes_arm}) {
        *counter = MAX;
    }
    const std::string report = d.report(false);
    // The last two counters, the newline and the start of the next line are looked for together,
    // so a cut tail or a lost line break is caught.
    EXPECT_NE(report.find("; reg writes sh4 18446744073709551615 arm 18446744073709551615\nholly: ISTNRM "),
              std::string::npos)
        << report;
}

// The lines are printed after the run, with the main thread's rounding back
// to nearest; other tests of this program leave the guest's mode behind.
class Lines : public ::testing::Test {
protected:
    // This runs before each test of the fixture, so the results do not depend on which tests ran
    // earlier.
    void SetUp() override { zarn::sh4::set_host_fp_mode(0); }
};

// Equal frame intervals in milliseconds. A test appends its own outliers afterwards.
PacingStats pacing(size_t frames, float interval) {
    PacingStats s;
    s.intervals.assign(frames, interval);
    return s;
}

TEST_F(Lines, PacingNeedsTenFramesAndCountsAbove33Point4) {
    // Nine frames are one short of a report, and a recorded late frame does not bring one out
    // either.
    PacingStats nine = pacing(9, 40.0f);
    nine.late_frames.push_back({});
    EXPECT_EQ(pacing_report(nine), "");

    PacingStats s = pacing(8, 16.0f);
    // These two straddle the limit: 33.4 is not counted as over 33 ms and 33.41 is. Both are over
    // 20 ms, which gives the 2 and the 1 in the text.
    s.intervals.push_back(33.4f);
    s.intervals.push_back(33.41f);
    s.overshoot_sum_ms = 3.0;
    s.overshoot_max_ms = 1.25;
    s.sleeps = 4;
    // The mean is (8 * 16 + 33.4 + 33.41) / 10 = 19.481, and the overshoot mean is 3.0 / 4 sleeps
    // = 0.75. p95 and p99 both pick the ninth of the ten sorted intervals, not the largest.
    EXPECT_EQ(
        pacing_report(s),
        "pacing: 10 frames, mean 19.48 ms, p50 16.00 p95 33.40 p99 33.40 max 33.4 ms, 2 over 20 ms, 1 over "
        "33 ms; sleep overshoot mean 0.75 max 1.25 ms (4 sleeps)\n");

    // With the ages 1 to 11, mean and median are both 6, and p95 picks the tenth value while max
    // shows the eleventh.
    s.input_ages = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The values print in this order after the frame number. The milliseconds are rounded to whole
    // numbers: 40.4 becomes 40, 12.6 becomes 13 and 8.2 becomes 8.
    s.late_frames.push_back({120, 40.4f, 3, 1, 12.6f, 8.2f});
    const std::string text = pacing_report(s);
    EXPECT_NE(
        text.find("pacing: input age at present (pads read -> frame presented): mean 6.00 ms, p50 6.00 p95 "
                  "10.00 max 11.0 ms\n"),
        std::string::npos);
    EXPECT_NE(text.find("render ms, of which texture decode ms): 120:40/3t/1p/13r/8d\n"), std::string::npos);
}

TEST_F(Lines, PacingSaysHowLongTheGameWasPaused) {
    PacingStats s = pacing(10, 16.0f);
    EXPECT_EQ(pacing_report(s).find("paused"), std::string::npos);
    // One pause is worded "1 time" and three are worded "3 times". The nanoseconds print as
    // seconds with three decimals, so 82,389,012,345 gives 82.389.
    s.pauses = 1;
    s.paused_ns = 82'389'012'345;
    EXPECT_NE(pacing_report(s).find("\npacing: the game was paused 1 time for 82.389 s in all, left out of "
                                    "the frame times\n"),
              std::string::npos)
        << pacing_report(s);
    s.pauses = 3;
    EXPECT_NE(pacing_report(s).find("paused 3 times for 82.389 s"), std::string::npos);
}

TEST_F(Lines, DisplaySyncFollowsWhatThePacingDid) {
    // Default statistics, with nothing set active, give no lines at all.
    EXPECT_EQ(display_sync_report({}), "");
    DisplaySyncStats s;
    s.active = true;
    // This is a period in seconds, while the text shows its reciprocal, 59.940 Hz.
    s.guest_period_s = 1.0 / 59.94;
    s.display_hz = 60.0;
    s.ratio = 1.001;
    s.frames_at_display_rate = 500;
    s.frames_at_guest_rate = 2;
    s.phase_locked = 480;
    s.margin_ns = 1'500'000;
    s.late = 3;
    s.reaimed = 1;
    // Each value equals its own sorted position, so the percentiles read as positions: 0.05 * 20 =
    // 1 and 0.95 * 20 = 19. In the same way p90 of the 100 frame times is 90.
    for (int i = 0; i < 20; ++i) s.present_vs_aim_ms.push_back(static_cast<float>(i));
    for (int i = 0; i < 100; ++i) s.host_frame_ms.push_back(static_cast<float>(i));
    EXPECT_EQ(
        display_sync_report(s),
        "display sync: 500 frames at the display's rate (60.000 Hz display, guest 59.940 Hz, clock "
        "x1.00100), "
        "2 at the guest's\n"
        "display sync: 480 frames phase-locked (margin 1.5 ms), 3 presented after their aim by more than the "
        "margin, 1 re-aimed; present vs aim p5 1.00 p50 10.00 p95 19.00 max 19.0 ms\n"
        "pacing: host time per guest frame (pads read -> vblank) p50 50.00 p90 90.00 p99 99.00 max 99.0 "
        "ms\n");
}

// RAM with a copy of image bytes [from, from + n) at RAM offset at.
struct CopyFixture {
    // Unlike in Machine, the image is not placed at its link address. RAM stays zero except where
    // copy writes, so a reported match comes from a test's own copy.
    std::vector<uint8_t> image = code_bytes(0x1000, 7);
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM);
    // Stands for what the BIOS left in RAM from offset 0x8000. Its 0x8000 bytes reach up to
    // LINK_OFFSET.
    std::vector<uint8_t> bootstrap = std::vector<uint8_t>(0x8000);
    void copy(uint32_t at, uint32_t from, uint32_t n) {
        std::memcpy(ram.data() + at, image.data() + from, n);
    }
    // The load address bounds the search from above, and configured holds the relocations that
    // need no reporting. Both default to the plain case.
    std::string find(uint32_t load = LINK, const std::vector<Relocation>& configured = {}) {
        return find_relocations(ram.data(), image, LINK, load, bootstrap, configured);
    }
};

TEST(Relocations, ACopyOf48BytesIsReportedAnd47IsNot) {
    CopyFixture f;
    // 48 bytes, or 12 words, is the shortest run that is reported. The second fixture stays one
    // byte below it.
    f.copy(0x4000, 0x200, 48);
    EXPECT_EQ(f.find(),
              "  [[relocations]]  # RAM 0x8c004000 reproduces image 0x8c010200 for 48 bytes\n"
              "  source = 0x8C010200\n  size = 0x30\n  dest = 0x8C004000\n");
    CopyFixture g;
    g.copy(0x4000, 0x200, 47);
    EXPECT_EQ(g.find(), "");
}

TEST(Relocations, SizeRoundsUpWhileTheScanAdvancesByWholeWords) {
    CopyFixture f;
    // 50 bytes are 12 whole words and 2 bytes more. The size rounds up to 52 (0x34) so that the
    // tail is covered, while the remark in the text keeps the measured 50.
    f.copy(0x4000, 0x200, 50);
    // The scan goes on at 0x4030: 0x8C004030 is not reported as a copy of its own.
    EXPECT_EQ(f.find(),
              "  [[relocations]]  # RAM 0x8c004000 reproduces image 0x8c010200 for 50 bytes\n"
              "  source = 0x8C010200\n  size = 0x34\n  dest = 0x8C004000\n");
}

TEST(Relocations, OnlyLowRamBelowTheLoadAddressIsSearched) {
    CopyFixture f;
    f.copy(0x3000, 0x100, 64);
    f.copy(0x10000 + 0x2000, 0x400, 64);  // above the first 64 KiB
    EXPECT_NE(f.find().find("RAM 0x8c003000"), std::string::npos);
    EXPECT_EQ(f.find().find("0x8c012000"), std::string::npos);
    EXPECT_EQ(f.find(0x8C002000), "");  // a load address below the copy
    CopyFixture zeros;
    // 256 zero bytes are well above the 48-byte minimum, so length cannot be the reason that
    // nothing is reported.
    std::fill(zeros.image.begin() + 0x100, zeros.image.begin() + 0x200, 0);
    EXPECT_EQ(zeros.find(), "");  // zeros in RAM match the image's zeros, but fill is not a copy
}

TEST(Relocations, KnownCopiesAndTheBootstrapAreLeftOut) {
    CopyFixture f;
    f.copy(0x4000, 0x200, 64);
    // This entry has the source, size and destination of the copy and so accounts for it. The next
    // one differs only in its destination, and the copy is reported again.
    EXPECT_EQ(f.find(LINK, {Relocation{0x8C010200, 0x40, 0x8C004000, {}, false, false}}), "");
    EXPECT_NE(f.find(LINK, {Relocation{0x8C010200, 0x40, 0x8C005000, {}, false, false}}), "");
    // Bytes the BIOS loaded at 0x8000 that happen to be in the image too.
    CopyFixture b;
    b.copy(0x8000, 0x300, 64);
    // Offset 0 of bootstrap corresponds to RAM offset 0x8000, so the 64 bytes now agree in RAM,
    // image and bootstrap.
    std::memcpy(b.bootstrap.data(), b.ram.data() + 0x8000, 64);
    EXPECT_EQ(b.find(), "");
    b.bootstrap[10] ^= 1;  // the BIOS left other bytes there: the program made this copy
    EXPECT_NE(b.find().find("RAM 0x8c008000 reproduces image 0x8c010300 for 64 bytes"), std::string::npos);
}

// Repeated calls to one address collapse into a single entry with a count, which suggest_config
// prints as "called n times".
zarn::mem::FaultLog log_of(const std::vector<std::pair<uint32_t, int>>& calls) {
    zarn::mem::FaultLog log;
    for (const auto& [addr, n] : calls) {
        for (int i = 0; i < n; ++i) log.record(addr, 4, false);
    }
    return log;
}

// A std::string, so that the tests can append the expected list with +. Up to the [functions]
// header the lines are TOML comments.
const std::string SUGGEST_HEADER =
    "# Call targets this run reached that the translator had not found. Paste into the game's\n"
    "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
    "# the one function. Addresses are in link space, which is what [functions] expects.\n"
    "[functions]\n";

TEST(SuggestConfig, ListsTargetsInsideTheImageOnce) {
    EXPECT_EQ(suggest_config(log_of({}), LINK, 0x1000, {}), "");
    // The top three address bits are dropped: 0x8C010A00 is listed as 0x0C010A00.
    EXPECT_EQ(suggest_config(log_of({{0x8C010A00, 1}}), LINK, 0x1000, {}),
              SUGGEST_HEADER + "extra = [0x0C010A00]  # called 1 time\n");
    // Mirrors of one target stay separate items, sorted by count; the copy in
    // low RAM, the boot ROM and the target already in extra are left out.
    const zarn::mem::FaultLog log = log_of({{0x8C010800, 3},
                                            {0xAC010800, 1},
                                            {0x0C010400, 2},
                                            {0x8C004000, 5},
                                            {0x80001000, 1},
                                            {0x8C010C00, 1}});
    // In 29-bit form the image spans 0x0C010000 to 0x0C011000, which leaves out 0x8C004000 and
    // 0x80001000. 0xAC010C00 in extra names the same place as 0x8C010C00. The items go by address
    // first and then by count, so 0x0C010400 with 2 calls precedes both mirrors of 0x0C010800.
    EXPECT_EQ(suggest_config(log, LINK, 0x1000, {0xAC010C00}),
              SUGGEST_HEADER +
                  "extra = [0x0C010400,  # called 2 times\n"
                  "         0x0C010800,  # called 1 time\n"
                  "         0x0C010800]  # called 3 times\n");
    // A link address written in the 29-bit form covers the same targets.
    EXPECT_EQ(suggest_config(log, 0x0C010000, 0x1000, {0xAC010C00}),
              suggest_config(log, LINK, 0x1000, {0xAC010C00}));
}

// The script finds the file as sys.argv[1]. The transcript also carries the exit status, so a
// failing script shows up in the comparison.
std::string run_python(const std::string& script, const fs::path& file) {
    return zarn::test::transcript("python3 -c " + zarn::test::quote(script) + " " +
                                  zarn::test::quote(file.string()));
}

TEST(SuggestConfig, TheFileIsTomlThatLoadsBackIntoTheConfiguration) {
    CopyFixture f;
    f.copy(0x4000, 0x200, 64);
    // 100 bytes are already a multiple of four, so this size stays 0x64.
    f.copy(0x6000, 0x800, 100);
    const std::string relocations = f.find();
    const std::string suggestion =
        suggest_config(log_of({{0x8C010100, 1}, {0x8C010900, 2}}), LINK, 0x1000, {});
    const std::string text = suggested_config_file("krellmark", "frame limit", suggestion, relocations);
    EXPECT_EQ(text.rfind("# Suggested by krellmark from a run that stopped: frame limit.\n# Call targets", 0),
              0u);

    const toml::table parsed = toml::parse(text);
    EXPECT_EQ(parsed["functions"]["extra"].as_array()->size(), 2u);
    EXPECT_EQ(parsed["relocations"].as_array()->size(), 2u);

    const zarn::test::TempDir dir("report-test-toml");
    const fs::path file = dir / "suggested.toml";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before python opens the file.
    std::ofstream(file) << text;
    // tomllib accepts only files opened in binary mode. Printing in hex makes the two address
    // forms visible: 29-bit for extra, 0x8C... for relocations.
    EXPECT_EQ(
        run_python("import sys, tomllib; t = tomllib.load(open(sys.argv[1], \"rb\")); "
                   "print([hex(a) for a in t[\"functions\"][\"extra\"]], "
                   "[(hex(r[\"source\"]), hex(r[\"size\"]), hex(r[\"dest\"])) for r in t[\"relocations\"]])",
                   file),
        "['0xc010100', '0xc010900'] [('0x8c010200', '0x40', '0x8c004000'), ('0x8c010800', '0x64', "
        "'0x8c006000')]\nexit 0");

    // Pasted under the game's own configuration, it gives what it lists.
    const fs::path config = dir / "game.toml";
    // The appended text opens its own [functions] table before its first key, so nothing in it
    // lands in [binary].
    std::ofstream(config) << "[game]\nid = \"x\"\ntitle = \"T\"\n[binary]\npath = \"x.bin\"\n"
                             "load_address = 0x8C010000\nentry = 0x8C010000\n"
                          << text;
    GameConfig loaded;
    std::string error;
    ASSERT_TRUE(load_game_config(config, loaded, error)) << error;
    EXPECT_EQ(loaded.extra, (std::vector<uint32_t>{0x0C010100, 0x0C010900}));
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(loaded.relocations.size(), 2u);
    EXPECT_EQ(loaded.relocations[0].source, 0x8C010200u);
    EXPECT_EQ(loaded.relocations[0].size, 0x40u);
    EXPECT_EQ(loaded.relocations[0].dest, 0x8C004000u);
    EXPECT_EQ(loaded.relocations[1].size, 0x64u);
}

TEST(SuggestConfig, AFileWithNothingToAddSaysSo) {
    // Neither targets nor relocations are handed over. The result consists of comment lines alone,
    // which parse as an empty table.
    const std::string text = suggested_config_file("k", "time limit", "", "");
    EXPECT_EQ(text,
              "# Suggested by k from a run that stopped: time limit.\n"
              "# Nothing to add: every call target this run reached was already translated.\n");
    EXPECT_TRUE(toml::parse(text).empty());
}

}  // namespace
