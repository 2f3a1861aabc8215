// The host audio output on SDL's dummy and disk audio drivers. With the device
// paused the stream's queue holds exactly what a case put there, so rate
// control, drops and flushes are checked against exact queue lengths; the
// underrun cases let the device drain the stream; the tone cases measure with
// sox what the disk driver wrote.
#include "engine/host/audio_out.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/shell.h"
#include "support/switches.h"

namespace {

using zarn::host::AUDIO_BLOCK_FRAMES;
using zarn::host::AudioOut;

void set_hint(const char* name, const char* value) {
    // Above normal priority, so a developer's SDL_* environment cannot steer the cases.
    SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE);
}

class AudioOutTest : public ::testing::Test {
protected:
    // The driver is chosen before the audio subsystem starts, and the
    // subsystem is shut down after every case, so the cases also run one
    // after another in one process.
    void SetUp() override { set_hint(SDL_HINT_AUDIO_DRIVER, "dummy"); }
    void TearDown() override {
        while (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

// Opens the output with its device paused: nothing leaves the queue.
bool open_held(AudioOut& out) {
    if (!out.open(44100)) {
        ADD_FAILURE() << out.error;
        return false;
    }
    return SDL_PauseAudioStreamDevice(out.stream);
}

// Puts frames of silence into the stream behind the output's back.
void preload(AudioOut& out, uint32_t frames) {
    if (frames == 0) return;
    const std::vector<int16_t> silence(2 * frames, 0);
    ASSERT_TRUE(SDL_PutAudioStreamData(out.stream, silence.data(), static_cast<int>(silence.size() * 2)));
}

void push_frames(AudioOut& out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) out.push(100, -100);
}

// Waits until the device has taken everything it can play from the stream.
bool wait_drained(AudioOut& out) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SDL_GetAudioStreamAvailable(out.stream) > 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(AudioOutTest, RateControlFollowsTheQueueOnBothSidesOfTheTarget) {
    struct Case {
        uint32_t queued;
        float ratio;  // what the output and the stream hold after one block
        bool rate_control = true;
        uint32_t target = 3072;
    };
    const Case cases[] = {
        {3072, 1.0f},          {6144, 1.005f},
        {20000, 1.005f},  // the most, also for a block that is dropped
        {0, 0.995f},      // the least: a queue below the target slows playback down
        {1536, 0.9975f},       {3226, 1.00025065f},  // 154 frames from the target is passed on,
        {2918, 0.99974935f},   {3164, 1.0f},         // 92 frames (1.00015) is not
        {2980, 1.0f},          {6144, 1.0f, false},
        {6144, 1.0f, true, 0},  // a target of 0 also turns rate control off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("queued " + std::to_string(c.queued) + ", target " + std::to_string(c.target));
        AudioOut out;
        out.rate_control = c.rate_control;
        out.target = c.target;
        ASSERT_TRUE(open_held(out));
        preload(out, c.queued);
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_NEAR(out.ratio, c.ratio, 1e-6f);
        EXPECT_NEAR(SDL_GetAudioStreamFrequencyRatio(out.stream), c.ratio, 1e-6f);
        EXPECT_EQ(out.underruns, 0u);
    }
}

TEST_F(AudioOutTest, RatioIsPassedOnOnlyWhenItDriftsFromTheLastOneGiven) {
    // A far target makes each block move the wanted ratio by 0.0000256.
    AudioOut out;
    out.target = 100000;
    ASSERT_TRUE(open_held(out));
    push_frames(out, AUDIO_BLOCK_FRAMES);  // queue 0: the least
    EXPECT_FLOAT_EQ(out.ratio, 0.995f);
    for (int block = 2; block <= 8; ++block) {  // queues 512 to 3584
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_FLOAT_EQ(out.ratio, 0.995f) << "block " << block;
    }
    push_frames(out, AUDIO_BLOCK_FRAMES);  // queue 4096: 0.0002048 from the last one given
    EXPECT_NEAR(out.ratio, 0.9952048f, 1e-6f);
    EXPECT_NEAR(SDL_GetAudioStreamFrequencyRatio(out.stream), 0.9952048f, 1e-6f);
}

TEST_F(AudioOutTest, BlocksAreDroppedOnlyAboveTheDropLimit) {
    struct Case {
        uint32_t queued;
        uint64_t put, dropped;
    };
    for (const Case& c : {Case{8192, 1, 0}, Case{8193, 0, 512}}) {
        SCOPED_TRACE("queued " + std::to_string(c.queued));
        AudioOut out;
        ASSERT_TRUE(open_held(out));
        preload(out, c.queued);
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_EQ(out.blocks_put, c.put);
        EXPECT_EQ(out.frames_dropped, c.dropped);
        EXPECT_EQ(out.queued_frames(), c.queued + c.put * AUDIO_BLOCK_FRAMES);
        EXPECT_TRUE(out.batch.empty());
    }

    // 40 blocks into a queue nobody plays: blocks are put at queues 0 to 8192
    // (17 of them), every later one is dropped.
    AudioOut out;
    ASSERT_TRUE(open_held(out));
    push_frames(out, 40 * AUDIO_BLOCK_FRAMES + 100);
    EXPECT_EQ(out.frames_pushed, 40u * AUDIO_BLOCK_FRAMES + 100);
    EXPECT_EQ(out.blocks_put, 17u);
    EXPECT_EQ(out.frames_dropped, 23u * AUDIO_BLOCK_FRAMES);
    EXPECT_EQ(out.underruns, 0u);
    EXPECT_EQ(out.queued_frames(), 17u * AUDIO_BLOCK_FRAMES);
    EXPECT_EQ(out.batch.size(), 200u);
}

TEST_F(AudioOutTest, DropTraceIsLookedUpAtEveryDrop) {
    AudioOut out;
    ASSERT_TRUE(open_held(out));
    preload(out, 9000);
    {
        zarn::test::ScopedSwitch off("ZARN_AUDIO_TRACE", nullptr);
        ::testing::internal::CaptureStderr();
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    {
        // Set is enough, whatever the value.
        zarn::test::ScopedSwitch on("ZARN_AUDIO_TRACE", "0");
        ::testing::internal::CaptureStderr();
        push_frames(out, 2 * AUDIO_BLOCK_FRAMES);
        std::istringstream trace(::testing::internal::GetCapturedStderr());
        int lines = 0;
        for (std::string line; std::getline(trace, line); ++lines) {
            unsigned long long ms = 0;
            unsigned queued = 0;
            int end = 0;
            EXPECT_EQ(std::sscanf(line.c_str(), "audio: drop at %llu ms, %u queued%n", &ms, &queued, &end), 2)
                << line;
            EXPECT_EQ(static_cast<size_t>(end), line.size()) << line;
            EXPECT_EQ(queued, 9000u);
        }
        EXPECT_EQ(lines, 2);
    }
    EXPECT_EQ(out.frames_dropped, 3u * AUDIO_BLOCK_FRAMES);
}

TEST_F(AudioOutTest, UnderrunsCountEmptyStreamsAfterTheFirstBlock) {
    set_hint(SDL_HINT_AUDIO_DUMMY_TIMESCALE, "0.25");  // the device waits a quarter of real time
    // With rate control the stream resamples and keeps a few frames of
    // look-ahead that the device cannot play; without it the queue empties.
    for (bool rate_control : {false, true}) {
        SCOPED_TRACE(rate_control ? "rate control" : "no rate control");
        AudioOut out;
        out.rate_control = rate_control;
        ASSERT_TRUE(out.open(44100)) << out.error;
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_EQ(out.underruns, 0u);  // the first block finds the new stream empty
        EXPECT_EQ(out.ratio != 1.0f, rate_control);
        for (uint64_t underruns = 1; underruns <= 2; ++underruns) {
            ASSERT_TRUE(wait_drained(out));
            push_frames(out, AUDIO_BLOCK_FRAMES);
            EXPECT_EQ(out.underruns, underruns);
        }
        EXPECT_EQ(out.blocks_put, 3u);
        EXPECT_EQ(out.frames_dropped, 0u);

        // A queue shorter than a block that still has sound to play is no underrun.
        ASSERT_TRUE(SDL_PauseAudioStreamDevice(out.stream));
        ASSERT_TRUE(SDL_ClearAudioStream(out.stream));
        preload(out, 100);
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_EQ(out.underruns, 2u);
    }
}

TEST_F(AudioOutTest, FlushHandsOverThePartialBlockOnce) {
    AudioOut out;
    ASSERT_TRUE(open_held(out));
    out.flush();
    EXPECT_EQ(out.blocks_put, 0u);
    push_frames(out, 100);
    EXPECT_EQ(out.queued_frames(), 0u);
    out.flush();
    EXPECT_EQ(out.blocks_put, 1u);
    EXPECT_EQ(out.queued_frames(), 100u);
    EXPECT_TRUE(out.batch.empty());
    out.flush();
    EXPECT_EQ(out.blocks_put, 1u);
    EXPECT_EQ(out.queued_frames(), 100u);
    EXPECT_EQ(out.ratio, 1.0f);  // no rate control on a flush
}

TEST_F(AudioOutTest, ClosedOutputIsSilentAndReopeningStartsAFreshStream) {
    AudioOut out;
    push_frames(out, 2 * AUDIO_BLOCK_FRAMES);
    out.flush();
    EXPECT_EQ(out.frames_pushed, 0u);
    EXPECT_EQ(out.blocks_put, 0u);
    EXPECT_EQ(out.queued_frames(), 0u);
    EXPECT_TRUE(out.batch.empty());

    ASSERT_TRUE(open_held(out));
    push_frames(out, 100);
    ASSERT_TRUE(out.open(48000)) << out.error;
    EXPECT_TRUE(out.batch.empty());
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.frames_pushed, 100u);
    SDL_AudioSpec in{};
    ASSERT_TRUE(SDL_GetAudioStreamFormat(out.stream, &in, nullptr));
    EXPECT_EQ(in.format, SDL_AUDIO_S16LE);
    EXPECT_EQ(in.channels, 2);
    EXPECT_EQ(in.freq, 48000);
}

TEST_F(AudioOutTest, FailedOpenLeavesTheOutputClosedWithTheMessage) {
    struct Case {
        const char* driver;
        int rate;
        const char* prefix;
    };
    const Case cases[] = {
        {"nonesuch", 44100, "SDL_InitSubSystem(audio): "},
        {"dummy", 0, "SDL_OpenAudioDeviceStream: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        set_hint(SDL_HINT_AUDIO_DRIVER, c.driver);
        AudioOut out;
        EXPECT_FALSE(out.open(c.rate));
        EXPECT_EQ(out.stream, nullptr);
        EXPECT_EQ(out.error.rfind(c.prefix, 0), 0u) << out.error;
        EXPECT_GT(out.error.size(), std::string(c.prefix).size());
        push_frames(out, AUDIO_BLOCK_FRAMES);
        EXPECT_EQ(out.frames_pushed, 0u);
        TearDown();
    }
}

// The rising zero crossings of one channel, interpolated between samples:
// cycles per second at the given sample rate.
double crossing_frequency(const std::vector<int16_t>& frames, size_t first, size_t count, int channel,
                          int rate) {
    double first_crossing = -1, last_crossing = -1;
    int cycles = -1;
    for (size_t i = first + 1; i < first + count; ++i) {
        const double a = frames[2 * (i - 1) + channel], b = frames[2 * i + channel];
        if (a < 0 && b >= 0) {
            last_crossing = static_cast<double>(i - 1) + a / (a - b);
            if (first_crossing < 0) first_crossing = last_crossing;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * rate / (last_crossing - first_crossing) : 0;
}

TEST_F(AudioOutTest, ToneComesOutAtItsFrequencyTimesTheRatio) {
    constexpr int tone_frames = 2 * 44100;
    struct Case {
        bool rate_control;
        double ratio;
    };
    // All of the tone is queued before the device starts: with rate control
    // the long queue has set the fastest ratio, 0.5% high, for all of it.
    for (const Case& c : {Case{false, 1.0}, Case{true, 1.005}}) {
        SCOPED_TRACE(c.rate_control ? "rate control" : "no rate control");
        zarn::test::TempDir dir("zarn-audio");
        const std::string file = (dir / "out.raw").string();
        set_hint(SDL_HINT_AUDIO_DRIVER, "disk");
        set_hint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, file.c_str());
        set_hint(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.125");  // eight times real time

        SDL_AudioSpec device{};
        {
            AudioOut out;
            out.rate_control = c.rate_control;
            out.drop_limit = UINT32_MAX;
            ASSERT_TRUE(open_held(out));
            ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(out.stream), &device, nullptr));
            for (int i = 0; i < tone_frames; ++i) {
                const double s = std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0);
                out.push(static_cast<int16_t>(std::lround(12000 * s)),
                         static_cast<int16_t>(std::lround(6000 * s)));
            }
            out.flush();
            EXPECT_FLOAT_EQ(out.ratio, static_cast<float>(c.ratio));
            ASSERT_TRUE(SDL_ResumeAudioStreamDevice(out.stream));
            ASSERT_TRUE(wait_drained(out));
        }  // closing the device closes the file
        TearDown();

        ASSERT_EQ(device.format, SDL_AUDIO_S16LE);
        ASSERT_EQ(device.channels, 2);
        const std::string bytes = zarn::test::read_text(file);
        std::vector<int16_t> frames(bytes.size() / 2);
        std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
        const size_t count = frames.size() / 2;

        // The tone lies between silence; it lasts its length divided by the ratio.
        size_t start = 0, end = count;
        while (start < count && frames[2 * start] == 0) ++start;
        while (end > start && frames[2 * (end - 1)] == 0) --end;
        const double rate_scale = device.freq / 44100.0;
        EXPECT_NEAR((end - start) / rate_scale, tone_frames / c.ratio, tone_frames * 0.0005);

        // The frequency over 1.5 s in the middle of the tone.
        const size_t window_start = start + static_cast<size_t>(device.freq / 4);
        const size_t window = static_cast<size_t>(device.freq * 3 / 2);
        ASSERT_LE(window_start + window, end);
        const std::string stat = zarn::test::run(
            std::string(SOX) + " -t raw -r " + std::to_string(device.freq) +
            " -e signed-integer -b 16 -c 2 -L " + zarn::test::quote(file) + " -n trim " +
            std::to_string(window_start) + "s " + std::to_string(window) + "s remix 1 stat 2>&1");
        const size_t at = stat.find("Rough   frequency:");
        ASSERT_NE(at, std::string::npos) << stat;
        const double sox_frequency = std::stod(stat.substr(at + 18));
        // sox counts whole crossings over the window and truncates: 999 for 1000.
        EXPECT_NEAR(sox_frequency, 1000 * c.ratio, 2.0);
        EXPECT_NEAR(crossing_frequency(frames, window_start, window, 0, device.freq), 1000 * c.ratio, 0.3);
        EXPECT_NEAR(crossing_frequency(frames, window_start, window, 1, device.freq), 1000 * c.ratio, 0.3);

        // Left and right keep their places: the right channel is half as loud.
        double left = 0, right = 0;
        for (size_t i = window_start; i < window_start + window; ++i) {
            left += std::abs(frames[2 * i]);
            right += std::abs(frames[2 * i + 1]);
        }
        EXPECT_NEAR(right / left, 0.5, 0.01);
    }
}

}  // namespace
