/*
 * Runs armed events in order of their due cycle and moves the clock along with them. Registration
 * gives an event the same index in events and due, and run_until scans due to choose the next
 * callback. Callbacks may arm events or enter run_until again, sharing now and depth.
 */
#include "engine/sched/scheduler.h"

#include "engine/host/platform/clock.h"

namespace zarn::sched {

using host::platform::now_ns;

uint32_t Scheduler::add(std::string name, std::function<void(uint64_t, uint64_t)> callback) {
    uint32_t id = static_cast<uint32_t>(events.size());
    events.push_back(Event{std::move(name), std::move(callback), 0, 0});
    due.push_back(NOT_ARMED);
    return id;
}

void Scheduler::run_until(uint64_t t) {
    for (;;) {
        // Rescanned after every callback: callbacks arm events, often themselves.
        size_t best_id = due.size();
        uint64_t best = NOT_ARMED;
        for (size_t i = 0; i < due.size(); ++i) {
            if (due[i] < best) {
                best = due[i];
                best_id = i;
            }
        }
        if (best_id == due.size() || best > t) break;

        uint64_t late = 0;
        // An event due at 100 when now is 130 runs with late 30; the clock is not turned back.
        if (now >= best) {
            late = now - best;
        } else {
            now = best;
        }
        // Disarmed before the call, so that a callback arming itself again is not undone.
        due[best_id] = NOT_ARMED;

        Event& event = events[best_id];
        // Nested callbacks are not timed, because their time already counts in the outermost one.
        bool timed = depth == 0 && time_events;
        ++depth;
        if (!timed) {
            struct Leave {
                uint32_t& depth;
                ~Leave() { --depth; }
            } leave{depth};
            event.callback(now, late);
            continue;
        }
        uint64_t start = now_ns();
        struct Account {
            Scheduler& s;
            size_t id;
            uint64_t start;
            ~Account() {
                --s.depth;
                // events never reallocates during a run: registration happens
                // only while the machine is assembled.
                s.events[id].host_ns += now_ns() - start;
                s.events[id].runs += 1;
            }
        } account{*this, best_id, start};
        event.callback(now, late);
    }
    if (now < t) now = t;
}

}  // namespace zarn::sched
