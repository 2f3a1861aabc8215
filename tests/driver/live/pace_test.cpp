// Frame pacing on the live window of this process, with its clock, sleeps and
// display timing replaced by a scripted host: the guest-clock deadlines and
// their catch-up limit, the smoothed guest period, display sync within 0.5%,
// the phase lock, --unthrottled, the binding screen's hold and an
// extension's pause, and the frame statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/host/platform/clock.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"
#include "live_fixture.h"

namespace {

using namespace zarn::test::live;

constexpr int64_t MS = 1'000'000;

// The host as the pacing sees it: time moves only when a test or a sleep
// moves it, and every sleep wakes `overshoot` late.
struct ScriptedHost {
    int64_t now = 1'000'000 * MS;  // 1000 s
    int64_t overshoot = MS / 5;
    std::vector<uint32_t> ms_sleeps;
    std::vector<int64_t> precise_sleeps;
    std::function<void()> on_sleep;  // after every millisecond sleep
    bool timing = false;             // the display's timing is known
    int64_t vblank = 0;
    int64_t period = 0;
    int queue_depth = 0;

    PacingHost host() {
        PacingHost h;
        h.now = [this] { return now; };
        h.sleep_ms = [this](uint32_t ms) {
            ms_sleeps.push_back(ms);
            now += ms * MS + overshoot;
            if (on_sleep) on_sleep();
        };
        h.sleep_until_precise = [this](int64_t deadline) {
            precise_sleeps.push_back(deadline);
            now = std::max(now, deadline) + overshoot;
        };
        h.composition_timing = [this](int64_t& v, int64_t& p) {
            if (!timing) return false;
            v = vblank;
            p = period;
            return true;
        };
        h.dxgi_queue_depth = [this] { return queue_depth; };
        return h;
    }
};

// 59.94 guest frames a second.
constexpr uint64_t FRAME_CYCLES = 3'336'670;

int64_t step_of(uint64_t cycles, double ratio = 1.0) {
    return static_cast<int64_t>(static_cast<double>(cycles) / 200'000'000.0 / ratio * 1e9);
}

class PacingTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        // The figures are checked against arithmetic that rounds to nearest,
        // whatever rounding the machine's reset left on this thread.
        zarn::sh4::set_host_fp_mode(0);
        ports.emplace(system(), *live, [this] { return scripted.now; });
        pace.previous = [this] {
            if (guest) guest();
        };
        pace.system = &system();
        pace.pads = ports->reader;
        pace.unthrottled = &unthrottled;
        pace.host = scripted.host();
    }
    void TearDown() override {
        ports.reset();
        LiveTest::TearDown();
    }

    // One guest frame that took `cycles` of guest time and `work` of host time.
    void frame(uint64_t cycles, int64_t work = 0) {
        scripted.now += work;
        system().context.cycles += cycles;
        ++system().spg.frame_count;
        pace();
    }
    // Something on screen, so that every present presents.
    void show_a_frame() {
        show(FB_1);
        cpu_fill(FB_1, 0x07E0);
    }

    ScriptedHost scripted;
    std::optional<MaplePorts> ports;
    PaceFrame pace;
    bool unthrottled = false;
    std::function<void()> guest;  // the guest's work in the frame
    PacingStats& stats() { return live->pacing; }
    DisplaySyncStats& sync() { return live->sync; }
};

