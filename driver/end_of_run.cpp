/*
 * Gathers sound data while the guest runs and, once it has stopped, prints and writes what the run
 * left behind. During the run audio_sink fills the histogram and the recording held in AudioSink;
 * afterwards write_end_of_run walks through RunState in one fixed sequence, calling the helpers
 * above it. Replay, audio output, diagnostic files and the live window are wound up first, then
 * memory, sound, report and suggestions are written from the state that remains. A file that
 * cannot be written gives a message on standard error and the later steps still run.
 */
#include "driver/end_of_run.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/after_run.h"
#include "driver/diagnostics.h"
#include "driver/live/live.h"
#include "driver/options.h"
#include "driver/profiler.h"
#include "driver/relocations.h"
#include "driver/report.h"
#include "driver/run.h"
#include "driver/startup.h"
#include "engine/host/platform/numbers.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"

// write_le16 and write_le32 copy integers without swapping, and the recording and memory dumps go
// out as they lie in memory, so a big-endian host would produce byte-swapped files.
static_assert(std::endian::native == std::endian::little,
              "WAV and dump files are little-endian as in memory");

namespace {

using ull = unsigned long long;

// Keeps bits 2 to 20 of the pc, which wraps it into 2 MiB and aligns it to a word. Divided by 4
// the largest index is 0x7FFFF, or 524,287, the last of the ARM7_HISTOGRAM_COUNTERS.
constexpr uint32_t HISTOGRAM_INDEX_MASK = 0x1FFFFC;
constexpr size_t HISTOGRAM_ROWS = 12;
// At 4 bytes a word the .regs file is 8,192 bytes long.
constexpr uint32_t PVR_REGISTER_WORDS = 2048;
constexpr uint32_t DUMP_LINE_BYTES = 16;

// True when the file was written out whole; closes it either way.
bool close_file(std::FILE*& file) {
    // The error flag has to be read before fclose, after which the stream no longer exists. fclose
    // can fail too, because it flushes what is still buffered. Since both results count, callers
    // may ignore what fwrite and fputs return. The file must not be null.
    const bool ok = !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return ok && closed;
}

// memcpy makes the store valid at any alignment, so p may point anywhere inside a byte array.
void write_le16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

void write_le32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Does nothing when no replay context is set. Otherwise the context is detached before the record
// is read, so the figures are printed with replay already switched off.
void print_replay_summary(RunState& state) {
    if (zarn::sh4::replay_context() == nullptr) return;
    zarn::sh4::set_replay_context(nullptr);
    state.replay_set = false;
    const ReplayRecord& r = state.replay;
    // The skipped total is the sum of the four causes in brackets: 3 device writes and 1 call that
    // was too long print as 4 skipped.
    std::printf(
        "replay: %llu calls compared, %llu skipped (device writes %llu, interrupts %llu, non-local returns "
        "%llu, too long %llu), %zu disagreements\n",
        static_cast<ull>(r.compared),
        static_cast<ull>(r.skipped_device_writes + r.skipped_interrupts + r.skipped_non_local +
                         r.skipped_too_long),
        static_cast<ull>(r.skipped_device_writes), static_cast<ull>(r.skipped_interrupts),
        static_cast<ull>(r.skipped_non_local), static_cast<ull>(r.skipped_too_long), r.disagreements.size());
    std::printf(
        "replay: %llu calls entered in a floating-point mode the emitter did not compile for, in %zu "
        "functions\n",
        static_cast<ull>(r.uncompiled_fp_mode_calls), r.uncompiled_fp_mode_functions.size());
    for (const uint32_t f : r.uncompiled_fp_mode_functions) std::printf("  fn_%08x\n", f);
    for (const ReplayRecord::Disagreement& d : r.disagreements)
        std::printf("  fn_%08x: %s\n", d.function, d.text.c_str());
}

// A null handle means there is nothing to close for that file. close_file sets the handles back to
// null, so nothing later in the sequence can write through them.
void close_diagnostic_files(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    DiagnosticState& diagnostics = state.diagnostics;
    if (diagnostics.write_hash_file) {
        // The closing line holds the totals at the end of the run and must go out before
        // close_file gives up the handle.
        write_hash_line(diagnostics.write_hash_file, system.spg.frame_count, system.context.cycles,
                        system.memory.write_hash, system.memory.write_count);
        if (close_file(diagnostics.write_hash_file)) {
            std::printf("wrote %s: %llu writes hashed\n", options.write_hash.c_str(),
                        static_cast<ull>(system.memory.write_count));
        } else {
            std::fprintf(stderr, "cannot write %s\n", options.write_hash.c_str());
        }
    }
    if (diagnostics.write_log_file) {
        if (close_file(diagnostics.write_log_file)) {
            std::printf("wrote %s\n", options.write_log.c_str());
        } else {
            std::fprintf(stderr, "cannot write %s\n", options.write_log.c_str());
        }
    }
}

// Success is announced for video memory alone; the register and sound memory files are silent
// unless write_binary_file reports a failure.
void write_memory_dumps(RunState& state, const RunOptions& options) {
    zarn::mem::ConsoleMemory& memory = state.system->memory;
    if (!options.dump_vram.empty()) {
        if (write_binary_file(options.dump_vram, memory.vram.get(), zarn::mem::VRAM_SIZE)) {
            std::printf("wrote %s: %u bytes of video memory\n", options.dump_vram.c_str(),
                        zarn::mem::VRAM_SIZE);
        }
        // The registers of the same instant, whether or not the memory could be written.
        write_binary_file(options.dump_vram + ".regs", state.core->regs,
                          PVR_REGISTER_WORDS * sizeof(uint32_t));
    }
    if (!options.dump_aram.empty())
        write_binary_file(options.dump_aram, memory.wave_ram.get(), zarn::mem::WAVE_RAM_SIZE);
}

// Without a file name the call targets go to standard output, and relocations are left out because
// write_end_of_run has already printed them. With a name the file is written even when there is
// nothing to add, and then says so.
void write_suggestions(const RunState& state, const RunOptions& options, const char* program,
                       const std::string& relocations) {
    const zarn::System& system = *state.system;
    const std::string suggestion = suggest_config(system.untranslated_targets, state.config.link_address,
                                                  state.boot_program.size(), state.config.extra);
    if (options.suggest_config.empty()) {
        if (!suggestion.empty()) {
            std::printf(
                "call targets discovery never reached (--suggest-config FILE writes this as TOML):\n%s",
                suggestion.c_str());
        }
        return;
    }
    const char* path = options.suggest_config.c_str();
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    const std::string text = suggested_config_file(program, state.stop_reason, suggestion, relocations);
    std::fputs(text.c_str(), file);
    const bool nothing = suggestion.empty() && relocations.empty();
    // The result of fputs is not looked at above; a failed write shows up here through the
    // stream's error flag.
    if (!close_file(file)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    std::printf("wrote %s: %s\n", path,
                nothing ? "nothing to add" : "config to paste into the game's TOML, then rebuild");
}

// Prints whole words, so a length that is not a multiple of 4 is rounded up: a length of 6 prints
// two words. A length of 0 prints nothing.
void print_dump(zarn::mem::ConsoleMemory& memory, const std::string& text) {
    DumpRange range;
    if (!parse_dump_range(text, range)) {
        std::fprintf(stderr, "--dump %s: expected ADDR:LEN\n", text.c_str());
        return;
    }
    // Lives until the function returns, so it spans all the read32 calls in the loop.
    const AfterRunReads quiet(memory);
    // The offset is 64 bits wide because a 32-bit one would wrap to 0 for a length close to 4 GiB
    // and the loop would never end. The address itself does wrap at 32 bits.
    for (uint64_t o = 0; o < range.length; o += DUMP_LINE_BYTES) {
        const uint32_t line = range.address + static_cast<uint32_t>(o);
        std::printf("%08x:", line);
        for (uint32_t k = 0; k < DUMP_LINE_BYTES && o + k < range.length; k += 4) {
            std::printf(" %08x", memory.read32(line + k));
        }
        std::printf("\n");
    }
}

void print_sample(const CpuSample& s) {
    std::printf("  %12llu pc %08x r15 %08x r10 %08x sr %08x pr %08x\n", static_cast<ull>(s.cycle), s.pc,
                s.r15, s.r10, s.sr, s.pr);
}

// With a sample file the work left is to close it, and a handle that is null counts as a failure.
// Without one the samples kept in memory are printed, the first ones and then the last ones.
void write_samples(SampleLog& samples, const std::string& sample_file) {
    if (!sample_file.empty()) {
        // The sampler wrote the lines as it went.
        if (!samples.file || !close_file(samples.file))
            std::fprintf(stderr, "cannot write %s\n", sample_file.c_str());
        return;
    }
    if (samples.count == 0) return;
    const std::vector<CpuSample> last = samples.last();
    std::printf("samples (first 40):\n");
    for (const CpuSample& s : samples.first) print_sample(s);
    std::printf("samples (last %zu):\n", last.size());
    for (const CpuSample& s : last) print_sample(s);
}

}  // namespace

// The pc is counted for each call, whether or not there is an output. Volume affects just what is
// pushed to the host; the recording takes the samples unscaled, so the WAV file does not depend on
// the volume setting.
void audio_sink(AudioSink& sink, int16_t left, int16_t right) {
    ++sink.histogram[(*sink.arm7_pc & HISTOGRAM_INDEX_MASK) / 4];
    if (sink.push) {
        const int v = sink.volume;
        if (v == 100) {
            sink.push(sink.output, left, right);
        } else {
            // The product is computed as int, so it cannot overflow 16 bits before the division,
            // which truncates toward zero: 1001 at 50 percent gives 500 and -1001 gives -500. From
            // 0 to 100 percent the result fits int16_t.
            sink.push(sink.output, static_cast<int16_t>(left * v / 100),
                      static_cast<int16_t>(right * v / 100));
        }
    }
    // The limit is even and samples are added in pairs, so the recording stops at exactly
    // 52,920,000 samples and never ends on half a frame. Later samples are still played.
    if (sink.record && sink.recording.size() < RECORDING_MAX_SAMPLES) {
        sink.recording.push_back(left);
        sink.recording.push_back(right);
    }
}

std::string arm7_histogram_line(const uint32_t* histogram) {
    struct Row {
        uint64_t count;
        uint32_t address;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < ARM7_HISTOGRAM_COUNTERS; ++i) {
        // Undoes the division in audio_sink: counter 0x100 stands for address 0x400.
        if (histogram[i] != 0) rows.push_back({histogram[i], static_cast<uint32_t>(i * 4)});
    }
    // With fewer than 12 addresses hit, the minimum keeps the middle iterator of partial_sort
    // inside the vector.
    const size_t shown = std::min(HISTOGRAM_ROWS, rows.size());
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                      [](const Row& a, const Row& b) {
                          // Equal counts put the higher address first. Addresses are distinct, so
                          // the order is total and the same histogram gives the same line each
                          // time.
                          return a.count != b.count ? a.count > b.count : a.address > b.address;
                      });
    std::string line = "ARM7 pc histogram (per sample tick):";
    for (size_t i = 0; i < shown; ++i) {
        // The longest row is a space, 8 hex digits, a colon, 20 decimal digits and the terminator,
        // 31 bytes.
        char row[40];
        std::snprintf(row, sizeof row, " %08x:%llu", rows[i].address, static_cast<ull>(rows[i].count));
        line += row;
    }
    return line + "\n";
}

