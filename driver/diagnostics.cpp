// The run's diagnostics: hooks of the PowerVR core and the memory map, and
// the scheduler events "rtc", "watchdog" and "sampler".
#include "driver/diagnostics.h"

#include <algorithm>
#include <bit>
#include <string>

#include "driver/stop_run.h"
#include "engine/host/extension.h"
#include "engine/host/platform/stop_request.h"
#include "engine/pvr/core.h"
#include "engine/system.h"

// The words are written straight from memory with no byte swapping, so the host's byte order
// becomes the file's.
static_assert(std::endian::native == std::endian::little,
              "capture files hold little-endian words as in memory");

namespace {

// The limit itself is skipped: 512 words are passed over, 513 are captured.
constexpr uint32_t SMALL_RENDER_WORDS = 512;  // 2,048 bytes: the default mode skips these
constexpr uint32_t DEFAULT_MODE_FILES = 64;   // FILE.000 to FILE.063
constexpr uint32_t PVR_REGISTER_WORDS = 2048;
// The watchdog's report lists at most this many faults.
constexpr size_t FIRST_FAULTS = 8;

using zarn::host::platform::StopRequest;

// Writes bytes to path; reports on standard error and returns false when the
// file cannot be created or fully written.
bool write_file(const std::string& path, const void* data, size_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(data, 1, bytes, file) == bytes;
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may fail only when they are flushed here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

void print_registers(std::FILE* out, const zarn::sh4::Context& ctx) {
    for (unsigned i = 0; i < 16; i += 4) {
        std::fprintf(out, "  r%-2u %08x  r%-2u %08x  r%-2u %08x  r%-2u %08x\n", i, ctx.r[i], i + 1,
                     ctx.r[i + 1], i + 2, ctx.r[i + 2], i + 3, ctx.r[i + 3]);
    }
}

unsigned long long frame_of(const zarn::System& system) {
    return static_cast<unsigned long long>(system.spg.frame_count);
}

bool extension_holds_run() {
    for (zarn::host::Extension* extension : zarn::host::extensions()) {
        if (extension->holds_run()) return true;
    }
    return false;
}

}  // namespace

// The flag is set before the throw, so it still tells that data arrived once the stack has
// unwound.
void stop_on_first_ta(DiagnosticState& state) {
    state.display_list_seen = true;
    throw StopRun{"first TA FIFO data"};
}

// Picks one of three modes: from a given frame on (at_frame), one numbered render (single), or the
// first large renders. When both options are set, at_frame decides the file name and which render
// is taken, but the single branch at the end still finishes the capture after one file.
void dump_display_list(DisplayListCapture& capture, const std::vector<uint32_t>& words) {
    if (capture.done) return;
    // Counted before any filter, so small and skipped renders have numbers too, and the first
    // render is number 1.
    capture.render_count += 1;

    const RunOptions& options = capture.options;
    const uint64_t single = options.dump_ta_frame;       // N: the render to capture
    const uint64_t at_frame = options.dump_ta_at_frame;  // F: the first guest frame
    const uint64_t frame = capture.system.spg.frame_count;
    if (words.size() <= SMALL_RENDER_WORDS && single == 0 && at_frame == 0) return;

    char name[512];
    const char* file = options.dump_ta.c_str();
    if (at_frame != 0) {
        if (frame < at_frame) return;
        // A count of 0 or 1 gives one file under the plain name. A count of 3 gives FILE.000,
        // FILE.001 and FILE.002, and then done is set.
        if (options.dump_ta_count < 2) {
            std::snprintf(name, sizeof name, "%s", file);
        } else {
            std::snprintf(name, sizeof name, "%s.%03u", file, capture_at_frame_index);
        }
    } else if (single != 0) {
        if (capture.render_count != single) return;
        std::snprintf(name, sizeof name, "%s", file);
    } else {
        // This mode never sets done; once 64 names are used up, each later render returns here.
        // The index moves on before the write, so a file that fails still uses up its number.
        if (capture_first_renders_index >= DEFAULT_MODE_FILES) return;
        std::snprintf(name, sizeof name, "%s.%03u", file, capture_first_renders_index);
        capture_first_renders_index += 1;
    }

    if (write_file(name, words.data(), words.size() * sizeof(uint32_t))) {
        std::printf("wrote %s: render %llu at frame %llu, %zu parameter words (%zu chunks)\n", name,
                    static_cast<unsigned long long>(capture.render_count),
                    static_cast<unsigned long long>(frame), words.size(), words.size() / 8);
    }

    // Video memory goes with the first capture only: textures are mostly
    // uploaded once, and one copy is 8 MiB.
    if (!options.dump_vram.empty() && !capture.vram_written) {
        // Set before the write, so a failed copy is not tried again at the next render.
        capture.vram_written = true;
        std::string vram = std::string(name) + ".vram";
        bool written = write_file(vram, capture.system.memory.vram.get(), zarn::mem::VRAM_SIZE);
        // The registers go beside the memory copy, as FILE.000.vram.regs for FILE.000.
        write_file(vram + ".regs", capture.core.regs, PVR_REGISTER_WORDS * sizeof(uint32_t));
        if (written) std::printf("wrote %s: video memory as it was for that render\n", vram.c_str());
    }

    if (single != 0) {
        capture.done = true;
    } else if (at_frame != 0) {
        capture_at_frame_index += 1;
        if (capture_at_frame_index >= options.dump_ta_count) capture.done = true;
    }
}

void rtc_tick(uint32_t& seconds, zarn::sched::Scheduler& scheduler, uint32_t rtc_event) {
    seconds += 1;
    scheduler.schedule(rtc_event, GUEST_CYCLES_PER_SECOND);
}

// Runs inside the faulting access, so the registers printed are those the context holds at that
// moment. The flag is shared with watchdog_tick and is set before the throw, which keeps the
// watchdog from reporting the same access again.
void stop_on_unmapped(DiagnosticState& state, zarn::System& system, uint32_t addr, uint32_t size,
                      bool write) {
    if (state.first_unmapped) return;
    state.first_unmapped = true;
    const zarn::sh4::Context& ctx = system.context;
    std::fprintf(stderr, "unmapped %s%u of 0x%08x at frame %llu: pc 0x%08x pr 0x%08x r15 0x%08x\n",
                 write ? "write" : "read", size * 8, addr, frame_of(system), ctx.pc, ctx.pr, ctx.r[15]);
    print_registers(stderr, ctx);
    std::fprintf(stderr, "  guest call chain: not available on this platform\n");
    throw StopRun{"first unmapped memory access"};
}

// Does nothing without a log file. Size is printed in bytes here, not in bits as in the
// unmapped-access and watch lines.
void log_write(const DiagnosticState& state, const zarn::System& system, uint64_t index, uint32_t addr,
               uint64_t value, uint32_t size) noexcept {
    if (!state.write_log_file) return;
    std::fprintf(state.write_log_file, "%llu %08x %u %016llx pc %08x pr %08x\n",
                 static_cast<unsigned long long>(index), addr, size, static_cast<unsigned long long>(value),
                 system.context.pc, system.context.pr);
}

void write_hash_line(std::FILE* file, uint64_t frame, uint64_t cycles, uint64_t hash, uint64_t writes) {
    std::fprintf(file, "%llu %llu %016llx %llu\n", static_cast<unsigned long long>(frame),
                 static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(hash),
                 static_cast<unsigned long long>(writes));
}

// Runs once per line period, so many times in a frame. The hash line comes first so that a frame
// in which a limit stops the run still gets its line. A throw skips the re-arming at the end.
void watchdog_tick(DiagnosticState& state, zarn::System& system, uint64_t now) {
    const uint64_t frame = system.spg.frame_count;
    // last_hashed_frame starts as NO_FRAME, which no real frame equals, so frame 0 gets a line as
    // well. Later ticks in the same frame write nothing.
    if (state.write_hash_file && frame != state.last_hashed_frame) {
        state.last_hashed_frame = frame;
        write_hash_line(state.write_hash_file, frame, now, system.memory.write_hash,
                        system.memory.write_count);
    }

    // The fault was only counted when it happened. This tick comes later, so the pc and registers
    // show where the guest is now, not the instruction that made the access.
    if (!state.first_unmapped && system.memory.faults.total != 0) {
        state.first_unmapped = true;
        const zarn::sh4::Context& ctx = system.context;
        std::fprintf(stderr,
                     "first unmapped access by frame %llu (%.3f guest s): pc 0x%08x pr 0x%08x r15 0x%08x\n",
                     static_cast<unsigned long long>(frame),
                     static_cast<double>(now) / static_cast<double>(GUEST_CYCLES_PER_SECOND), ctx.pc, ctx.pr,
                     ctx.r[15]);
        print_registers(stderr, ctx);
        std::vector<zarn::mem::Fault> faults = system.memory.faults.entries();
        for (size_t i = 0; i < faults.size() && i < FIRST_FAULTS; ++i) {
            const zarn::mem::Fault& f = faults[i];
            std::fprintf(stderr, "  %s%u 0x%08x x%llu\n", f.write ? "write" : "read", f.size, f.addr,
                         static_cast<unsigned long long>(f.count));
        }
        if (state.stop_on_unmapped) throw StopRun{"first unmapped memory access"};
    }

    // A scripted overlay run ends when its script does, however slowly the
    // machine took its steps, or at the frame limit if that comes later.
    if (state.frame_limit != 0 && frame >= state.frame_limit && !extension_holds_run())
        throw StopRun{"frame limit"};
    if (state.time_limit != 0 && now >= state.time_limit * GUEST_CYCLES_PER_SECOND)
        throw StopRun{"time limit"};
    // The first tick that sees a request only notes the frame; the stop comes at the first tick of
    // another frame. A request seen in frame 100 lets the rest of that frame run and ends the run
    // in frame 101, after that frame's hash line.
    if (const StopRequest request = zarn::host::platform::stop_request(); request != StopRequest::none) {
        if (state.stop_request_frame == NO_FRAME) {
            state.stop_request_frame = frame;
        } else if (frame != state.stop_request_frame) {
            throw StopRun{request == StopRequest::interrupt ? "interrupted by SIGINT"
                                                            : "terminated by SIGTERM"};
        }
    }
    // Reached only when nothing above threw; without it the watchdog would not run again.
    system.scheduler.schedule(state.watchdog_event, state.watchdog_period);
}

// The count goes up in both modes, but first and the ring are filled only when there is no file.
void SampleLog::add(const CpuSample& s) {
    if (file) {
        std::fprintf(file, "%llu %08x %08x %08x %08x %08x\n", static_cast<unsigned long long>(s.cycle), s.pc,
                     s.r15, s.r10, s.sr, s.pr);
    } else {
        if (first.size() < FIRST) first.push_back(s);
        // Written before count goes up, so count is this sample's own index: sample 30 goes to
        // slot 6 and replaces sample 6. Early samples go both here and into first, so a short run
        // has the same samples in both.
        ring_[count % LAST] = s;
    }
    ++count;
}

// Walks sample indices, not slots, which gives time order wherever the ring has wrapped. After 50
// samples it returns 26 to 49, starting at slot 2; after 10 it returns 0 to 9.
std::vector<CpuSample> SampleLog::last() const {
    const uint64_t n = std::min<uint64_t>(count, LAST);
    std::vector<CpuSample> out;
    for (uint64_t i = count - n; i < count; ++i) out.push_back(ring_[i % LAST]);
    return out;
}

void sample_cpu(DiagnosticState& state, zarn::System& system, uint64_t now) {
    const zarn::sh4::Context& ctx = system.context;
    // The context keeps T apart from sr, so bit 0 of sr is cleared and replaced by t; otherwise
    // the sample could show a stale T.
    state.samples.add(CpuSample{now, ctx.pc, ctx.r[15], ctx.r[10], (ctx.sr & ~1u) | (ctx.t & 1u), ctx.pr});
    system.scheduler.schedule(state.sampler_event, state.sample_period);
}

void watch_write(const zarn::System& system, uint32_t addr, uint32_t value, uint32_t size) noexcept {
    const zarn::sh4::Context& ctx = system.context;
    std::fprintf(stderr, "watch: write%u 0x%08x = 0x%08x at pc 0x%08x pr 0x%08x r15 0x%08x frame %llu\n",
                 size * 8, addr, value, ctx.pc, ctx.pr, ctx.r[15], frame_of(system));
}

// The callbacks read their own ids from the state, which holds them from the
// moment add returns.
uint32_t add_rtc_event(DiagnosticState& state, zarn::sched::Scheduler& scheduler, uint32_t& seconds) {
    // seconds and scheduler are captured by reference, as is state, so all three must outlive the
    // event.
    state.rtc_event = scheduler.add("rtc", [&state, &seconds, &scheduler](uint64_t, uint64_t) {
        rtc_tick(seconds, scheduler, state.rtc_event);
    });
    scheduler.schedule(state.rtc_event, GUEST_CYCLES_PER_SECOND);
    return state.rtc_event;
}

uint32_t add_watchdog_event(DiagnosticState& state, zarn::System& system) {
    // The period is stored before the first arming because both that and each re-arming read it. A
    // later change of the line period does not alter the watchdog's pace.
    state.watchdog_period = system.spg.line_period;
    state.watchdog_event = system.scheduler.add(
        "watchdog", [&state, &system](uint64_t now, uint64_t) { watchdog_tick(state, system, now); });
    system.scheduler.schedule(state.watchdog_event, state.watchdog_period);
    return state.watchdog_event;
}

// Unlike the watchdog's period, sample_period is not set here: the caller must have stored it in
// state beforehand.
uint32_t add_sampler_event(DiagnosticState& state, zarn::System& system) {
    state.sampler_event = system.scheduler.add(
        "sampler", [&state, &system](uint64_t now, uint64_t) { sample_cpu(state, system, now); });
    system.scheduler.schedule(state.sampler_event, state.sample_period);
    return state.sampler_event;
}
