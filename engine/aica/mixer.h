// zarn::aica::Mixer: the AICA's 64 voices and its effect DSP. Voices read
// their sample data from sound RAM, pass it through interpolation, a resonant
// low-pass filter, the amplitude envelope and the LFO, and are summed with the
// DSP's sixteen outputs into one stereo sample per sample step.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/aica/probe.h"

namespace zarn::aica {

class Mixer;
struct Channel;

// Channel register offsets inside a voice's 0x80-byte block.
constexpr uint32_t CH_KEY = 0x00;  // KYONEX 15, KYONB 14, SSCTL 10, LPCTL 9, PCMS 7-8, SA high 0-6
constexpr uint32_t CH_SA_LOW = 0x04;
constexpr uint32_t CH_LSA = 0x08;
constexpr uint32_t CH_LEA = 0x0C;
constexpr uint32_t CH_ENV1 = 0x10;    // D2R 11-15, D1R 6-10, AR 0-4
constexpr uint32_t CH_ENV2 = 0x14;    // LPSLNK 14, KRS 10-13, DL 5-9, RR 0-4
constexpr uint32_t CH_PITCH = 0x18;   // OCT 11-14, FNS 0-9
constexpr uint32_t CH_LFO = 0x1C;     // LFORE 15, LFOF 10-14, PLFOWS 8-9, PLFOS 5-7, ALFOWS 3-4, ALFOS 0-2
constexpr uint32_t CH_SEND = 0x20;    // IMXL 4-7, ISEL 0-3
constexpr uint32_t CH_DIRECT = 0x24;  // DISDL 8-11, DIPAN 0-4
constexpr uint32_t CH_LEVEL = 0x28;   // TL 8-15, VOFF 6, LPOFF 5, Q 0-4
constexpr uint32_t CH_FLV0 = 0x2C;    // FLV0-FLV4 at 0x2C + 4n, 13 bits each
constexpr uint32_t CH_FENV1 = 0x40;   // FAR 8-12, FD1R 0-4
constexpr uint32_t CH_FENV2 = 0x44;   // FD2R 8-12, FRR 0-4

constexpr uint16_t KEY_KYONEX = 1u << 15;
constexpr uint16_t KEY_KYONB = 1u << 14;
constexpr uint16_t KEY_SSCTL = 1u << 10;
constexpr uint16_t KEY_LPCTL = 1u << 9;
constexpr uint16_t ENV2_LPSLNK = 1u << 14;
constexpr uint16_t LFO_LFORE = 1u << 15;
constexpr uint16_t LEVEL_VOFF = 1u << 6;
constexpr uint16_t LEVEL_LPOFF = 1u << 5;

// Register-file offsets the mixer reads or refreshes.
constexpr uint32_t EFSDL_EFPAN = 0x2000;  // 16 entries 4 bytes apart
constexpr uint32_t MASTER = 0x2800;       // MONO 15, bit 8 (divide by 4), MVOL 0-3
constexpr uint32_t RING_BUFFER = 0x2804;  // RBL 13-14, RBP 0-11
constexpr uint32_t MIDI_STATUS = 0x2808;
constexpr uint32_t MONITOR_SELECT = 0x280C;    // MSLC in bits 8-13
constexpr uint32_t MONITOR_ENVELOPE = 0x2810;  // LP 15, SGC 13-14, EG 0-12
constexpr uint32_t MONITOR_ADDRESS = 0x2814;   // CA
constexpr uint32_t COEF = 0x3000;
constexpr uint32_t MADRS = 0x3200;
constexpr uint32_t MPRO = 0x3400;
constexpr uint32_t MPRO_END = 0x3C00;
constexpr uint32_t DSP_TEMP = 0x4000;
constexpr uint32_t DSP_MEMS = 0x4400;
constexpr uint32_t DSP_MIXS = 0x4500;
constexpr uint32_t DSP_WORK_END = 0x4580;
constexpr uint32_t EFREG = 0x4580;
constexpr uint32_t EXTS = 0x45C0;

constexpr uint32_t SOUND_RAM_MASK = 0x1FFFFF;
constexpr int32_t ATTENUATION_SILENT = 0x3FF0000;
constexpr int32_t ATTENUATION_KEY_ON = 0x2800000;  // 640 in 16.16

enum EnvState : uint32_t { ENV_ATTACK = 0, ENV_DECAY1 = 1, ENV_DECAY2 = 2, ENV_RELEASE = 3 };

// The low-frequency oscillator of one voice.
struct Lfo {
    int32_t countdown = 0;
    int32_t period = 0;
    uint8_t phase = 0;
    uint8_t amp_out = 0;    // added to the attenuation index
    uint8_t amp_shift = 8;  // 8 - ALFOS
    uint32_t pitch_out = 1024;
    const uint32_t* pitch_row = nullptr;  // one row of the pitch table
    uint32_t amp_wave = 0;
    uint32_t pitch_wave = 0;

