// The run diagnostics against a real machine: display-list captures through
// the PowerVR core's hooks, write-hash lines and the watchdog's order of
// checks, the unmapped-access reports, the write log and watch, the sampler
// and the clock tick, driven by scripted guest writes and scheduler runs.
#include "driver/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/stop_run.h"
#include "engine/pvr/core.h"
#include "engine/system.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using zarn::test::read_text;

// These are uncached mirrors of the areas that SetUp maps. Dropping the top three bits turns
// 0xA05F8014 into 0x005F8014 and 0xB0000000 into 0x10000000.
constexpr uint32_t STARTRENDER = 0xA05F8014;
constexpr uint32_t TA_LIST_INIT = 0xA05F8144;
constexpr uint32_t TA_FIFO = 0xB0000000;
constexpr uint32_t UNMAPPED = 0xA0600000;  // G2 modem area: nothing is mapped there

std::vector<uint32_t> read_words(const fs::path& path) {
    std::string bytes = read_text(path);
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        // Puts little-endian bytes together. The uint8_t casts keep a negative char from spreading
        // its sign over the higher bytes, and the top byte is widened before the shift so that it
        // cannot overflow int. A tail shorter than four bytes is dropped.
        words[i] = static_cast<uint8_t>(bytes[4 * i]) | static_cast<uint8_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<uint8_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
    }
    return words;
}

// Runs the scheduler to t; returns the reason when a StopRun ends it.
std::optional<std::string> run_to(zarn::System& system, uint64_t t) {
    // Catches StopRun alone; other exceptions reach the test. An empty result means that time t
    // was reached, which is why the tests write ASSERT_FALSE(run_to(...)) for a run without a
    // stop.
    try {
        system.scheduler.run_until(t);
    } catch (const StopRun& stop) {
        return std::string(stop.reason);
    }
    return std::nullopt;
}

// The order of the members matters: core is built from parts of system, so system has to be
// declared before it and is destroyed after it.
class Diagnostics : public ::testing::Test {
protected:
    zarn::System system;
    zarn::pvr::Core core{system.scheduler, system.holly_intc, system.spg, system.memory};
    DiagnosticState state;
    RunOptions options;
    fs::path dir;

