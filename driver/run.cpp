#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "driver/profiler.h"
#include "driver/stop_run.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/sh4/function.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"

uint64_t guest_thread_cycles = 0;

namespace {

// Under --interpret only the BIOS emulation's system-call entries run natively.
constexpr uint32_t SYSCALL_ENTRIES_LO = 0x8C001000;
constexpr uint32_t SYSCALL_ENTRIES_HI = 0x8C00100C;
constexpr uint64_t PRESS_FRAMES = 8;
constexpr size_t SAMPLES_HEAD = 40;
constexpr size_t SAMPLES_TAIL = 24;

void report_fault(RunContext& run, const char* message) {
    run.reason = "fault";
    std::fprintf(stderr, "fault: %s (hooks at fault: %p, system: %p)\n", message,
                 static_cast<void*>(zarn::sh4::current_hooks()), static_cast<void*>(&run.system));
    run.result = 1;
}

void interpret_from_entry(zarn::System& system, uint32_t entry) {
    const zarn::sh4::InterpLimits limits{false, SYSCALL_ENTRIES_LO, SYSCALL_ENTRIES_HI, false, 0};
    system.interpret = true;
    system.context.pc = entry;
    for (;;) {
        try {
            zarn::sh4::run_interpreter(system.context, system.memory, 0, limits, nullptr);
            return;
        } catch (const zarn::sh4::NonLocalReturn& nl) {
            if (nl.target == 0) return;
            system.context.pc = nl.target;
        }
    }
}

// True when the file was written out whole; closes it either way.
bool close_file(std::FILE*& file) {
    const bool ok = !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return ok && closed;
}

void print_sample(const CpuSample& s) {
    std::printf("  %12llu pc %08x r15 %08x r10 %08x sr %08x pr %08x\n",
                static_cast<unsigned long long>(s.cycle), s.pc, s.r15, s.r10, s.sr, s.pr);
}

void write_samples(const std::vector<CpuSample>& samples, const std::string& sample_file) {
    if (!sample_file.empty()) {
        std::FILE* f = std::fopen(sample_file.c_str(), "w");
        if (!f) return;
        for (const CpuSample& s : samples) {
            std::fprintf(f, "%llu %08x %08x %08x %08x %08x\n", static_cast<unsigned long long>(s.cycle), s.pc,
                         s.r15, s.r10, s.sr, s.pr);
        }
        std::fclose(f);
        return;
    }
    if (samples.empty()) return;
    const size_t head = std::min(SAMPLES_HEAD, samples.size());
    const size_t tail = std::min(SAMPLES_TAIL, samples.size());
    std::printf("samples (first 40):\n");
    for (size_t i = 0; i < head; ++i) print_sample(samples[i]);
    std::printf("samples (last %zu):\n", tail);
    for (size_t i = samples.size() - tail; i < samples.size(); ++i) print_sample(samples[i]);
}

// What the end of a run prints and writes, in its fixed order.
void write_end_of_run(RunState& state, const RunOptions& options, double host_seconds) {
    zarn::System& system = *state.system;
    DiagnosticState& diagnostics = state.diagnostics;

    if (system.scheduler.time_events) {
        // Not yet: live window. Its render time is the table's last row.
        print_host_profile(system.scheduler, host_seconds, 0, 0);
    }
    // Not yet: end-of-run output. The replay summary and the sound summary.
    if (diagnostics.write_hash_file) {
        write_hash_line(diagnostics.write_hash_file, system.spg.frame_count, system.context.cycles,
                        system.memory.write_hash, system.memory.write_count);
        if (close_file(diagnostics.write_hash_file)) {
            std::printf("wrote %s: %llu writes hashed\n", options.write_hash.c_str(),
                        static_cast<unsigned long long>(system.memory.write_count));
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
    // Not yet: end-of-run output. The live window's summaries, the video and
    // sound-memory dumps, the ARM7 pc histogram and the WAV file.

    // Not yet: end-of-run report. build_run_report prints these lines first.
    const double guest_seconds = static_cast<double>(system.context.cycles) / GUEST_CYCLES_PER_SECOND;
    std::printf(
        "stop: %s\nguest: %.3f s (%llu cycles), %llu frames, pc 0x%08x\nhost: %.2f s (%.1fx real time)\n",
        state.stop_reason, guest_seconds, static_cast<unsigned long long>(system.context.cycles),
        static_cast<unsigned long long>(system.spg.frame_count), system.context.pc, host_seconds,
        host_seconds > 0 ? guest_seconds / host_seconds : 0.0);

    // Not yet: end-of-run output. The candidate relocations, the suggested
    // configuration and the flash and memory dumps.
    const std::string& serial = state.serial->text;
    if (!serial.empty()) std::printf("serial output (%zu bytes):\n%s\n", serial.size(), serial.c_str());
    write_samples(diagnostics.samples, options.sample_file);
    // Not yet: end-of-run output. The --report file.
}

}  // namespace

void record_thread_cycles() {
    guest_thread_cycles = zarn::host::platform::thread_cycles();
}

void run_game(RunContext& run) {
    const bool profiling = !run.profile.empty();
    if (profiling) start_profiler(run.profile, run.profile_interval);
    // Also while an exception passes.
    struct AtEnd {
        bool profiling;
        ~AtEnd() {
            record_thread_cycles();
            if (profiling) stop_profiler();
        }
    } at_end{profiling};
    try {
        if (run.interpret) {
            interpret_from_entry(run.system, run.config.entry);
        } else {
            zarn::sh4::run_guest(run.system.context, run.system.memory, run.config.entry);
        }
    } catch (const StopRun& stop) {
        run.reason = stop.reason;
    } catch (const std::exception& e) {
        report_fault(run, e.what());
    } catch (...) {
        // Nothing here throws anything else; a stray exception is a fault too.
        report_fault(run, "an exception of unknown type");
    }
}

void game_thread_main(RunContext& run, std::atomic<bool>& done) {
    run_game(run);
    done.store(true, std::memory_order_seq_cst);
}

uint16_t pressed_buttons(const std::vector<PressEvent>& presses, uint64_t frame) {
    uint16_t mask = 0;
    for (const PressEvent& p : presses) {
        if (p.frame <= frame && frame - p.frame < PRESS_FRAMES) mask |= p.mask;
    }
    return mask;
}

void frame_hook(zarn::System& system, const std::vector<PressEvent>& presses,
                zarn::maple::Controller& controller, zarn::maple::Bus& maple) {
    for (zarn::host::Extension* extension : zarn::host::extensions()) extension->on_frame(system);
    if (!presses.empty()) {
        // Active low: a pressed button's bit is 0.
        controller.state.buttons = static_cast<uint16_t>(~pressed_buttons(presses, system.spg.frame_count));
    }
    maple.on_vblank();
}

int run_exit_code(const RunState& state, const RunOptions& options) {
    if (options.stop_on_ta && state.result == 0 && !state.diagnostics.display_list_seen) return 1;
    return state.result;
}

int run_driver(const RunOptions& options, const char* /*program: named by the suggested configuration*/) {
    RunState state;
    if (auto code = start_up(state, options)) return *code;
    zarn::System& system = *state.system;

    const uint64_t start = zarn::host::platform::now_ns();
    RunContext context{options.profile, options.profile_interval, options.interpret, system,
                       state.config,    state.stop_reason,        state.result};
    // Not yet: live window. With a window, and ZARN_SINGLE_THREAD off, the
    // guest runs on a game thread (game_thread_main) while this thread pumps
    // the window's events until the done flag is set; headless runs stay here.
    run_game(context);

    for (zarn::host::Extension* extension : zarn::host::extensions())
        extension->on_stop(system, state.stop_reason);
    const double host_seconds = static_cast<double>(zarn::host::platform::now_ns() - start) / 1e9;
    write_end_of_run(state, options, host_seconds);
    return run_exit_code(state, options);
}
