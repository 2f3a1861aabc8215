// One voice's output each sample: interpolation, the resonant low-pass filter
// and its envelope, the amplitude envelope, the LFO and the output levels,
// with their set-up on register writes.
#include "engine/aica/mixer.h"
#include "engine/aica/tables.h"

namespace zarn::aica {

namespace {

// Maps the 8-bit phase to a level from 0 to 255. The triangle reads 254 at both phase 127 and
// phase 128 and is back at 0 at phase 255. The noise is a fixed sequence: the odd multiplier makes
// each of the 256 values turn up once per cycle, starting 57, 166.
uint32_t wave(uint32_t shape, uint8_t phase) {
    switch (shape) {
        case 0:  // sawtooth
            return phase;
        case 1:  // square
            return phase < 128 ? 0 : 255;
        case 2:  // triangle
            return phase < 128 ? 2u * phase : 2u * (255u - phase);
        default:  // noise
            return (phase * 109u + 57u) & 0xFF;
    }
}

}  // namespace

// Depth comes from the shift that setup_lfo stores: 8 drops the whole wave and gives 0, while 1
// lets through up to 127. pitch_row must point at a table row before this runs.
void Lfo::refresh() {
    amp_out = static_cast<uint8_t>(wave(amp_wave, phase) >> amp_shift);
    pitch_out = pitch_row[wave(pitch_wave, phase)];
}

// Runs once per played sample; both outputs hold still for a whole period between phase steps.
void Lfo::step() {
    if (--countdown > 0) return;
    ++phase;
    countdown = period;
    refresh();
}

uint32_t Channel::effective_rate(uint32_t rate_field) const {
    const uint32_t krs = (reg(CH_ENV2) >> 10) & 15;
    // A key rate scaling field of 15 turns the scaling off, so neither octave nor pitch bit 9
    // counts and the result is at most 62.
    if (krs == 15) return 2 * rate_field;
    const uint16_t pitch = reg(CH_PITCH);
    const uint32_t oct_field = (pitch >> 11) & 15;
    // The octave is a 4-bit two's complement number: field 7 is +7, 8 is -8 and 15 is -1.
    const int32_t oct =
        oct_field < 8 ? static_cast<int32_t>(oct_field) : static_cast<int32_t>(oct_field) - 16;
    const int32_t scale = 2 * (static_cast<int32_t>(krs) + oct);
    // A rate field of 10 with krs 2, octave 1 and pitch bit 9 set gives 20 + 1 + 6 = 27. A
    // negative scale counts as 0, and the cap at 63 keeps the result inside the 64-entry rate
    // tables.
    const uint32_t rate = 2 * rate_field + ((pitch >> 9) & 1) + static_cast<uint32_t>(scale > 0 ? scale : 0);
    return rate < 63 ? rate : 63;
}

// The rates depend on CH_PITCH as well as the two envelope registers, because effective_rate reads
// the octave; a pitch change makes the stored values stale until this runs again.
void Channel::setup_envelope_rates() {
    const uint16_t env1 = reg(CH_ENV1);
    const uint16_t env2 = reg(CH_ENV2);
    attack_divisor = attack_divisors[effective_rate(env1 & 31)];
    decay1_inc = envelope_increments[effective_rate((env1 >> 6) & 31)];
    decay2_inc = envelope_increments[effective_rate((env1 >> 11) & 31)];
    // The 5-bit field stays at bits 5 to 9, ready to compare with the integer part of the
    // attenuation: a field of 16 means 512.
    decay_level = env2 & 0x3E0;
    release_inc = envelope_increments[effective_rate(env2 & 31)];
}

void Channel::setup_output_levels() {
    // sample_voice clamps its index to 255, so this value cannot match and the next sample looks
    // up its gains with the new levels.
    gains_index = ~0u;
    const uint16_t level = reg(CH_LEVEL);
    const uint16_t direct = reg(CH_DIRECT);
    const uint32_t t = (level & LEVEL_VOFF) ? 0 : level >> 8;
    const uint32_t d = send_pan_table[(direct >> 8) & 15] + t;
    // The pan amount is read backwards: 15 selects entry 0, the off level, for one side. Bit 4
    // picks the side that gets the extra attenuation, right when set. Sums may pass 255 here,
    // since the gain lookup limits them.
    const uint32_t p = send_pan_table[15 - (direct & 15)];
    if (direct & 0x10) {
        level_left = d;
        level_right = d + p;
    } else {
        level_left = d + p;
        level_right = d;
    }
    level_send = send_pan_table[(reg(CH_SEND) >> 4) & 15] + t;
}

// Stage i heads for the level register after its own, so FLV0 is no stage's target. Levels have 13
// integer bits above 16 fraction bits, the same format as filter_value.
void Channel::setup_filter() {
    for (uint32_t i = 0; i < 4; ++i)
        filter_targets[i] = static_cast<uint32_t>(reg(CH_FLV0 + 4 * (i + 1)) & 0x1FFF) << 16;
    const uint16_t level = reg(CH_LEVEL);
    const uint32_t q = level & 31;
    filter_on = (level & LEVEL_LPOFF) == 0;
    if (filter_on && q == 4) {
        // Wide open at every stage with a flat response: the filter would change nothing.
        bool open = true;
        // The low three bits of a level are ignored, so 0x1FF8 and 0x1FFF both count as open.
        for (uint32_t i = 0; i < 5; ++i) open = open && (reg(CH_FLV0 + 4 * i) & 0x1FF8) == 0x1FF8;
        if (open) filter_on = false;
    }
    if (!filter_on) return;
    filter_q = resonance_table[q];
    // A level shifted right by 16 is at most 0xFFFF, so this mark forces filter_sample to compute
    // coefficients with the new resonance before it uses them.
    filter_prepared = ~0u;
    const uint16_t fenv1 = reg(CH_FENV1);
    const uint16_t fenv2 = reg(CH_FENV2);
    filter_rates[0] = envelope_increments[effective_rate((fenv1 >> 8) & 31)];
    filter_rates[1] = envelope_increments[effective_rate(fenv1 & 31)];
    filter_rates[2] = envelope_increments[effective_rate((fenv2 >> 8) & 31)];
    filter_rates[3] = envelope_increments[effective_rate(fenv2 & 31)];
}

void Channel::setup_lfo() {
    const uint16_t r = reg(CH_LFO);
    lfo.amp_wave = (r >> 3) & 3;
    lfo.pitch_wave = (r >> 8) & 3;
    if (lfo.amp_wave == 3 && lfo.pitch_wave == 3) {
        lfo.period = 1;
    } else {
        const int32_t lfof = (r >> 10) & 31;
        // The period runs from 8 * 128 - 4 = 1020 samples at field 0 down to 5 * 1 - 4 = 1 at
        // field 31, so it stays positive.
        lfo.period = (8 - (lfof & 3)) * (1 << (7 - (lfof >> 2))) - 4;
    }
    lfo.countdown = lfo.period;
    lfo.amp_shift = static_cast<uint8_t>(8 - (r & 7));
    lfo.pitch_row = pitch_table[(r >> 5) & 7];
    // Without this bit the phase carries on, so a register write changes speed or shape without
    // restarting the wave. The refresh that follows applies the new settings at once instead of at
    // the next step.
    if (r & LFO_LFORE) lfo.phase = 0;
    lfo.refresh();
}

// Reads the level as a small floating-point number: the top 4 of its 13 integer bits are the
// exponent e, the low 9 the mantissa m. Coefficients are scaled by 2^30, so a1 is 2 - h - e - f
// and a2 is e + f - 1 in those units. At e = 15 and m = 504, big_e is 1016 << 20, just under 1.0.
void Channel::prepare_filter() {
    const uint32_t v = filter_value;
    const int64_t m = (v >> 16) & 0x1FF;
    const uint32_t e = v >> 25;
    const int64_t big_e = (512 + m) << (e + 5);
    const int64_t f = (filter_q * big_e) / 4096;
    // (512 + m) << 2e reaches bit 40.
    filter_h = (((m + 511) >> 3) * ((512 + m) << (2 * e))) >> 17;
    filter_a1 = (int64_t{1} << 31) - filter_h - big_e - f;
    filter_a2 = big_e + f - (int64_t{1} << 30);
    // The low bits of each result carry into the next except at the lowest octave.
    filter_carry = e != 0;
    filter_prepared = v >> 16;
}

namespace {

uint32_t min_u(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The per-sample work of a voice, inlined into the mixing loop.

[[gnu::always_inline]] inline int32_t filter_sample(Channel& c, int32_t x) {
    // The coefficients depend on the integer part of the filter level only.
    if ((c.filter_value >> 16) != c.filter_prepared) [[unlikely]]
        c.prepare_filter();
    // filter_error holds the negated low 30 bits of the last accumulator, so negating it again
    // adds back the fraction that the shift by 30 dropped.
    const int64_t carry = c.filter_carry ? -static_cast<int64_t>(c.filter_error) : 0;
    const int64_t acc = c.filter_a1 * c.filter_y1 + c.filter_a2 * c.filter_y2 - c.filter_h * x + carry;
    c.filter_error = -static_cast<int32_t>(acc & 0x3FFFFFFF);
    int32_t y = static_cast<int32_t>(acc >> 30);
    // Limits the output to a signed 20-bit range before it enters the history, so an overshoot is
    // not fed back at full size.
    y = y < -0x80000 ? -0x80000 : y > 0x7FFFF ? 0x7FFFF : y;
    c.filter_y2 = c.filter_y1;
    c.filter_y1 = y;
    return y;
}

// Moves the level up or down by at most the stage's rate; min_u makes it land exactly on the
// target. The stage changes one sample after the target is reached, and once ENV_DECAY2 is reached
// this function moves the state no further.
[[gnu::always_inline]] inline void step_filter_envelope_of(Channel& c) {
    const uint32_t rate = c.filter_rates[c.filter_state];
    const uint32_t target = c.filter_targets[c.filter_state];
    const uint32_t value = c.filter_value;
    if (target > value) {
        c.filter_value = value + min_u(target - value, rate);
    } else if (target < value) {
        c.filter_value = value - min_u(value - target, rate);
    } else if (c.filter_state < ENV_DECAY2) {
        ++c.filter_state;
    }
}

[[gnu::always_inline]] inline void step_envelope_of(Channel& c) {
    // Every compare on the attenuation is signed: an attack step may take it to -1.
    switch (c.env_state) {
        case ENV_ATTACK:
            if (c.attack_divisor != 0) {
                // Each step removes a share of what is left, so the attack slows as it nears full
                // volume: attenuation 16777216 with divisor 1048576 loses 1048576 + 1 and becomes
                // 15728639. The extra 1 keeps it moving when the share rounds to 0. The product
                // needs 64 bits, as it passes 32 from attenuation 0x10000 up.
                const uint64_t share =
                    (static_cast<uint64_t>(static_cast<uint32_t>(c.attenuation)) * 65536u) / c.attack_divisor;
                c.attenuation = static_cast<int32_t>(static_cast<int64_t>(c.attenuation) -
                                                     static_cast<int64_t>(share) - 1);
            }
            // An integer part of 0, or the -1 an attack step can reach, counts as the end of the
            // attack.
            if (c.attenuation <= 0xFFFF) {
                c.attenuation = 0;
                // With LPSLNK the advance moves on to decay 1 at the loop start.
                if (!(c.reg(CH_ENV2) & ENV2_LPSLNK)) c.env_state = ENV_DECAY1;
            }
            break;
        case ENV_DECAY1:
            c.attenuation += static_cast<int32_t>(c.decay1_inc);
            if ((c.attenuation >> 16) >= static_cast<int32_t>(c.decay_level)) c.env_state = ENV_DECAY2;
            break;
        case ENV_DECAY2:
            c.attenuation += static_cast<int32_t>(c.decay2_inc);
            if (c.attenuation >= ATTENUATION_SILENT) {
                c.attenuation = ATTENUATION_SILENT;
                // The voice is still playing here. The release step of the next sample finds it at
                // the silent level and stops it, even with an increment of 0.
                c.env_state = ENV_RELEASE;
                c.clear_kyonb();
            }
            break;
        default:
            c.attenuation += static_cast<int32_t>(c.release_inc);
            if (c.attenuation >= ATTENUATION_SILENT) {
                c.playing = false;
                c.clear_kyonb();
                c.attenuation = ATTENUATION_SILENT;
                c.position = 0;
            }
            break;
    }
}

[[gnu::always_inline]] inline bool sample_voice(Channel& c, int32_t& left, int32_t& right, int32_t& send) {
    if (!c.playing) {
        left = right = send = 0;
        return false;
    }
    const int32_t f = static_cast<int32_t>(c.fraction);
    // The fraction counts in 1024ths, and the factor 16 adds four low bits for the filter and the
    // send. With s0 = 100, s1 = 200 and f = 256 the parts are 75 and 50, so x is 2000.
    int32_t x = ((((1024 - f) * c.s0) >> 10) + ((f * c.s1) >> 10)) * 16;
    if (c.filter_on) x = filter_sample(c, x);

    int32_t a = 0;
    if (!(c.regs[CH_LEVEL] & LEVEL_VOFF)) {
        // The shift by 18 brings the attenuation down to the table's 256 steps; adding the LFO can
        // pass 255, hence the clamp.
        a = (c.attenuation >> 18) + c.lfo.amp_out;
        a = a < 0 ? 0 : a > 255 ? 255 : a;
    }
    // T[a + min(level, 255 - a)], that is T[min(a + level, 255)]. The index
    // moves only with the envelope's top bits and the LFO's steps, so the
    // three gains are looked up again only when it does.
    const uint32_t au = static_cast<uint32_t>(a);
    if (au != c.gains_index) [[unlikely]] {
        c.gains_index = au;
        c.gain_left = gain_table[min_u(au + c.level_left, 255)];
        c.gain_right = gain_table[min_u(au + c.level_right, 255)];
        c.gain_send = gain_table[min_u(au + c.level_send, 255)];
    }
    const int64_t x64 = x;
    // The dry outputs drop the 15 gain bits and the 4 added to x, the send only the gain bits: at
    // unity gain x = 2000 gives 125 on each side and 2000 on the send.
    left = static_cast<int32_t>((c.gain_left * x64) >> 19);
    right = static_cast<int32_t>((c.gain_right * x64) >> 19);
    send = static_cast<int32_t>((c.gain_send * x64) >> 15);

    // The envelope steps after the output is formed and may end the voice. The test that follows
    // then skips the advance, so the position stays at the 0 the release left.
    step_envelope_of(c);
    if (c.playing) {
        if (c.filter_on) step_filter_envelope_of(c);
        c.advance(c);
        c.lfo.step();
    }
    return true;
}

}  // namespace

void Channel::step_envelope() {
    step_envelope_of(*this);
}

bool Channel::sample(int32_t& left, int32_t& right, int32_t& send) {
    return sample_voice(*this, left, right, send);
}

void Channel::render(int32_t& left, int32_t& right) {
    int32_t l = 0, r = 0, s = 0;
    Probe* probe = mixer->probe();
    if (probe && probe->in_window(mixer->mixed_samples - 1)) {
        // sample() steps the voice, so its inputs are copied first; the trace line then shows the
        // state that produced these outputs.
        const uint32_t was_position = position, was_fraction = fraction;
        const int32_t was_s0 = s0, was_s1 = s1, was_level = attenuation >> 16;
        const uint32_t was_state = env_state;
        sample(l, r, s);
        const uint16_t key = reg(CH_KEY);
        probe->line(
            "  ch%02d fmt%u lp%u CA %5u LSA %5u LEA %5u s0 %6d s1 %6d fp %4u aeg %3d/%d TL %3u flt%d L %6d R "
            "%6d dsp %7d\n",
            static_cast<int>(index), (key >> 7) & 3u, (key >> 9) & 1u, was_position, loop_start, loop_end,
            was_s0, was_s1, was_fraction, was_level, static_cast<int>(was_state),
            static_cast<unsigned>(regs[CH_LEVEL + 1]), filter_on ? 1 : 0, l, r, s);
    } else {
        sample(l, r, s);
    }
    *send_target += s;
    left += l;
    right += r;
}

// The traced path goes through Channel::render, which asks the probe for each voice; the other
// calls sample_voice directly. Both must add up the same outputs, so a change to one belongs in
// the other too.
void Mixer::render_voices(int32_t& left, int32_t& right, bool traced) {
    if (traced) {
        for (uint32_t v = 0; v < CHANNELS; ++v) {
            if (channels[v].playing) channels[v].render(left, right);
        }
        return;
    }
    int32_t dry_left = 0, dry_right = 0;
    Channel* const voices = channels.get();
    for (uint32_t v = 0; v < CHANNELS; ++v) {
        Channel& c = voices[v];
        if (!c.playing) continue;
        int32_t l, r, s;
        sample_voice(c, l, r, s);
        *c.send_target += s;
        dry_left += l;
        dry_right += r;
    }
    left += dry_left;
    right += dry_right;
}

}  // namespace zarn::aica