TEST_F(PacingTest, DeadlinesFollowTheGuestTimeAndTheStatisticsFollowTheFrames) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The first frame: nothing elapsed before it, no sleep, the deadline now.
    system().context.cycles = 1000;
    frame(FRAME_CYCLES);
    EXPECT_EQ(pace.deadline, scripted.now);
    EXPECT_EQ(sync().last_cycles, 1000 + FRAME_CYCLES);
    EXPECT_EQ(sync().guest_period_s, 0.0);
    EXPECT_EQ(stats().sleeps, 0u);
    EXPECT_EQ(stats().pads_read_ns, scripted.now);
    EXPECT_TRUE(stats().intervals.empty());
    const int64_t first = pace.deadline;

    // No guest cycles: the deadline stays where it was and nothing sleeps.
    frame(0, 2 * MS);
    EXPECT_EQ(pace.deadline, first);
    EXPECT_TRUE(scripted.ms_sleeps.empty());

    // A guest frame's time later, in whole milliseconds rounded up.
    frame(FRAME_CYCLES, 4 * MS);
    EXPECT_EQ(pace.deadline, first + step_of(FRAME_CYCLES));
    EXPECT_EQ(scripted.ms_sleeps, std::vector<uint32_t>{11});
    EXPECT_EQ(stats().sleeps, 1u);
    const double overshoot = static_cast<double>(first + 6 * MS + 11 * MS + MS / 5 - pace.deadline) / 1e6;
    EXPECT_DOUBLE_EQ(stats().overshoot_sum_ms, overshoot);
    EXPECT_DOUBLE_EQ(stats().overshoot_max_ms, overshoot);
    const double d1 = static_cast<double>(FRAME_CYCLES) / 2e8;
    EXPECT_DOUBLE_EQ(sync().guest_period_s, d1);

    // The period is smoothed, the deadline moves by the raw frame time.
    const int64_t before = pace.deadline;
    frame(2 * FRAME_CYCLES, 1 * MS);
    EXPECT_DOUBLE_EQ(sync().guest_period_s, 0.95 * d1 + 0.05 * (2 * d1));
    EXPECT_EQ(pace.deadline, before + step_of(2 * FRAME_CYCLES));

    // Intervals from frame end to frame end; host time and input age from
    // the pad read to the next vblank and to the next present.
    ASSERT_EQ(stats().intervals.size(), 3u);
    EXPECT_FLOAT_EQ(stats().intervals[0], 2.0f);
    EXPECT_FLOAT_EQ(stats().intervals[1], 4.0f + 11.2f);
    EXPECT_EQ(sync().host_frame_ms, (std::vector<float>{2.0f, 4.0f, 1.0f}));
    EXPECT_EQ(stats().input_ages, sync().host_frame_ms);
    // The guest frame of two display frames took more than 20 ms.
    ASSERT_EQ(stats().late_frames.size(), 1u);
    EXPECT_EQ(stats().late_frames[0].textures_decoded, 0u);
    EXPECT_FLOAT_EQ(stats().late_frames[0].interval_ms, stats().intervals[2]);
    EXPECT_GT(stats().intervals[2], 33.0f);
    EXPECT_EQ(sync().frames_at_guest_rate + sync().frames_at_display_rate, 0u) << "no --sync-display";

    // A frame of 30 ms with a render that decodes a texture and makes a
    // pipeline is a late frame that says so.
    render_to(FB_0);
    guest = [&] { live_render(*live, Words().quad(0, 0, 100, 100, 0xFFFFFFFF, 0x3000).done()); };
    frame(FRAME_CYCLES, 30 * MS);
    ASSERT_EQ(stats().late_frames.size(), 2u);
    const LateFrame& late = stats().late_frames[1];
    EXPECT_EQ(late.guest_frame, system().spg.frame_count);
    EXPECT_FLOAT_EQ(late.interval_ms, 30.0f);
    EXPECT_EQ(late.textures_decoded, 1u);
    EXPECT_GE(late.pipelines_made, 1u);
    EXPECT_GT(late.render_ms, 0.0f);
    EXPECT_GE(late.render_ms, late.decode_ms);
    EXPECT_EQ(stats().last_textures_decoded, 1u);
}

TEST_F(PacingTest, AFrameMoreThan50MsBehindIsNotMadeUpFor) {
    ASSERT_NO_FATAL_FAILURE(open());
    frame(FRAME_CYCLES);
    frame(FRAME_CYCLES, 10 * MS);
    // Exactly 50 ms behind: kept, and nothing sleeps.
    int64_t deadline = pace.deadline;
    scripted.now = deadline + step_of(FRAME_CYCLES) + 50'000'000;
    frame(FRAME_CYCLES);
    EXPECT_EQ(pace.deadline, deadline + step_of(FRAME_CYCLES));
    // One nanosecond further: the deadline restarts from now.
    deadline = pace.deadline;
    scripted.now = deadline + step_of(FRAME_CYCLES) + 50'000'001;
    frame(FRAME_CYCLES);
    EXPECT_EQ(pace.deadline, scripted.now);
    EXPECT_EQ(stats().sleeps, 1u) << "only the second frame slept";
}

