// The parts of the machine the sound chip is built on, and helpers that set
// up voices and collect what the chip mixes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/aica/aica.h"
#include "engine/console_map.h"
#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace zarn::aica::test {

struct AicaMachine {
    sched::Scheduler scheduler;
    sh4::Intc sh4_intc;
    holly::Intc intc{sh4_intc};
    mem::ConsoleMemory memory;
    Aica aica{scheduler, intc, memory};

    // Mapped as the console maps it; master volume at full scale, as a sound driver sets it.
    AicaMachine() {
        ConsoleBlocks blocks;
        blocks.aica = &aica;
        map_console(memory, blocks);
        aica.regs[MASTER] = 15;
    }

    void write16(uint32_t offset, uint32_t value) { aica.write(AREA_AICA.start + offset, value, 2); }
    void write8(uint32_t offset, uint32_t value) { aica.write(AREA_AICA.start + offset, value, 1); }
    uint32_t read16(uint32_t offset) { return aica.read(AREA_AICA.start + offset, 2); }
    uint32_t read8(uint32_t offset) { return aica.read(AREA_AICA.start + offset, 1); }
    void voice_write(uint32_t voice, uint32_t offset, uint32_t value) {
        write16(voice * 0x80 + offset, value);
    }
    uint16_t voice_reg(uint32_t voice, uint32_t offset) { return aica.reg(voice * 0x80 + offset); }
    Channel& channel(uint32_t voice) { return aica.mixer.channels[voice]; }

    uint8_t* ram() { return memory.wave_ram.get(); }
    void put16(uint32_t at, const std::vector<int16_t>& samples) {
        std::memcpy(ram() + at, samples.data(), samples.size() * 2);
    }
    void put_bytes(uint32_t at, const std::vector<uint8_t>& bytes) {
        std::memcpy(ram() + at, bytes.data(), bytes.size());
    }

    // Runs n sample steps through the scheduler; returns left and right interleaved.
    std::vector<int16_t> run(size_t n) {
        std::vector<int16_t> out;
        out.reserve(2 * n);
        aica.sample_sink = [&out](int16_t l, int16_t r) {
            out.push_back(l);
            out.push_back(r);
        };
        for (size_t i = 0; i < n; ++i) scheduler.run_until(scheduler.due[aica.event_id]);
        aica.sample_sink = nullptr;
        return out;
    }
};

constexpr uint32_t FMT_PCM16 = 0, FMT_PCM8 = 1, FMT_ADPCM = 2, FMT_ADPCM_LONG = 3;

// A voice as the tests play it: full level whatever the envelope (VOFF), no
// filter, an envelope that reaches full level at once and holds there.
struct Voice {
    uint32_t format = FMT_PCM16;
    bool noise = false;
    bool loop = true;
    uint32_t start = 0;
    uint32_t lsa = 0;
    uint32_t lea = 0;
    uint32_t pitch = 0;      // OCT << 11 | FNS
    uint32_t env1 = 0x001F;  // AR 31
    uint32_t env2 = 0x3C00;  // KRS 15, DL 0, RR 0
    uint32_t lfo = 0;
    uint32_t send = 0;         // IMXL << 4 | ISEL
    uint32_t direct = 0x0F00;  // DISDL 15, DIPAN 0
    uint32_t level = 0x0060;   // TL 0, VOFF (no envelope), LPOFF
    uint32_t flv[5] = {0, 0, 0, 0, 0};
    uint32_t fenv1 = 0, fenv2 = 0;
};

inline uint32_t key_word(const Voice& v, bool key_on) {
    return (key_on ? KEY_KYONB : 0) | (v.noise ? KEY_SSCTL : 0) | (v.loop ? KEY_LPCTL : 0) | v.format << 7 |
           ((v.start >> 16) & 0x7F);
}

// Writes every register of voice n, then keys it on.
inline void play(AicaMachine& m, uint32_t n, const Voice& v) {
    m.voice_write(n, CH_KEY, key_word(v, false));
    m.voice_write(n, CH_SA_LOW, v.start & 0xFFFF);
    m.voice_write(n, CH_LSA, v.lsa);
    m.voice_write(n, CH_LEA, v.lea);
    m.voice_write(n, CH_ENV1, v.env1);
    m.voice_write(n, CH_ENV2, v.env2);
    m.voice_write(n, CH_PITCH, v.pitch);
    m.voice_write(n, CH_LFO, v.lfo);
    m.voice_write(n, CH_SEND, v.send);
    m.voice_write(n, CH_DIRECT, v.direct);
    for (uint32_t i = 0; i < 5; ++i) m.voice_write(n, CH_FLV0 + 4 * i, v.flv[i]);
    m.voice_write(n, CH_FENV1, v.fenv1);
    m.voice_write(n, CH_FENV2, v.fenv2);
    m.voice_write(n, CH_LEVEL, v.level);
    m.voice_write(n, CH_KEY, key_word(v, true) | KEY_KYONEX);
}

inline void key_off(AicaMachine& m, uint32_t n) {
    m.voice_write(n, CH_KEY, (m.voice_reg(n, CH_KEY) & ~KEY_KYONB) | KEY_KYONEX);
}

inline std::vector<int16_t> channel_of(const std::vector<int16_t>& stereo, int which) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(which); i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

}  // namespace zarn::aica::test