    void SetUp() override {
        // The capture's file indices are process-wide; each test starts as a fresh process.
        capture_first_renders_index = 0;
        capture_at_frame_index = 0;
        // The register area spans 0x2000 bytes, or 2048 words, and the second area takes the TA
        // FIFO. With both mapped, plain memory writes by a test reach the core as guest writes
        // would.
        system.memory.map_area(0x005F8000, 0x005FA000, &core);
        system.memory.map_area(0x10000000, 0x12000000, &core);
        // Gives each register its own value, such as 0x0A0A0A0A for r10, so that a report that
        // mixes up two registers fails its comparison.
        for (uint32_t i = 0; i < 16; ++i) system.context.r[i] = 0x01010101u * i;
        system.context.pc = 0x8C010020;
        system.context.pr = 0x8C0100A4;
        dir = fs::temp_directory_path() / ("zarn-diag-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The tests flush these files before reading them and leave them open, so closing them is
        // left to this place. A test that closed one without clearing the pointer would cause a
        // second close.
        if (state.write_hash_file) std::fclose(state.write_hash_file);
        if (state.write_log_file) std::fclose(state.write_log_file);
        fs::remove_all(dir);
    }

    // One display list of `words` words (a multiple of 8) as the guest sends
    // it: list initialisation, the words through the TA FIFO, STARTRENDER.
    // Word i of a list holds base + i.
    void render(uint32_t words, uint32_t base = 0) {
        system.memory.write32(TA_LIST_INIT, 0x80000000u);
        // Cycles through a window of eight words, 32 bytes, which is one chunk in the capture
        // messages. A count that is not a multiple of 8 would leave the last chunk unfinished.
        for (uint32_t i = 0; i < words; ++i) system.memory.write32(TA_FIFO + 4 * (i % 8), base + i);
        system.memory.write32(STARTRENDER, 1);
    }

    void install_capture() {
        // The hook owns the capture, and mutable lets dump_display_list change it between renders.
        // The tests fill in options before they call this, since the capture is built from them
        // here.
        core.render_hook = [capture = DisplayListCapture{options, system, core}](
                               const std::vector<uint32_t>& words) mutable {
            dump_display_list(capture, words);
        };
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Stops the sync generator so that tests set the frame count themselves.
    void freeze_frames() { system.scheduler.schedule(system.spg.event_id, zarn::sched::NOT_ARMED); }
};

// The words that render(n, base) sends, for comparison with a captured file: iota_words(3, 100)
// gives 100, 101, 102.
std::vector<uint32_t> iota_words(uint32_t n, uint32_t base) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = base + i;
    return v;
}

TEST_F(Diagnostics, StopOnFirstTaStopsAtTheFirstBlockOnly) {
    core.ta_data_hook = [this] { stop_on_first_ta(state); };
    render(0);  // a render without TA data does not stop
    EXPECT_FALSE(state.display_list_seen);
    try {
        system.memory.write32(TA_LIST_INIT, 0x80000000u);
        // The exception comes out of one of these writes, passing from the hook through the core
        // and the memory, so FAIL below is reached only if no stop was raised.
        for (uint32_t i = 0; i < 8; ++i) system.memory.write32(TA_FIFO + 4 * i, i);
        FAIL() << "no stop";
    } catch (const StopRun& stop) {
        EXPECT_STREQ(stop.reason, "first TA FIFO data");
    }
    EXPECT_TRUE(state.display_list_seen);
    // Cleared by hand so that a second call of the hook would show. The 16 words that follow make
    // two more blocks, and the flag has to stay false.
    state.display_list_seen = false;
    render(16);  // the core asks once per run
    EXPECT_FALSE(state.display_list_seen);
}

TEST_F(Diagnostics, DefaultCaptureSkipsSmallRendersAndNamesFilesInOrder) {
    options.dump_ta = path("x.bin");
    install_capture();
    ::testing::internal::CaptureStdout();
    // 512 words is the largest size tried here that is skipped, and 520, one chunk more, is
    // captured. Skipped renders still count, so the messages name renders 2 and 4, while the file
    // suffixes run on without a gap.
    render(512, 0);     // render 1: small, skipped
    render(520, 1000);  // render 2
    render(8, 0);       // render 3: small
    // Set directly: the scheduler does not run in this test, so the sync generator leaves the
    // value alone.
    system.spg.frame_count = 7;
    render(1024, 5000);  // render 4
    std::string out = ::testing::internal::GetCapturedStdout();

    const std::string a = "x.bin.000", b = "x.bin.001";
    EXPECT_EQ(out, "wrote " + path(a) + ": render 2 at frame 0, 520 parameter words (65 chunks)\n" +
                       "wrote " + path(b) + ": render 4 at frame 7, 1024 parameter words (128 chunks)\n");
    EXPECT_EQ(read_words(dir / a), iota_words(520, 1000));
    EXPECT_EQ(read_words(dir / b), iota_words(1024, 5000));
    EXPECT_EQ(fs::file_size(dir / a), 520u * 4);
    EXPECT_EQ(capture_first_renders_index, 2u);
}

TEST_F(Diagnostics, DefaultCaptureEndsAfterSixtyFourFiles) {
    options.dump_ta = path("x.bin");
    install_capture();
    capture_first_renders_index = 62;  // as after 62 captures of this process
    ::testing::internal::CaptureStdout();
    // The three renders meet indices 62, 63 and 64. The first two give files, and the third finds
    // the limit reached and leaves the index at 64.
    for (int i = 0; i < 3; ++i) render(520);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir / "x.bin.062"));
    EXPECT_TRUE(fs::exists(dir / "x.bin.063"));
    EXPECT_FALSE(fs::exists(dir / "x.bin.064"));
    EXPECT_EQ(capture_first_renders_index, 64u);
}

