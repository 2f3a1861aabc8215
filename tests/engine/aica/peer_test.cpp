// What the chip mixes, recorded as WAV files and measured by sox; ADPCM
// decoded against ffmpeg's Yamaha codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "engine/aica/tables.h"
#include "tests/engine/aica/aica_machine.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace zarn::aica::test {
namespace {

using zarn::test::quote;
using zarn::test::run;
using zarn::test::TempDir;

const std::string sox = SOX;
const std::string ffmpeg = FFMPEG;

// The bytes are taken in the host's own order and an odd one at the end is dropped. The ffmpeg
// output read this way is little-endian, so the host must be too.
std::vector<int16_t> read_s16(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = zarn::test::read_bytes(path);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Mono 16-bit samples made by sox at 44,100 Hz ("synth ..." effects).
std::vector<int16_t> sox_synth(const TempDir& dir, const std::string& effect) {
    // The name is fixed, so each call overwrites the last file in the directory; the ADPCM test
    // passes this same file to ffmpeg.
    const auto path = dir / "synth.raw";
    run(quote(sox) + " -r 44100 -n -r 44100 -b 16 -c 1 -e signed -t raw " + quote(path.string()) + " synth " +
        effect);
    return read_s16(path);
}

// Writes a stereo recording as a WAV file through sox.
std::filesystem::path record(const TempDir& dir, const std::string& name,
                             const std::vector<int16_t>& stereo) {
    const auto raw = dir / (name + ".raw");
    const auto wav = dir / (name + ".wav");
    zarn::test::write_file(raw,
                           std::string_view(reinterpret_cast<const char*>(stereo.data()), stereo.size() * 2));
    // Raw data has no header, so its rate, coding, width and channel count are given here; later
    // sox calls take them from the WAV header.
    run(quote(sox) + " -t raw -r 44100 -e signed -b 16 -c 2 " + quote(raw.string()) + " " +
        quote(wav.string()));
    return wav;
}

// One channel (1 left, 2 right) of a WAV file through further sox effects.
std::string sox_measure(const std::filesystem::path& wav, int channel, const std::string& effects,
                        const std::string& stat) {
    // remix leaves a single channel to measure, and sox prints its statistics on stderr, hence the
    // 2>&1.
    return run(quote(sox) + " " + quote(wav.string()) + " -n remix " + std::to_string(channel) + " " +
               effects + " " + stat + " 2>&1");
}

double rms_db(const std::filesystem::path& wav, int channel, const std::string& effects = "") {
    const std::string out = sox_measure(wav, channel, effects, "stats");
    const size_t at = out.find("RMS lev dB");
    if (at == std::string::npos) throw std::runtime_error("no RMS level from sox: " + out);
    // The label is 10 characters long; strtod skips the blanks after it and stops at the end of
    // the number.
    return std::strtod(out.c_str() + at + 10, nullptr);
}

// The strongest frequency of sox's spectrum, refined between its neighbours.
double peak_frequency(const std::filesystem::path& wav, int channel) {
    std::istringstream lines(sox_measure(wav, channel, "", "stat -freq"));
    std::map<double, double> power;
    double f, p;
    std::string line;
    while (std::getline(lines, line)) {
        // sox prints a spectrum for each block of the recording, so a frequency comes up many
        // times and its powers are summed. Lines that do not start with two numbers are skipped.
        if (std::sscanf(line.c_str(), "%lf %lf", &f, &p) == 2) power[f] += p;
    }
    if (power.size() < 3) throw std::runtime_error("no spectrum from sox");
    auto best = power.begin();
    for (auto it = power.begin(); it != power.end(); ++it) {
        if (it->second > best->second) best = it;
    }
    auto below = std::prev(best), above = std::next(best);
    // A parabola through the logs of the peak and its neighbours gives the offset in bins. Logs of
    // 1, 3 and 2 give 0.5 * -1 / -3, a sixth of a bin towards the stronger upper side. The peak
    // must have a bin on both sides.
    const double a = std::log(below->second), b = std::log(best->second), c = std::log(above->second);
    const double bin = above->first - best->first;
    return best->first + 0.5 * (a - c) / (a - 2 * b + c) * bin;
}

// A sine that repeats after exactly n samples, at 16384 peak.
std::vector<int16_t> periodic_sine(const TempDir& dir, double frequency, size_t n) {
    // The s after the count makes sox take it as samples, not seconds. The frequency must fit
    // whole periods into n, or the loop would click: 1000 Hz in 441 samples at 44,100 Hz is
    // exactly ten.
    return sox_synth(dir, std::to_string(n) + "s sine " + std::to_string(frequency) + " vol 0.5");
}

// Each player has its own machine with the samples at address 0, so no envelope or position
// carries over from one measurement to the next.
struct SinePlayer {
    AicaMachine m;
    SinePlayer(const std::vector<int16_t>& sine) { m.put16(0, sine); }
    std::vector<int16_t> play(Voice v, size_t samples, uint32_t loop_end) {
        v.lea = loop_end;
        aica::test::play(m, 0, v);
        // The output interleaves left and right, so the four extra steps are the eight values
        // dropped below, and 2 * samples values remain.
        std::vector<int16_t> out = m.run(samples + 4);
        // The first samples are still in the attack.
        return std::vector<int16_t>(out.begin() + 8, out.end());
    }
};

TEST(AicaPeers, SineFrequencies) {
    TempDir dir("aica-sine");
    const std::vector<int16_t> sine = periodic_sine(dir, 1000, 441);  // ten periods
    ASSERT_EQ(sine.size(), 441u);
    struct Case {
        uint32_t pitch;
        double frequency;
    };
    // The octave sits above bit 11 and the fraction, in 1024ths, below it: 1 << 11 | 0x200 doubles
    // the pitch and then multiplies it by 1.5, so 1000 Hz becomes 3000.
    for (const Case& c : {Case{0, 1000}, Case{1u << 11 | 0x200, 3000}}) {
        SinePlayer player(sine);
        Voice v;
        v.pitch = c.pitch;
        const auto wav = record(dir, "sine", player.play(v, 44100, 441));
        const double measured = peak_frequency(wav, 1);
        // The tolerance is 5 Hz at 1000 Hz, while the bins of sox's 4096-point spectrum lie 10.8
        // Hz apart, so the refined peak is needed to meet it.
        EXPECT_NEAR(measured, c.frequency, c.frequency * 0.005) << std::hex << c.pitch;
        EXPECT_NEAR(peak_frequency(wav, 2), c.frequency, c.frequency * 0.005);
    }
}

TEST(AicaPeers, LevelSteps) {
    TempDir dir("aica-levels");
    const std::vector<int16_t> sine = periodic_sine(dir, 1000, 441);
    struct Case {
        uint32_t direct, level;
        double left_db, right_db;  // relative to full level
    };
    const double tl = 20 * std::log10(std::exp2(1.0 / 16));  // 0.376 dB
    // The expected drops add up in TL steps: one for each unit of the level's high byte, and eight
    // for each step of DISDL below 15 or of pan. For 0x0E02 with 0x0420 that is 8 + 4 = 12 on the
    // right and 16 more, 28, on the left. Pan bit 4 moves the pan loss to the right.
    const Case cases[] = {
        {0x0F00, 0x0120, -1 * tl, -1 * tl},   {0x0F00, 0x0220, -2 * tl, -2 * tl},
        {0x0F00, 0x0820, -8 * tl, -8 * tl},   {0x0F00, 0x2820, -40 * tl, -40 * tl},
        {0x0E00, 0x0020, -8 * tl, -8 * tl},   {0x0D00, 0x0020, -16 * tl, -16 * tl},
        {0x0A00, 0x0020, -40 * tl, -40 * tl}, {0x0F01, 0x0020, -8 * tl, 0},
        {0x0F03, 0x0020, -24 * tl, 0},        {0x0F12, 0x0020, 0, -16 * tl},
        {0x0E02, 0x0420, -28 * tl, -12 * tl},
    };
    SinePlayer full(sine);
    Voice v;
    v.level = 0x0020;  // envelope on, TL 0
    const auto reference = record(dir, "full", full.play(v, 11025, 441));
    const double full_left = rms_db(reference, 1), full_right = rms_db(reference, 2);
    EXPECT_NEAR(full_left, -9.03, 0.05);  // a 16384 sine is 6.02 + 3.01 dB below full scale
    for (const Case& c : cases) {
        SinePlayer player(sine);
        v.direct = c.direct;
        v.level = c.level;
        const auto wav = record(dir, "level", player.play(v, 11025, 441));
        // A tenth of a dB is well under one 0.376 dB step, so being a single step out fails.
        EXPECT_NEAR(rms_db(wav, 1) - full_left, c.left_db, 0.1) << std::hex << c.direct << " " << c.level;
        EXPECT_NEAR(rms_db(wav, 2) - full_right, c.right_db, 0.1) << std::hex << c.direct << " " << c.level;
    }
    // DIPAN 0x0F: nothing on the left.
    SinePlayer player(sine);
    v.direct = 0x0F0F;
    v.level = 0x0020;
    const std::vector<int16_t> out = player.play(v, 11025, 441);
    // Exact zero is asked for because fifteen ordinary 3 dB pan steps would still leave a faint
    // sine, about 90 at its peak.
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], 0) << i;
    EXPECT_NEAR(rms_db(record(dir, "pan", out), 2), full_right, 0.01);
}

