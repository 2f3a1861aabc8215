// The sample sink fed known samples: the ARM7 pc histogram and its line, the
// volume on the way to the host output, the WAV recording (read back by
// python's wave module and by soxi) and its ten-minute cap; the --dump range.
#include "driver/end_of_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using zarn::test::transcript;

class Sink : public ::testing::Test {
protected:
    void SetUp() override {
        sink.arm7_pc = &pc;
        sink.push = [](void* out, int16_t l, int16_t r) {
            static_cast<std::vector<std::pair<int16_t, int16_t>>*>(out)->push_back({l, r});
        };
        sink.output = &pushed;
    }

    // python's reading of a WAV file: rate, channels, sample width, frames.
    std::string python_wave(const fs::path& file) {
        return transcript(
            "python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getframerate(), "
            "w.getnchannels(), w.getsampwidth(), w.getnframes())' '" +
            file.string() + "'");
    }

    AudioSink sink;
    uint32_t pc = 0;
    std::vector<std::pair<int16_t, int16_t>> pushed;
    zarn::test::TempDir temp{"end-of-run"};
    fs::path dir = temp.path();
};

TEST_F(Sink, HistogramCountsEverySampleAtTheArmPc) {
    // The ARM7 held at 0 for the whole run: one row with every sample.
    for (int i = 0; i < 1000; ++i) audio_sink(sink, 0, 0);
    EXPECT_EQ(arm7_histogram_line(sink.histogram.get()),
              "ARM7 pc histogram (per sample tick): 00000000:1000\n");

    AudioSink busy;
    busy.arm7_pc = &pc;
    // 14 addresses with counts 1 to 14, two of them tied with others; the
    // low bits and the bits above 2 MiB are not part of the index.
    const std::vector<std::pair<uint32_t, int>> feed = {
        {0x100, 14}, {0x1FFFFC, 13}, {0x200003, 12}, {0x300, 12}, {0x400, 11}, {0x500, 10}, {0x600, 9},
        {0x700, 8},  {0x800, 7},     {0x900, 6},     {0xA00, 5},  {0xB00, 4},  {0xC00, 3},  {0xD00, 2}};
    for (const auto& [at, n] : feed) {
        pc = at;
        for (int i = 0; i < n; ++i) audio_sink(busy, 1, 1);
    }
    EXPECT_EQ(
        arm7_histogram_line(busy.histogram.get()),
        "ARM7 pc histogram (per sample tick): 00000100:14 001ffffc:13 00000300:12 00000000:12 00000400:11 "
        "00000500:10 00000600:9 00000700:8 00000800:7 00000900:6 00000a00:5 00000b00:4\n");
}

TEST_F(Sink, VolumeScalesWhatIsPlayedNotWhatIsRecorded) {
    sink.record = true;
    sink.volume = 50;
    audio_sink(sink, 1001, -1001);
    sink.volume = 100;
    audio_sink(sink, 32767, -32768);
    sink.volume = 0;
    audio_sink(sink, 5, -5);
    EXPECT_EQ(pushed, (std::vector<std::pair<int16_t, int16_t>>{{500, -500}, {32767, -32768}, {0, 0}}));
    EXPECT_EQ(sink.recording, (std::vector<int16_t>{1001, -1001, 32767, -32768, 5, -5}));

    AudioSink silent;  // without --wav nothing is kept
    audio_sink(silent, 1, 2);
    EXPECT_TRUE(silent.recording.empty());
}

TEST_F(Sink, WavHoldsTheRecordingAsStereo16BitAt44100) {
    sink.record = true;
    for (int i = 0; i < 4410; ++i) audio_sink(sink, static_cast<int16_t>(i), static_cast<int16_t>(-i));
    const fs::path file = dir / "out.wav";
    ASSERT_TRUE(write_wav(file.string(), sink.recording));
    EXPECT_EQ(fs::file_size(file), 44u + 4410 * 4);
    EXPECT_EQ(python_wave(file), "44100 2 2 4410\nexit 0");
    EXPECT_EQ(transcript("for o in r c b s; do soxi -$o '" + file.string() + "'; done"),
              "44100\n2\n16\n4410\nexit 0");
    // The samples, left then right.
    EXPECT_EQ(transcript("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); w.setpos(4409); "
                         "print(w.readframes(1).hex())' '" +
                         file.string() + "'"),
              "3911c7ee\nexit 0");
    EXPECT_FALSE(write_wav((dir / "missing" / "out.wav").string(), sink.recording));
}

TEST_F(Sink, RecordingStopsAtTenMinutes) {
    sink.record = true;
    // Ten minutes less one frame already recorded.
    sink.recording.resize(RECORDING_MAX_SAMPLES - 2);
    audio_sink(sink, 7, 8);
    audio_sink(sink, 9, 10);
    ASSERT_EQ(sink.recording.size(), RECORDING_MAX_SAMPLES);
    EXPECT_EQ(sink.recording[RECORDING_MAX_SAMPLES - 1], 8);
    EXPECT_EQ(pushed.size(), 2u);  // playing goes on
    EXPECT_EQ(sink.histogram[0], 2u);

    const fs::path file = dir / "ten.wav";
    ASSERT_TRUE(write_wav(file.string(), sink.recording));
    EXPECT_EQ(fs::file_size(file), 44u + 105'840'000u);
    EXPECT_EQ(python_wave(file), "44100 2 2 26460000\nexit 0");
}

TEST(Dump, RangeNeedsAColon) {
    DumpRange range;
    ASSERT_TRUE(parse_dump_range("0x8C010000:6", range));
    EXPECT_EQ(range.address, 0x8C010000u);
    EXPECT_EQ(range.length, 6u);
    ASSERT_TRUE(parse_dump_range("2348875776:0x20", range));
    EXPECT_EQ(range.address, 0x8C010000u);
    EXPECT_EQ(range.length, 32u);
    EXPECT_FALSE(parse_dump_range("0x8C010000", range));
}

TEST(Dumps, AFileThatCannotBeWrittenIsReported) {
    const fs::path missing = fs::temp_directory_path() / "no-such-folder-for-dumps" / "vram.bin";
    const uint8_t bytes[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_binary_file(missing.string(), bytes, sizeof bytes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write " + missing.string() + "\n");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