TEST_F(Diagnostics, SingleRenderCaptureTakesThatRenderWhateverItsSize) {
    options.dump_ta = path("x.bin");
    // This option counts renders, not video frames: the message below names render 3 although the
    // frame count is still 0. Its 24 words would be too few for the default capture.
    options.dump_ta_frame = 3;
    install_capture();
    ::testing::internal::CaptureStdout();
    render(8, 0);
    render(16, 100);
    render(24, 200);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "wrote " + path("x.bin") + ": render 3 at frame 0, 24 parameter words (3 chunks)\n");
    EXPECT_EQ(read_words(dir / "x.bin"), iota_words(24, 200));

    // With the file gone, a further capture would show as a new file as well as a message. Renders
    // of 600 words are large enough for the default capture, so this also shows that the mode does
    // not fall back to it.
    fs::remove(dir / "x.bin");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) render(600);  // done: nothing more
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(Diagnostics, AtFrameCaptureTakesConsecutiveRendersFromThatFrame) {
    options.dump_ta = path("x.bin");
    options.dump_ta_at_frame = 100;
    options.dump_ta_count = 3;
    install_capture();
    ::testing::internal::CaptureStdout();
    system.spg.frame_count = 99;
    // Large enough for the default capture, so its absence from the output shows that the frame
    // condition decides here, not the size.
    render(1024, 1);  // render 1: before the frame
    system.spg.frame_count = 100;
    render(8, 2);  // render 2: small renders count here
    system.spg.frame_count = 101;
    render(16, 3);
    render(600, 4);
    // Renders 2, 3 and 4 have used up the count of three, although the frame condition still holds
    // for this one.
    render(32, 5);  // done after three
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "wrote " + path("x.bin.000") + ": render 2 at frame 100, 8 parameter words (1 chunks)\n" +
                       "wrote " + path("x.bin.001") +
                       ": render 3 at frame 101, 16 parameter words (2 chunks)\n" + "wrote " +
                       path("x.bin.002") + ": render 4 at frame 101, 600 parameter words (75 chunks)\n");
    EXPECT_EQ(read_words(dir / "x.bin.002"), iota_words(600, 4));
    EXPECT_FALSE(fs::exists(dir / "x.bin.003"));
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(Diagnostics, AtFrameCaptureOfOneRenderUsesThePlainName) {
    options.dump_ta = path("x.bin");
    options.dump_ta_at_frame = 5;
    install_capture();
    // Frame 9 is past the requested 5: the capture starts with the first render at or after that
    // frame and needs no exact hit. With dump_ta_count left at its default, one file is written,
    // without a number.
    system.spg.frame_count = 9;
    ::testing::internal::CaptureStdout();
    render(8, 7);
    render(8, 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "wrote " + path("x.bin") + ": render 1 at frame 9, 8 parameter words (1 chunks)\n");
    EXPECT_EQ(read_words(dir / "x.bin"), iota_words(8, 7));
}

TEST_F(Diagnostics, FirstCaptureAlsoWritesVideoMemoryAndRegisters) {
    options.dump_ta = path("x.bin");
    // Turns the extra files on, but they are named after the display list file: x.bin.000.vram and
    // x.bin.000.vram.regs. The register file gets no message of its own.
    options.dump_vram = path("v.bin");
    install_capture();
    system.memory.vram[5] = 0xAB;
    system.memory.vram[zarn::mem::VRAM_SIZE - 1] = 0xCD;
    system.memory.write32(0xA05F8040, 0x00123456);  // a plain PowerVR register, word 16
    ::testing::internal::CaptureStdout();
    render(520);
    render(520);
    std::string out = ::testing::internal::GetCapturedStdout();

    const std::string a = "x.bin.000", b = "x.bin.001";
    std::string vram = path(a) + ".vram";
    EXPECT_EQ(out, "wrote " + path(a) + ": render 1 at frame 0, 520 parameter words (65 chunks)\n" +
                       "wrote " + vram + ": video memory as it was for that render\n" + "wrote " + path(b) +
                       ": render 2 at frame 0, 520 parameter words (65 chunks)\n");
    std::string bytes = read_text(vram);
    // 8 MiB is the whole video memory; the marked bytes at index 5 and at the very end show that
    // neither end is cut off or shifted.
    ASSERT_EQ(bytes.size(), 8'388'608u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 0xAB);
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0xCD);
    std::vector<uint32_t> regs = read_words(vram + ".regs");
    ASSERT_EQ(regs.size(), 2048u);
    // Register address 0xA05F8040 lies 0x40 bytes into the area, and 0x40 / 4 = 16. The 2048 words
    // cover the 0x2000 bytes that SetUp maps.
    EXPECT_EQ(regs[16], 0x00123456u);
    EXPECT_FALSE(fs::exists(path(b) + ".vram"));
}

