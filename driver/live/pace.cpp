// Frame pacing. The guest runs as fast as the host emulates it; once per
// guest frame, inside the vblank-out line, this hook presents the frame and
// sleeps until the frame's deadline, which advances by the guest time the
// frame took (scaled to the display's rate with --sync-display), or, through
// a flip-model queue of depth 1, until just before a chosen vblank.
#include "driver/live/pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/live/live.h"
#include "driver/stop_run.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/render/vk/composition_timing.h"
#include "engine/render/vk/dxgi_presenter.h"
#include "engine/switches.h"
#include "engine/system.h"

namespace {

constexpr double PERIOD_SMOOTHING = 0.95;  // weight of the old period
// A display counts as running at the guest's rate within this share of it,
// and frames then follow it a little slower than it runs, so that they
// never queue up ahead of it.
constexpr double DISPLAY_RATE_TOLERANCE = 0.005;
constexpr double DISPLAY_RATE_SHARE = 0.9999;
// A frame further behind its deadline than this is not made up for.
constexpr int64_t MOST_BEHIND_NS = 50'000'001;
constexpr uint32_t BINDING_SCREEN_SLEEP_MS = 8;
constexpr uint32_t PAUSE_SLEEP_MS = 16;
constexpr float LATE_FRAME_MS = 20.0f;
// The phase lock's pad read: the slowest of this many recent host frames,
// 10 ms before there are any.
constexpr size_t LEAD_SAMPLES = 60;
constexpr double DEFAULT_HOST_FRAME_MS = 10.0;
constexpr int64_t LEAD_SLACK_NS = 1'000'000;

float ms_between(int64_t from, int64_t to) {
    return static_cast<float>(static_cast<double>(to - from) / 1e6);
}

void add_sample(std::vector<float>& samples, float ms) {
    if (samples.size() < STATS_SAMPLES) samples.push_back(ms);
}

// Whole milliseconds, rounded up, from now to deadline (both in ns).
uint32_t ms_until(int64_t now, int64_t deadline) {
    return static_cast<uint32_t>(std::min<int64_t>((deadline - now + 999'999) / 1'000'000, UINT32_MAX));
}

void count_synced_frame(DisplaySyncStats& sync) {
    if (sync.ratio == 1.0) {
        ++sync.frames_at_guest_rate;
    } else {
        ++sync.frames_at_display_rate;
    }
}

bool any_extension_paused() {
    const std::vector<zarn::host::Extension*>& all = zarn::host::extensions();
    return std::any_of(all.begin(), all.end(), [](zarn::host::Extension* e) { return e->paused(); });
}

}  // namespace

PacingHost platform_pacing_host(const zarn::render::vk::Window& window) {
    PacingHost host;
    host.now = [] { return static_cast<int64_t>(zarn::host::platform::now_ns()); };
    host.sleep_ms = zarn::host::platform::sleep_ms;
    host.sleep_until_precise = sleep_until_precise;
    host.composition_timing = [&window](int64_t& vblank_ns, int64_t& period_ns) {
        return zarn::render::vk::composition_timing(window, vblank_ns, period_ns);
    };
    host.dxgi_queue_depth = [&window] { return window.dxgi ? window.dxgi->queue_depth() : 0; };
    return host;
}

void sleep_until_precise(int64_t deadline) {
    const int64_t spin_ns = zarn::switches::spin_us() * 1000;
    const auto now = [] { return static_cast<int64_t>(zarn::host::platform::now_ns()); };
    const auto sleep_to = [&now](int64_t until) {
        if (until <= 0 || now() >= until) return;
        if (zarn::host::platform::sleep_until_ns(static_cast<uint64_t>(until))) return;
        // Without the timer, whole milliseconds.
        for (int64_t t = now(); t < until; t = now()) zarn::host::platform::sleep_ms(ms_until(t, until));
    };
    if (spin_ns < 1000) {
        sleep_to(deadline);
        return;
    }
    sleep_to(deadline - spin_ns);
    while (now() < deadline) {
    }
}

int64_t phase_lock_margin(const DisplaySyncStats& sync, int64_t period_ns) {
    const std::vector<float>& samples = sync.host_frame_ms;
    const size_t n = std::min(samples.size(), LEAD_SAMPLES);
    const double slowest =
        n == 0 ? DEFAULT_HOST_FRAME_MS : *std::max_element(samples.end() - n, samples.end());
    const int64_t lead = static_cast<int64_t>(slowest * 1e6) + sync.pad_ns;
    return std::min(lead, period_ns - sync.margin_ns - LEAD_SLACK_NS);
}

void record_sleep_overshoot(PacingStats& pacing, int64_t deadline, int64_t now) {
    ++pacing.sleeps;
    const double overshoot = static_cast<double>(now - deadline) / 1e6;
    pacing.overshoot_sum_ms += overshoot;
    pacing.overshoot_max_ms = std::max(overshoot, pacing.overshoot_max_ms);
}

void env_ms_to_ns(const std::optional<int64_t>& value, int64_t& field) {
    if (value) field = *value;
}

void PaceFrame::operator()() {
    if (previous) previous();
    Live& live = *pads.live;
    PacingStats& pacing = live.pacing;
    DisplaySyncStats& sync = live.sync;

    const int64_t t0 = host.now();
    if (pacing.pads_read_ns != 0) add_sample(sync.host_frame_ms, ms_between(pacing.pads_read_ns, t0));

    // The guest time of the frame: the raw figure moves the deadline, the
    // smoothed one compares the guest's rate with the display's.
    const uint64_t cycles = system->context.cycles;
    double guest_seconds = 0;
    if (sync.last_cycles != 0 && cycles > sync.last_cycles) {
        guest_seconds =
            static_cast<double>(cycles - sync.last_cycles) / static_cast<double>(GUEST_CYCLES_PER_SECOND);
        sync.guest_period_s = sync.guest_period_s == 0 ? guest_seconds
                                                       : PERIOD_SMOOTHING * sync.guest_period_s +
                                                             (1 - PERIOD_SMOOTHING) * guest_seconds;
    }
    sync.last_cycles = cycles;

    // A phase-locked frame is presented its margin before the aimed vblank.
    if (sync.aim_ns != 0) {
        const int64_t present_at = sync.aim_ns - sync.margin_ns;
        add_sample(sync.present_vs_aim_ms, ms_between(present_at, t0));
        if (t0 > present_at) {
            ++sync.late;
        } else {
            host.sleep_until_precise(present_at);
        }
    }
    if (pacing.pads_read_ns != 0) add_sample(pacing.input_ages, ms_between(pacing.pads_read_ns, host.now()));

    present_or_stop();
    const int64_t hold_start = host.now();
    bool held = false;
    while (live.binding_screen.visible) {
        present_or_stop();
        host.sleep_ms(BINDING_SCREEN_SLEEP_MS);
        held = true;
    }
    if (held) {
        deadline = 0;
        sync.aim_ns = 0;
    }
    const bool paused = hold_while_paused();
    // The guest stood still meanwhile: that time is no part of the frame's.
    const int64_t held_ns = held || paused ? host.now() - hold_start : 0;
    pacing.pauses += uint64_t{held} + uint64_t{paused};
    pacing.paused_ns += held_ns;

    if (*unthrottled) {
        poll_pads(pads);
        return;
    }

    sync.ratio = 1.0;
    bool locked = false;
    int64_t vblank_ns = 0, period_ns = 0;
    if (sync.active && !live.interpolate && sync.guest_period_s > 0) {
        if (host.composition_timing(vblank_ns, period_ns) && period_ns > 0) {
            sync.display_hz = 1e9 / static_cast<double>(period_ns);
            const double guest_hz = 1 / sync.guest_period_s;
            if (std::fabs(sync.display_hz - guest_hz) / guest_hz < DISPLAY_RATE_TOLERANCE) {
                sync.ratio = sync.display_hz * DISPLAY_RATE_SHARE / guest_hz;
                locked = host.dxgi_queue_depth() == 1 && zarn::switches::phase_lock();
            }
        }
        if (!locked) count_synced_frame(sync);
    }
    if (locked) {
        phase_lock(vblank_ns, period_ns);
    } else {
        pace_to_deadline(guest_seconds);
    }
    poll_pads(pads);
    record_frame(held_ns);
}

void PaceFrame::present_or_stop() {
    if (!pads.live->present(system->spg.frame_count, system->context.cycles))
        throw StopRun{"the window was closed"};
}

bool PaceFrame::hold_while_paused() {
    for (zarn::host::Extension* extension : zarn::host::extensions()) {
        if (!extension->paused()) continue;
        Live& live = *pads.live;
        std::printf("paused by an extension at frame %llu\n",
                    static_cast<unsigned long long>(system->spg.frame_count));
        for (;;) {
            if (!any_extension_paused()) {
                std::printf("resumed\n");
                deadline = 0;
                live.sync.aim_ns = 0;
                return true;
            }
            for (zarn::host::Extension* e : zarn::host::extensions()) e->tick_paused();
            // The last render again, so that the extensions' edits of it show.
            if (!live.last_words.empty()) live.render(live.last_words);
            present_or_stop();
            host.sleep_ms(PAUSE_SLEEP_MS);
        }
    }
    return false;
}

void PaceFrame::pace_to_deadline(double guest_seconds) {
    PacingStats& pacing = pads.live->pacing;
    DisplaySyncStats& sync = pads.live->sync;
    sync.aim_ns = 0;
    const int64_t t = host.now();
    const auto step = static_cast<int64_t>(guest_seconds / sync.ratio * 1e9);
    int64_t next = deadline + step;
    if (deadline == 0 || t - next >= MOST_BEHIND_NS) next = t;
    deadline = next;
    if (next <= t) return;
    int64_t now = t;
    while (now < next) {
        host.sleep_ms(ms_until(now, next));
        now = host.now();
    }
    record_sleep_overshoot(pacing, next, now);
}

void PaceFrame::phase_lock(int64_t vblank_ns, int64_t period_ns) {
    PacingStats& pacing = pads.live->pacing;
    DisplaySyncStats& sync = pads.live->sync;
    const int64_t t = host.now();
    const int64_t lead = phase_lock_margin(sync, period_ns) + sync.margin_ns;
    const int64_t previous_aim = sync.aim_ns;
    const auto period = static_cast<double>(period_ns);
    // The vblank nearest to a time, on the display's grid.
    const auto on_grid = [&](int64_t time) {
        return vblank_ns +
               period_ns * static_cast<int64_t>(std::round(static_cast<double>(time - vblank_ns) / period));
    };
    int64_t aim = 0;
    bool kept = false;
    if (previous_aim != 0) {
        // One period after the previous aim, while there is still time to
        // read the pads for it.
        aim = on_grid(previous_aim + period_ns);
        kept = aim != 0 && aim - lead >= t - period_ns;
    }
    if (!kept) {
        aim = on_grid(t + lead + period_ns / 2);
        if (previous_aim != 0) ++sync.reaimed;
    }
    sync.aim_ns = aim;
    if (aim - lead > t) {
        host.sleep_until_precise(aim - lead);
        record_sleep_overshoot(pacing, aim - lead, host.now());
    }
    deadline = host.now();
    ++sync.phase_locked;
    count_synced_frame(sync);
}

void PaceFrame::record_frame(int64_t held_ns) {
    Live& live = *pads.live;
    PacingStats& pacing = live.pacing;
    const zarn::render::vk::TextureCache& cache = live.renderer.texture_cache;
    const uint64_t decoded = cache.decoded;
    const uint64_t pipelines = live.renderer.pipeline_count;
    const uint64_t render_ns = render_profile.ns;
    const uint64_t decode_ns = cache.decode_ns;
    const int64_t t = host.now();
    if (pacing.last_frame_ns != 0 && pacing.intervals.size() < STATS_SAMPLES) {
        const float interval = ms_between(pacing.last_frame_ns + held_ns, t);
        pacing.intervals.push_back(interval);
        if (interval > LATE_FRAME_MS && pacing.late_frames.size() < LATE_FRAMES) {
            pacing.late_frames.push_back(
                {system->spg.frame_count, interval, decoded - pacing.last_textures_decoded,
                 pipelines - pacing.last_pipelines,
                 static_cast<float>(static_cast<double>(render_ns - pacing.last_render_ns) * 1e-6),
                 static_cast<float>(static_cast<double>(decode_ns - pacing.last_decode_ns) * 1e-6)});
        }
    }
    pacing.last_frame_ns = t;
    pacing.last_textures_decoded = decoded;
    pacing.last_pipelines = pipelines;
    pacing.last_render_ns = render_ns;
    pacing.last_decode_ns = decode_ns;
}
