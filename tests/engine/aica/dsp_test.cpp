// The effect DSP and the output mix: program decoding, the ring buffer and
// its memory format, the work-area accessors, levels, master and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/alloc_counter.h"
#include "tests/engine/aica/full_load.h"

namespace zarn::aica::test {
namespace {

struct Step {
    uint32_t index;
    uint16_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
};

// Instruction fields.
constexpr uint16_t W1_XSEL = 0x8000;
constexpr uint16_t W1_IWT = 0x40;
constexpr uint16_t ysel(uint32_t y) {
    return static_cast<uint16_t>(y << 13);
}
constexpr uint16_t ira(uint32_t i) {
    return static_cast<uint16_t>(i << 7);
}
constexpr uint16_t iwa(uint32_t i) {
    return static_cast<uint16_t>(i << 1);
}
constexpr uint16_t W0_TWT = 0x100;
constexpr uint16_t tra(uint32_t t) {
    return static_cast<uint16_t>(t << 9);
}
constexpr uint16_t twa(uint32_t t) {
    return static_cast<uint16_t>(t << 1);
}
constexpr uint16_t W2_MWT = 0x4000, W2_MRD = 0x2000, W2_EWT = 0x1000, W2_ADRL = 0x80, W2_FRCL = 0x40;
constexpr uint16_t W2_YRL = 0x8, W2_NEGB = 0x4, W2_ZERO = 0x2, W2_BSEL = 0x1;
constexpr uint16_t shift(uint32_t s) {
    return static_cast<uint16_t>(s << 4);
}
constexpr uint16_t ewa(uint32_t e) {
    return static_cast<uint16_t>(e << 8);
}
constexpr uint16_t masa(uint32_t a) {
    return static_cast<uint16_t>(a << 9);
}
constexpr uint16_t W3_ADREB = 0x100, W3_NXADR = 0x80;

void load(AicaMachine& m, const std::vector<Step>& program) {
    for (const Step& s : program) {
        const uint32_t at = MPRO + 16 * s.index;
        m.write16(at, s.w0);
        m.write16(at + 4, s.w1);
        m.write16(at + 8, s.w2);
        m.write16(at + 12, s.w3);
    }
}

TEST(AicaDsp, MemoryFormat) {
    struct Case {
        int32_t value;
        uint16_t word;
        int32_t back;
    };
    const Case cases[] = {
        {0x400000, 0x0000, 0x400000},
        {0x100, 0x6100, 0x100},
        {0, 0x6000, 0},
        {-1, 0xE7FF, -1},
        {0x7FFFFF, 0x07FF, 0x7FF800},
        {-0x800000, 0x8000, -0x800000},
        {0x3FFC00, 0x0FFF, 0x3FFC00},
        {0x12345, 0x311A, 0x12340},
        {-0x12345, 0xB6E5, -0x12360},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dsp_int_to_float(c.value), c.word) << std::hex << c.value;
        EXPECT_EQ(dsp_float_to_int(c.word), c.back) << std::hex << c.word;
    }
}

// The conversions against the format's definition, for every word and every
// 24-bit value: reading sign-extends the mantissa under its hidden bit and
// shifts it down by the exponent; writing picks the exponent from the first
// bit below the sign that differs from it.
TEST(AicaDsp, MemoryFormatEverywhere) {
    for (uint32_t w = 0; w < 0x10000; ++w) {
        const uint32_t s = w >> 15, e = (w >> 11) & 15, m = w & 0x7FF;
        const uint32_t h = e < 12 ? s ^ 1 : s;
        const int32_t t = static_cast<int32_t>(s << 31 | h << 30 | m << 19);
        ASSERT_EQ(dsp_float_to_int(static_cast<uint16_t>(w)), (t >> 8) >> std::min(e, 11u)) << std::hex << w;
    }
    for (uint32_t v = 0; v < 0x1000000; ++v) {
        uint32_t e = 0;
        while (e < 12 && ((v >> (23 - e)) & 1) == ((v >> (22 - e)) & 1)) ++e;
        const uint32_t m = ((v << std::min(e, 11u)) >> 11) & 0x7FF;
        const uint32_t word = (v >> 23) << 15 | e << 11 | m;
        ASSERT_EQ(dsp_int_to_float(static_cast<int32_t>(v | (v & 0x800000 ? 0xFF000000 : 0))), word)
            << std::hex << v;
    }
}

TEST(AicaDsp, SoftClip) {
    struct Case {
        int64_t in, out;
    };
    const Case cases[] = {{30000, 29325}, {40000, 32396}, {-40000, -32396},
                          {24576, 24576}, {-100, -100},   {1000000, 32767}};
    for (const Case& c : cases) EXPECT_EQ(soft_clip_sample(c.in), c.out) << c.in;
}

// A constant voice of the given value on the chosen sides.
void constant(AicaMachine& m, uint32_t n, int16_t value, uint32_t direct, uint32_t send = 0) {
    const uint32_t at = 0x10000 + 0x100 * n;
    m.put16(at, std::vector<int16_t>(16, value));
    Voice v;
    v.start = at;
    v.lea = 16;
    v.direct = direct;
    v.send = send;
    play(m, n, v);
}

TEST(AicaDsp, MasterControls) {
    struct Case {
        int32_t left, right;  // dry sums
        uint32_t master;
        bool soft;
        int16_t out_left, out_right;
    };
    const Case cases[] = {
        {1000, -1000, 0x800F, false, 0, 0},               // MONO
        {0x4000, 0x4000, 0x010F, false, 0x1000, 0x1000},  // divide by 4
        {0x4000, 0x2000, 0x000D, false, 0x2000, 0x1000},  // MVOL 13: 6 dB down
        {40000, 40000, 0x000F, false, 32767, 32767},
        {40000, 30000, 0x000F, true, 32396, 29325},
        {-40000, -40000, 0x000F, false, -32768, -32768},
        {1000, 1000, 0x0000, false, 0, 0},  // MVOL 0
    };
    for (const Case& c : cases) {
        AicaMachine m;
        bool soft = c.soft;
        m.aica.mixer.soft_clip = &soft;
        m.write16(MASTER, c.master);
        // Two voices a side carry sums beyond 16 bits.
        constant(m, 0, static_cast<int16_t>(c.left / 2), 0x0F1F);
        constant(m, 1, static_cast<int16_t>(c.left / 2), 0x0F1F);
        constant(m, 2, static_cast<int16_t>(c.right / 2), 0x0F0F);
        constant(m, 3, static_cast<int16_t>(c.right / 2), 0x0F0F);
        std::vector<int16_t> out = m.run(2);
        EXPECT_EQ(out[2], c.out_left) << c.left << " " << std::hex << c.master;
        EXPECT_EQ(out[3], c.out_right) << c.right << " " << std::hex << c.master;
    }
}

TEST(AicaDsp, StoppedProgramAddsNothing) {
    AicaMachine m;
    m.write16(EFREG, 0x1000);
    m.write16(EFSDL_EFPAN, 0x0F00);
    std::vector<int16_t> out = m.run(2);
    EXPECT_TRUE(m.aica.mixer.stopped);
    EXPECT_EQ(out[2], 0);
    // One step that only moves the accumulator starts the DSP: EFREG is mixed.
    load(m, {{5, tra(1)}});
    out = m.run(2);
    EXPECT_FALSE(m.aica.mixer.stopped);
    EXPECT_EQ(m.aica.mixer.program_length, 6u);
    EXPECT_EQ(out[2], 0x1000);
    EXPECT_EQ(out[3], 0x1000);
    // EFPAN 0x0F silences the output on the left; 0x1F on the right.
    m.write16(EFSDL_EFPAN, 0x0F0F);
    out = m.run(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x1000);
    m.write16(EFSDL_EFPAN, 0x0D1F);  // EFSDL 13: 6 dB down
    out = m.run(1);
    EXPECT_EQ(out[0], 0x0800);
    EXPECT_EQ(out[1], 0);
    // Writing MPRO all zero again stops it.
    load(m, {{5}});
    out = m.run(1);
    EXPECT_TRUE(m.aica.mixer.stopped);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(m.aica.mixer.mdec_ct, m.aica.mixer.ring_mask + 1 - 3);
}

// A delay line: the send of voice 0 is written to the ring at step 1, read
// back k samples later at step 3, reaches MEMS 0 at step 5 and leaves through
// EFREG 0 at the coefficient's gain.
void load_delay(AicaMachine& m, uint32_t k, uint16_t gain) {
    m.write16(RING_BUFFER, 1u << 13 | 0x100);  // 16 K words at 512 KiB
    for (uint32_t w = 0; w < 16384; ++w) {
        m.ram()[0x80000 + 2 * w] = 0x00;
        m.ram()[0x80000 + 2 * w + 1] = 0x60;  // 0 in the memory format
    }
    m.write16(COEF + 0, 0x7FF8);
    m.write16(COEF + 4 * 6, gain);
    m.write16(MADRS + 0, 0);
    m.write16(MADRS + 4, k);
    load(m, {
                {0, 0, W1_XSEL | ysel(1) | ira(32), W2_ZERO},
                {1, 0, 0, W2_MWT},
                {3, 0, 0, W2_MRD, masa(1)},
                {5, 0, W1_IWT | iwa(0)},
                {6, 0, W1_XSEL | ysel(1) | ira(0), W2_ZERO},
                {7, 0, 0, W2_EWT | ewa(0)},
            });
    m.write16(EFSDL_EFPAN, 0x0F00);
}

TEST(AicaDsp, OneTapDelayEchoes) {
    struct Case {
        uint32_t k;
        uint16_t gain;
        int16_t echo;
    };
    // The impulse is 16384; COEF 0x7FF8 passes it at 4095/4096.
    const Case cases[] = {{1, 0x4000, 8190}, {100, 0x7FF8, 16376}, {5000, 0x2000, 4095}, {3, 0xC000, -8190}};
    for (const Case& c : cases) {
        AicaMachine m;
        load_delay(m, c.k, c.gain);
        std::vector<int16_t> impulse(8192, 0);
        impulse[0] = 16384;
        m.put16(0x10000, impulse);
        Voice v;
        v.start = 0x10000;
        v.lea = 8000;
        v.loop = false;
        v.direct = 0;       // no dry output
        v.send = 0xF << 4;  // IMXL 15 to MIXS 0
        play(m, 0, v);
        std::vector<int16_t> left = channel_of(m.run(c.k + 10), 0);
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(left[i], i == c.k ? c.echo : 0) << "k " << c.k << " sample " << i;
        }
    }
}