    void step();
    // Sets amp_out and pitch_out from the present phase.
    void refresh();
};

using AdvanceRoutine = void (*)(Channel&);
using FetchRoutine = void (*)(Channel&);

// One voice.
struct Channel {
    Mixer* mixer = nullptr;
    uint8_t* regs = nullptr;             // the voice's 128-byte register block
    const uint8_t* sound_ram = nullptr;  // the mixer's, for the sample readers
    uint32_t index = 0;
    uint32_t start = 0;     // bytes into sound RAM
    uint32_t position = 0;  // samples from start
    uint32_t fraction = 0;  // 10 bits
    uint32_t pitch_step = 0x400;
    int32_t s0 = 0;
    int32_t s1 = 0;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    bool loop_flag = false;
    int32_t adpcm_step = 127;
    int32_t saved_step = 0;
    int32_t saved_predictor = 0;
    bool snapshot_taken = false;
    // The last look-ahead's nibble as position << 4 | nibble, with the step it
    // gave; ~0u once the decoder has moved or a register was written. The
    // next decode of that nibble takes s1 and this step instead of decoding.
    uint32_t peek_key = ~0u;
    int32_t peek_step = 0;
    uint32_t noise_seed = 0;
    uint32_t level_left = 0;
    uint32_t level_right = 0;
    uint32_t level_send = 0;
    int32_t* send_target = nullptr;
    // T[min(a + level, 255)] of the three outputs for attenuation index
    // gains_index (~0u: none yet, or the levels changed since).
    uint32_t gains_index = ~0u;
    int32_t gain_left = 0, gain_right = 0, gain_send = 0;
    // Signed on purpose: one attack step can take it below zero before the
    // step's own test returns it to 0.
    int32_t attenuation = ATTENUATION_SILENT;
    uint32_t env_state = ENV_RELEASE;
    uint32_t attack_divisor = 0;
    uint32_t decay1_inc = 0;
    uint32_t decay_level = 0;
    uint32_t decay2_inc = 0;
    uint32_t release_inc = 0;
    uint32_t filter_value = 0;
    uint32_t filter_state = ENV_RELEASE;
    int32_t filter_y1 = 0;
    int32_t filter_y2 = 0;
    int32_t filter_error = 0;
    int32_t filter_q = 0;
    uint32_t filter_rates[4] = {};
    uint32_t filter_targets[4] = {};  // FLV1-FLV4 in 16.16, the levels the stages move to
    bool filter_on = false;
    // The filter's coefficients as worked out for the integer part of
    // filter_value (filter_value >> 16 == filter_prepared); ~0u for none.
    uint32_t filter_prepared = ~0u;
    bool filter_carry = false;
    int64_t filter_a1 = 0, filter_a2 = 0, filter_h = 0;
    Lfo lfo;
    bool playing = false;
    AdvanceRoutine advance = nullptr;
    FetchRoutine fetch = nullptr;

    uint16_t reg(uint32_t offset) const {
        return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8);
    }
    void clear_kyonb() { regs[CH_KEY + 1] &= static_cast<uint8_t>(~(KEY_KYONB >> 8)); }

    // The side effects of a write at offset (0-0x7F) of the voice's block.
    void write_register(uint32_t offset, uint32_t size);
    void key_on();
    void key_off();
    // Ends the voice where its sample data runs out.
    void end_voice();

    // Adds the voice's outputs to the dry sums and its send to its MIXS entry.
    void render(int32_t& left, int32_t& right);
    // This sample's outputs, then the per-sample state steps; false (outputs
    // 0, nothing changed) for a voice that is not playing.
    bool sample(int32_t& left, int32_t& right, int32_t& send);
    void step_envelope();
    void prepare_filter();

    // Set-up on register writes.
    void choose_routines();
    void compute_start();
    void compute_pitch_step();
    uint32_t effective_rate(uint32_t rate_field) const;
    void setup_envelope_rates();
    void setup_output_levels();
    void setup_filter();
    void setup_lfo();
};

struct DspStep;
struct DspPass;
// One DSP step as a routine made for its shape (operand sources, shift mode
// and memory access), chosen when the program is decoded.
// The accumulator passes from step to step in a host register; each routine
// ends by calling the next step's, and the one after the last step hands the
// accumulator back.
using DspKernel = int64_t (*)(DspPass& pass, const DspStep* step, int64_t acc);