TEST_F(PacingTest, TheDisplaysRateIsFollowedOnlyWithinHalfAPercentOfTheGuests) {
    ASSERT_NO_FATAL_FAILURE(open());
    const double guest_hz = 2e8 / static_cast<double>(FRAME_CYCLES);
    struct Case {
        const char* what;
        bool active;
        bool interpolate;
        bool timing;
        double display_hz;
        bool at_display_rate;
        uint64_t counted;
    };
    const Case cases[] = {
        {"the guest's rate", true, false, true, guest_hz, true, 2},
        {"0.49% faster", true, false, true, guest_hz * 1.0049, true, 2},
        {"0.51% slower", true, false, true, guest_hz * 0.9949, false, 2},
        {"60.5 Hz", true, false, true, 60.5, false, 2},
        {"no display timing", true, false, false, guest_hz, false, 2},
        {"interpolating", true, true, true, guest_hz, false, 0},
        {"no --sync-display", false, false, true, guest_hz, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sync() = DisplaySyncStats{};
        sync().active = c.active;
        live->interpolate = c.interpolate;
        pace.deadline = 0;
        scripted.timing = c.timing;
        scripted.vblank = scripted.now;
        scripted.period = static_cast<int64_t>(1e9 / c.display_hz);
        scripted.queue_depth = 0;
        // The first frame gives the guest no period yet: nothing is counted.
        frame(FRAME_CYCLES);
        frame(FRAME_CYCLES);
        const int64_t before = pace.deadline;
        frame(FRAME_CYCLES);
        EXPECT_EQ(sync().frames_at_display_rate + sync().frames_at_guest_rate, c.counted);
        EXPECT_EQ(sync().frames_at_display_rate, c.at_display_rate ? c.counted : 0);
        EXPECT_EQ(sync().phase_locked, 0u);
        if (c.at_display_rate) {
            const double hz = 1e9 / static_cast<double>(scripted.period);
            EXPECT_DOUBLE_EQ(sync().display_hz, hz);
            EXPECT_DOUBLE_EQ(sync().ratio, hz * 0.9999 / (1 / sync().guest_period_s));
            EXPECT_EQ(pace.deadline, before + step_of(FRAME_CYCLES, sync().ratio));
        } else {
            EXPECT_EQ(sync().ratio, 1.0);
            EXPECT_EQ(pace.deadline, before + step_of(FRAME_CYCLES));
        }
    }
    // A display at the guest's own 59.94 Hz: frames at 0.9999 of it.
    sync() = DisplaySyncStats{};
    sync().active = true;
    live->interpolate = false;
    scripted.period = 16'683'350;
    frame(FRAME_CYCLES);
    frame(FRAME_CYCLES);
    EXPECT_NEAR(sync().ratio, 0.9999, 1e-6);
}

TEST_F(PacingTest, ThePhaseLockAimsEachFrameAtAVblankAndReaimsWhenItFallsBehind) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A 62.5 Hz display (16 ms) and a guest at the same rate; a vblank at v.
    constexpr uint64_t CYCLES = 3'200'000;
    const int64_t v = scripted.now;
    scripted.now = v + 1 * MS;
    scripted.timing = true;
    scripted.vblank = v;
    scripted.period = 16 * MS;
    scripted.queue_depth = 1;
    sync().active = true;

    frame(CYCLES);  // no guest period yet: the guest clock
    EXPECT_EQ(sync().aim_ns, 0);
    // Host frames of 5 ms: the pads are read 6 ms (and the present margin of
    // 3 ms) ahead of the vblank nearest to now + 9 ms + half a period.
    frame(CYCLES, 5 * MS);
    EXPECT_EQ(sync().aim_ns, v + 16 * MS);
    EXPECT_EQ(scripted.precise_sleeps, std::vector<int64_t>{v + 7 * MS});
    EXPECT_EQ(pace.deadline, v + 7 * MS + MS / 5);
    // On time: presented 3 ms before the aim, then aimed one period on.
    frame(CYCLES, 5 * MS);
    EXPECT_EQ(sync().aim_ns, v + 32 * MS);
    EXPECT_EQ(scripted.precise_sleeps, (std::vector<int64_t>{v + 7 * MS, v + 13 * MS, v + 23 * MS}));
    EXPECT_EQ(sync().late, 0u);
    // A 30 ms frame misses its present and its next vblank: aimed afresh,
    // with the lead capped at a period less the margin and 1 ms.
    frame(CYCLES, 30 * MS);
    EXPECT_EQ(sync().late, 1u);
    EXPECT_EQ(sync().reaimed, 1u);
    EXPECT_EQ(sync().aim_ns, v + 80 * MS);
    EXPECT_EQ(scripted.precise_sleeps.back(), v + 65 * MS);

    EXPECT_EQ(sync().phase_locked, 3u);
    EXPECT_EQ(sync().frames_at_display_rate, 3u);
    EXPECT_EQ(sync().frames_at_guest_rate, 0u);
    ASSERT_EQ(sync().present_vs_aim_ms.size(), 2u);
    EXPECT_NEAR(sync().present_vs_aim_ms[0], -0.8f, 1e-4);
    EXPECT_NEAR(sync().present_vs_aim_ms[1], 24.2f, 1e-4);
    EXPECT_EQ(stats().sleeps, 3u) << "the sleeps to the pad reads";
    EXPECT_NEAR(stats().overshoot_sum_ms, 0.6, 1e-9);

    // A frame that is not phase-locked drops the aim.
    scripted.queue_depth = 2;
    frame(CYCLES);
    EXPECT_EQ(sync().aim_ns, 0);
    EXPECT_EQ(sync().phase_locked, 3u);
    EXPECT_EQ(sync().frames_at_display_rate, 4u);
}