TEST(AicaDsp, MemoryReadsReachMemsTwoStepsLater) {
    AicaMachine m;
    m.write16(RING_BUFFER, 0);
    // TABLE addressing reads word 0x40 whatever the ring counter.
    m.ram()[0x80] = 0x00;
    m.ram()[0x81] = 0x61;  // 0x100
    m.write16(MADRS + 4 * 2, 0x40);
    load(m, {
                {1, 0, 0, 0x8000 | W2_MRD, masa(2)},
                {2, 0, W1_IWT | iwa(4)},  // even: its slot is never filled
                {3, 0, W1_IWT | iwa(3)},
            });
    m.aica.mixer.mems[4] = 77;
    m.run(1);
    EXPECT_EQ(m.aica.mixer.mems[3], 0x100);
    EXPECT_EQ(m.aica.mixer.mems[4], 0);
    // Through the work-area accessors: low part bits 0-7, high part bits 8-23.
    EXPECT_EQ(m.read16(DSP_MEMS + 8 * 3), 0x00u);
    EXPECT_EQ(m.read16(DSP_MEMS + 8 * 3 + 4), 0x01u);
}

TEST(AicaDsp, WorkAreaAccessors) {
    AicaMachine m;
    m.write16(DSP_TEMP + 8 * 5 + 4, 0x8123);  // high part, sign-extended
    m.write16(DSP_TEMP + 8 * 5, 0x1FF);       // low byte only
    EXPECT_EQ(m.aica.mixer.temp[5], static_cast<int32_t>(0xFF8123FF));
    m.write8(DSP_TEMP + 8 * 5 + 1, 0x55);  // odd byte of the low part: ignored
    m.write8(DSP_TEMP + 8 * 5 + 5, 0x01);  // bits 16 and up
    EXPECT_EQ(m.aica.mixer.temp[5], 0x0123FF);
    m.write8(DSP_TEMP + 8 * 5 + 4, 0xAB);  // bits 8-15
    EXPECT_EQ(m.aica.mixer.temp[5], 0x01ABFF);
    EXPECT_EQ(m.read8(DSP_TEMP + 8 * 5 + 5), 0x01u);
    EXPECT_EQ(m.read8(DSP_TEMP + 8 * 5 + 4), 0xABu);
    m.write16(DSP_MIXS + 8 * 2 + 4, 0xFFFF);
    m.write16(DSP_MIXS + 8 * 2, 0x1F);
    EXPECT_EQ(m.aica.mixer.mixs[2], -1);
    EXPECT_EQ(m.read16(DSP_MIXS + 8 * 2), 0xFu);
    EXPECT_EQ(m.read16(DSP_MIXS + 8 * 2 + 4), 0xFFFFu);
    EXPECT_EQ(m.aica.mixer.dsp_work_writes, 7u);
    EXPECT_EQ(m.aica.dsp_writes, 0u);
}