bool write_wav(const std::string& path, const std::vector<int16_t>& recording) {
    // The cast is lossless for recordings made by audio_sink, whose limit is 105,840,000 bytes.
    const uint32_t data_size = static_cast<uint32_t>(recording.size() * sizeof(int16_t));
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
    // data. One second of sound has 176,400 data bytes and stores 176,436 here.
    write_le32(header + 4, data_size + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    // Length of the format fields that follow, up to the data chunk: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    write_le32(header + 16, 16);
    write_le16(header + 20, 1);  // PCM
    write_le16(header + 22, 2);  // channels
    write_le32(header + 24, WAV_RATE);
    // Bytes per second, at two channels of 2 bytes each: 176,400.
    write_le32(header + 28, WAV_RATE * 4);
    write_le16(header + 32, 4);  // bytes per frame
    // Bits per sample of one channel.
    write_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    write_le32(header + 40, data_size);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(header, 1, sizeof header, file);
    // An empty recording still gives a valid file: the 44-byte header with a data size of 0.
    if (!recording.empty()) std::fwrite(recording.data(), sizeof(int16_t), recording.size(), file);
    return close_file(file);
}

std::string suggested_config_file(const char* program, const char* stop_reason, const std::string& suggestion,
                                  const std::string& relocations) {
    std::string text =
        std::string("# Suggested by ") + program + " from a run that stopped: " + stop_reason + ".\n";
    text += suggestion;
    if (!relocations.empty()) {
        text += "\n# Regions the program copied out of the image and ran from somewhere else.\n";
        text += relocations;
    }
    if (suggestion.empty() && relocations.empty()) {
        text += "# Nothing to add: every call target this run reached was already translated.\n";
    }
    return text;
}

bool parse_dump_range(const std::string& text, DumpRange& range) {
    const size_t colon = text.find(':');
    // A missing colon is the one case that returns false, and range is then left as it was.
    if (colon == std::string::npos) return false;
    range.address = zarn::host::platform::parse_ulong(text.substr(0, colon).c_str());
    // When the colon is the last character this points at the terminator, so parse_ulong receives
    // an empty string and not memory past the end.
    range.length = zarn::host::platform::parse_ulong(text.c_str() + colon + 1);
    return true;
}

// Failing to open and failing to write end in the same message, so callers need not print their
// own.
bool write_binary_file(const std::string& path, const void* data, size_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(data, 1, bytes, file);
        if (close_file(file)) return true;
    }
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

void write_end_of_run(RunState& state, const RunOptions& options, const char* program, double host_seconds) {
    zarn::System& system = *state.system;

    if (system.scheduler.time_events) {
        print_host_profile(system.scheduler, host_seconds, render_profile.ns, render_profile.calls);
    }
    print_replay_summary(state);
    // The pointer is null when there is no audio output, and a null stream means it is not open.
    // The flush comes before the counters are read, so the line shows the figures after it.
    if (zarn::host::AudioOut* out = state.audio_out.get(); out && out->stream) {
        out->flush();
        std::printf(
            "audio: %llu samples played in %llu blocks, %llu dropped, %llu underruns, %u still queued, "
            "playback ratio %.4f\n",
            static_cast<unsigned long long>(out->frames_pushed),
            static_cast<unsigned long long>(out->blocks_put),
            static_cast<unsigned long long>(out->frames_dropped),
            static_cast<unsigned long long>(out->underruns), out->queued_frames(),
            static_cast<double>(out->ratio));
    }
    close_diagnostic_files(state, options);
    if (state.live) {
        // The summary reads the live object, so it has to come before the reset.
        write_live_summary(*state.live);
        // Closes the window before anything is dumped.
        state.live.reset();
    }
    write_memory_dumps(state, options);
    std::fputs(arm7_histogram_line(state.audio.histogram.get()).c_str(), stdout);
    if (!options.wav.empty()) {
        if (write_wav(options.wav, state.audio.recording)) {
            // Two samples make a frame: 88,200 samples are 44,100 frames, or 1.0 s.
            const size_t frames = state.audio.recording.size() / 2;
            std::printf("wrote %s: %zu frames (%.1f s)\n", options.wav.c_str(), frames,
                        static_cast<double>(frames) / WAV_RATE);
        } else {
            std::fprintf(stderr, "cannot write %s\n", options.wav.c_str());
        }
    }

    const AicaCounters aica = aica_counters(*state.aica);
    // Built once and kept, so standard output and the --report file at the end hold the same text.
    const std::string report =
        build_run_report({state.stop_reason, host_seconds, guest_thread_cycles, system, *state.bios,
                          *state.core, *state.maple, *state.controller, state.card, aica, *state.g2_dma,
                          *state.sys_block, *state.dmac, state.boot_program, state.config.link_address});
    std::fputs(report.c_str(), stdout);

    // Searched once, then used twice: printed here and handed to write_suggestions for the TOML
    // file.
    const std::string relocations =
        find_relocations(system.memory.ram.get(), state.boot_program, state.config.link_address,
                         state.config.load_address, state.ram_copy, state.config.relocations);
    if (!relocations.empty()) {
        std::printf("run-time copies of image code below the load address (candidate relocations):\n%s",
                    relocations.c_str());
    }
    write_suggestions(state, options, program, relocations);

    if (!options.dump_flash.empty())
        write_binary_file(options.dump_flash, system.memory.flash.get(), zarn::mem::FLASH_SIZE);
    if (!options.dump.empty()) print_dump(system.memory, options.dump);
    const std::string& serial = state.serial->text;
    if (!serial.empty()) std::printf("serial output (%zu bytes):\n%s\n", serial.size(), serial.c_str());
    write_samples(state.diagnostics.samples, options.sample_file);
    if (!options.report.empty()) {
        std::FILE* file = std::fopen(options.report.c_str(), "w");
        if (file) std::fputs(report.c_str(), file);
        // The null test comes first because close_file must not be given a null stream.
        if (!file || !close_file(file)) std::fprintf(stderr, "cannot write %s\n", options.report.c_str());
    }
}