TEST(AicaPeers, DecayFollowsTheRateTable) {
    TempDir dir("aica-decay");
    const std::vector<int16_t> sine = periodic_sine(dir, 1000, 441);
    for (uint32_t d1r : {8u, 12u}) {
        SinePlayer player(sine);
        Voice v;
        v.level = 0x0020;
        v.env1 = d1r << 6 | 31;
        v.env2 = 0x3C00 | 0x3E0;  // KRS 15 (rate 2 x D1R), DL 31
        const auto wav = record(dir, "decay", player.play(v, 44100, 441));
        // Both windows last 0.1 s and start 0.5 s apart. On a steady slope in dB they have the
        // same shape, so their levels differ by exactly half a second of decay.
        const double early = rms_db(wav, 1, "trim 0.1 0.1");
        const double late = rms_db(wav, 1, "trim 0.6 0.1");
        // Each 1/1024 of the envelope is a quarter of a 0.376 dB level step.
        const double db_per_second =
            envelope_increments[2 * d1r] * 44100.0 / 65536.0 * 20 * std::log10(std::exp2(1.0 / 16)) / 4;
        // The increments are 65536ths of an envelope unit per sample. One of 1024 would give 689
        // units or about 65 dB a second, so 32 dB between the windows. The margin is 5 percent
        // plus 0.05 dB for measuring.
        EXPECT_NEAR(early - late, 0.5 * db_per_second, 0.05 * 0.5 * db_per_second + 0.05) << "D1R " << d1r;
    }
}

