// Voice output: levels and pan, the amplitude envelope and its rates, the LFO
// and the filter's set-up and polarity.
#include <gtest/gtest.h>

#include "engine/aica/tables.h"
#include "tests/engine/aica/aica_machine.h"

namespace zarn::aica::test {
namespace {

// A voice playing a constant 0x4000 forever.
Voice constant_voice(AicaMachine& m) {
    m.put16(0, std::vector<int16_t>(16, 0x4000));
    Voice v;
    v.lea = 16;
    return v;
}

TEST(AicaVoice, LevelsAndPan) {
    struct Case {
        uint32_t direct, level;
        int16_t left, right;
    };
    // x = 0x40000 (20-bit); full scale gives x >> 4.
    const Case cases[] = {
        {0x0F00, 0x0060, 0x4000, 0x4000},  // VOFF: full scale
        {0x0F0F, 0x0060, 0, 0x4000},       // DIPAN 0x0F: left off
        {0x0F1F, 0x0060, 0x4000, 0},       // DIPAN 0x1F: right off
        {0x0E00, 0x0060, 0x2D41, 0x2D41},  // DISDL 14: 3 dB down
        {0x0F01, 0x0060, 0x2D41, 0x4000},  // DIPAN 1: left 3 dB down
        {0x0F00, 0x1020, 0x2000, 0x2000},  // TL 16: 6 dB down
        {0x0000, 0x0060, 0, 0},            // DISDL 0: off
        {0x0F00, 0xFF60, 0x4000, 0x4000},  // VOFF ignores TL
    };
    for (const Case& c : cases) {
        AicaMachine m;
        Voice v = constant_voice(m);
        v.direct = c.direct;
        v.level = c.level;
        play(m, 0, v);
        std::vector<int16_t> out = m.run(4);
        // Without VOFF the first sample is still at the key-on attenuation.
        EXPECT_EQ(out[6], c.left) << std::hex << c.direct << " " << c.level;
        EXPECT_EQ(out[7], c.right) << std::hex << c.direct << " " << c.level;
    }
}

TEST(AicaVoice, TotalLevel255SilencesButTheVoiceRuns) {
    AicaMachine m;
    Voice v = constant_voice(m);
    v.level = 0xFF20;
    v.loop = false;
    play(m, 0, v);
    std::vector<int16_t> out = m.run(20);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_FALSE(m.channel(0).playing);  // it ran to its end
    EXPECT_EQ(m.channel(0).env_state, ENV_RELEASE);
}

TEST(AicaVoice, AttackRates) {
    AicaMachine m;
    Voice v = constant_voice(m);
    v.level = 0x0020;
    v.env1 = 31;  // rate 62: done in one sample
    play(m, 0, v);
    m.run(1);
    EXPECT_EQ(m.channel(0).attenuation, 0);
    EXPECT_EQ(m.channel(0).env_state, ENV_DECAY1);

    v.env1 = 0;  // rate 0: holds at 640 until key-off
    play(m, 1, v);
    m.run(1000);
    EXPECT_EQ(m.channel(1).attenuation, ATTENUATION_KEY_ON);
    EXPECT_EQ(m.channel(1).env_state, ENV_ATTACK);
    key_off(m, 1);
    EXPECT_EQ(m.channel(1).env_state, ENV_RELEASE);

    // With LPSLNK the attack holds at 0 until the loop start is passed.
    v.env1 = 31;
    v.env2 = 0x3C00 | ENV2_LPSLNK;
    v.lsa = 10;
    play(m, 2, v);
    m.run(5);
    EXPECT_EQ(m.channel(2).env_state, ENV_ATTACK);
    EXPECT_EQ(m.channel(2).attenuation, 0);
    m.run(5);
    EXPECT_EQ(m.channel(2).env_state, ENV_DECAY1);  // moved on by the advance to sample 10
}

TEST(AicaVoice, EffectiveRates) {
    struct Case {
        uint32_t krs, oct, fns, d1r;
        uint32_t rate;
    };
    const Case cases[] = {
        {0, 7, 0x200, 31, 63}, {15, 7, 0x3FF, 10, 20}, {0, 0, 0, 10, 20},   {2, 0, 0x200, 10, 25},
        {1, 14, 0, 10, 20},    {3, 14, 0, 10, 22},     {0, 8, 0x200, 0, 1},
    };
    for (const Case& c : cases) {
        AicaMachine m;
        m.voice_write(0, CH_ENV2, c.krs << 10);
        m.voice_write(0, CH_PITCH, c.oct << 11 | c.fns);
        m.voice_write(0, CH_ENV1, c.d1r << 6);
        EXPECT_EQ(m.channel(0).decay1_inc, envelope_increments[c.rate])
            << c.krs << " " << c.oct << " " << c.fns;
    }
}

TEST(AicaVoice, ReleaseEndsTheVoice) {
    AicaMachine m;
    Voice v = constant_voice(m);
    v.env2 = 0x3C00 | 31;  // RR 31: rate 62
    play(m, 0, v);
    m.run(2);
    key_off(m, 0);
    const int32_t step = static_cast<int32_t>(envelope_increments[62]);
    const int samples = (ATTENUATION_SILENT + step - 1) / step;
    m.run(static_cast<size_t>(samples - 1));
    EXPECT_TRUE(m.channel(0).playing);
    m.run(1);
    EXPECT_FALSE(m.channel(0).playing);
    EXPECT_EQ(m.channel(0).attenuation, ATTENUATION_SILENT);
    EXPECT_EQ(m.voice_reg(0, CH_KEY) & KEY_KYONB, 0u);
}

TEST(AicaVoice, LfoPeriods) {
    struct Case {
        uint32_t reg;
        int32_t period;
    };
    const Case cases[] = {
        {0 << 10, 1020}, {31u << 10, 1}, {28u << 10, 4},
        {1u << 10, 892}, {0x0318, 1},    {5u << 10 | 0x0300, 444},
    };
    AicaMachine m;
    for (const Case& c : cases) {
        m.voice_write(0, CH_LFO, c.reg);
        EXPECT_EQ(m.channel(0).lfo.period, c.period) << std::hex << c.reg;
    }
}

TEST(AicaVoice, TremoloRate) {
    // Square amplitude wave at full depth: the level toggles every 128 phase steps.
    for (uint32_t lfof : {31u, 28u, 20u}) {
        AicaMachine m;
        Voice v = constant_voice(m);
        v.level = 0x0020;
        v.lfo = lfof << 10 | 1u << 3 | 7;
        play(m, 0, v);
        const size_t n = 44100;
        std::vector<int16_t> left = channel_of(m.run(n), 0);
        size_t rises = 0;
        size_t first = 0, last = 0;
        for (size_t i = 2; i < n; ++i) {
            if (left[i] > left[i - 1] + 1000) {
                if (rises == 0) first = i;
                last = i;
                ++rises;
            }
        }
        const int32_t period = m.channel(0).lfo.period;
        ASSERT_GT(rises, 2u);
        const double measured = static_cast<double>(last - first) / static_cast<double>(rises - 1);
        EXPECT_DOUBLE_EQ(measured, 256.0 * period) << "LFOF " << lfof;
    }
}

TEST(AicaVoice, VibratoBendsThePitch) {
    // A sawtooth pitch wave at the deepest row: the step follows the pitch table.
    AicaMachine m;
    Voice v = constant_voice(m);
    v.lfo = 31u << 10 | 7u << 5;  // LFOF 31, PLFOS 7, sawtooth
    play(m, 0, v);
    uint64_t total = 0;
    for (int i = 0; i < 256; ++i) {
        const uint32_t factor = m.channel(0).lfo.pitch_out;
        EXPECT_EQ(factor, pitch_table[7][m.channel(0).lfo.phase]);
        m.run(1);
        total += factor;
    }
    // One whole LFO cycle: the mean factor is close to 1024.
    EXPECT_NEAR(static_cast<double>(total) / 256.0, 1024.0, 8.0);
    EXPECT_EQ(pitch_table[7][0], 896u);
    EXPECT_EQ(pitch_table[7][128], 1024u);
    EXPECT_EQ(pitch_table[7][255], 1168u);
    EXPECT_EQ(pitch_table[1][0], 1021u);
    EXPECT_EQ(pitch_table[1][255], 1026u);
}

TEST(AicaVoice, Tables) {
    EXPECT_EQ(gain_table[0], 32768u);
    EXPECT_EQ(gain_table[16], 16384u);
    EXPECT_EQ(gain_table[240], 1u);
    for (int i = 241; i < 256; ++i) EXPECT_EQ(gain_table[i], 0u);
}

TEST(AicaVoice, FilterIsBypassedOnlyWhenWideOpenAndFlat) {
    AicaMachine m;
    for (uint32_t i = 0; i < 5; ++i) m.voice_write(0, CH_FLV0 + 4 * i, 0x1FFF);
    m.voice_write(0, CH_LEVEL, 4);
    EXPECT_FALSE(m.channel(0).filter_on);
    m.voice_write(0, CH_LEVEL, 5);
    EXPECT_TRUE(m.channel(0).filter_on);
    EXPECT_EQ(m.channel(0).filter_q, -256);
    m.voice_write(0, CH_LEVEL, 4);
    m.voice_write(0, CH_FLV0 + 8, 0x0FFF);
    EXPECT_TRUE(m.channel(0).filter_on);
    m.voice_write(0, CH_LEVEL, 0x24);  // LPOFF
    EXPECT_FALSE(m.channel(0).filter_on);
}

TEST(AicaVoice, FilterInvertsAndSettles) {
    // A wide-open filter passes a constant with its polarity inverted.
    AicaMachine m;
    Voice v = constant_voice(m);
    v.level = 0x0048;  // VOFF, filter on, Q 8
    for (uint32_t& f : v.flv) f = 0x1FF0;
    play(m, 0, v);
    std::vector<int16_t> left = channel_of(m.run(2000), 0);
    EXPECT_NEAR(left.back(), -0x4000, 0x200);
    // The filter envelope moves from FLV0 to FLV1 at the attack rate.
    Voice w = v;
    w.flv[0] = 0x0100;
    w.flv[1] = 0x0200;
    w.fenv1 = 31u << 8;  // FAR 31
    play(m, 1, w);
    m.run(1);
    EXPECT_EQ(m.channel(1).filter_value, 0x01000000u + envelope_increments[62]);
    m.run(200);
    EXPECT_EQ(m.channel(1).filter_value, 0x02000000u);
    EXPECT_EQ(m.channel(1).filter_state, ENV_DECAY1);
}

TEST(AicaVoice, FilterAtItsExtremesStaysInRange) {
    // Full-scale square input at the highest cutoff and strongest resonance.
    AicaMachine m;
    std::vector<int16_t> square(64);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) & 1 ? -32768 : 32767;
    m.put16(0, square);
    for (uint32_t q : {0u, 31u}) {
        Voice v;
        v.lea = 64;
        v.level = 0x0040 | q;
        for (uint32_t& f : v.flv) f = 0x1FFF;
        play(m, q ? 1 : 0, v);
    }
    std::vector<int16_t> out = m.run(5000);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_GE(m.channel(c).filter_y1, -0x80000);
        EXPECT_LE(m.channel(c).filter_y1, 0x7FFFF);
    }
    EXPECT_EQ(out.size(), 10000u);
}

}  // namespace
}  // namespace zarn::aica::test