TEST(AicaDsp, RingBufferRegister) {
    AicaMachine m;
    m.write16(RING_BUFFER, 3u << 13 | 0x3FF);
    EXPECT_EQ(m.aica.mixer.ring_mask, 0xFFFFu);
    EXPECT_EQ(m.aica.mixer.ring_base, 0x3FFu * 2048);
}

// Feeds a full-scale send through programs that push the accumulator far
// past 24 bits and store it through every path; run under the sanitizers
// this proves the arithmetic defined, and TEMP keeps 24-bit values.
TEST(AicaDsp, ExtremeAccumulatorStaysDefined) {
    for (uint32_t sh : {0u, 1u, 2u, 3u}) {
        AicaMachine m;
        m.write16(RING_BUFFER, 0x100);
        for (uint32_t i = 0; i < 128; ++i) m.write16(COEF + 4 * i, 0x7FF8);
        m.write16(MADRS, 0xFFFF);
        std::vector<Step> program;
        for (uint32_t i = 0; i < 128; ++i) {
            Step s{i};
            s.w0 = static_cast<uint16_t>(W0_TWT | twa(i & 127) | tra((i + 1) & 127));
            // X from the sends (MIXS 0) and Y from FRC_REG, loaded from the shifted accumulator.
            s.w1 = static_cast<uint16_t>(W1_XSEL | ysel(i % 4) | ira(32 + (i & 1)) | W1_IWT | iwa(i & 31));
            s.w2 = static_cast<uint16_t>(W2_BSEL | W2_FRCL | W2_YRL | W2_ADRL | W2_EWT | ewa(i & 15) |
                                         shift(sh) | ((i & 1) ? (W2_MWT | W2_MRD) : 0) |
                                         ((i % 3) ? W2_NEGB : 0));
            s.w3 = static_cast<uint16_t>(W3_ADREB | W3_NXADR);
            program.push_back(s);
        }
        load(m, program);
        for (uint32_t n = 0; n < 4; ++n) constant(m, n, n & 1 ? -32768 : 32767, 0x0F00, 0xF0 | (n & 1));
        std::vector<int16_t> out = m.run(64);
        for (int32_t t : m.aica.mixer.temp) {
            EXPECT_GE(t, -0x800000) << "SHIFT " << sh;
            EXPECT_LE(t, 0x7FFFFF) << "SHIFT " << sh;
        }
        EXPECT_EQ(out.size(), 128u);
    }
}

