/*
 * Drives the scheduler with a hand-set clock: events are added, armed with a delay from `now`, and
 * fired by `run_until`. A recorder notes the name, time and lateness of each firing, so order can
 * be compared as a whole list. Later cases arm events from inside callbacks, nest `run_until`
 * calls and let callbacks throw, checking that the scheduler's own state stays consistent.
 */
#include "engine/sched/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zarn::sched::NOT_ARMED;
using zarn::sched::Scheduler;

struct Fired {
    std::string name;
    uint64_t now;
    uint64_t late;
    bool operator==(const Fired&) const = default;
};

// A scheduler whose events record each firing.
struct Recorder {
    Scheduler s;
    std::vector<Fired> fired;
    // The callback holds `this`, so a Recorder must stay where it is once events are added. The
    // firing is recorded before `then` runs, which keeps the list in firing order even if `then`
    // throws.
    uint32_t add(const std::string& name, std::function<void()> then = {}) {
        return s.add(name, [this, name, then](uint64_t now, uint64_t late) {
            fired.push_back({name, now, late});
            if (then) then();
        });
    }
};

TEST(Scheduler, FiresInDueOrderAndTiesGoToTheLowestId) {
    Recorder r;
    uint32_t a = r.add("a");
    uint32_t b = r.add("b");
    uint32_t c = r.add("c");
    EXPECT_EQ(r.s.schedule(c, 10), 10u);
    r.s.schedule(b, 20);
    r.s.schedule(a, 20);
    EXPECT_EQ(r.s.next_due(), 10u);
    r.s.run_until(25);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{"c", 10, 0}, {"a", 20, 0}, {"b", 20, 0}}));
    // The clock ends at the requested 25, not at the last due time of 20.
    EXPECT_EQ(r.s.now, 25u);
    EXPECT_EQ(r.s.next_due(), NOT_ARMED);
}

TEST(Scheduler, DueAtTFiresAndDueAfterTDoesNot) {
    Recorder r;
    uint32_t a = r.add("a");
    uint32_t b = r.add("b");
    r.s.schedule(a, 100);
    r.s.schedule(b, 101);
    r.s.run_until(100);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{"a", 100, 0}}));
    EXPECT_EQ(r.s.now, 100u);
    EXPECT_EQ(r.s.next_due(), 101u);
}

TEST(Scheduler, LatenessWhenNowHasMovedPastTheDueTime) {
    Recorder r;
    uint32_t a = r.add("a");
    r.s.run_until(50);
    r.s.schedule(a, 0);  // due at 50
    r.s.now = 80;        // the guest ran on without a check
    r.s.run_until(90);
    EXPECT_EQ(r.fired, (std::vector<Fired>{{"a", 80, 30}}));
    EXPECT_EQ(r.s.now, 90u);
}

TEST(Scheduler, RunUntilBelowNowFiresDueEventsAndKeepsNow) {
    Recorder r;
    uint32_t a = r.add("a");
    r.s.schedule(a, 10);
    r.s.now = 40;
    r.s.run_until(20);
    // Lateness counts from the due time, 40 - 10 = 30, and the limit of 20 does not pull the clock
    // back.
    EXPECT_EQ(r.fired, (std::vector<Fired>{{"a", 40, 30}}));
    EXPECT_EQ(r.s.now, 40u);
}

TEST(Scheduler, CallbackReArmsItselfAndArmsOthersWithinTheSameCall) {
    Recorder r;
    // Declared ahead of the callback, which captures them by reference and reads the ids only when
    // it fires.
    uint32_t tick = 0, other = 0;
    int ticks = 0;
    tick = r.add("tick", [&] {
        if (++ticks < 3) r.s.schedule(tick, 10);
        if (ticks == 1) r.s.schedule(other, 10);  // due with tick's second run, lower id wins
    });
    other = r.add("other");
    uint32_t late_one = r.add("late");
    r.s.schedule(tick, 10);
    r.s.schedule(late_one, 20);
    r.s.run_until(100);
    EXPECT_EQ(r.fired, (std::vector<Fired>{
                           {"tick", 10, 0}, {"tick", 20, 0}, {"other", 20, 0}, {"late", 20, 0}, {"tick", 30, 0}}));
}

TEST(Scheduler, ReArmingReplacesAndMaxDisarms) {
    Recorder r;
    uint32_t a = r.add("a");
    r.s.schedule(a, 10);
    r.s.schedule(a, 30);
    EXPECT_EQ(r.s.next_due(), 30u);
    // NOT_ARMED is taken as a marker, not added to `now`.
    EXPECT_EQ(r.s.schedule(a, NOT_ARMED), NOT_ARMED);
    EXPECT_EQ(r.s.next_due(), NOT_ARMED);
    r.s.run_until(1000);
    EXPECT_TRUE(r.fired.empty());
    EXPECT_EQ(r.s.now, 1000u);
}

TEST(Scheduler, EmptySchedulerOnlyAdvancesNow) {
    Scheduler s;
    EXPECT_EQ(s.next_due(), NOT_ARMED);
    s.run_until(7);
    EXPECT_EQ(s.now, 7u);
}

TEST(Scheduler, OnlyTheOutermostCallbackIsTimed) {
    Scheduler s;
    s.time_events = true;
    uint32_t inner = s.add("inner", [](uint64_t, uint64_t) {});
    uint32_t outer = s.add("outer", [&](uint64_t now, uint64_t) {
        EXPECT_EQ(s.depth, 1u);
        s.schedule(inner, 0);
        // Fires `inner` while `outer` is still running; its `runs` stays 0 because only depth 1 is
        // counted.
        s.run_until(now);
    });
    s.schedule(outer, 5);
    s.run_until(5);
    EXPECT_EQ(s.events[outer].runs, 1u);
    EXPECT_EQ(s.events[inner].runs, 0u);
    EXPECT_EQ(s.depth, 0u);
}

TEST(Scheduler, ThrowingCallbackLeavesItDisarmedAndDepthRestored) {
    Scheduler s;
    s.time_events = true;
    uint32_t a = s.add("a", [](uint64_t, uint64_t) { throw std::runtime_error("stop"); });
    uint32_t empty = s.add("empty", {});
    s.schedule(a, 3);
    EXPECT_THROW(s.run_until(10), std::runtime_error);
    EXPECT_EQ(s.depth, 0u);
    // The event is disarmed even though its callback never returned, so a later `run_until` does
    // not fire it again.
    EXPECT_EQ(s.due[a], NOT_ARMED);
    EXPECT_EQ(s.events[a].runs, 1u);
    // The exception leaves the clock at the due time, 3, short of the limit of 10.
    EXPECT_EQ(s.now, 3u);

    s.schedule(empty, 0);
    // Calling an empty std::function throws, and the event ends up disarmed just the same.
    EXPECT_THROW(s.run_until(10), std::bad_function_call);
    EXPECT_EQ(s.due[empty], NOT_ARMED);
}

}  // namespace
