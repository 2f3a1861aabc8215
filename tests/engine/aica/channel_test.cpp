// The channel engine: key-on and key-off, the pitch step, the advance through
// sample data in every format and loop mode, and the monitor registers.
#include <gtest/gtest.h>

#include "tests/engine/aica/aica_machine.h"

namespace zarn::aica::test {
namespace {

std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(100 * (i + 1));
    return v;
}

TEST(AicaChannels, KeyOnAppliesEveryVoicesKyonb) {
    AicaMachine m;
    m.voice_write(7, CH_KEY, KEY_KYONB);
    m.voice_write(9, CH_KEY, 0);
    Voice v;
    v.lea = 100;
    play(m, 9, v);  // voice 9 plays; voice 7 keyed on with it
    EXPECT_TRUE(m.channel(7).playing);
    EXPECT_TRUE(m.channel(9).playing);
    EXPECT_EQ(m.aica.mixer.key_ons, 2u);
    m.voice_write(9, CH_KEY, m.voice_reg(9, CH_KEY) & ~KEY_KYONB);
    // The key-off takes effect only at the next KYONEX, which releases voice 9 and restarts nothing.
    EXPECT_EQ(m.channel(9).env_state, ENV_ATTACK);
    m.voice_write(3, CH_KEY, 0xC000);
    EXPECT_EQ(m.voice_reg(3, CH_KEY), 0x4000u);
    EXPECT_TRUE(m.channel(3).playing);
    EXPECT_EQ(m.channel(9).env_state, ENV_RELEASE);
    EXPECT_EQ(m.channel(7).env_state, ENV_ATTACK);
    EXPECT_EQ(m.aica.mixer.key_ons, 3u);
    EXPECT_EQ(m.aica.mixer.active_channels(), 3u);
}

TEST(AicaChannels, KeyOnDoesNotRestartAVoiceInDecay) {
    AicaMachine m;
    m.put16(0, ramp(200));
    Voice v;
    v.lea = 200;
    v.env1 = 0x0040 | 0x1F;  // D1R 1: stays in decay 1
    v.env2 = 0x3C00 | 0x3E0;
    play(m, 0, v);
    m.run(10);
    ASSERT_EQ(m.channel(0).env_state, ENV_DECAY1);
    const uint32_t position = m.channel(0).position;
    m.voice_write(0, CH_KEY, m.voice_reg(0, CH_KEY) | KEY_KYONEX);
    EXPECT_EQ(m.channel(0).position, position);
    EXPECT_EQ(m.aica.mixer.key_ons, 1u);
}

TEST(AicaChannels, PitchSteps) {
    struct Case {
        uint32_t oct, fns, step;
    };
    const Case cases[] = {{0, 0, 0x400}, {1, 0x200, 0xC00},      {15, 0, 0x200},
                          {8, 0, 4},     {7, 0x3FF, 0x7FF << 7}, {9, 0x3FF, 0x7FF >> 7}};
    AicaMachine m;
    for (const Case& c : cases) {
        m.voice_write(0, CH_PITCH, c.oct << 11 | c.fns);
        EXPECT_EQ(m.channel(0).pitch_step, c.step) << "OCT " << c.oct << " FNS " << c.fns;
    }
}

TEST(AicaChannels, Pcm16WithoutLoopEndsAtLoopEnd) {
    AicaMachine m;
    m.put16(0x100, ramp(120));
    Voice v;
    v.start = 0x101;  // 16-bit data starts on an even address
    v.lea = 100;
    v.loop = false;
    play(m, 0, v);
    EXPECT_EQ(m.channel(0).start, 0x100u);
    std::vector<int16_t> out = channel_of(m.run(101), 0);
    // Full scale, no filter: each output is the sample itself.
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], 100 * static_cast<int>(i + 1)) << i;
    EXPECT_EQ(out[100], 0);
    EXPECT_FALSE(m.channel(0).playing);
    EXPECT_EQ(m.voice_reg(0, CH_KEY) & KEY_KYONB, 0u);
    m.write16(MONITOR_SELECT, 0);
    EXPECT_EQ(m.read16(MONITOR_ENVELOPE) >> 15, 1u);
    EXPECT_EQ(m.read16(MONITOR_ENVELOPE) >> 15, 0u);
}

