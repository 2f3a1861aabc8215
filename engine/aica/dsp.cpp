// The AICA's effect DSP (program decoding, one program pass per sample, its
// ring buffer in sound RAM and its 16-bit floating-point memory words) and the
// output mix of the voices and the DSP.
#include <cmath>

#include "engine/aica/mixer.h"
#include "engine/aica/tables.h"

namespace zarn::aica {

namespace {

// The DSP's registers are 64-bit here and wrap rather than overflow: a
// program that feeds its accumulator back through a shifted multiplier can
// grow it without bound, and that must not be undefined behaviour.
int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// INPUTS of the addresses that name nothing.
constexpr int32_t NO_INPUT = 0;

int32_t sign_extend24(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
}

int64_t saturate24(int64_t v) {
    return v < -0x800000 ? -0x800000 : v > 0x7FFFFF ? 0x7FFFFF : v;
}

}  // namespace

int32_t dsp_float_to_int(uint16_t word) {
    const uint32_t s = word >> 15;
    const uint32_t e = (word >> 11) & 15;
    const uint32_t m = word & 0x7FF;
    const uint32_t h = e < 12 ? s ^ 1 : s;
    const int32_t t = static_cast<int32_t>(s << 31 | h << 30 | m << 19);
    return (t >> 8) >> (e < 11 ? e : 11);
}

uint16_t dsp_int_to_float(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value) & 0xFFFFFF;
    // Bit n of c is set where bits n and n - 1 of v differ: the first one
    // below the sign gives the exponent.
    const uint32_t c = v ^ (v << 1);
    uint32_t e = 12;
    if (c & (1u << 23)) {
        e = 0;
    } else if (const uint32_t below = c & 0x7FF000) {
        e = 23 - (31 - static_cast<uint32_t>(__builtin_clz(below)));
    }
    const uint32_t m = ((v << (e < 11 ? e : 11)) >> 11) & 0x7FF;
    return static_cast<uint16_t>((v >> 23) << 15 | e << 11 | m);
}

int64_t soft_clip_sample(int64_t x) {
    constexpr int64_t knee = 24576;
    constexpr float width = 8191.0f;
    const int64_t magnitude = x < 0 ? -x : x;
    if (magnitude <= knee) return x;
    const float soft =
        static_cast<float>(knee) + width * std::tanh(static_cast<float>(magnitude - knee) / width);
    const int64_t y = static_cast<int64_t>(soft);
    return x < 0 ? -y : y;
}

void Mixer::set_ring_buffer() {
    const uint16_t r = reg(RING_BUFFER);
    ring_mask = (8192u << ((r >> 13) & 3)) - 1;
    ring_base = static_cast<uint32_t>(r & 0x3FF) * 2048;
}

void Mixer::decode_program() {
    program_dirty = false;
    stopped = true;
    program_length = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t at = MPRO + 16 * i;
        const uint16_t w0 = reg(at), w1 = reg(at + 4), w2 = reg(at + 8), w3 = reg(at + 12);
        DspStep& s = steps[i];
        s = DspStep{};
        if ((w0 | w1 | w2 | w3) == 0) {
            s.flags = DSP_ZERO_STEP;
            continue;
        }
        stopped = false;
        program_length = i + 1;
        s.tra = static_cast<uint8_t>((w0 >> 9) & 0x7F);
        s.twa = static_cast<uint8_t>((w0 >> 1) & 0x7F);
        s.ira = static_cast<uint8_t>((w1 >> 7) & 0x3F);
        s.iwa = static_cast<uint8_t>((w1 >> 1) & 0x1F);
        s.ysel = static_cast<uint8_t>((w1 >> 13) & 3);
        s.ewa = static_cast<uint8_t>((w2 >> 8) & 15);
        s.shift = static_cast<uint8_t>((w2 >> 4) & 3);
        s.masa = static_cast<uint8_t>((w3 >> 9) & 0x3F);
        if (s.ira < 32) {
            s.input = &mems[s.ira];
        } else if (s.ira < 48) {
            s.input = &mixs[s.ira - 32];
            s.input_shift = 4;
        } else if (s.ira >= 50) {
            s.input = &NO_INPUT;
        }
        uint16_t f = 0;
        auto flag = [&f](bool on, uint16_t bit) {
            if (on) f |= bit;
        };
        flag(w0 & 0x100, DSP_TWT);
        flag(w1 & 0x8000, DSP_XSEL);
        flag(w1 & 0x40, DSP_IWT);
        flag(w2 & 0x8000, DSP_TABLE);
        flag(w2 & 0x4000, DSP_MWT);
        flag(w2 & 0x2000, DSP_MRD);
        flag(w2 & 0x1000, DSP_EWT);
        flag(w2 & 0x80, DSP_ADRL);
        flag(w2 & 0x40, DSP_FRCL);
        flag(w2 & 0x8, DSP_YRL);
        flag(w2 & 0x4, DSP_NEGB);
        flag(w2 & 0x2, DSP_ZERO);
        flag(w2 & 0x1, DSP_BSEL);
        flag(w3 & 0x100, DSP_ADREB);
        flag(w3 & 0x80, DSP_NXADR);
        s.flags = f;
        // The memory port is served at odd steps only.
        s.memory = (i & 1) && (f & (DSP_MRD | DSP_MWT));
    }
}