// The DSP's state that carries from one sample to the next.
struct DspState {
    int32_t temp[128];
    int32_t mems[32];
    uint32_t ct;
    uint32_t efreg[16];
    std::vector<uint8_t> ring;  // the words TABLE and ring addressing can reach
};

constexpr uint32_t RING_AT = 0x100000;
constexpr uint32_t RING_REACH = 0x20000;  // 64 K words from the base

DspState state_of(AicaMachine& m) {
    DspState s;
    std::memcpy(s.temp, m.aica.mixer.temp, sizeof s.temp);
    std::memcpy(s.mems, m.aica.mixer.mems, sizeof s.mems);
    s.ct = m.aica.mixer.mdec_ct;
    for (uint32_t i = 0; i < 16; ++i) std::memcpy(&s.efreg[i], &m.aica.regs[EFREG + 4 * i], 4);
    s.ring.assign(m.ram() + RING_AT, m.ram() + RING_AT + RING_REACH);
    return s;
}

int64_t wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}
int32_t extend24(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
}

// One program pass as the chip's rule has it, step by step and field by
// field from the MPRO, COEF and MADRS registers, over the state before the
// sample and the sends the voices made in it. The ring lies at RING_AT.
void reference_pass(AicaMachine& m, DspState& s) {
    const uint8_t* regs = m.aica.regs;
    auto reg = [regs](uint32_t at) { return static_cast<uint16_t>(regs[at] | regs[at + 1] << 8); };
    auto reg32 = [regs](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, regs + at, 4);
        return v;
    };
    uint32_t length = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t at = MPRO + 16 * i;
        if (reg(at) | reg(at + 4) | reg(at + 8) | reg(at + 12)) length = i + 1;
    }
    if (length == 0) return;
    const uint32_t mask = m.aica.mixer.ring_mask;
    int64_t acc = 0, frc = 0, y_reg = 0, adrs = 0;
    int32_t buffer[4] = {};
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = MPRO + 16 * i;
        const uint16_t w0 = reg(at), w1 = reg(at + 4), w2 = reg(at + 8), w3 = reg(at + 12);
        const uint32_t tra = (w0 >> 9) & 0x7F, twa = (w0 >> 1) & 0x7F, ira = (w1 >> 7) & 0x3F,
                       iwa = (w1 >> 1) & 0x1F, ysel = (w1 >> 13) & 3, shift = (w2 >> 4) & 3,
                       ewa = (w2 >> 8) & 15, masa = (w3 >> 9) & 0x3F;
        int64_t inputs = 0;
        if (ira < 32) {
            inputs = s.mems[ira];
        } else if (ira < 48) {
            inputs = int64_t{m.aica.mixer.mixs[ira - 32]} * 16;
        } else if (ira < 50) {
            inputs = int64_t{reg32(0x4500 + 4 * ira)} << 8;
        }
        if (w1 & W1_IWT) s.mems[iwa] = buffer[i & 3];
        const int64_t t = s.temp[(tra + s.ct) & 127];
        int64_t b = 0;
        if (!(w2 & W2_ZERO)) {
            b = (w2 & W2_BSEL) ? acc : t;
            if (w2 & W2_NEGB) b = wrap(0 - static_cast<uint64_t>(b));
        }
        const int64_t x = (w1 & W1_XSEL) ? inputs : t;
        int64_t y = 0;
        if (ysel == 0) y = frc;
        if (ysel == 1) y = static_cast<int16_t>(reg(COEF + 4 * i)) >> 3;
        if (ysel == 2) y = y_reg >> 11;
        if (ysel == 3) y = (y_reg >> 4) & 0xFFF;
        if (w2 & W2_YRL) y_reg = inputs;
        int64_t shifted = (shift == 1 || shift == 2) ? wrap(static_cast<uint64_t>(acc) << 1) : acc;
        if (shift < 2) shifted = std::clamp<int64_t>(shifted, -0x800000, 0x7FFFFF);
        if (w0 & W0_TWT) s.temp[(twa + s.ct) & 127] = extend24(shifted);
        if (w2 & W2_FRCL) frc = shift == 3 ? shifted & 0xFFF : shifted >> 11;
        if ((i & 1) && (w2 & (W2_MRD | W2_MWT))) {
            const uint32_t a = reg32(MADRS + 4 * masa) + ((w3 & W3_NXADR) ? 1 : 0) +
                               ((w3 & W3_ADREB) ? static_cast<uint32_t>(adrs) & 0xFFF : 0);
            const uint32_t word = (w2 & 0x8000) ? (a & 0xFFFF) : ((a + s.ct) & mask);
            uint8_t* const p = s.ring.data() + word * 2;
            if (w2 & W2_MRD) buffer[(i & 3) ^ 2] = dsp_float_to_int(static_cast<uint16_t>(p[0] | p[1] << 8));
            if (w2 & W2_MWT) {
                const uint16_t v = dsp_int_to_float(extend24(shifted));
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
            }
        }
        const int64_t product = wrap(static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
        const int64_t next = wrap(static_cast<uint64_t>(b) + static_cast<uint64_t>(product >> 12));
        if (w2 & W2_ADRL) adrs = shift == 3 ? shifted >> 12 : inputs >> 16;
        if (w2 & W2_EWT) s.efreg[ewa] = static_cast<uint32_t>(shifted >> 8) & 0xFFFF;
        acc = next;
    }
    s.ct = s.ct == 1 ? mask + 1 : s.ct - 1;
}