TEST_F(Diagnostics, CaptureThatCannotBeWrittenIsReportedNotAnnounced) {
    // The folder "missing" is not created, so opening a file in it fails. The three files are
    // tried one after the other, and a failure of one does not keep the next from being tried and
    // reported.
    options.dump_ta = path("missing/x.bin");
    options.dump_ta_frame = 1;
    options.dump_vram = path("v.bin");
    install_capture();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    render(8);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string name = path("missing/x.bin");
    EXPECT_EQ(err, "cannot write " + name + "\ncannot write " + name + ".vram\ncannot write " + name +
                       ".vram.regs\n");
}

TEST_F(Diagnostics, WriteHashLinesOnePerFrameAtTheFirstFiringAfterTheChange) {
    freeze_frames();
    std::string file = path("hash.txt");
    state.write_hash_file = std::fopen(file.c_str(), "w");
    ASSERT_NE(state.write_hash_file, nullptr);
    system.memory.hash_writes = true;
    // Comes after the flag is set, as in the other tests here that turn on hashing, tracing or
    // watching, so that the memory chooses its path with the new setting in view.
    system.memory.refresh_fast_path();
    const uint64_t period = system.spg.line_period;
    add_watchdog_event(state, system);
    EXPECT_EQ(state.watchdog_period, 12'711u);

    std::string expected;
    // Reads the hash and the count at the moment of the call, so it has to follow the run that
    // wrote the line and come before the next guest write.
    auto line = [&](uint64_t frame, uint64_t cycles) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%llu %llu %016llx %llu\n", static_cast<unsigned long long>(frame),
                      static_cast<unsigned long long>(cycles),
                      static_cast<unsigned long long>(system.memory.write_hash),
                      static_cast<unsigned long long>(system.memory.write_count));
        expected += buf;
    };
    system.memory.write32(0x8C010000, 1);
    ASSERT_FALSE(run_to(system, period));
    line(0, period);
    system.memory.write32(0x8C010004, 2);
    // The firings at 2 and 3 periods still see frame 0, which has its line. The write above
    // therefore first shows in the hash of the line for frame 1.
    ASSERT_FALSE(run_to(system, 3 * period));  // frame 0 again: no line
    system.spg.frame_count = 1;
    system.memory.write16(0x8C010008, 3);
    system.memory.write8(0x8C01000A, 4);
    ASSERT_FALSE(run_to(system, 4 * period));
    line(1, 4 * period);
    // Jumps from frame 1 to 5: one line for frame 5 is expected and none for the frames passed
    // over.
    system.spg.frame_count = 5;
    ASSERT_FALSE(run_to(system, 5 * period));
    line(5, 5 * period);
    // Counts accesses, not bytes: two 32-bit writes, one 16-bit and one 8-bit give 4.
    EXPECT_EQ(system.memory.write_count, 4u);
    std::fflush(state.write_hash_file);
    EXPECT_EQ(read_text(file), expected);
}

TEST_F(Diagnostics, WriteHashFilesOfTwoEqualRunsAreEqual) {
    auto one_run = [](const std::string& file) {
        // A machine and a state of its own for each run, in place of the fixture's, so that
        // nothing carries over from the first run to the second.
        zarn::System system;
        DiagnosticState state;
        state.write_hash_file = std::fopen(file.c_str(), "w");
        std::fputs(WRITE_HASH_HEADER, state.write_hash_file);
        system.memory.hash_writes = true;
        system.memory.refresh_fast_path();
        add_watchdog_event(state, system);
        for (uint32_t f = 0; f < 4; ++f) {
            for (uint32_t i = 0; i < 100; ++i) system.memory.write32(0x8C100000 + 4 * i, f * 1000 + i);
            // At 200,000,000 cycles a guest second this is 17 ms, a little more than a sixtieth of
            // a second, so frames pass by themselves between the batches of writes.
            system.scheduler.run_until(system.scheduler.now + 3'400'000);
        }
        // Written without regard to whether the current frame has its line already. With frames at
        // 4, the file holds the header, five frame lines and this one: 7 lines, or frames + 3.
        write_hash_line(state.write_hash_file, system.spg.frame_count, system.scheduler.now,
                        system.memory.write_hash, system.memory.write_count);
        std::fclose(state.write_hash_file);
        return system.spg.frame_count;
    };
    uint64_t frames = one_run(path("a.txt"));
    one_run(path("b.txt"));
    std::string a = read_text(path("a.txt"));
    EXPECT_EQ(a, read_text(path("b.txt")));
    // The header, one line per frame 0 to frames, and the last line.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), static_cast<long>(frames + 3));
    EXPECT_EQ(a.rfind(WRITE_HASH_HEADER, 0), 0u);
}