void Mixer::run_dsp() {
    if (program_dirty) decode_program();
    if (stopped) return;
    // Locals: the stores into sound RAM and the register file below may alias
    // any member as far as the compiler knows.
    const uint32_t ct = mdec_ct;
    const uint32_t mask = ring_mask;
    const uint32_t base = ring_base;
    uint8_t* const ram = sound_ram;
    uint8_t* const r = regs;
    int32_t* const t_regs = temp;
    int32_t* const m_regs = mems;
    const uint32_t length = program_length;
    int64_t acc = 0, frc_reg = 0, y_reg = 0, adrs_reg = 0;
    int32_t read_buffer[4] = {};
    for (uint32_t i = 0; i < length; ++i) {
        const DspStep& s = steps[i];
        const uint16_t f = s.flags;

        // Conditional stores go to a scratch word when their flag is clear,
        // for the reason given below.
        int32_t scratch;
        int64_t inputs;
        if (s.input) {
            inputs = static_cast<int64_t>(*s.input) << s.input_shift;
        } else {
            const uint32_t at = DSP_MIXS + 4u * s.ira;
            const uint32_t word =
                r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
            inputs = static_cast<int64_t>(word) << 8;
        }
        *((f & DSP_IWT) ? &m_regs[s.iwa] : &scratch) = read_buffer[i & 3];

        // B, X and Y are picked without branches: the program's flags change
        // from step to step, which no branch predictor follows well.
        const int64_t t = t_regs[(s.tra + ct) & 127];
        const int64_t use_acc = -static_cast<int64_t>((f & DSP_BSEL) != 0);
        const int64_t keep_b = -static_cast<int64_t>((f & DSP_ZERO) == 0);
        const int64_t negate = -static_cast<int64_t>((f & DSP_NEGB) != 0);
        const int64_t b_raw = ((acc & use_acc) | (t & ~use_acc)) & keep_b;
        const int64_t b = wrap_add(b_raw ^ negate, -negate);
        const int64_t use_inputs = -static_cast<int64_t>((f & DSP_XSEL) != 0);
        const int64_t x = (inputs & use_inputs) | (t & ~use_inputs);
        const int64_t y_of[4] = {frc_reg,
                                 static_cast<int16_t>(r[COEF + 4 * i] | r[COEF + 4 * i + 1] << 8) >> 3,
                                 y_reg >> 11, (y_reg >> 4) & 0xFFF};
        const int64_t y = y_of[s.ysel];
        if (f & DSP_YRL) y_reg = inputs;

        int64_t shifted =
            (s.shift == 1 || s.shift == 2) ? static_cast<int64_t>(static_cast<uint64_t>(acc) << 1) : acc;
        if (s.shift < 2) shifted = saturate24(shifted);
        *((f & DSP_TWT) ? &t_regs[(s.twa + ct) & 127] : &scratch) = sign_extend24(shifted);
        if (f & DSP_FRCL) frc_reg = s.shift == 3 ? (shifted & 0xFFF) : shifted >> 11;

        if (s.memory) {
            const uint32_t madrs = MADRS + 4u * s.masa;
            uint32_t a =
                r[madrs] | r[madrs + 1] << 8 | r[madrs + 2] << 16 | static_cast<uint32_t>(r[madrs + 3]) << 24;
            a += (f & DSP_NXADR) ? 1u : 0u;
            if (f & DSP_ADREB) a += static_cast<uint32_t>(adrs_reg) & 0xFFF;
            const uint32_t word = (f & DSP_TABLE) ? (a & 0xFFFF) : ((a + ct) & mask);
            const uint32_t at = (word * 2 + base) & (SOUND_RAM_MASK & ~1u);
            if (f & DSP_MRD) {
                read_buffer[(i & 3) ^ 2] =
                    dsp_float_to_int(static_cast<uint16_t>(ram[at] | ram[at + 1] << 8));
            }
            if (f & DSP_MWT) {
                const uint16_t w = dsp_int_to_float(sign_extend24(shifted));
                ram[at] = static_cast<uint8_t>(w);
                ram[at + 1] = static_cast<uint8_t>(w >> 8);
            }
        }

        const int64_t next_acc = wrap_add(b, wrap_mul(x, y) >> 12);
        if (f & DSP_ADRL) adrs_reg = s.shift == 3 ? shifted >> 12 : inputs >> 16;
        if (f & DSP_EWT) {
            const uint32_t e = static_cast<uint32_t>(shifted >> 8) & 0xFFFF;
            const uint32_t at = EFREG + 4u * s.ewa;
            r[at] = static_cast<uint8_t>(e);
            r[at + 1] = static_cast<uint8_t>(e >> 8);
            r[at + 2] = r[at + 3] = 0;
        }
        acc = next_acc;
    }
    mdec_ct = ct == 1 ? mask + 1 : ct - 1;
}

