// The emulated console's only clock: one-shot events, each named and due at a
// guest cycle (200,000,000 a second). Passive: the machine catches it up with
// the guest's cycles at budget checks and register accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarn::sched {

// The guest's clock: the SH-4 runs at 200 MHz.
constexpr uint64_t GUEST_CYCLES_PER_SECOND = 200'000'000;

// The events of a run the driver assembles, by id: devices register theirs as
// they are built, in this order, and ids also break ties between events due
// at the same time. Machines of other shapes (tests) register other subsets.
enum class RunEvent : uint32_t {
    tmu0,
    tmu1,
    tmu2,
    spg_line,
    gdrom_hle,
    pvr_render,
    g2dma0,
    g2dma1,
    g2dma2,
    g2dma3,
    maple_dma,
    aica_sample,
    rtc,
    watchdog,
    sampler,
};

constexpr uint32_t id_of(RunEvent e) {
    return static_cast<uint32_t>(e);
}

struct Event {
    std::string name;
    // Gets the current cycle and the lateness: cycles past the due time.
    std::function<void(uint64_t now, uint64_t late)> callback;
    uint64_t host_ns = 0;  // host time spent in the callback in timed runs
    uint64_t runs = 0;     // number of timed runs
};

constexpr uint64_t NOT_ARMED = UINT64_MAX;

class Scheduler {
public:
    bool time_events = false;  // time the outermost callbacks
    uint32_t depth = 0;        // callbacks in progress
    std::vector<Event> events;  // indexed by event id
    std::vector<uint64_t> due;  // parallel to events; NOT_ARMED when not armed
    uint64_t now = 0;           // never decreases

    // Registers an event, not armed; returns its id. Only while the machine is
    // assembled: a callback must not register events.
    uint32_t add(std::string name, std::function<void(uint64_t now, uint64_t late)> callback);

    // Arms the event delay cycles from now (wrapping), or disarms it when
    // delay is NOT_ARMED. Returns the new due value.
    uint64_t schedule(uint32_t id, uint64_t delay) {
        uint64_t when = delay == NOT_ARMED ? NOT_ARMED : now + delay;
        due[id] = when;
        return when;
    }

    // The smallest due value, NOT_ARMED when nothing is armed.
    uint64_t next_due() const {
        uint64_t best = NOT_ARMED;
        for (uint64_t d : due) {
            if (d < best) best = d;
        }
        return best;
    }

    // Fires every event due at or before t in due order (ties: lowest id),
    // then raises now to t if it is behind. May be entered from a callback.
    void run_until(uint64_t t);
};

}  // namespace zarn::sched