TEST(AicaPeers, FilterIsALowPass) {
    TempDir dir("aica-filter");
    const std::vector<int16_t> noise = sox_synth(dir, "1 whitenoise vol 0.5");
    ASSERT_EQ(noise.size(), 44100u);
    auto play_noise = [&](bool filtered, uint32_t cutoff) {
        SinePlayer player(noise);
        Voice v;
        if (filtered) {
            v.level = 0x0044;  // VOFF, filter on, Q 4
            // With all five levels equal the filter envelope has nowhere to move, so the cutoff
            // stays put for the whole recording.
            for (uint32_t& f : v.flv) f = cutoff;
        }
        return record(dir, filtered ? "filtered" + std::to_string(cutoff) : "noise",
                      player.play(v, 44000, 44100));
    };
    auto tilt = [](const std::filesystem::path& wav) {
        // "sinc 8000" keeps what is above 8 kHz and "sinc -1000" what is below 1 kHz. Taking the
        // difference cancels any overall gain, so only the shape of the spectrum counts.
        return rms_db(wav, 1, "sinc 8000") - rms_db(wav, 1, "sinc -1000");
    };
    const double flat = tilt(play_noise(false, 0));
    const double low = tilt(play_noise(true, 0x1C00));
    const double higher = tilt(play_noise(true, 0x1E00));
    // White noise holds more power above 8 kHz than below 1 kHz; through the
    // filter the high band falls far below the low one, less so with a higher cutoff.
    EXPECT_GT(flat, 5.0);
    EXPECT_LT(low, flat - 25.0);
    EXPECT_GT(higher, low + 5.0);
}

// The data chunk of a WAV file.
std::vector<uint8_t> wav_data(const std::vector<uint8_t>& file) {
    // The first chunk follows the 12 bytes of RIFF, file size and WAVE.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size =
            file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
        if (std::memcmp(&file[at], "data", 4) == 0) {
            // A size that runs past the end of the file is cut to what is there.
            const size_t end = std::min(file.size(), at + 8 + size);
            return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                        file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        // Chunks are padded to an even length that the size leaves out: one of 19 bytes takes 8 +
        // 19 + 1 = 28.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk");
}

TEST(AicaPeers, AdpcmMatchesFfmpegsYamahaCodec) {
    TempDir dir("aica-adpcm");
    const size_t n = 22050;
    const auto sine_raw = dir / "synth.raw";
    // Only the file left behind in synth.raw is wanted here, not the returned samples.
    sox_synth(dir, std::to_string(n) + "s sine 440 vol 0.9");
    const auto encoded = dir / "yamaha.wav";
    const auto decoded = dir / "decoded.raw";
    run(quote(ffmpeg) + " -hide_banner -loglevel error -y -f s16le -ar 44100 -ac 1 -i " +
        quote(sine_raw.string()) + " -c:a adpcm_yamaha " + quote(encoded.string()));
    run(quote(ffmpeg) + " -hide_banner -loglevel error -y -i " + quote(encoded.string()) + " -f s16le " +
        quote(decoded.string()));
    const std::vector<uint8_t> stream = wav_data(zarn::test::read_bytes(encoded));
    const std::vector<int16_t> reference = read_s16(decoded);
    // Each ADPCM byte holds two samples, so 22050 of them need at least 11025 bytes.
    ASSERT_GE(stream.size() * 2, n);
    ASSERT_GE(reference.size(), n);

    AicaMachine m;
    m.put_bytes(0x1000, stream);
    Voice v;
    v.format = FMT_ADPCM;
    v.start = 0x1000;
    v.lea = static_cast<uint32_t>(n);
    v.loop = false;
    play(m, 0, v);
    const std::vector<int16_t> left = channel_of(m.run(n), 0);
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i) {
        // Every mismatch is counted, but only the first five are printed.
        if (left[i] != reference[i] && mismatches++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << left[i] << " vs " << reference[i];
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace zarn::aica::test
