/*
 * Turns the register file into running voices and supplies the two neighbouring samples, s0 and
 * s1, that a voice stands between. A register write is stored first and then passed on as side
 * effects: routines, addresses, pitch, levels, or a key-on pass over all voices. Keying on resets
 * the voice and fetches its first pair; the chosen advance routine then moves the position by the
 * pitch and refills the pair, or ends the voice when its data runs out. Format, looping and
 * loop-start link are template parameters, so those tests are made when a register changes and not
 * per sample. The voices share the register file, the sound RAM and the mixer's send sums.
 */
#include "engine/aica/mixer.h"

#include "engine/aica/tables.h"
#include "engine/switches.h"

namespace zarn::aica {

namespace {

// Sample formats as the routine tables index them.
enum Format : int { PCM16 = 0, PCM8 = 1, ADPCM = 2, ADPCM_LONG = 3, NOISE = 4 };

// Multipliers in eighths of the step, indexed by the nibble's low three bits; bit 3 is the sign.
constexpr int32_t ADPCM_DIFF[8] = {1, 3, 5, 7, 9, 11, 13, 15};
// Step growth in 256ths: codes 0-3 shrink the step (230/256) and codes 4-7 enlarge it, up to about
// 2.4 times.
constexpr int32_t ADPCM_SCALE[8] = {230, 230, 230, 230, 307, 409, 512, 614};
constexpr int32_t ADPCM_STEP_MIN = 127;
constexpr int32_t ADPCM_STEP_MAX = 24576;

[[gnu::always_inline]] inline int32_t clamp16(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// One 4-bit ADPCM nibble from (predictor, step); the new step goes to step.
[[gnu::always_inline]] inline int32_t adpcm_nibble(int32_t predictor, int32_t& step, uint32_t nibble) {
    // With step 127 and nibble 7, delta is 127 * 15 >> 3 = 238 and the next step is 127 * 614 >> 8
    // = 304. With nibble 0 the next step would be 114, so it is held at 127.
    int32_t delta = (step * ADPCM_DIFF[nibble & 7]) >> 3;
    // This bites on large steps only: at the maximum, 24576 * 15 >> 3 is 46080.
    if (delta > 32767) delta = 32767;
    const int32_t value = clamp16((nibble & 8) ? predictor - delta : predictor + delta);
    int32_t next = (step * ADPCM_SCALE[nibble & 7]) >> 8;
    step = next < ADPCM_STEP_MIN ? ADPCM_STEP_MIN : next > ADPCM_STEP_MAX ? ADPCM_STEP_MAX : next;
    return value;
}

// The first position past the data. For the long stream an end of 5 becomes 8, while a multiple of
// 4 stays as it is.
template <int F>
uint32_t end_point(const Channel& c) {
    // The long stream ends on a whole 32-bit word of nibbles.
    if constexpr (F == ADPCM_LONG) return (c.loop_end + 3) & ~3u;
    return c.loop_end;
}

// The position whose sample goes to s1. With loop start 2 and end 10, position 9 is followed by 2.
// It wraps whether or not the voice loops, and runs straight on when the end is not above the loop
// start.
[[gnu::always_inline]] inline uint32_t next_position(const Channel& c, uint32_t p, uint32_t end) {
    return (p + 1 < end || end <= c.loop_start) ? p + 1 : c.loop_start;
}

[[gnu::always_inline]] inline uint32_t nibble_at(const Channel& c, uint32_t p) {
    const uint8_t byte = c.sound_ram[(c.start + p / 2) & SOUND_RAM_MASK];
    // The low nibble first; a shift rather than a branch, as p's parity
    // follows the pitch.
    return (byte >> ((p & 1) * 4)) & 15;
}

[[gnu::always_inline]] inline int32_t pcm_sample(const Channel& c, uint32_t p, int format) {
    const uint8_t* ram = c.sound_ram;
    if (format == PCM16) {
        // Clearing bit 0 as well as wrapping to the RAM size keeps ram[a + 1] inside sound RAM,
        // since a is at most 0x1FFFFE.
        const uint32_t a = (c.start + 2 * p) & (SOUND_RAM_MASK & ~1u);
        return static_cast<int16_t>(ram[a] | ram[a + 1] << 8);
    }
    // Scaled to the 16-bit range, so that both PCM formats have the same full scale: -128 becomes
    // -32768.
    return static_cast<int8_t>(ram[(c.start + p) & SOUND_RAM_MASK]) * 256;
}

// Takes two steps of a linear congruential generator and uses the signed top halves. The
// multiplication relies on unsigned wrap-around. The seed moves past both values, so the next s0
// is a new number and not this s1.
[[gnu::always_inline]] inline void noise_pair(Channel& c) {
    const uint32_t x1 = c.noise_seed * 1103515245u + 12345u;
    const uint32_t x2 = x1 * 1103515245u + 12345u;
    c.s0 = static_cast<int32_t>(x1) >> 16;
    c.s1 = static_cast<int32_t>(x2) >> 16;
    c.noise_seed = x2;
}

// The decoder's registers (s0, adpcm_step and the look-ahead key), held in
// locals while a voice walks through several nibbles.
struct AdpcmState {
    int32_t value;
    int32_t step;
    uint32_t peek_key;
};

[[gnu::always_inline]] inline AdpcmState adpcm_state(const Channel& c) {
    return {c.s0, c.adpcm_step, c.peek_key};
}

[[gnu::always_inline]] inline void store_adpcm_state(Channel& c, const AdpcmState& d) {
    c.s0 = d.value;
    c.adpcm_step = d.step;
    c.peek_key = d.peek_key;
}

// decode(p): the nibble at p into the value (s0) and step. The looped format
// keeps the decoder state at its loop start so every pass decodes it alike.
template <bool Capture>
[[gnu::always_inline]] inline void adpcm_decode(Channel& c, AdpcmState& d, uint32_t p) {
    int32_t predictor = d.value;
    int32_t step = d.step;
    // The first arrival at the loop start saves the state before the nibble is decoded; later
    // arrivals put that state back. Without this the predictor and step left at the loop end would
    // carry into the next pass.
    if (Capture && p == c.loop_start) {
        if (!c.snapshot_taken) {
            c.snapshot_taken = true;
            c.saved_step = step;
            c.saved_predictor = predictor;
        } else {
            step = c.saved_step;
            predictor = c.saved_predictor;
        }
    }
    const uint32_t nibble = nibble_at(c, p);
    // The nibble is part of the key, so if the sample data was rewritten since the look-ahead, the
    // keys differ and the nibble is decoded afresh.
    if ((p << 4 | nibble) == d.peek_key) {
        // The look-ahead decoded this nibble from this same state (the loop
        // start's snapshot included).
        d.value = c.s1;
        d.step = c.peek_step;
    } else {
        d.value = adpcm_nibble(predictor, step, nibble);
        d.step = step;
    }
    // s1 belongs to the state before this move, so it must not be taken a second time.
    d.peek_key = ~0u;
}

// The nibble at q from the present decoder state, into s1; changes no state
// but the look-ahead.
template <bool Capture>
[[gnu::always_inline]] inline void adpcm_peek(Channel& c, uint32_t q) {
    int32_t predictor = c.s0;
    int32_t step = c.adpcm_step;
    // Uses the state adpcm_decode will restore on arrival. Before a snapshot exists, the present
    // state is the one it will capture, so no substitution is needed.
    if (Capture && q == c.loop_start && c.snapshot_taken) {
        predictor = c.saved_predictor;
        step = c.saved_step;
    }
    const uint32_t nibble = nibble_at(c, q);
    c.s1 = adpcm_nibble(predictor, step, nibble);
    c.peek_key = q << 4 | nibble;
    c.peek_step = step;
}

// s0 and s1 for position p.
template <int F>
[[gnu::always_inline]] inline void read_pair(Channel& c, uint32_t p) {
    const uint32_t end = end_point<F>(c);
    if constexpr (F == PCM16 || F == PCM8) {
        c.s0 = pcm_sample(c, p, F);
        c.s1 = pcm_sample(c, next_position(c, p, end), F);
    } else if constexpr (F == ADPCM || F == ADPCM_LONG) {
        AdpcmState d = adpcm_state(c);
        adpcm_decode<F == ADPCM>(c, d, p);
        store_adpcm_state(c, d);
        adpcm_peek<F == ADPCM>(c, next_position(c, p, end));
    } else {
        noise_pair(c);
    }
}

template <int F>
void fetch_voice(Channel& c) {
    // The long stream starts from predictor 0 and the smallest step. adpcm_step is stored after
    // nibble 0 only; the second call moves just the local step, so nibble 1 is still to be decoded
    // when the voice advances.
    if constexpr (F == ADPCM_LONG) {
        int32_t step = ADPCM_STEP_MIN;
        c.s0 = adpcm_nibble(0, step, nibble_at(c, 0));
        c.adpcm_step = step;
        c.s1 = adpcm_nibble(c.s0, step, nibble_at(c, 1));
    } else {
        read_pair<F>(c, 0);
    }
}

// Moves a voice on by one output sample. PCM and noise jump straight to the new position while it
// lies before the end; ADPCM, and any move that reaches the end, goes one position at a time.
template <int F, bool Loop, bool Link>
void advance_voice(Channel& c) {
    // Both factors have 1024 as unity. With pitch_step 0x600, pitch_out 1024 and fraction 0x300,
    // total is 0x900: two positions forward and a new fraction of 0x100.
    const uint32_t inc = (c.pitch_step * c.lfo.pitch_out) >> 10;
    const uint32_t total = c.fraction + inc;
    c.fraction = total & 0x3FF;
    // No whole position was crossed, so s0 and s1 still hold, and noise keeps its pair too.
    if (total < 0x400) return;
    const uint32_t end = end_point<F>(c);
    constexpr bool adpcm = F == ADPCM || F == ADPCM_LONG;
    if constexpr (!adpcm) {
        // Short of the end point the walk is one addition (and the link
        // moves the envelope on if any position passed reaches the loop start).
        const uint32_t p = c.position + (total >> 10);
        if (p < end) {
            if constexpr (Link) {
                if (c.env_state == ENV_ATTACK && p >= c.loop_start) c.env_state = ENV_DECAY1;
            }
            c.position = p;
            read_pair<F>(c, p);
            return;
        }
    }
    // Locals carry the decoder through the walk, so each way out for ADPCM has to store them back.
    AdpcmState d = adpcm_state(c);
    uint32_t p = c.position;
    for (uint32_t steps = total >> 10; steps > 0; --steps) {
        ++p;
        if constexpr (Link) {
            if (c.env_state == ENV_ATTACK && p >= c.loop_start) c.env_state = ENV_DECAY1;
        }
        // The end position itself is not played. With loop start 2, end 10 and three steps from 8,
        // the voice passes 9, then 2 in place of 10, and stops at 3. If the loop start lies above
        // the end, there is no wrap: with end 5 and loop start 9, positions 5 to 8 still play and
        // reaching 9 ends the voice, even with looping on.
        if (p >= end) {
            if (Loop && c.loop_start <= end) {
                c.loop_flag = true;
                p = c.loop_start;
            } else if (!(c.loop_start > end && p < c.loop_start)) {
                // The voice is silent from here on: nothing is left to read.
                // The nibbles passed on the way hold no look-ahead.
                if constexpr (adpcm) {
                    store_adpcm_state(c, d);
                    if (steps != total >> 10) c.s1 = 0;
                }
                c.end_voice();
                return;
            }
        }
        // ADPCM decodes every nibble it passes; the last one is the new s0.
        if constexpr (adpcm) adpcm_decode<F == ADPCM>(c, d, p);
    }
    c.position = p;
    if constexpr (adpcm) {
        // Must come before the look-ahead, which starts from the channel's s0 and adpcm_step and
        // not from d.
        store_adpcm_state(c, d);
        adpcm_peek<F == ADPCM>(c, next_position(c, c.position, end));
    } else {
        read_pair<F>(c, c.position);
    }
}

template <int F, bool Loop, bool Link>
constexpr AdvanceRoutine advance_of() {
    return &advance_voice<F, Loop, Link>;
}

// Turns the two run-time flags into template arguments; the four instances share one signature.
template <int F>
constexpr AdvanceRoutine advance_row(bool loop, bool link) {
    return loop ? (link ? advance_of<F, true, true>() : advance_of<F, true, false>())
                : (link ? advance_of<F, false, true>() : advance_of<F, false, false>());
}

// The order must follow Format, whose value is the index.
constexpr FetchRoutine FETCHERS[5] = {&fetch_voice<PCM16>, &fetch_voice<PCM8>, &fetch_voice<ADPCM>,
                                      &fetch_voice<ADPCM_LONG>, &fetch_voice<NOISE>};

}  // namespace

void Channel::choose_routines() {
    const uint16_t key = reg(CH_KEY);
    // SSCTL overrides the two-bit format field, so the result stays within 0 to 4 and can index
    // FETCHERS.
    const int format = (key & KEY_SSCTL) ? NOISE : (key >> 7) & 3;
    const bool loop = (key & KEY_LPCTL) != 0;
    const bool link = (reg(CH_ENV2) & ENV2_LPSLNK) != 0;
    switch (format) {
        case PCM16:
            advance = advance_row<PCM16>(loop, link);
            break;
        case PCM8:
            advance = advance_row<PCM8>(loop, link);
            break;
        case ADPCM:
            advance = advance_row<ADPCM>(loop, link);
            break;
        case ADPCM_LONG:
            advance = advance_row<ADPCM_LONG>(loop, link);
            break;
        default:
            advance = advance_row<NOISE>(loop, link);
            break;
    }
    fetch = FETCHERS[format];
}

void Channel::compute_start() {
    const uint16_t key = reg(CH_KEY);
    // This makes a 23-bit address; the sample readers mask it down to the RAM size.
    start = static_cast<uint32_t>(key & 0x7F) << 16 | reg(CH_SA_LOW);
    // 16-bit samples lie on even addresses.
    if (((key >> 7) & 3) == 0) start &= ~1u;
}

// OCT is a signed four-bit octave, with 8 to 15 standing for -8 to -1. OCT 1 with FNS 0 gives
// 0x800, double speed; OCT 15 gives 0x400 >> 1 = 0x200, half speed.
void Channel::compute_pitch_step() {
    const uint16_t pitch = reg(CH_PITCH);
    const uint32_t oct = (pitch >> 11) & 15;
    const uint32_t m = 0x400 | (pitch & 0x3FF);
    pitch_step = oct < 8 ? m << oct : m >> (16 - oct);
}

// The register file must already hold the new value: only the offset and size come in, and
// everything derived is read back through reg().
void Channel::write_register(uint32_t offset, uint32_t size) {
    // A write may move the loop start or change the format under the look-ahead.
    peek_key = ~0u;
    const bool byte = size == 1;
    // Halfword writes are brought to the even offset and so match the first label of a pair; byte
    // writes keep their own offset.
    const uint32_t r = byte ? offset : offset & ~1u;
    switch (r) {
        case CH_KEY:
        case CH_KEY + 1:
            choose_routines();
            if (!byte || r == CH_KEY) compute_start();
            // KYONEX sits in the high byte, so a byte write to the low half must not trigger key
            // processing, even if the bit is set.
            if ((!byte || r == CH_KEY + 1) && (reg(CH_KEY) & KEY_KYONEX)) {
                // KYONEX acts once and is dropped from the register file, while KYONB stays for
                // key_processing to read.
                regs[CH_KEY + 1] &= static_cast<uint8_t>(~(KEY_KYONEX >> 8));
                mixer->key_processing();
            }
            break;
        case CH_SA_LOW:
        case CH_SA_LOW + 1:
            compute_start();
            break;
        case CH_LSA:
        case CH_LSA + 1:
        case CH_LEA:
        case CH_LEA + 1:
            loop_start = reg(CH_LSA);
            loop_end = reg(CH_LEA);
            break;
        case CH_ENV1:
        case CH_ENV1 + 1:
            setup_envelope_rates();
            break;
        case CH_ENV2:
        case CH_ENV2 + 1:
            choose_routines();
            setup_envelope_rates();
            break;
        case CH_PITCH:
        case CH_PITCH + 1:
            compute_pitch_step();
            setup_envelope_rates();
            break;
        case CH_LFO:
        case CH_LFO + 1:
            setup_lfo();
            break;
        case CH_SEND:
            // The low four bits keep the pointer inside the sixteen MIXS entries.
            send_target = &mixer->mixs[reg(CH_SEND) & 15];
            setup_output_levels();
            break;
        case CH_DIRECT:
        case CH_DIRECT + 1:
            setup_output_levels();
            break;
        case CH_LEVEL:
            // A halfword write lands here too.
            setup_filter();
            setup_output_levels();
            break;
        case CH_LEVEL + 1:
            setup_output_levels();
            break;
        default:
            if (r >= CH_FLV0 && r <= CH_FENV2 + 1) setup_filter();
            break;
    }
}

void Channel::key_on() {
    playing = true;
    attenuation = ATTENUATION_KEY_ON;
    env_state = ENV_ATTACK;
    filter_state = ENV_ATTACK;
    // The 13-bit start level goes into the integer part of a 16.16 value.
    filter_value = static_cast<uint32_t>(reg(CH_FLV0) & 0x1FFF) << 16;
    filter_y1 = filter_y2 = filter_error = 0;
    position = fraction = 0;
    loop_flag = false;
    adpcm_step = 127;
    s0 = 0;
    saved_step = saved_predictor = 0;
    snapshot_taken = false;
    peek_key = ~0u;
    // The fetch has to follow the resets above, since ADPCM decodes nibble 0 from s0 and
    // adpcm_step. If the loop start is 0, it also takes the snapshot here, with predictor 0 and
    // step 127.
    fetch(*this);
    ++mixer->key_ons;
}

// playing stays true, so a released voice still counts as active.
void Channel::key_off() {
    env_state = ENV_RELEASE;
    filter_state = ENV_RELEASE;
}

void Channel::end_voice() {
    loop_flag = true;
    playing = false;
    env_state = ENV_RELEASE;
    // With KYONB left set and the envelope in release, the next KYONEX written to any voice would
    // start this one again.
    clear_kyonb();
    attenuation = ATTENUATION_SILENT;
    position = 0;
}

// Both buffers are borrowed and must outlive the mixer. The register block must be readable
// already, because reset() replays its contents.
Mixer::Mixer(uint8_t* regs, uint8_t* sound_ram)
    : regs(regs), sound_ram(sound_ram), channels(new Channel[CHANNELS]) {
    reset();
}

Mixer::~Mixer() = default;

void Mixer::reset() {
    for (uint32_t i = 0; i < 128; ++i) temp[i] = 0;
    for (int32_t& m : mems) m = 0;
    for (int32_t& m : mixs) m = 0;
    ring_base = 0;
    ring_mask = 0x7FFF;
    mdec_ct = 1;
    stopped = true;
    program_dirty = true;
    program_length = 0;
    for (DspStep& s : steps) s = DspStep{};

    // Every voice is cleared and given its routines before any register is
    // applied, since a key-on bit in the register file reaches all voices.
    for (uint32_t v = 0; v < CHANNELS; ++v) {
        Channel& c = channels[v];
        c = Channel{};
        // A default Lfo has a null pitch_row, so a valid row is set before the register replay.
        c.lfo.pitch_row = pitch_table[0];
        c.mixer = this;
        c.regs = regs + v * 0x80;
        c.sound_ram = sound_ram;
        c.index = v;
        c.send_target = &mixs[0];
        c.choose_routines();
    }
    for (uint32_t v = 0; v < CHANNELS; ++v) {
        Channel& c = channels[v];
        // Rebuilds the derived state from whatever the register file holds. A stored KYONEX can
        // start voices during this replay, which is why each one is silenced after its own writes.
        for (uint32_t offset = 0; offset < 0x80; offset += 2) c.write_register(offset, 2);
        c.playing = false;
        c.env_state = ENV_RELEASE;
        // A later voice's KYONEX runs over all voices again; with KYONB clear and the envelope in
        // release, those already done stay off.
        c.clear_kyonb();
        c.attenuation = ATTENUATION_SILENT;
        c.position = 0;
    }
    // Cleared last, because key-ons during the replay were counted.
    key_ons = 0;
    mixed_samples = 0;
    nonzero_samples = 0;
}

Probe* Mixer::open_probe() {
    // Set even if no probe results, so that probe() does not come back here on every call.
    probe_state.checked = true;
    probe_state.probe = Probe::open(switches::aica_probe());
    return probe_state.probe.get();
}

void Mixer::on_channel_write(uint32_t voice, uint32_t offset, uint32_t size) {
    Channel& c = channels[voice & 63];
    // Logged before the side effects, so the line still shows a KYONEX bit that write_register is
    // about to clear.
    if (Probe* p = probe(); p && p->in_window(mixed_samples)) {
        p->line("    write ch%02u +%02X size %u -> %04X (before sample %llu)\n", voice & 63, offset, size,
                c.reg(offset & ~1u), static_cast<unsigned long long>(mixed_samples));
    }
    c.write_register(offset, size);
}

void Mixer::key_processing() {
    // Writing KYONEX to any voice applies every voice's KYONB.
    for (uint32_t v = 0; v < CHANNELS; ++v) {
        Channel& c = channels[v];
        const bool kyonb = (c.reg(CH_KEY) & KEY_KYONB) != 0;
        // Only a voice in release is started, so a repeated KYONEX does not restart one that is
        // held. A voice still fading after key-off does start again from its beginning.
        if (kyonb && c.env_state == ENV_RELEASE) {
            c.key_on();
        } else if (!kyonb && c.env_state != ENV_RELEASE) {
            c.key_off();
        }
    }
}

void Mixer::read_monitor(uint32_t offset, bool byte_read) {
    const Channel& c = channels[(reg(MONITOR_SELECT) >> 8) & 63];
    auto store = [this](uint32_t at, uint32_t value) {
        regs[at] = static_cast<uint8_t>(value);
        regs[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    switch (offset) {
        case MIDI_STATUS:
        case MIDI_STATUS + 1:
            // MIDI input and output both empty.
            store(MIDI_STATUS, (reg(MIDI_STATUS) & ~0x1F00u) | 0x0900u);
            break;
        case MONITOR_ENVELOPE:
        case MONITOR_ENVELOPE + 1: {
            const int32_t level = c.attenuation >> 16;
            // Attenuation of 960 or more reads as 0x1FFF. A voice just keyed on gives 640, state 0
            // and no loop bit, so 0x0280; one that has run out of data gives 0xFFFF.
            const uint32_t eg = level < 960 ? static_cast<uint32_t>(level) & 0x1FFF : 0x1FFF;
            store(MONITOR_ENVELOPE, (c.loop_flag ? 0x8000u : 0u) | (c.env_state & 3) << 13 | eg);
            // The loop bit clears on reading, except by a byte read of the low byte.
            if (!(byte_read && offset == MONITOR_ENVELOPE)) channels[c.index].loop_flag = false;
            break;
        }
        case MONITOR_ADDRESS:
        case MONITOR_ADDRESS + 1: {
            uint32_t ca = c.position;
            // Holds the reported address at three below the loop end: with a loop end of 100,
            // positions 98 and 99 both read as 97. Requiring a loop end of at least 4 keeps the
            // subtraction from wrapping below zero.
            if (c.loop_start < c.loop_end && c.loop_end >= 4 && c.position > c.loop_end - 3)
                ca = c.loop_end - 3;
            store(MONITOR_ADDRESS, ca);
            break;
        }
        default:
            break;
    }
}

uint32_t Mixer::active_channels() const {
    uint32_t n = 0;
    for (uint32_t v = 0; v < CHANNELS; ++v) n += channels[v].playing ? 1 : 0;
    return n;
}

}  // namespace zarn::aica