TEST_F(Diagnostics, WatchdogStopsAtTheFrameLimit) {
    state.frame_limit = 3;
    uint32_t id = add_watchdog_event(state, system);
    EXPECT_EQ(system.scheduler.events[id].name, "watchdog");
    std::optional<std::string> reason = run_to(system, 20'000'000);
    EXPECT_EQ(reason, "frame limit");
    EXPECT_EQ(system.spg.frame_count, 3u);
    // The limit is checked when the watchdog fires, not when the frame begins, so the stop falls
    // on a whole multiple of the period.
    EXPECT_EQ(system.scheduler.now % state.watchdog_period, 0u);
    EXPECT_EQ(system.scheduler.due[id], zarn::sched::NOT_ARMED);  // no re-arm after a stop
}

TEST_F(Diagnostics, WatchdogStopsAtTheTimeLimit) {
    state.time_limit = 2;
    add_watchdog_event(state, system);
    std::optional<std::string> reason = run_to(system, 500'000'000);
    EXPECT_EQ(reason, "time limit");
    EXPECT_GE(system.scheduler.now, 400'000'000u);
    // Two guest seconds are 400,000,000 cycles, which is not a multiple of 12,711. The first
    // firing past it is number 31,469, at cycle 400,002,459, well within one period of the limit.
    EXPECT_LT(system.scheduler.now, 400'000'000u + state.watchdog_period);
}

TEST_F(Diagnostics, WatchdogChecksInOrderHashUnmappedFrameTime) {
    freeze_frames();
    std::string file = path("hash.txt");
    state.write_hash_file = std::fopen(file.c_str(), "w");
    state.frame_limit = 1;
    state.time_limit = 1;
    state.stop_on_unmapped = true;
    add_watchdog_event(state, system);
    system.spg.frame_count = 4;
    system.memory.read32(UNMAPPED);
    ::testing::internal::CaptureStderr();
    // At this first firing the frame limit is already passed (4 against 1), yet the unmapped
    // access gives the reason. The hash line in the file shows that it was written before the
    // stop; its zeros come from hashing being off.
    EXPECT_EQ(run_to(system, 300'000'000), "first unmapped memory access");
    ::testing::internal::GetCapturedStderr();
    std::fflush(state.write_hash_file);
    EXPECT_EQ(read_text(file), "4 12711 0000000000000000 0\n");
    // Both limits reached at one firing: the frame limit wins.
    system.scheduler.schedule(state.watchdog_event, 200'000'000);
    EXPECT_EQ(run_to(system, 300'000'000), "frame limit");
    // Zero turns the frame limit off: the frame count is still 4, and only the time limit is left
    // to stop the run.
    state.frame_limit = 0;
    system.scheduler.schedule(state.watchdog_event, 0);
    EXPECT_EQ(run_to(system, 300'000'000), "time limit");
}