TEST_F(PacingTest, PhaseLockIsOffOnlyWhenTheSwitchBeginsWithZero) {
    ASSERT_NO_FATAL_FAILURE(open());
    scripted.timing = true;
    scripted.vblank = scripted.now;
    scripted.period = 16 * MS;
    scripted.queue_depth = 1;
    for (const char* value : std::vector<const char*>{"0", "1", "", nullptr}) {
        SCOPED_TRACE(value ? value : "unset");
        zarn::test::ScopedSwitch lock("ZARN_PHASE_LOCK", value);
        sync() = DisplaySyncStats{};
        sync().active = true;
        frame(3'200'000);
        frame(3'200'000);
        frame(3'200'000);
        const bool off = value && value[0] == '0';
        EXPECT_EQ(sync().phase_locked, off ? 0u : 2u);
        EXPECT_EQ(sync().aim_ns != 0, !off);
        EXPECT_EQ(sync().frames_at_display_rate, 2u);
    }
}

TEST_F(PacingTest, UnthrottledFramesArePresentedAndHeldButNotPacedOrCounted) {
    ASSERT_NO_FATAL_FAILURE(open());
    show_a_frame();
    unthrottled = true;
    sync().active = true;
    scripted.timing = true;
    scripted.period = 16'683'350;
    for (int i = 0; i < 5; ++i) frame(FRAME_CYCLES, 3 * MS);
    EXPECT_EQ(live->presented, 5u);
    EXPECT_TRUE(scripted.ms_sleeps.empty());
    EXPECT_TRUE(stats().intervals.empty());
    EXPECT_EQ(stats().sleeps, 0u);
    EXPECT_EQ(sync().frames_at_guest_rate + sync().frames_at_display_rate, 0u);
    EXPECT_EQ(pace.deadline, 0);
    EXPECT_EQ(stats().pads_read_ns, scripted.now) << "the pads are still read";

    // The binding screen still holds the guest.
    live->open_binding_screen();
    scripted.on_sleep = [&] {
        if (scripted.ms_sleeps.size() == 2) live->binding_screen.visible = false;
    };
    frame(FRAME_CYCLES);
    EXPECT_EQ(live->presented, 5u + 1 + 2);
    EXPECT_EQ(scripted.ms_sleeps, (std::vector<uint32_t>{8, 8}));
}

TEST_F(PacingTest, TheBindingScreenHoldsTheGuestAndThenTheDeadlineRestarts) {
    ASSERT_NO_FATAL_FAILURE(open());
    show_a_frame();
    frame(FRAME_CYCLES);
    frame(FRAME_CYCLES, 2 * MS);
    const uint64_t presented = live->presented;
    live->open_binding_screen();
    scripted.on_sleep = [&] {
        if (scripted.ms_sleeps.size() == 4) live->binding_screen.visible = false;
    };
    scripted.ms_sleeps.clear();
    frame(FRAME_CYCLES, 2 * MS);
    // One present, then one for each 8 ms sleep of the hold; afterwards the
    // frame's deadline is the present time, so nothing more sleeps.
    EXPECT_EQ(live->presented, presented + 1 + 4);
    EXPECT_EQ(scripted.ms_sleeps, (std::vector<uint32_t>{8, 8, 8, 8}));
    EXPECT_EQ(pace.deadline, scripted.now);
}

TEST_F(PacingTest, AnExtensionsPauseDrawsTheLastRenderAgainEvery16Ms) {
    ASSERT_NO_FATAL_FAILURE(open());
    PausingExtension idle;
    PausingExtension pausing;
    const Registered first(idle);
    const Registered second(pausing);
    show_a_frame();
    frame(FRAME_CYCLES);
    frame(FRAME_CYCLES, 2 * MS);
    scripted.ms_sleeps.clear();
    const uint64_t presented = live->presented;

    // Without a render yet, the pause only presents.
    pausing.passes_left = 2;
    testing::internal::CaptureStdout();
    frame(FRAME_CYCLES);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "paused by an extension at frame " + std::to_string(system().spg.frame_count) + "\nresumed\n");
    EXPECT_EQ(pausing.ticks, 2);
    EXPECT_EQ(idle.ticks, 2) << "every extension ticks while the guest is held";
    EXPECT_EQ(live->renders_drawn, 0u);
    EXPECT_EQ(live->presented, presented + 1 + 2);
    EXPECT_EQ(scripted.ms_sleeps, (std::vector<uint32_t>{16, 16}));
    EXPECT_EQ(pace.deadline, scripted.now);

    // With a render, each pass draws it again.
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    pausing.passes_left = 3;
    testing::internal::CaptureStdout();
    frame(FRAME_CYCLES);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(live->renders_drawn, 1u + 3);
    EXPECT_NE(out.find("resumed\n"), std::string::npos) << out;
}