TEST(AicaChannels, LoopStartBeyondTheEndPlaysOnToIt) {
    for (bool loop : {false, true}) {
        AicaMachine m;
        m.put16(0, ramp(0x110));
        Voice v;
        v.lsa = 0x100;
        v.lea = 0x80;
        v.loop = loop;
        play(m, 0, v);
        std::vector<int16_t> out = channel_of(m.run(0x101), 0);
        EXPECT_EQ(out[0xFF], 100 * 0x100) << loop;
        EXPECT_EQ(out[0x100], 0) << loop;
        EXPECT_FALSE(m.channel(0).playing) << loop;
    }
}

TEST(AicaChannels, Pcm16AndPcm8LoopAndInterpolate) {
    AicaMachine m;
    m.put16(0, {1000, 2000, 3000, 4000});
    m.put_bytes(0x1000, {0x10, 0x20, 0x30, 0x40});
    Voice v16;
    v16.lsa = 1;
    v16.lea = 4;
    v16.pitch = 15u << 11;  // half speed
    Voice v8 = v16;
    v8.format = FMT_PCM8;
    v8.start = 0x1000;
    v8.direct = 0x0F0F;   // right only
    v16.direct = 0x0F1F;  // left only
    play(m, 0, v16);
    play(m, 1, v8);
    std::vector<int16_t> out = m.run(10);
    const std::vector<int16_t> left = channel_of(out, 0), right = channel_of(out, 1);
    // Half-way samples are the mean of their neighbours; after sample 3 the loop returns to 1.
    const std::vector<int16_t> expect16 = {1000, 1500, 2000, 2500, 3000, 3500, 4000, 3000, 2000, 2500};
    EXPECT_EQ(left, expect16);
    const std::vector<int16_t> expect8 = {0x1000, 0x1800, 0x2000, 0x2800, 0x3000,
                                          0x3800, 0x4000, 0x3000, 0x2000, 0x2800};
    EXPECT_EQ(right, expect8);
    EXPECT_TRUE(m.channel(0).loop_flag);
}

TEST(AicaChannels, MonitorAddressHoldsBeforeTheLoopEnd) {
    AicaMachine m;
    Voice v;
    v.lsa = 2;
    v.lea = 10;
    play(m, 5, v);
    m.write16(MONITOR_SELECT, 5 << 8);
    std::vector<uint32_t> ca;
    for (int i = 0; i < 10; ++i) {
        ca.push_back(m.read16(MONITOR_ADDRESS));
        m.run(1);
    }
    EXPECT_EQ(ca, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7}));
    EXPECT_EQ(m.channel(5).position, 2u);
}

TEST(AicaChannels, MonitorEnvelopeDuringAttack) {
    AicaMachine m;
    Voice v;
    v.lea = 1000;
    v.env1 = 20;  // AR 20 with KRS 15: rate 40
    play(m, 2, v);
    m.write16(MONITOR_SELECT, 2 << 8);
    uint32_t previous = m.read16(MONITOR_ENVELOPE);
    EXPECT_EQ(previous, 640u);  // SGC 0 (attack), EG 640
    for (int i = 0; i < 50; ++i) {
        m.run(1);
        const uint32_t now = m.read16(MONITOR_ENVELOPE);
        EXPECT_EQ(now >> 13, 0u);
        EXPECT_LT(now, previous);
        previous = now;
    }
    // MIDI status: both queues empty.
    m.write16(MIDI_STATUS, 0xFFFF);
    EXPECT_EQ(m.read16(MIDI_STATUS), 0xE9FFu);
}

