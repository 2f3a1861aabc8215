// What a run leaves behind: the sound sample sink that fills the ARM7 pc
// histogram and the WAV recording during the run, and, after it, every
// summary, report, suggested configuration, dump, sample list and the serial
// output in their fixed order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct RunOptions;
struct RunState;

// One counter per word of the 2 MiB sound memory.
constexpr size_t ARM7_HISTOGRAM_COUNTERS = 524'288;
// Ten minutes of stereo at 44,100 Hz: 26,460,000 frames, 105,840,000 bytes.
constexpr uint32_t WAV_RATE = 44'100;
constexpr size_t RECORDING_MAX_FRAMES = 600 * size_t{WAV_RATE};
constexpr size_t RECORDING_MAX_SAMPLES = 2 * RECORDING_MAX_FRAMES;

// The state audio_sink works on; RunState owns it for the whole run.
struct AudioSink {
    // Zeroed at start-up.
    std::unique_ptr<uint32_t[]> histogram = std::make_unique<uint32_t[]>(ARM7_HISTOGRAM_COUNTERS);
    // Left and right interleaved, at most RECORDING_MAX_SAMPLES.
    std::vector<int16_t> recording;
    bool record = false;     // --wav was given
    int volume = 100;        // percent; the frontend may change it on the guest's thread
    bool soft_clip = false;  // --soft-clip; the AICA's mixer reads it at every sample
    // The ARM7's program counter, read at every sample; start-up points it at
    // the AICA's ARM7.
    const uint32_t* arm7_pc = &held_pc;
    // The host audio output's push, which ignores pairs while the output is
    // closed; null: no output.
    void (*push)(void* output, int16_t left, int16_t right) = nullptr;
    void* output = nullptr;

    static constexpr uint32_t held_pc = 0;
};

// The AICA's sample sink, once per output sample on the guest's thread.
void audio_sink(AudioSink& sink, int16_t left, int16_t right);

// "ARM7 pc histogram (per sample tick):" and the 12 busiest addresses.
std::string arm7_histogram_line(const uint32_t* histogram);
// The RIFF/WAVE file of the recording: 44,100 Hz, 2 channels, 16-bit PCM.
// True only when the whole file was written.
bool write_wav(const std::string& path, const std::vector<int16_t>& recording);

// --dump ADDR:LEN: the guest's 32-bit words from ADDR, four to a line. Without
// a colon there is no length: a message on err, and nothing is read.
struct DumpRange {
    uint32_t address = 0;
    uint32_t length = 0;
};
bool parse_dump_range(const std::string& text, DumpRange& range);

// The --suggest-config file: a header naming the program and the stop
// reason, the suggested call targets, the candidate relocations under a
// comment of their own, or a line saying there is nothing to add.
std::string suggested_config_file(const char* program, const char* stop_reason, const std::string& suggestion,
                                  const std::string& relocations);

// Writes bytes to path in binary. True only when all of it was written;
// otherwise "cannot write PATH" goes to standard error.
bool write_binary_file(const std::string& path, const void* data, size_t bytes);

// The whole end-of-run output, in its fixed order, on the main thread after
// the extensions' on_stop. program is the name the driver was invoked as.
void write_end_of_run(RunState& state, const RunOptions& options, const char* program, double host_seconds);