TEST_F(Diagnostics, WatchdogReportsTheFirstUnmappedAccessOnceAndGoesOn) {
    freeze_frames();
    add_watchdog_event(state, system);
    system.spg.frame_count = 2;
    // Reads from offset 0x240 down to 0, against the order of the report, which is sorted by
    // address.
    for (uint32_t i = 0; i < 10; ++i) system.memory.read32(UNMAPPED + 0x40 * (9 - i));
    system.memory.read32(UNMAPPED + 0x40);
    // A write at an address already read gets an entry of its own. That makes 11 entries, of which
    // the report shows the first eight; offsets 0x1C0, 0x200 and 0x240 are left out.
    system.memory.write16(UNMAPPED + 0x40, 0);
    system.context.r[15] = 0x8CFFFF00;
    ::testing::internal::CaptureStderr();
    // Covers three firings, but the expected text holds a single report: the second and third
    // firing find the access already reported.
    EXPECT_FALSE(run_to(system, 3 * state.watchdog_period));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "first unmapped access by frame 2 (0.000 guest s): pc 0x8c010020 pr 0x8c0100a4 r15 0x8cffff00\n"
              "  r0  00000000  r1  01010101  r2  02020202  r3  03030303\n"
              "  r4  04040404  r5  05050505  r6  06060606  r7  07070707\n"
              "  r8  08080808  r9  09090909  r10 0a0a0a0a  r11 0b0b0b0b\n"
              "  r12 0c0c0c0c  r13 0d0d0d0d  r14 0e0e0e0e  r15 8cffff00\n"
              "  read4 0xa0600000 x1\n"
              "  read4 0xa0600040 x2\n"
              "  write2 0xa0600040 x1\n"
              "  read4 0xa0600080 x1\n"
              "  read4 0xa06000c0 x1\n"
              "  read4 0xa0600100 x1\n"
              "  read4 0xa0600140 x1\n"
              "  read4 0xa0600180 x1\n");
    EXPECT_TRUE(state.first_unmapped);
    EXPECT_NE(system.scheduler.due[state.watchdog_event], zarn::sched::NOT_ARMED);
}

TEST_F(Diagnostics, WatchdogGuestSecondsColumn) {
    add_watchdog_event(state, system);
    ASSERT_FALSE(run_to(system, 300'000'000));
    system.memory.read8(UNMAPPED);
    ::testing::internal::CaptureStderr();
    // One more period is enough for exactly one firing. It adds less than 0.0001 s to 300,000,000
    // / 200,000,000 = 1.5, so the column still reads 1.500.
    ASSERT_FALSE(run_to(system, system.scheduler.now + state.watchdog_period));
    std::string err = ::testing::internal::GetCapturedStderr();
    char head[80];
    std::snprintf(head, sizeof head, "first unmapped access by frame %llu (1.500 guest s)",
                  static_cast<unsigned long long>(system.spg.frame_count));
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
}

