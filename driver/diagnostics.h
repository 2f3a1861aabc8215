// The run's diagnostics: stopping when display-list data first arrives,
// display-list capture, the real-time clock's tick, the stop at and report of
// the first unmapped access, the write log, the watchdog (write-hash lines,
// frame and time limits), CPU sampling and the write watch. Start-up binds
// them into the PowerVR core's and the memory map's hooks and adds the
// scheduler events; all of them run on the guest thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/options.h"
#include "engine/sched/scheduler.h"

namespace zarn {
class System;
namespace pvr {
class Core;
}
namespace sched {
class Scheduler;
}
}  // namespace zarn

// Guest cycles in one second of guest time.
using zarn::sched::GUEST_CYCLES_PER_SECOND;
// The last hashed frame before the first write-hash line.
constexpr uint64_t NO_FRAME = UINT64_MAX;

// One record of the CPU sampler.
struct CpuSample {
    uint64_t cycle;  // the scheduler's present time when it was taken
    uint32_t pc;
    uint32_t r15;
    uint32_t r10;
    uint32_t sr;  // bit 0 is the context's T
    uint32_t pr;
};

// What the sampler keeps. The report prints only the first and the last
// samples and --sample-file takes each one as it is taken, so the memory a run
// holds stays the same however long it samples.
struct SampleLog {
    static constexpr size_t FIRST = 40;
    static constexpr size_t LAST = 24;

    // With a file every sample becomes one line of it and nothing is kept.
    std::FILE* file = nullptr;
    uint64_t count = 0;            // samples taken
    std::vector<CpuSample> first;  // the first FIRST, in order of time

    void add(const CpuSample& sample);
    // The latest LAST samples (fewer when fewer were taken), in order of time.
    std::vector<CpuSample> last() const;

private:
    CpuSample ring_[LAST] = {};  // the latest samples, sample i at i % LAST
};

// Driver state the diagnostics share, owned by main for the whole run. The
// main thread reads it only after the guest thread is done.
struct DiagnosticState {
    bool display_list_seen = false;  // --stop-on-ta: TA data arrived
    bool first_unmapped = false;     // the first unmapped access has been reported
    bool stop_on_unmapped = false;   // ZARN_STOP_ON_UNMAPPED is set
    std::FILE* write_hash_file = nullptr;
    std::FILE* write_log_file = nullptr;
    uint64_t last_hashed_frame = NO_FRAME;
    uint64_t frame_limit = 0;      // --max-frames; 0: none
    uint64_t time_limit = 0;       // --max-seconds, guest seconds; 0: none
    uint64_t watchdog_period = 0;  // cycles; the line period at start-up, never changed
    uint64_t sample_period = 0;    // --sample, cycles; 0: no sampler
    // The frame during which the watchdog first saw a stop request (a signal
    // to a headless run); NO_FRAME until then.
    uint64_t stop_request_frame = NO_FRAME;
    uint32_t rtc_event = UINT32_MAX;
    uint32_t watchdog_event = UINT32_MAX;
    uint32_t sampler_event = UINT32_MAX;
    SampleLog samples;
};

// What dump_display_list keeps between renders.
struct DisplayListCapture {
    const RunOptions& options;  // dump_ta, dump_ta_frame, dump_ta_at_frame, dump_ta_count, dump_vram
    zarn::System& system;
    zarn::pvr::Core& core;
    uint64_t render_count = 0;
    bool vram_written = false;
    bool done = false;
};

// Process-wide capture file indices, never reset: of the default mode's files
// and of the at-frame mode's files.
inline uint32_t capture_first_renders_index = 0;
inline uint32_t capture_at_frame_index = 0;

// The core's TA-data hook with --stop-on-ta: sets display_list_seen and throws
// StopRun "first TA FIFO data".
//   core.ta_data_hook = [&state] { stop_on_first_ta(state); };
void stop_on_first_ta(DiagnosticState& state);

// The core's render hook with --dump-ta or --dump-ta-at-frame; writes the
// capture files and prints "wrote ..." to standard output.
//   core.render_hook = [capture = DisplayListCapture{options, system, core}](
//       const std::vector<uint32_t>& words) mutable { dump_display_list(capture, words); };
void dump_display_list(DisplayListCapture& capture, const std::vector<uint32_t>& words);

// The "rtc" event: one more second on the clock's seconds counter (wrapping),
// re-armed one guest second later.
void rtc_tick(uint32_t& seconds, zarn::sched::Scheduler& scheduler, uint32_t rtc_event);

// The memory map's unmapped-access callback with ZARN_STOP_ON_UNMAPPED: reports
// the first access on standard error and throws StopRun "first unmapped memory
// access"; later calls do nothing. size is in bytes.
//   system.memory.on_fault = [&](uint32_t a, uint32_t s, bool w) { stop_on_unmapped(state, system, a, s, w);
//   };
void stop_on_unmapped(DiagnosticState& state, zarn::System& system, uint32_t addr, uint32_t size, bool write);

// The memory map's write-trace callback with --write-log: one line in
// write_log_file. Never throws.
//   system.memory.on_write_trace = [&](uint64_t i, uint32_t a, uint64_t v, uint32_t s) {
//       log_write(state, system, i, a, v, s); };
void log_write(const DiagnosticState& state, const zarn::System& system, uint64_t index, uint32_t addr,
               uint64_t value, uint32_t size) noexcept;

// The "watchdog" event: the write-hash line of a new frame, the report of the
// first unmapped access, the frame limit ("frame limit"), the time limit
// ("time limit") and a stop request, which ends the run at the next frame as
// a frame limit would ("interrupted by SIGINT", "terminated by SIGTERM"), in
// that order; re-arms itself when it does not stop the run.
void watchdog_tick(DiagnosticState& state, zarn::System& system, uint64_t now);

// The "sampler" event: adds a CpuSample to the log and re-arms itself.
void sample_cpu(DiagnosticState& state, zarn::System& system, uint64_t now);

// The memory map's write-watch callback: one line on standard error. Never throws.
//   system.memory.on_watch = [&system](uint32_t a, uint32_t v, uint32_t s) { watch_write(system, a, v, s); };
void watch_write(const zarn::System& system, uint32_t addr, uint32_t value, uint32_t size) noexcept;

// One write-hash line: frame, cycles, hash, write count. The watchdog writes
// one per frame; the end of the run writes the last one.
void write_hash_line(std::FILE* file, uint64_t frame, uint64_t cycles, uint64_t hash, uint64_t writes);
// The first line of a write-hash file.
inline constexpr const char* WRITE_HASH_HEADER = "# frame cycles hash writes\n";

// Adding the events. Each adds its event to the scheduler, binds it to its own
// id, arms it and returns (and stores) the id.
//
// "rtc", armed one guest second ahead. seconds is the real-time clock's seconds
// counter (zarn::aica::Rtc::seconds); it must outlive the run.
uint32_t add_rtc_event(DiagnosticState& state, zarn::sched::Scheduler& scheduler, uint32_t& seconds);
// "watchdog", armed one period ahead; the period is the sync generator's line
// period at this call, stored in watchdog_period.
uint32_t add_watchdog_event(DiagnosticState& state, zarn::System& system);
// "sampler", armed sample_period cycles ahead; call only when sample_period is not 0.
uint32_t add_sampler_event(DiagnosticState& state, zarn::System& system);
