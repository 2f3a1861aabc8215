// The AICA's effect DSP (decoding, a full program pass per sample, the ring
// buffer in sound RAM held as 16-bit floats) and the final mix of the voices
// and the DSP.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/aica/mixer.h"
#include "engine/aica/tables.h"

namespace zarn::aica {

static_assert(std::endian::native == std::endian::little, "the register file is written in host byte order");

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

// The memory format by its top five bits (sign and exponent): the two bits
// above the mantissa and the arithmetic shift that places it, 8 + min(e, 11).
struct FloatHead {
    uint32_t bits;
    uint32_t shift;
};

constexpr std::array<FloatHead, 32> make_float_heads() {
    std::array<FloatHead, 32> heads{};
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t s = i >> 4, e = i & 15;
        // The bit below the sign is its complement, except at the three smallest exponents.
        const uint32_t h = e < 12 ? s ^ 1 : s;
        heads[i] = {s << 31 | h << 30, 8 + (e < 11 ? e : 11)};
    }
    return heads;
}

constexpr std::array<FloatHead, 32> FLOAT_HEADS = make_float_heads();

[[gnu::always_inline]] inline int32_t float_to_int(uint16_t word) {
    const FloatHead& head = FLOAT_HEADS[word >> 11];
    return static_cast<int32_t>(head.bits | (word & 0x7FFu) << 19) >> head.shift;
}

[[gnu::always_inline]] inline uint16_t int_to_float(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value) & 0xFFFFFF;
    // Bit n of c is set where bits n and n - 1 of v differ: the first one
    // below the sign gives the exponent, 12 at most (bit 11 stands in).
    const uint32_t c = ((v ^ (v << 1)) & 0xFFF000) | 0x800;
    const uint32_t e = static_cast<uint32_t>(__builtin_clz(c)) - 8;
    const uint32_t m = ((v << (e < 11 ? e : 11)) >> 11) & 0x7FF;
    return static_cast<uint16_t>((v >> 23) << 15 | e << 11 | m);
}

}  // namespace

int32_t dsp_float_to_int(uint16_t word) {
    return float_to_int(word);
}