TEST_F(PacingTest, HoldsAndPausesAreLeftOutOfTheFrameTimesAndCounted) {
    ASSERT_NO_FATAL_FAILURE(open());
    PausingExtension pausing;
    const Registered registered(pausing);
    show_a_frame();
    frame(FRAME_CYCLES);
    frame(FRAME_CYCLES, 2 * MS);
    stats().intervals.clear();

    // An extension's pause of three passes (16 ms sleeps, each 0.2 ms late)
    // in a frame of 3 ms: the frame took 3 ms.
    pausing.passes_left = 3;
    testing::internal::CaptureStdout();
    frame(FRAME_CYCLES, 3 * MS);
    testing::internal::GetCapturedStdout();
    // The binding screen held for two 8 ms sleeps in a frame of 5 ms.
    live->open_binding_screen();
    scripted.ms_sleeps.clear();
    scripted.on_sleep = [&] {
        if (scripted.ms_sleeps.size() == 2) live->binding_screen.visible = false;
    };
    frame(FRAME_CYCLES, 5 * MS);
    EXPECT_EQ(stats().intervals, (std::vector<float>{3.0f, 5.0f}));
    EXPECT_TRUE(stats().late_frames.empty());
    EXPECT_EQ(stats().pauses, 2u);
    EXPECT_EQ(stats().paused_ns, 3 * (16 * MS + MS / 5) + 2 * (8 * MS + MS / 5));
}

TEST(PhaseLockMargin, IsTheSlowestRecentHostFrameAndThePadLeadAtMostAPeriodLessMargins) {
    DisplaySyncStats sync;
    // No samples: 10 ms.
    EXPECT_EQ(phase_lock_margin(sync, 16'666'667), 11'000'000);
    // The slowest of the last 60 samples.
    sync.host_frame_ms.assign(1, 9.0f);
    sync.host_frame_ms.resize(61, 4.5f);
    EXPECT_EQ(phase_lock_margin(sync, 16'666'667), 5'500'000);
    sync.host_frame_ms.back() = 7.25f;
    EXPECT_EQ(phase_lock_margin(sync, 16'666'667), 8'250'000);
    // Never more than a period less the margin and 1 ms.
    sync.host_frame_ms.back() = 20.0f;
    EXPECT_EQ(phase_lock_margin(sync, 16'666'667), 12'666'667);
    sync.margin_ns = 5'000'000;
    sync.pad_ns = 0;
    EXPECT_EQ(phase_lock_margin(sync, 16'666'667), 10'666'667);
}

// Never before its deadline; how soon after it is bench_sleep's figure.
TEST(PreciseSleep, WakesAtItsDeadlineWithAndWithoutASpin) {
    const auto now = [] { return static_cast<int64_t>(zarn::host::platform::now_ns()); };
    for (const char* spin : {static_cast<const char*>(nullptr), "2", "0.5"}) {
        SCOPED_TRACE(spin ? spin : "no spin");
        zarn::test::ScopedSwitch switch_value("ZARN_SPIN_MS", spin);
        for (const int64_t ahead : {int64_t{0}, MS, 5 * MS}) {
            const int64_t deadline = now() + ahead;
            sleep_until_precise(deadline);
            EXPECT_GE(now(), deadline) << ahead;
        }
        // A deadline gone by, or none, returns: a wait for it would never end.
        sleep_until_precise(now() - MS);
        sleep_until_precise(0);
    }
}

TEST(EnvMsToNs, SetsTheFieldOnlyWhenTheSwitchIsSet) {
    int64_t field = 3'000'000;
    env_ms_to_ns(std::nullopt, field);
    EXPECT_EQ(field, 3'000'000);
    zarn::test::ScopedSwitch margin("ZARN_SYNC_MARGIN_MS", "1.75");
    env_ms_to_ns(zarn::switches::sync_margin_ns(), field);
    EXPECT_EQ(field, 1'750'000);
}

}  // namespace