uint32_t Mixer::read_dsp(uint32_t offset, uint32_t size) const {
    const bool mixs_entry = offset >= DSP_MIXS;
    int32_t v;
    if (offset < DSP_MEMS) {
        v = temp[((offset - DSP_TEMP) >> 3) & 127];
    } else if (offset < DSP_MIXS) {
        v = mems[((offset - DSP_MEMS) >> 3) & 31];
    } else {
        v = mixs[((offset - DSP_MIXS) >> 3) & 15];
    }
    const uint32_t low_bits = mixs_entry ? 4 : 8;
    const uint32_t half = (offset & 4) ? (static_cast<uint32_t>(v >> low_bits) & 0xFFFF)
                                       : static_cast<uint32_t>(v) & ((1u << low_bits) - 1);
    if (size == 1) return (offset & 1) ? half >> 8 : half & 0xFF;
    return half;
}

void Mixer::write_dsp(uint32_t offset, uint32_t value, uint32_t size) {
    ++dsp_work_writes;
    int32_t* entry;
    uint32_t low_bits = 8;
    if (offset < DSP_MEMS) {
        entry = &temp[((offset - DSP_TEMP) >> 3) & 127];
    } else if (offset < DSP_MIXS) {
        entry = &mems[((offset - DSP_MEMS) >> 3) & 31];
    } else {
        entry = &mixs[((offset - DSP_MIXS) >> 3) & 15];
        low_bits = 4;
    }
    const uint32_t low_mask = (1u << low_bits) - 1;
    uint32_t v = static_cast<uint32_t>(*entry);
    const bool byte = size == 1;
    if (!(offset & 4)) {
        if (byte && (offset & 1)) return;
        v = (v & ~low_mask) | (value & low_mask);
    } else if (!byte) {
        v = (v & low_mask) |
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)) << low_bits);
    } else if (!(offset & 1)) {
        const uint32_t field = 0xFFu << low_bits;
        v = (v & ~field) | ((value & 0xFF) << low_bits);
    } else {
        const uint32_t keep = (1u << (low_bits + 8)) - 1;
        v = (v & keep) |
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)) * (1 << (low_bits + 8)));
    }
    *entry = static_cast<int32_t>(v);
}

void Mixer::mix(int16_t& left_out, int16_t& right_out) {
    ++mixed_samples;
    const uint64_t n = mixed_samples - 1;
    Probe* p = probe();
    const bool traced = p && p->in_window(n);
    if (traced) p->compare_registers(regs);

    int32_t dry_left = 0, dry_right = 0;
    for (int32_t& m : mixs) m = 0;
    for (uint32_t v = 0; v < CHANNELS; ++v) {
        if (channels[v].playing) channels[v].render(dry_left, dry_right);
    }
    for (uint32_t i = 0; i < 8; ++i) regs[EXTS + i] = 0;
    run_dsp();

    int64_t dsp_left = 0, dsp_right = 0;
    if (!stopped) {
        for (uint32_t i = 0; i < 16; ++i) {
            const int64_t out = static_cast<int16_t>(reg(EFREG + 4 * i));
            const uint16_t send = reg(EFSDL_EFPAN + 4 * i);
            const int64_t g = (out * level_table[(send >> 8) & 15]) >> 15;
            const int64_t h = (g * level_table[15 - (send & 15)]) >> 15;
            if (send & 0x10) {
                dsp_left += g;
                dsp_right += h;
            } else {
                dsp_left += h;
                dsp_right += g;
            }
        }
    }
    if (traced) {
        p->line("sample %llu dry %d %d dsp %d %d\n", static_cast<unsigned long long>(n), dry_left, dry_right,
                static_cast<int>(dsp_left), static_cast<int>(dsp_right));
    }
    int64_t out[2] = {dry_left + dsp_left, dry_right + dsp_right};

    const uint16_t master = reg(MASTER);
    if (master & 0x8000) out[0] = out[1] = (out[0] + out[1]) >> 1;
    const bool soft = soft_clip && *soft_clip;
    for (int64_t& x : out) {
        x = (x * level_table[master & 15]) >> 15;
        if (master & 0x100) x >>= 2;
        if (soft) x = soft_clip_sample(x);
        x = x < -32768 ? -32768 : x > 32767 ? 32767 : x;
    }
    if (out[0] != 0 || out[1] != 0) ++nonzero_samples;
    left_out = static_cast<int16_t>(out[0]);
    right_out = static_cast<int16_t>(out[1]);
}

}  // namespace zarn::aica