// One decoded DSP program step.
struct DspStep {
    uint8_t tra = 0, twa = 0, ira = 0, iwa = 0, ewa = 0, masa = 0, ysel = 0, shift = 0;
    // The step's flags, less the loads (FRCL, YRL, ADRL), MEMS stores (IWT)
    // and memory reads (MRD) whose results nothing in the pass takes.
    uint16_t flags = 0;
    bool memory = false;  // an odd step with MRD or MWT
    // Where INPUTS comes from: MEMS, Mixer::shifted_inputs (MIXS, EXTS0 and
    // EXTS1) or a zero.
    const int32_t* input = nullptr;
    // Worked out with the fields when the program is decoded, so that a pass
    // tests no more than the flags that choose a step's stores.
    DspKernel kernel = nullptr;
    uint32_t address = 0;     // MADRS[MASA] + NXADR
    int16_t coefficient = 0;  // COEF >> 3
    uint8_t slot = 0;         // the read buffer's entry for IWT (the step's number & 3)
};

// DspStep::flags.
constexpr uint16_t DSP_ZERO_STEP = 1u << 0;
constexpr uint16_t DSP_TWT = 1u << 1;
constexpr uint16_t DSP_XSEL = 1u << 2;
constexpr uint16_t DSP_IWT = 1u << 3;
constexpr uint16_t DSP_EWT = 1u << 4;
constexpr uint16_t DSP_ADRL = 1u << 5;
constexpr uint16_t DSP_FRCL = 1u << 6;
constexpr uint16_t DSP_YRL = 1u << 7;
constexpr uint16_t DSP_NEGB = 1u << 8;
constexpr uint16_t DSP_ZERO = 1u << 9;
constexpr uint16_t DSP_BSEL = 1u << 10;
constexpr uint16_t DSP_MWT = 1u << 11;
constexpr uint16_t DSP_MRD = 1u << 12;
constexpr uint16_t DSP_TABLE = 1u << 13;
constexpr uint16_t DSP_ADREB = 1u << 14;
constexpr uint16_t DSP_NXADR = 1u << 15;

class Mixer {
public:
    static constexpr uint32_t CHANNELS = 64;

    Mixer(uint8_t* regs, uint8_t* sound_ram);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void reset();
    // After the register block stored a write of 0x0000-0x1FFF.
    void on_channel_write(uint32_t voice, uint32_t offset, uint32_t size);
    // Before a read of 0x2808-0x2817.
    void read_monitor(uint32_t offset, bool byte_read);
    uint32_t active_channels() const;

    // The DSP and the mix.
    void set_ring_buffer();
    // A write of COEF, MADRS or MPRO: the program is decoded again before the next pass.
    void mark_program_dirty() { program_dirty = true; }
    uint32_t read_dsp(uint32_t offset, uint32_t size) const;
    void write_dsp(uint32_t offset, uint32_t value, uint32_t size);
    void run_dsp();
    void mix(int16_t& left, int16_t& right);

    uint16_t reg(uint32_t offset) const {
        return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8);
    }
    uint32_t reg32(uint32_t offset) const {
        return regs[offset] | regs[offset + 1] << 8 | regs[offset + 2] << 16 |
               static_cast<uint32_t>(regs[offset + 3]) << 24;
    }
    // Null while there is no probe; the setting is read at the first call.
    Probe* probe() { return probe_state.checked ? probe_state.probe.get() : open_probe(); }

    uint64_t dsp_work_writes = 0;
    uint64_t key_ons = 0;
    uint64_t mixed_samples = 0;
    uint64_t nonzero_samples = 0;
    const bool* soft_clip = nullptr;  // the driver's flag; null is off
    uint8_t* regs;                    // the AICA register file
    uint8_t* sound_ram;
    std::unique_ptr<Channel[]> channels;

    int32_t temp[128] = {};       // 24-bit, sign-extended
    int32_t mems[32] = {};        // 24-bit
    int32_t mixs[16] = {};        // sums of the voices' 20-bit sends
    uint32_t ring_base = 0;       // bytes
    uint32_t ring_mask = 0x7FFF;  // 16-bit words
    uint32_t mdec_ct = 1;
    bool stopped = true;
    bool program_dirty = true;
    uint32_t program_length = 0;
    // The program's steps and, after the last, the routine that ends a pass.
    DspStep steps[129];
    // MIXS << 4 and EXTS0/EXTS1 << 8, as INPUTS takes them, made at the start of each pass.
    int32_t shifted_inputs[18] = {};

    // A write left KYONEX set: every voice takes its KYONB.
    void key_processing();

private:
    // Adds every playing voice's outputs to the dry sums and its send to its
    // MIXS entry; through Channel::render inside the probe's window.
    void render_voices(int32_t& left, int32_t& right, bool traced);
    Probe* open_probe();
    void decode_program();

    ProbeState probe_state;
};

// DSP words in sound RAM are 16-bit floats: 1 sign, 4 exponent, 11 mantissa bits.
int32_t dsp_float_to_int(uint16_t word);
uint16_t dsp_int_to_float(int32_t value);
// Softens one channel above three quarters of full scale (before the clamp).
int64_t soft_clip_sample(int64_t x);

}  // namespace zarn::aica
