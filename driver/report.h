// The end-of-run report: the stop reason, the guest's progress, each device's
// load, the boot-image bytes the program changed, untranslated call targets
// with the source of their bytes, and accesses that hit nothing. Also the live
// window's pacing and display-sync lines.
// All of it runs on the main thread after the guest's thread has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/mem/fault_log.h"

namespace zarn {
class System;
namespace hle {
class Bios;
}
namespace pvr {
class Core;
}
namespace maple {
class Bus;
class Controller;
class MemoryCard;
}  // namespace maple
namespace holly {
class G2Dma;
class SysBlock;
}  // namespace holly
namespace sh4 {
class Dmac;
}
namespace aica {
class Aica;
}
}  // namespace zarn

// The sound chip's counters as the report prints them.
struct AicaCounters {
    bool arm7_running = false;
    uint32_t arm7_pc = 0;
    uint64_t arm7_instructions = 0;
    uint64_t arm7_fiqs = 0;
    uint64_t arm7_swis = 0;
    uint64_t arm7_undefined = 0;
    uint64_t samples = 0;
    uint64_t timer_irqs = 0;
    uint64_t sh4_irq_raises = 0;
    uint64_t channel_writes = 0;
    uint64_t dsp_writes = 0;
    uint64_t dsp_work_writes = 0;  // the mixer's DSP work-register writes
    uint64_t key_ons = 0;
    uint32_t channels_active = 0;
    uint64_t samples_mixed = 0;
    uint64_t samples_non_zero = 0;
    bool dsp_stopped = false;
    uint64_t scpu_sh4_to_arm = 0;
    uint64_t scpu_arm_to_sh4 = 0;
    uint64_t reg_writes_sh4 = 0;
    uint64_t reg_writes_arm = 0;
};

// The counters of the sound chip, its ARM7 and its mixer after a run.
AicaCounters aica_counters(const zarn::aica::Aica& aica);

// What build_run_report reads; the machine and its devices after the run.
struct ReportInputs {
    const char* stop_reason;
    double host_seconds;
    uint64_t game_thread_cycles;  // 0: never stored
    zarn::System& system;         // its memory map serves the Holly register reads
    const zarn::hle::Bios& bios;
    const zarn::pvr::Core& core;
    const zarn::maple::Bus& maple;
    const zarn::maple::Controller& controller;  // port A
    const zarn::maple::MemoryCard* card;        // null without a card
    const AicaCounters& aica;
    const zarn::holly::G2Dma& g2_dma;
    const zarn::holly::SysBlock& sys_block;
    const zarn::sh4::Dmac& dmac;
    std::span<const uint8_t> boot_program;
    uint32_t link_address;
};

std::string build_run_report(const ReportInputs& in);

// Most changed ranges the report lists; the count line gives them all.
constexpr size_t REPORT_CHANGED_RANGES = 24;

struct ChangedRange {
    uint32_t first;  // image offsets, inclusive
    uint32_t last;
};
// The boot image compared with RAM where it was copied, at offset link_address
// & 0xFFFFFF: differing bytes at most 8 apart share a range. Only the part of
// the image that lies inside RAM is compared.
std::vector<ChangedRange> changed_image_ranges(const uint8_t* ram, std::span<const uint8_t> image,
                                               uint32_t link_address);
// The count line and the first 24 ranges.
std::string changed_image_text(const std::vector<ChangedRange>& ranges, uint32_t link_address);

// One line per untranslated target whose 32 bytes of RAM are found in the
// image, saying whether they lie where the image put them or were copied
// elsewhere. The image is indexed once, so each target costs one lookup.
std::string image_match_text(const uint8_t* ram, std::span<const uint8_t> image, uint32_t link_address,
                             const std::vector<zarn::mem::Fault>& targets);

// The live window's frame pacing and display sync, kept by the pacing on the
// guest's thread and printed at the end of the run. Every list of samples
// stops growing at STATS_SAMPLES.
constexpr size_t STATS_SAMPLES = 2'000'000;
constexpr size_t LATE_FRAMES = 64;

// A frame whose interval was above 20 ms, with what the host did in it.
struct LateFrame {
    uint64_t guest_frame = 0;
    float interval_ms = 0;
    uint64_t textures_decoded = 0;
    uint64_t pipelines_made = 0;
    float render_ms = 0;
    float decode_ms = 0;  // the part of render_ms spent decoding textures
};

struct PacingStats {
    std::vector<float> intervals;  // ms between frame ends (after the pad read)
    double overshoot_sum_ms = 0;   // how late the deadline sleeps woke
    double overshoot_max_ms = 0;
    uint64_t sleeps = 0;
    int64_t last_frame_ns = 0;  // steady clock at the last frame end; 0: none
    std::vector<LateFrame> late_frames;
    std::vector<float> input_ages;  // ms from a pad read to the present of the frame it fed
    int64_t pads_read_ns = 0;       // steady clock at the last pad read; 0: none
    // The counters at the last frame end, for what a late frame did.
    uint64_t last_textures_decoded = 0;
    uint64_t last_pipelines = 0;
    uint64_t last_render_ns = 0;
    uint64_t last_decode_ns = 0;
    // The binding screen's holds and the extensions' pauses, whose time the
    // intervals leave out.
    uint64_t pauses = 0;
    int64_t paused_ns = 0;
};

struct DisplaySyncStats {
    bool active = false;        // --sync-display
    double guest_period_s = 0;  // smoothed guest frame period
    uint64_t last_cycles = 0;   // guest cycles at the previous frame
    double display_hz = 0;      // as last measured
    double ratio = 1.0;         // deadlines advance by guest time over this
    uint64_t frames_at_display_rate = 0;
    uint64_t frames_at_guest_rate = 0;
    std::vector<float> host_frame_ms;  // ms from a pad read to the next vblank
    int64_t margin_ns = 3'000'000;     // a phase-locked frame is presented this long before its vblank
    int64_t pad_ns = 1'000'000;        // extra lead of the phase-locked pad read
    int64_t aim_ns = 0;                // the vblank the next frame is aimed at; 0: none
    uint64_t phase_locked = 0;
    uint64_t late = 0;  // phase-locked presents after the aim minus the margin
    uint64_t reaimed = 0;
    std::vector<float> present_vs_aim_ms;  // actual minus aimed present time
};

// The texts; empty when there is nothing to say.
std::string pacing_report(const PacingStats& stats);
std::string display_sync_report(const DisplaySyncStats& stats);
// The same on standard output.
void write_pacing_report(const PacingStats& stats);
void write_display_sync_report(const DisplaySyncStats& stats);