// Random programs, rewritten a step, a coefficient or an address at a time
// between samples, give the state the step-by-step rule gives: the decoded
// program (and what it leaves out as unable to change anything) follows
// every edit and matches the rule whatever the flags.
TEST(AicaDsp, PassesFollowTheStepByStepRuleWhileTheProgramChanges) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        auto bits = [&rng](uint32_t n) { return static_cast<uint16_t>(rng() & ((1u << n) - 1)); };
        AicaMachine m;
        m.write16(RING_BUFFER, RING_AT / 2048);  // 8 K words
        for (uint32_t i = 0; i < RING_REACH; ++i) m.ram()[RING_AT + i] = static_cast<uint8_t>(rng());
        for (int32_t& t : m.aica.mixer.temp) t = extend24(rng());
        for (int32_t& t : m.aica.mixer.mems) t = extend24(rng());
        // Noise voices send to a few MIXS entries.
        for (uint32_t n = 0; n < 3; ++n) {
            Voice v;
            v.noise = true;
            v.lea = 0xFFFF;
            v.send = 0xF0 | (n * 5);
            play(m, n, v);
        }
        // A random step: about a quarter all zero; the others with every field random.
        auto write_step = [&](uint32_t i) {
            const uint32_t at = MPRO + 16 * i;
            const bool zero = (rng() & 3) == 0;
            m.write16(at, zero ? 0 : bits(16));
            m.write16(at + 4, zero ? 0 : bits(16));
            m.write16(at + 8, zero ? 0 : bits(16));
            m.write16(at + 12, zero ? 0 : bits(16) & 0x7F80);
        };
        const uint32_t length = 1 + rng() % 128;
        for (uint32_t i = 0; i < 128; ++i) {
            m.write16(COEF + 4 * i, bits(16));
            if (i < 64) m.write16(MADRS + 4 * i, bits(16));
            if (i < length) write_step(i);
        }
        for (uint32_t n = 0; n < 150; ++n) {
            DspState expected = state_of(m);
            m.run(1);
            reference_pass(m, expected);
            const DspState got = state_of(m);
            ASSERT_EQ(0, std::memcmp(got.temp, expected.temp, sizeof got.temp))
                << "seed " << seed << " sample " << n;
            ASSERT_EQ(0, std::memcmp(got.mems, expected.mems, sizeof got.mems))
                << "seed " << seed << " sample " << n;
            ASSERT_EQ(0, std::memcmp(got.efreg, expected.efreg, sizeof got.efreg))
                << "seed " << seed << " sample " << n;
            ASSERT_EQ(got.ct, expected.ct);
            ASSERT_TRUE(got.ring == expected.ring) << "seed " << seed << " sample " << n;
            // An edit between samples: a step (perhaps the last, or one past
            // it), a coefficient or an address.
            switch (rng() % 4) {
                case 0:
                    write_step(rng() % 128);
                    break;
                case 1:
                    m.write16(COEF + 4 * (rng() % 128), bits(16));
                    break;
                case 2:
                    m.write16(MADRS + 4 * (rng() % 64), bits(16));
                    break;
                default:
                    break;
            }
        }
    }
}

TEST(AicaDsp, SampleStepsAllocateNothing) {
    AicaMachine m;
    set_up_full_load(m);
    m.run(16);  // the program is decoded and the probe setting read
    const uint64_t before = zarn::test::heap_allocations();
    for (int i = 0; i < 4410; ++i) m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
    EXPECT_EQ(zarn::test::heap_allocations(), before);
    EXPECT_EQ(m.aica.mixer.active_channels(), 64u);
    EXPECT_EQ(m.aica.mixer.program_length, 128u);
    EXPECT_GT(m.aica.mixer.nonzero_samples, 4000u);
}

}  // namespace
}  // namespace zarn::aica::test