TEST_F(Diagnostics, StopOnUnmappedStopsAtTheFirstAccessBeforeItIsLogged) {
    freeze_frames();
    state.stop_on_unmapped = true;
    // The stop is thrown from inside the guest's own write, so the report has the pc and registers
    // of that access and not those of a later watchdog firing.
    system.memory.on_fault = [this](uint32_t a, uint32_t s, bool w) {
        stop_on_unmapped(state, system, a, s, w);
    };
    add_watchdog_event(state, system);
    system.spg.frame_count = 12;
    ::testing::internal::CaptureStderr();
    try {
        system.memory.write16(UNMAPPED + 0x12, 0x1234);
        FAIL() << "no stop";
    } catch (const StopRun& stop) {
        EXPECT_STREQ(stop.reason, "first unmapped memory access");
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    // Sizes are given in bits here, write16, whereas the watchdog's list gives them in bytes,
    // write2.
    EXPECT_EQ(err,
              "unmapped write16 of 0xa0600012 at frame 12: pc 0x8c010020 pr 0x8c0100a4 r15 0x0f0f0f0f\n"
              "  r0  00000000  r1  01010101  r2  02020202  r3  03030303\n"
              "  r4  04040404  r5  05050505  r6  06060606  r7  07070707\n"
              "  r8  08080808  r9  09090909  r10 0a0a0a0a  r11 0b0b0b0b\n"
              "  r12 0c0c0c0c  r13 0d0d0d0d  r14 0e0e0e0e  r15 0f0f0f0f\n"
              "  guest call chain: not available on this platform\n");
    // The exception left the memory code before the access was entered in the fault log, hence 0.
    // The read further down returns normally from the hook and brings the total to 1.
    EXPECT_EQ(system.memory.faults.total, 0u);

    // Later accesses are logged silently, and the watchdog stays silent too.
    ::testing::internal::CaptureStderr();
    system.memory.read32(UNMAPPED);
    EXPECT_FALSE(run_to(system, 2 * state.watchdog_period));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(system.memory.faults.total, 1u);
}

TEST_F(Diagnostics, WriteLogWritesTheTraceWindow) {
    std::string file = path("log.txt");
    state.write_log_file = std::fopen(file.c_str(), "w");
    system.memory.hash_writes = true;
    system.memory.mask_segment = true;
    system.memory.trace_from = 2;
    // The window takes in trace_from and leaves out trace_to. Writes are numbered from 0, so 2, 3
    // and 4 are logged out of the six below.
    system.memory.trace_to = 5;
    system.memory.on_write_trace = [this](uint64_t i, uint32_t a, uint64_t v, uint32_t s) {
        log_write(state, system, i, a, v, s);
    };
    system.memory.refresh_fast_path();
    system.memory.write32(0x8C000000, 1);
    system.memory.write32(0x8C000004, 2);
    // With mask_segment on, the value loses its top three bits: 0xFFFFFFFF becomes 0x1FFFFFFF. The
    // logged address keeps its segment, as the lines with 8c and ac show.
    system.memory.write32(0x8C000008, 0xFFFFFFFF);  // 2: hashed with 29 bits
    // The pc and pr change between the writes to show that each log line takes the context as it
    // is at its own write.
    system.context.pc = 0x8C020000;
    system.memory.write16(0xAC00000C, 0xBEEF);  // 3
    system.context.pr = 0x8C030000;
    system.memory.write8(0x8C00000E, 0x7F);  // 4
    system.memory.write32(0x8C000010, 5);    // 5: past the window
    std::fflush(state.write_log_file);
    EXPECT_EQ(read_text(file),
              "2 8c000008 4 000000001fffffff pc 8c010020 pr 8c0100a4\n"
              "3 ac00000c 2 000000000000beef pc 8c020000 pr 8c0100a4\n"
              "4 8c00000e 1 000000000000007f pc 8c020000 pr 8c030000\n");
}

TEST_F(Diagnostics, WatchWritePrintsWritesInTheWatchedRange) {
    // The range is given without segment bits and leaves out its upper end. 0xAC010004 counts as
    // 0x0C010004 and is inside, byte 0x8C010007 is the last one inside, and the report prints the
    // address as the guest used it.
    system.memory.watch_lo = 0x0C010004;
    system.memory.watch_hi = 0x0C010008;
    system.memory.on_watch = [this](uint32_t a, uint32_t v, uint32_t s) { watch_write(system, a, v, s); };
    system.memory.refresh_fast_path();
    system.spg.frame_count = 3;
    system.context.r[15] = 0x8CFFFF00;
    ::testing::internal::CaptureStderr();
    system.memory.write32(0x8C010000, 1);  // outside
    system.memory.write32(0xAC010004, 0x12345678);
    system.memory.write8(0x8C010007, 0x9A);
    system.memory.write32(0x8C010008, 1);  // outside
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "watch: write32 0xac010004 = 0x12345678 at pc 0x8c010020 pr 0x8c0100a4 r15 0x8cffff00 frame 3\n"
        "watch: write8 0x8c010007 = 0x0000009a at pc 0x8c010020 pr 0x8c0100a4 r15 0x8cffff00 frame 3\n");
}

TEST_F(Diagnostics, SamplerTakesASampleEveryPeriod) {
    state.sample_period = 1'000'000;
    uint32_t id = add_sampler_event(state, system);
    EXPECT_EQ(system.scheduler.events[id].name, "sampler");
    // The context keeps the T bit apart from sr, and a sample joins them: 0x700000F0 with t = 1
    // gives 0x700000F1.
    system.context.sr = 0x700000F0;
    system.context.t = 1;
    // Ends between the first and the second sample, so the changes below show from the second one
    // on.
    ASSERT_FALSE(run_to(system, 1'500'000));
    system.context.pc = 0x8C000100;
    system.context.r[10] = 0xAAAA;
    system.context.t = 0;
    system.context.sr = 0x40000001;  // bit 0 is not the T bit
    // One cycle short of the fourth sample, which leaves those at 1, 2 and 3 million cycles.
    ASSERT_FALSE(run_to(system, 3'999'999));
    ASSERT_EQ(state.samples.count, 3u);
    ASSERT_EQ(state.samples.first.size(), 3u);
    EXPECT_EQ(state.samples.last().size(), 3u);
    const CpuSample& s = state.samples.first[0];
    EXPECT_EQ(s.cycle, 1'000'000u);
    EXPECT_EQ(s.pc, 0x8C010020u);
    EXPECT_EQ(s.r15, 0x0F0F0F0Fu);
    EXPECT_EQ(s.r10, 0x0A0A0A0Au);
    EXPECT_EQ(s.sr, 0x700000F1u);
    EXPECT_EQ(s.pr, 0x8C0100A4u);
    EXPECT_EQ(state.samples.first[1].cycle, 2'000'000u);
    EXPECT_EQ(state.samples.first[2].cycle, 3'000'000u);
    EXPECT_EQ(state.samples.first[2].pc, 0x8C000100u);
    EXPECT_EQ(state.samples.first[2].r10, 0xAAAAu);
    EXPECT_EQ(state.samples.first[2].sr, 0x40000000u);
}