uint16_t dsp_int_to_float(int32_t value) {
    return int_to_float(value);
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

// The DSP's registers during one program pass, all 0 at its start, and what
// its steps reach.
struct DspPass {
    int64_t frc = 0, y = 0, adrs = 0;
    int32_t read_buffer[4] = {};
    uint32_t ct, ring_mask, ring_base;
    int32_t* temp;
    int32_t* mems;
    uint8_t* ram;
    uint8_t* regs;
};

namespace {

enum BSource : int { B_ZERO = 0, B_ACC = 1, B_TEMP = 2 };

// One step of the shape the template gives: B's source, X's, YSEL, SHIFT and
// the memory access, the choices that decide most of its work. The flags that
// choose its stores are tested as they come; a program's flags repeat every
// pass, so the tests are predicted well.
template <int Source, bool FromInputs, int Ysel, int Shift, bool Read, bool Write>
int64_t dsp_step(DspPass& p, const DspStep* step, int64_t acc) {
    const DspStep& s = *step;
    const uint16_t f = s.flags;
    const int64_t inputs = *s.input;
    if (f & DSP_IWT) p.mems[s.iwa] = p.read_buffer[s.slot];

    const uint32_t ct = p.ct;
    const int64_t t = p.temp[(s.tra + ct) & 127];
    int64_t b = 0;
    if constexpr (Source == B_ACC) b = acc;
    if constexpr (Source == B_TEMP) b = t;
    if constexpr (Source != B_ZERO) {
        if (f & DSP_NEGB) b = wrap_add(~b, 1);
    }
    const int64_t x = FromInputs ? inputs : t;
    const int64_t y_reg = p.y;
    int64_t y;
    if constexpr (Ysel == 0) y = p.frc;
    if constexpr (Ysel == 1) y = s.coefficient;
    if constexpr (Ysel == 2) y = y_reg >> 11;
    if constexpr (Ysel == 3) y = (y_reg >> 4) & 0xFFF;
    if (f & DSP_YRL) p.y = inputs;
    // Worked out before the stores, so that its operands need no registers
    // across them.
    const int64_t next = wrap_add(b, wrap_mul(x, y) >> 12);

    int64_t shifted = acc;
    if constexpr (Shift == 1 || Shift == 2) shifted = static_cast<int64_t>(static_cast<uint64_t>(acc) << 1);
    if constexpr (Shift < 2)
        shifted = shifted < -0x800000 ? -0x800000 : shifted > 0x7FFFFF ? 0x7FFFFF : shifted;
    // A saturated value already lies within 24 bits.
    const int32_t stored = Shift < 2 ? static_cast<int32_t>(shifted) : sign_extend24(shifted);
    if (f & DSP_TWT) p.temp[(s.twa + ct) & 127] = stored;
    if (f & DSP_FRCL) p.frc = Shift == 3 ? shifted & 0xFFF : shifted >> 11;

    const int64_t adrs_reg = p.adrs;
    if constexpr (Read || Write) {
        const uint32_t a = s.address + ((f & DSP_ADREB) ? static_cast<uint32_t>(adrs_reg) & 0xFFF : 0);
        const uint32_t word = (f & DSP_TABLE) ? (a & 0xFFFF) : ((a + ct) & p.ring_mask);
        uint8_t* const at = p.ram + ((word * 2 + p.ring_base) & (SOUND_RAM_MASK & ~1u));
        if constexpr (Read) {
            p.read_buffer[s.slot ^ 2] = float_to_int(static_cast<uint16_t>(at[0] | at[1] << 8));
        }
        if constexpr (Write) {
            const uint16_t w = int_to_float(stored);
            at[0] = static_cast<uint8_t>(w);
            at[1] = static_cast<uint8_t>(w >> 8);
        }
    }

    if (f & DSP_ADRL) p.adrs = Shift == 3 ? shifted >> 12 : inputs >> 16;
    if (f & DSP_EWT) {
        // The whole 32-bit slot: the output's halfword and a zero odd half.
        const uint32_t e = static_cast<uint32_t>(shifted >> 8) & 0xFFFF;
        std::memcpy(p.regs + EFREG + 4u * s.ewa, &e, 4);
    }
    // Straight on to the next step's routine. Optimised, this is a jump; at
    // worst a pass nests one call per step, 129 deep, and unwinds at its end.
    return step[1].kernel(p, step + 1, next);
}

// Stands after the program's last step and hands back the accumulator.
int64_t dsp_end(DspPass&, const DspStep*, int64_t acc) {
    return acc;
}

// Kernel k has B's source k / 128, X from INPUTS by bit 6, YSEL (k / 16) % 4,
// SHIFT (k / 4) % 4, and reads and writes memory by bits 0 and 1.
constexpr uint32_t kernel_index(int source, bool from_inputs, uint32_t ysel, uint32_t shift, bool read,
                                bool write) {
    return static_cast<uint32_t>(source) * 128 + (from_inputs ? 64 : 0) + ysel * 16 + shift * 4 +
           (read ? 1 : 0) + (write ? 2 : 0);
}

template <size_t... K>
constexpr std::array<DspKernel, sizeof...(K)> make_kernels(std::index_sequence<K...>) {
    return {&dsp_step<K / 128, (K & 64) != 0, (K / 16) % 4, (K / 4) % 4, (K & 1) != 0, (K & 2) != 0>...};
}

constexpr auto DSP_KERNELS = make_kernels(std::make_index_sequence<3 * 128>{});

}  // namespace

void Mixer::decode_program() {
    program_dirty = false;
    stopped = true;
    program_length = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t at = MPRO + 16 * i;
        const uint16_t w0 = reg(at), w1 = reg(at + 4), w2 = reg(at + 8), w3 = reg(at + 12);
        DspStep& s = steps[i];
        s = DspStep{};
        if ((w0 | w1 | w2 | w3) != 0) {
            stopped = false;
            program_length = i + 1;
        }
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
            s.input = &shifted_inputs[s.ira - 32];
        } else if (s.ira < 50) {
            s.input = &shifted_inputs[16 + s.ira - 48];
        } else {
            s.input = &NO_INPUT;
        }
        uint16_t f = (w0 | w1 | w2 | w3) == 0 ? DSP_ZERO_STEP : 0;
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

        s.address = reg32(MADRS + 4u * s.masa) + ((f & DSP_NXADR) ? 1u : 0u);
        s.coefficient = static_cast<int16_t>(static_cast<int16_t>(reg(COEF + 4 * i)) >> 3);
        s.slot = static_cast<uint8_t>(i & 3);
    }
    steps[program_length].kernel = &dsp_end;

    // FRC_REG, Y_REG and ADRS_REG start at 0 every pass, so a load of one of
    // them that no later step reads before the next load of it changes
    // nothing: its flag is dropped. Walking back from the last step, *_read
    // says whether the value after the present step is read. A step reads
    // each register before it loads it.
    bool frc_read = false, y_read = false, adrs_read = false;
    // Likewise an IWT whose MEMS entry a later step stores again before any
    // step's INPUTS reads it: MEMS keeps only the later value. And a memory
    // read whose read-buffer entry no IWT takes before the next read into it.
    uint32_t mems_stored_again = 0, buffer_taken = 0;
    for (uint32_t i = program_length; i-- > 0;) {
        DspStep& s = steps[i];
        if (s.flags & DSP_IWT) {
            const uint32_t entry = 1u << s.iwa;
            if (mems_stored_again & entry) s.flags &= static_cast<uint16_t>(~DSP_IWT);
            mems_stored_again |= entry;
        }
        // INPUTS is read before the IWT of its own step.
        if (s.ira < 32) mems_stored_again &= ~(1u << s.ira);
        // The IWT takes its entry before the step's own read fills another.
        if (s.memory && (s.flags & DSP_MRD)) {
            const uint32_t entry = 1u << (s.slot ^ 2);
            if (!(buffer_taken & entry)) s.flags &= static_cast<uint16_t>(~DSP_MRD);
            buffer_taken &= ~entry;
        }
        if (s.flags & DSP_IWT) buffer_taken |= 1u << s.slot;
        const bool frcl = (s.flags & DSP_FRCL) != 0, yrl = (s.flags & DSP_YRL) != 0,
                   adrl = (s.flags & DSP_ADRL) != 0;
        if (frcl && !frc_read) s.flags &= static_cast<uint16_t>(~DSP_FRCL);
        if (yrl && !y_read) s.flags &= static_cast<uint16_t>(~DSP_YRL);
        if (adrl && !adrs_read) s.flags &= static_cast<uint16_t>(~DSP_ADRL);
        frc_read = s.ysel == 0 || (frc_read && !frcl);
        y_read = s.ysel >= 2 || (y_read && !yrl);
        adrs_read = (s.memory && (s.flags & DSP_ADREB)) || (adrs_read && !adrl);
    }

    for (uint32_t i = 0; i < program_length; ++i) {
        DspStep& s = steps[i];
        const uint16_t f = s.flags;
        const int source = (f & DSP_ZERO) ? B_ZERO : (f & DSP_BSEL) ? B_ACC : B_TEMP;
        s.kernel = DSP_KERNELS[kernel_index(source, (f & DSP_XSEL) != 0, s.ysel, s.shift,
                                            s.memory && (f & DSP_MRD), s.memory && (f & DSP_MWT))];
    }
}

void Mixer::run_dsp() {
    if (program_dirty) decode_program();
    if (stopped) return;
    DspPass pass;
    pass.ct = mdec_ct;
    pass.ring_mask = ring_mask;
    pass.ring_base = ring_base;
    pass.temp = temp;
    pass.mems = mems;
    pass.ram = sound_ram;
    pass.regs = regs;
    // MIXS << 4 and the EXTS words << 8 as INPUTS. The sends of 64 voices
    // stay below 2^25 in magnitude and EXTS0/EXTS1 are halfword registers
    // (the upper halves of their slots are never stored), so 32 bits hold both.
    for (uint32_t i = 0; i < 16; ++i)
        shifted_inputs[i] = static_cast<int32_t>(static_cast<uint32_t>(mixs[i]) << 4);
    for (uint32_t i = 0; i < 2; ++i) shifted_inputs[16 + i] = static_cast<int32_t>(reg32(EXTS + 4 * i) << 8);
    steps[0].kernel(pass, &steps[0], 0);
    mdec_ct = pass.ct == 1 ? ring_mask + 1 : pass.ct - 1;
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
    render_voices(dry_left, dry_right, traced);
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
