// A long, varied run of the whole channel engine and DSP, pinned by hashes of
// everything the guest can observe: the stereo stream, the monitor registers,
// the key bits, the DSP's work area and outputs, and sound RAM. Any change to
// what the chip computes changes one of them; the figures were taken before
// the per-sample paths were tuned and must never move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tests/engine/aica/aica_machine.h"

namespace zarn::aica::test {
namespace {

struct Fnv {
    uint64_t value = 0xCBF29CE484222325ull;
    void add(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            value ^= (v >> (8 * i)) & 0xFF;
            value *= 0x100000001B3ull;
        }
    }
};

struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Sample data: a 16-bit sine with a little noise at 0, 8-bit samples at
// 0x20000, ADPCM bytes at 0x40000; the rest of sound RAM random, so the
// DSP's table reads find varied words.
void fill_sound_ram(AicaMachine& m, Lcg& rng) {
    uint8_t* ram = m.ram();
    for (uint32_t i = 0; i < 0x200000; ++i) ram[i] = static_cast<uint8_t>(rng.next());
    for (uint32_t i = 0; i < 0x10000; ++i) {
        const int32_t noise = static_cast<int32_t>(rng.below(2001)) - 1000;
        const int16_t s = static_cast<int16_t>(24000 * std::sin(i * 0.0123) + noise);
        ram[2 * i] = static_cast<uint8_t>(s);
        ram[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    for (uint32_t i = 0; i < 0x10000; ++i) {
        ram[0x20000 + i] = static_cast<uint8_t>(static_cast<int8_t>(100 * std::sin(i * 0.05)));
    }
}

// Every voice's registers, from its number and the generator: every format,
// loop modes, loop starts past the end, short loops at high pitch, voices that
// run out, every LFO wave on both targets, filters on, off and bypassed.
void set_up_voice(AicaMachine& m, Lcg& rng, uint32_t v) {
    const uint32_t format = v % 4;
    const bool noise = v % 11 == 10;
    const bool loop = v % 3 != 0;
    const uint32_t base_of[4] = {0, 0x20000, 0x40000, 0x40000};
    const uint32_t start = base_of[format] + (rng.below(0x1000) & ~1u);
    uint32_t lsa = rng.below(2000), lea = lsa + 100 + rng.below(20000);
    switch (v % 8) {
        case 3:  // a short loop
            lea = lsa + 1 + rng.below(8);
            break;
        case 5:  // loop start past the end
            lea = lsa / 4;
            break;
        case 6:  // runs out soon
            lsa = rng.below(64);
            lea = 64 + rng.below(400);
            break;
        default:
            break;
    }
    const bool link = v % 5 == 0;
    const uint32_t key = (noise ? KEY_SSCTL : 0) | (loop ? KEY_LPCTL : 0) | format << 7 | start >> 16;
    const uint32_t octaves[8] = {14, 15, 0, 1, 2, 0, 15, 0};
    uint32_t oct = octaves[v % 8];
    if (v % 8 == 3 || v % 16 == 9) oct = 3 + rng.below(5);  // several samples a step
    if (v % 16 == 7) oct = 8 + rng.below(4);                // far below
    const uint32_t base = v * 0x80;
    m.write16(base + CH_KEY, key);
    m.write16(base + CH_SA_LOW, start & 0xFFFF);
    m.write16(base + CH_LSA, lsa & 0xFFFF);
    m.write16(base + CH_LEA, lea & 0xFFFF);
    const uint32_t ar = v % 4 == 0 ? 31 : 8 + rng.below(24);
    m.write16(base + CH_ENV1, rng.below(32) << 11 | rng.below(32) << 6 | ar);
    const uint32_t krs = v % 6 == 0 ? 15 : rng.below(16);
    m.write16(base + CH_ENV2, (link ? ENV2_LPSLNK : 0) | krs << 10 | rng.below(32) << 5 | rng.below(32));
    m.write16(base + CH_PITCH, oct << 11 | rng.below(0x400));
    m.write16(base + CH_LFO, (rng.next() & 0x7FFF) | (v % 7 == 0 ? LFO_LFORE : 0));
    m.write16(base + CH_SEND, rng.next() & 0xFF);
    m.write16(base + CH_DIRECT, (6 + rng.below(10)) << 8 | rng.below(32));
    for (uint32_t i = 0; i < 5; ++i) m.write16(base + CH_FLV0 + 4 * i, rng.next() & 0x1FFF);
    m.write16(base + CH_FENV1, rng.below(32) << 8 | rng.below(32));
    m.write16(base + CH_FENV2, rng.below(32) << 8 | rng.below(32));
    uint32_t level = rng.below(0x28) << 8 | rng.below(32);
    if (v % 9 == 0) level |= LEVEL_VOFF;
    if (v % 6 == 1) level |= LEVEL_LPOFF;
    if (v % 13 == 0) {
        // Wide open and flat: the filter is bypassed.
        level = (level & ~31u & ~uint32_t{LEVEL_LPOFF}) | 4;
        for (uint32_t i = 0; i < 5; ++i) m.write16(base + CH_FLV0 + 4 * i, 0x1FF8 | (rng.next() & 7));
    }
    m.write16(base + CH_LEVEL, level);
}

// Sets KYONB on the chosen voices (clearing it on the rest when all is set),
// then applies them all with KYONEX.
void key(AicaMachine& m, bool (*on)(uint32_t), bool all) {
    for (uint32_t v = 0; v < 64; ++v) {
        const uint32_t k = m.voice_reg(v, CH_KEY);
        if (on(v)) {
            m.voice_write(v, CH_KEY, k | KEY_KYONB);
        } else if (all) {
            m.voice_write(v, CH_KEY, k & ~KEY_KYONB);
        }
    }
    m.write8(0 * 0x80 + CH_KEY + 1, m.voice_reg(0, CH_KEY) >> 8 | KEY_KYONEX >> 8);
}

void write_step(AicaMachine& m, uint32_t i, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    const uint32_t at = MPRO + 16 * i;
    m.write16(at, w0);
    m.write16(at + 4, w1);
    m.write16(at + 8, w2);
    m.write16(at + 12, w3);
}

// A program whose fields cycle through their values, step by step: every
// input source, every Y source, every shift mode and every flag, with ring
// and table traffic at odd steps and a few all-zero steps.
void cycling_program(AicaMachine& m) {
    for (uint32_t i = 0; i < 128; ++i) {
        if (i % 29 == 28) {
            write_step(m, i, 0, 0, 0, 0);
            continue;
        }
        const uint32_t w0 = ((i * 5 + 3) & 127) << 9 | (i % 3 != 0 ? 0x100 : 0) | ((i * 7 + 1) & 127) << 1;
        const uint32_t w1 = (i % 5 < 3 ? 0x8000 : 0) | (i % 4) << 13 |
                            (i % 3 != 0 ? 32 + i % 16 : i * 11 % 64) << 7 | (i % 3 == 1 ? 0x40 : 0) |
                            (i * 3 % 32) << 1;
        uint32_t w2 = (i % 9 == 4 ? 0x8000 : 0) | (i % 4 == 1 ? 0x4000 : 0) | (i % 4 == 3 ? 0x2000 : 0) |
                      (i % 4 == 2 ? 0x1000 : 0) | (i / 4 % 16) << 8 | (i % 10 == 2 ? 0x80 : 0) |
                      (i % 3 == 0 ? 0x40 : 0) | (i / 4 % 4) << 4 | (i % 2 == 0 ? 0x8 : 0) |
                      (i % 5 == 4 ? 0x4 : 0) | (i % 11 == 8 ? 0x2 : 0) | (i % 3 == 2 ? 0x1 : 0);
        // Memory flags at a few even steps too, where they do nothing.
        if (i % 32 == 10) w2 |= 0x6000;
        const uint32_t w3 = (i * 13 % 64) << 9 | (i % 6 == 3 ? 0x100 : 0) | (i % 4 == 3 ? 0x80 : 0);
        write_step(m, i, w0, w1, w2, w3);
    }
    for (uint32_t i = 0; i < 128; ++i) m.write16(COEF + 4 * i, (i * 0x1357 + 0x0800) & 0xFFF8);
    for (uint32_t i = 0; i < 64; ++i) m.write16(MADRS + 4 * i, i * 211 + 7);
}

// A program of random words, with every bit of every word in play.
void random_program(AicaMachine& m, Lcg& rng) {
    for (uint32_t i = 0; i < 128; ++i) {
        if (rng.below(10) == 0) {
            write_step(m, i, 0, 0, 0, 0);
            continue;
        }
        write_step(m, i, rng.next() & 0xFFFF, rng.next() & 0xFFFF, rng.next() & 0xFFFF, rng.next() & 0xFFFF);
    }
    for (uint32_t i = 0; i < 128; i += 1 + rng.below(3)) m.write16(COEF + 4 * i, rng.next() & 0xFFFF);
    for (uint32_t i = 0; i < 64; i += 1 + rng.below(3)) m.write16(MADRS + 4 * i, rng.next() & 0xFFFF);
}

struct Hashes {
    Fnv stream, monitors, state;
};

// n sample steps; every fifth one reads a voice's monitors, with the low
// byte of the envelope monitor (which leaves the loop bit) now and then.
void run(AicaMachine& m, Hashes& h, uint32_t n, uint32_t& turn) {
    m.aica.sample_sink = [&h](int16_t l, int16_t r) {
        h.stream.add(static_cast<uint16_t>(l));
        h.stream.add(static_cast<uint16_t>(r));
    };
    for (uint32_t i = 0; i < n; ++i) {
        m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
        if (i % 5 != 0) continue;
        ++turn;
        m.write16(MONITOR_SELECT, (turn * 37 % 64) << 8);
        if (turn % 4 == 0) h.monitors.add(m.read8(MONITOR_ENVELOPE));
        h.monitors.add(m.read16(MONITOR_ENVELOPE));
        h.monitors.add(m.read16(MONITOR_ADDRESS));
    }
    m.aica.sample_sink = nullptr;
}

// What the guest can see of the chip's state between runs.
void add_state(AicaMachine& m, Hashes& h) {
    for (uint32_t v = 0; v < 64; ++v) {
        h.state.add(m.voice_reg(v, CH_KEY));
        m.write16(MONITOR_SELECT, v << 8);
        h.state.add(m.read16(MONITOR_ENVELOPE));
        h.state.add(m.read16(MONITOR_ADDRESS));
    }
    for (uint32_t at = DSP_TEMP; at < DSP_WORK_END; at += 4) h.state.add(m.read16(at));
    for (uint32_t i = 0; i < 16; ++i) h.state.add(m.read16(EFREG + 4 * i));
    const uint8_t* ram = m.ram();
    for (uint32_t i = 0; i < 0x200000; i += 4) {
        h.state.add(ram[i] | ram[i + 1] << 8 | ram[i + 2] << 16 | static_cast<uint32_t>(ram[i + 3]) << 24);
    }
}

TEST(AicaGolden, RichScenarioKeepsItsOutput) {
    AicaMachine m;
    bool soft = false;
    m.aica.mixer.soft_clip = &soft;
    Lcg rng{2024};
    Hashes h;
    uint32_t turn = 0;
    fill_sound_ram(m, rng);
    for (uint32_t v = 0; v < 64; ++v) set_up_voice(m, rng, v);
    for (uint32_t i = 0; i < 16; ++i) m.write16(EFSDL_EFPAN + 4 * i, rng.below(16) << 8 | rng.below(32));
    m.write16(RING_BUFFER, 2u << 13 | 0x300);  // 32 K words at 1.5 MiB
    cycling_program(m);
    key(
        m, [](uint32_t v) { return v % 17 != 16; }, true);
    run(m, h, 1500, turn);
    add_state(m, h);

    // Key some voices off and change others while they play, by halfword and
    // by byte; soft clipping and a smaller ring.
    key(
        m, [](uint32_t v) { return v % 3 != 1; }, true);
    for (uint32_t v = 0; v < 64; v += 3) {
        const uint32_t base = v * 0x80;
        m.write16(base + CH_PITCH, rng.below(4) << 11 | rng.below(0x400));
        m.write8(base + CH_LFO + 1, rng.next() & 0xFF);
        m.write8(base + CH_LEVEL, rng.next() & 0x7F);
        m.write8(base + CH_LEVEL + 1, rng.below(0x40));
        m.write16(base + CH_FLV0 + 8, rng.next() & 0x1FFF);
        m.write16(base + CH_SEND, rng.next() & 0xFF);
        m.write8(base + CH_DIRECT + 1, rng.below(16));
        m.write16(base + CH_ENV1, rng.below(32) << 11 | rng.below(32) << 6 | rng.below(32));
    }
    m.write16(MASTER, 0x000F);
    soft = true;
    m.write16(RING_BUFFER, 0u << 13 | 0x3F0);  // 8 K words at the top, wrapping
    for (uint32_t i = 0; i < 128; i += 5) m.write16(COEF + 4 * i, rng.next() & 0xFFFF);
    run(m, h, 1500, turn);
    add_state(m, h);

    // A random program, divide-by-four, every voice that has ended keyed on
    // again, and a ring over the 16-bit samples the voices read.
    random_program(m, rng);
    m.write16(MASTER, 0x010F);
    m.write16(RING_BUFFER, 1u << 13 | 0x000);
    key(
        m, [](uint32_t) { return true; }, false);
    run(m, h, 1500, turn);
    add_state(m, h);

    // A shorter program in mono without soft clipping, its ring over the
    // ADPCM data the voices decode, then no program at all.
    for (uint32_t i = 70; i < 128; ++i) write_step(m, i, 0, 0, 0, 0);
    soft = false;
    m.write16(MASTER, 0x800C);
    m.write16(RING_BUFFER, 0u << 13 | 0x080);  // 8 K words at 256 KiB
    run(m, h, 1000, turn);
    for (uint32_t i = 0; i < 70; ++i) write_step(m, i, 0, 0, 0, 0);
    run(m, h, 500, turn);
    add_state(m, h);

    EXPECT_EQ(m.aica.mixer.mixed_samples, 6000u);
    EXPECT_GT(m.aica.mixer.nonzero_samples, 5000u);
    EXPECT_EQ(h.stream.value, 0x28cae97b44cb7635ull) << std::hex << h.stream.value;
    EXPECT_EQ(h.monitors.value, 0xda1520615aa9baa5ull) << std::hex << h.monitors.value;
    EXPECT_EQ(h.state.value, 0x00d57c5f2d1e3c3cull) << std::hex << h.state.value;
}

}  // namespace
}  // namespace zarn::aica::test