// However many samples a run takes, the log holds the first 40 and the last 24.
TEST(SampleLog, KeepsTheFirstAndTheLastSamplesOnly) {
    // The counts sit around the sizes of the two parts and their sum. Up to 24 samples both parts
    // hold the same ones; at 64 they meet without overlap; at 65 sample 40 is the first to be in
    // neither.
    for (uint64_t taken : {0u, 1u, 24u, 40u, 63u, 64u, 65u, 100'000u}) {
        SampleLog log;
        for (uint64_t i = 0; i < taken; ++i) log.add(CpuSample{i, static_cast<uint32_t>(i), 0, 0, 0, 0});
        EXPECT_EQ(log.count, taken);
        ASSERT_EQ(log.first.size(), std::min<uint64_t>(taken, 40)) << taken;
        for (size_t i = 0; i < log.first.size(); ++i) EXPECT_EQ(log.first[i].cycle, i);
        const std::vector<CpuSample> last = log.last();
        ASSERT_EQ(last.size(), std::min<uint64_t>(taken, 24)) << taken;
        // last() gives the oldest of its samples first: after 100,000 samples it runs from 99,976
        // to 99,999.
        for (size_t i = 0; i < last.size(); ++i) EXPECT_EQ(last[i].cycle, taken - last.size() + i) << taken;
        // Bounds the memory as well as the size, so that a long run does not make the first part
        // grow.
        EXPECT_LE(log.first.capacity(), 64u);
    }
}

// With a file, each sample is a line of it at once and nothing is kept.
TEST(SampleLog, StreamsToItsFile) {
    zarn::test::TempDir dir;
    const std::string path = (dir / "samples.txt").string();
    SampleLog log;
    log.file = std::fopen(path.c_str(), "w");
    ASSERT_NE(log.file, nullptr);
    for (uint32_t i = 0; i < 1000; ++i) log.add(CpuSample{i * 10ull, 0x8C000000 + i, 1, 2, 3, 4});
    std::fflush(log.file);
    EXPECT_TRUE(log.first.empty());
    EXPECT_EQ(log.count, 1000u);
    const std::string text = read_text(path);
    // The cycle is decimal and the rest hexadecimal with eight digits. The line takes 2 + 9 + 35
    // characters and a line break, 47 in all.
    EXPECT_EQ(text.substr(0, 47), "0 8c000000 00000001 00000002 00000003 00000004\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
    std::fclose(log.file);
}

TEST_F(Diagnostics, ClockGainsASecondEveryGuestSecond) {
    // The event changes this local variable, so it has to outlive the scheduler runs below.
    // Starting at the highest value makes the first tick show the wrap to 0.
    uint32_t seconds = 0xFFFFFFFF;
    uint32_t id = add_rtc_event(state, system.scheduler, seconds);
    EXPECT_EQ(system.scheduler.events[id].name, "rtc");
    EXPECT_EQ(state.rtc_event, id);
    // One cycle before the first tick. The tick at 200,000,000 belongs to a run that ends exactly
    // there, and those at 400 and 600 million then bring the count from 0 to 2.
    ASSERT_FALSE(run_to(system, 199'999'999));
    EXPECT_EQ(seconds, 0xFFFFFFFFu);
    ASSERT_FALSE(run_to(system, 200'000'000));
    EXPECT_EQ(seconds, 0u);  // wraps
    ASSERT_FALSE(run_to(system, 600'000'000));
    EXPECT_EQ(seconds, 2u);
}

}  // namespace