// Decodes a nibble stream in order from predictor 0, step 127, as ffmpeg's
// Yamaha decoder does, except that the chip limits each delta to 32767.
std::vector<int16_t> reference_adpcm(const std::vector<uint8_t>& bytes, size_t n) {
    static const int diff[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
    static const int scale[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  230, 230, 230, 230, 307, 409, 512, 614};
    int predictor = 0, step = 127;
    std::vector<int16_t> out;
    for (size_t i = 0; i < n; ++i) {
        const int nibble = (i & 1) ? bytes[i / 2] >> 4 : bytes[i / 2] & 15;
        const int delta = step * diff[nibble] / 8;
        predictor += delta > 32767 ? 32767 : delta < -32767 ? -32767 : delta;
        predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
        step = step * scale[nibble] >> 8;
        step = step < 127 ? 127 : step > 24576 ? 24576 : step;
        out.push_back(static_cast<int16_t>(predictor));
    }
    return out;
}

TEST(AicaChannels, AdpcmLoopRestartsFromTheSameState) {
    AicaMachine m;
    const std::vector<uint8_t> data = {0x77, 0x13, 0x9A, 0x5C, 0x21, 0xF0, 0x44, 0x3B};
    m.put_bytes(0, data);
    m.put_bytes(0x100, data);
    Voice looped;
    looped.format = FMT_ADPCM;
    looped.lsa = 4;
    looped.lea = 12;
    Voice stream = looped;
    stream.format = FMT_ADPCM_LONG;
    stream.start = 0x100;
    stream.lea = 10;  // ends at 12, the next multiple of 4
    looped.direct = 0x0F1F;
    stream.direct = 0x0F0F;
    play(m, 0, looped);
    play(m, 1, stream);
    std::vector<int16_t> out = m.run(28);
    const std::vector<int16_t> left = channel_of(out, 0), right = channel_of(out, 1);
    const std::vector<int16_t> first = reference_adpcm(data, 12);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(left[i], first[i]) << i;
        EXPECT_EQ(right[i], first[i]) << i;
    }
    // Every pass of the looped format decodes samples 4-11 alike.
    for (size_t i = 12; i < 28; ++i) EXPECT_EQ(left[i], left[4 + (i - 12) % 8]) << i;
    // The long stream carries its decoder on, so its second pass differs.
    bool differs = false;
    for (size_t i = 12; i < 20; ++i) differs = differs || right[i] != right[4 + (i - 12)];
    EXPECT_TRUE(differs);
}

TEST(AicaChannels, FastPitchDecodesEveryNibbleAndEndsInsideAStep) {
    AicaMachine m;
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    m.put_bytes(0, data);
    Voice v;
    v.format = FMT_ADPCM;
    v.loop = false;
    v.lea = 100;
    v.pitch = 2u << 11;  // four samples a step
    play(m, 0, v);
    std::vector<int16_t> left = channel_of(m.run(26), 0);
    const std::vector<int16_t> reference = reference_adpcm(data, 100);
    for (size_t i = 0; i < 25; ++i) EXPECT_EQ(left[i], reference[4 * i]) << i;
    // Sample 100 is reached inside the 25th step: the voice ends there.
    EXPECT_FALSE(m.channel(0).playing);
    EXPECT_EQ(m.channel(0).position, 0u);
    EXPECT_EQ(left[25], 0);
}

TEST(AicaChannels, NoiseFollowsItsGenerator) {
    AicaMachine m;
    Voice v;
    v.noise = true;
    v.lea = 0xFFFF;
    play(m, 0, v);
    std::vector<int16_t> left = channel_of(m.run(4), 0);
    uint32_t seed = 0;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>(seed) >> 16;
    };
    // Key-on primes two values; each sample then draws two more and plays the first.
    std::vector<int16_t> expect;
    int32_t s0 = next();
    next();
    for (int i = 0; i < 4; ++i) {
        expect.push_back(static_cast<int16_t>(s0));
        s0 = next();
        next();
    }
    EXPECT_EQ(left, expect);
}

}  // namespace
}  // namespace zarn::aica::test
