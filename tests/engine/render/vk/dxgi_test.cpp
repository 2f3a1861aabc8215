// The DXGI presenter's policy with a made-up clock (the queue depth, frame
// skipping, the statistics) and its switches. The presenter itself is
// compiled for Windows by the build (cmake/WindowsCheck.cmake).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/render/vk/dxgi_policy.h"
#include "engine/switches.h"
#include "support/switches.h"

namespace zarn::render::vk {
namespace {

// One second in the policy's clock, which counts nanoseconds; a bare + 1 on a time below is a
// single nanosecond.
constexpr int64_t s = 1'000'000'000;
// The mode in which the policy may ask for a frame to be skipped; the other two, latest and
// immediate, never do.
constexpr int vsync = DxgiPresentPolicy::vsync;

TEST(DxgiPolicy, TwoLongQueuesWithin30sDeepenTheQueueUntilItsHoldRunsOut) {
    DxgiPresentPolicy p;
    const int64_t t0 = 100 * s;
    EXPECT_TRUE(p.skip_frame(2, vsync, t0));  // 2 pending with 1 allowed
    EXPECT_EQ(p.queue_depth, 1);
    // The skip is decided against the depth before the raise: 2 pending are still too many for a
    // depth of 1, although the depth is 2 when the call returns.
    EXPECT_TRUE(p.skip_frame(2, vsync, t0 + 5 * s));  // skipped too, and the second in 30 s
    EXPECT_EQ(p.queue_depth, 2);
    EXPECT_EQ(p.max_queue_depth, 2);
    EXPECT_EQ(p.deepened, 1u);
    // The first hold is 10 s from the raise, 5 + 10 = 15, while hold_s already has the doubled
    // length for the next one.
    EXPECT_EQ(p.hold_until, t0 + 15 * s);
    EXPECT_EQ(p.hold_s, 20);
    // The raise empties the record, so the two long queues behind it cannot count towards another.
    EXPECT_TRUE(p.late.empty());

    EXPECT_FALSE(p.skip_frame(2, vsync, t0 + 14 * s));  // 2 pending are allowed now
    EXPECT_EQ(p.queue_depth, 2);
    // The end of the hold is inclusive: a call at exactly hold_until lowers the depth.
    EXPECT_FALSE(p.skip_frame(0, vsync, t0 + 15 * s));  // the hold has run out
    EXPECT_EQ(p.queue_depth, 1);
    EXPECT_EQ(p.last_shallower, t0 + 15 * s);
    // The lowering moves the hold on by the length now in hold_s: 15 + 20 = 35.
    EXPECT_EQ(p.hold_until, t0 + 35 * s);
    // Deeper from the raise to the lowering.
    EXPECT_DOUBLE_EQ(p.seconds_deeper, 10.0);
    // Every call is counted by its pending number, skipped or not: three calls with 2 and one with
    // 0.
    EXPECT_EQ(p.pending[0], 1u);
    EXPECT_EQ(p.pending[2], 3u);
    EXPECT_EQ(p.skipped, 0u) << "the presenter counts a skip once it has the image";
}

TEST(DxgiPolicy, LongQueuesCountTowardsARaiseFor30SecondsExactly) {
    for (const int64_t apart : {30 * s, 30 * s + 1, 31 * s}) {
        DxgiPresentPolicy p;
        EXPECT_TRUE(p.skip_frame(3, vsync, 50 * s));
        EXPECT_TRUE(p.skip_frame(5, vsync, 50 * s + apart));
        // The window includes its end: 30 s apart raises the depth, one nanosecond more does not.
        // The second frame is skipped either way.
        EXPECT_EQ(p.queue_depth, apart == 30 * s ? 2 : 1) << apart;
        // The last numbered slot takes 3 and everything above it, so the calls with 3 and 5 both
        // land there.
        EXPECT_EQ(p.pending[3], 2u);
    }
}

TEST(DxgiPolicy, TheHoldDoublesUpTo240sAndStartsAgainAfter120sWithoutALowering) {
    DxgiPresentPolicy p;
    int64_t t = 10 * s;
    // Two long queues in a row raise the depth at once.
    auto raise = [&] {
        p.skip_frame(p.queue_depth + 1, vsync, t);
        // The raise comes with this second call, so a hold runs from t + 1, not from t.
        p.skip_frame(p.queue_depth + 1, vsync, t + 1);
        ASSERT_EQ(p.queue_depth, 2);
    };
    // Each hold is twice the one before until 2 * 160 = 320 is cut to 240. The next raise comes
    // about a second after the lowering, well within the 120 s that would reset the length.
    for (const int64_t hold : {10, 20, 40, 80, 160, 240, 240}) {
        raise();
        EXPECT_EQ(p.hold_until, t + 1 + hold * s) << hold;
        t = p.hold_until;
        EXPECT_FALSE(p.skip_frame(0, vsync, t));
        ASSERT_EQ(p.queue_depth, 1);
        t += s;
    }
    // A raise exactly 120 s after the last lowering keeps the long hold;
    // one a nanosecond later starts at 10 s again.
    const int64_t lowered = p.last_shallower;
    // One nanosecond early, because the raise happens at t + 1 and so falls on exactly 120 s.
    // Further down t starts at the full 120 s, which puts that raise one nanosecond past it.
    t = lowered + 120 * s - 1;
    raise();
    EXPECT_EQ(p.hold_until, t + 1 + 240 * s);
    t = p.hold_until;
    p.skip_frame(0, vsync, t);
    t = p.last_shallower + 120 * s;
    raise();
    EXPECT_EQ(p.hold_until, t + 1 + 10 * s);
    EXPECT_EQ(p.hold_s, 20);
}

TEST(DxgiPolicy, AMinimumDepthOfThreeSkipsOnlyBehindFourPending) {
    DxgiPresentPolicy p;
    p.set_min_depth(3);
    // The minimum lifts the current depth at once, without any long queue.
    EXPECT_EQ(p.queue_depth, 3);
    EXPECT_FALSE(p.skip_frame(3, vsync, 1 * s));
    EXPECT_TRUE(p.skip_frame(4, vsync, 2 * s));
    // Two long queues a second apart would normally raise the depth, but 3 is the most it can be,
    // so deepened stays 0.
    EXPECT_TRUE(p.skip_frame(9, vsync, 3 * s));
    // Long after any hold, and with nothing pending, the depth still does not fall below the
    // minimum.
    EXPECT_FALSE(p.skip_frame(0, vsync, 400 * s));
    EXPECT_EQ(p.queue_depth, 3);
    EXPECT_EQ(p.deepened, 0u);
    EXPECT_EQ(p.pending[3], 3u);

    // The minimum is clamped to 1 to 3: -5 and 0 become 1, and 7 becomes 3.
    for (const int depth : {-5, 0, 1, 2, 7}) {
        DxgiPresentPolicy q;
        q.set_min_depth(depth);
        EXPECT_EQ(q.min_queue_depth, depth < 1 ? 1 : depth > 3 ? 3 : depth);
    }
}

TEST(DxgiPolicy, LatestAndImmediateModesNeverSkipButStillCountAndLetTheDepthFall) {
    DxgiPresentPolicy p;
    p.skip_frame(2, vsync, 1 * s);
    // The raise to 2 happens here at 2 s, so its hold ends at 12 s.
    p.skip_frame(2, vsync, 2 * s);
    ASSERT_EQ(p.queue_depth, 2);
    for (const int mode : {DxgiPresentPolicy::latest, DxgiPresentPolicy::immediate}) {
        // Under vsync, 3 pending at a depth of 2 would be skipped, and a second such call so soon
        // would raise the depth. In these modes the calls are only counted.
        EXPECT_FALSE(p.skip_frame(3, mode, 3 * s));
        EXPECT_FALSE(p.skip_frame(3, mode, 3 * s + 1));
    }
    EXPECT_EQ(p.queue_depth, 2);
    EXPECT_EQ(p.pending[3], 4u);
    // Exactly the end of the hold: the depth falls even though 7 are pending.
    EXPECT_FALSE(p.skip_frame(7, DxgiPresentPolicy::latest, 12 * s));
    EXPECT_EQ(p.queue_depth, 1);
}

TEST(DxgiPolicy, AnUnknownPendingCountIsCountedApartAndSkipsNothing) {
    DxgiPresentPolicy p;
    EXPECT_FALSE(p.skip_frame(std::nullopt, vsync, 1 * s));
    // A negative count is treated like a missing one, and neither is recorded as a long queue.
    EXPECT_FALSE(p.skip_frame(-3, vsync, 2 * s));
    EXPECT_EQ(p.pending[DxgiPresentPolicy::pending_unknown], 2u);
    EXPECT_TRUE(p.late.empty());
}

TEST(DxgiPolicy, StatisticsLineAndName) {
    DxgiPresentPolicy p;
    EXPECT_EQ(p.statistics(), "") << "a presenter that presented nothing prints nothing";
    p.skip_frame(1, vsync, 1 * s);
    p.skip_frame(2, vsync, 2 * s);
    // Set by hand, since skip_frame only advises and never counts a skip itself.
    p.skipped = 1;
    p.acquire_ms.add(1.0);
    p.acquire_ms.add(3.5);
    p.copy_ms.add(0.25);
    p.present_ms.add(16.0);
    p.present_ms.add(17.26);
    // Means have two decimals and maxima one: (16.0 + 17.26) / 2 = 16.63, and 17.26 becomes 17.3.
    // The copy maximum of 0.25 prints as 0.2 because it is an exact tie, rounded to the even
    // digit. The single queue of 2 is not enough to deepen, hence 0 times.
    EXPECT_EQ(
        p.statistics(),
        "dxgi: 2 presents, 1 skipped (queue too long), queue deepened 0 times (to 1 at most), 0 s deeper "
        "than 1, ending at 1; game thread in AcquireSync mean 2.25 max 3.5 ms copy mean 0.25 max 0.2 ms "
        "Present mean 16.63 max 17.3 ms; pending at present 0:0 1:1 2:1 3+:0 unknown:0\n");

    EXPECT_EQ(dxgi_presenter_name("Radiant 9", true),
              "DXGI flip model (D3D11 on Radiant 9, tearing allowed)");
    EXPECT_EQ(dxgi_presenter_name("Radiant 9", false), "DXGI flip model (D3D11 on Radiant 9)");
}

TEST(DxgiSwitches, MinimumDepthAndLatestFrame) {
    // Leading digits count and what follows them is ignored, so "3x" is 3. Text without a number
    // gives 1, as do values below 1, and a number too large for 64 bits still ends at 3.
    const struct {
        const char* text;
        int depth;
    } depths[] = {{"0", 1}, {"-5", 1}, {"letters", 1}, {"", 1},
                  {"2", 2}, {"3x", 3}, {"7", 3},       {"99999999999999999999", 3}};
    for (const auto& d : depths) EXPECT_EQ(switches::read_dxgi_min_depth(d.text), d.depth) << d.text;
    {
        // An unset switch gives no value at all, which a caller can tell apart from a depth of 1.
        test::ScopedSwitch unset("ZARN_DXGI_MIN_DEPTH", nullptr);
        EXPECT_EQ(switches::dxgi_min_depth(), std::nullopt);
    }
    {
        test::ScopedSwitch two("ZARN_DXGI_MIN_DEPTH", "2");
        EXPECT_EQ(switches::dxgi_min_depth(), 2);
    }
    // Of these texts only those starting with 1 turn it on; "yes" does not.
    const struct {
        const char* text;
        bool on;
    } latest[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}, {"10", true}};
    for (const auto& l : latest) {
        test::ScopedSwitch value("ZARN_DXGI_LATEST", l.text);
        EXPECT_EQ(switches::dxgi_latest(), l.on) << (l.text ? l.text : "unset");
    }
}

}  // namespace
}  // namespace zarn::render::vk
