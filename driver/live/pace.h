// The live window's part of every guest frame: the frame presented, the
// guest held while the binding screen is showing or an extension pauses it, the
// sleep to the frame's deadline (the guest's clock, or the display's), and
// the host's pads read into the console's controllers last, so the guest
// resumes with the freshest input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "driver/report.h"
#include "driver/startup.h"

struct Live;
namespace zarn {
class System;
}
namespace zarn::maple {
class Bus;
class Controller;
struct PadState;
}  // namespace zarn::maple
namespace zarn::render::vk {
class Window;
}

// What the pacing reads of the host, each part replaceable by a test.
struct PacingHost {
    std::function<int64_t()> now;  // the steady clock, ns
    std::function<void(uint32_t ms)> sleep_ms;
    std::function<void(int64_t deadline_ns)> sleep_until_precise;
    // The display's last vblank and refresh period on the steady clock; false
    // when the system cannot tell.
    std::function<bool(int64_t& vblank_ns, int64_t& period_ns)> composition_timing;
    // Presents that the DXGI presenter lets wait; 0 when it does not present.
    std::function<int()> dxgi_queue_depth;
};
// The platform's clock and sleeps, and the window's display timing.
PacingHost platform_pacing_host(const zarn::render::vk::Window& window);

// What the pad read works on.
struct PadReader {
    Live* live = nullptr;
    const std::vector<PressEvent>* presses = nullptr;  // the --press script
    zarn::maple::Controller* controller = nullptr;     // port A's
    zarn::maple::Bus* maple = nullptr;
    RumbleFunction* rumble = nullptr;  // what the vibration packs drive
    // The controllers of ports A-D, owned by the bus; port A's always there.
    std::array<zarn::maple::Controller*, 4> ports{};
    std::function<int64_t()> now;  // stamps the pad read
};

// Polls the window, writes the host's input into the controllers, plugs or
// unplugs the controllers of ports B-D to follow the gamepads, and stamps the
// read. Throws StopRun when the window was closed.
void poll_pads(PadReader& reader);
// Window port `port` (0-3) as a controller's state; the second stick is left alone.
void pad_state(const Live& live, zarn::maple::PadState& state, unsigned port);

// The per-frame hook's body, chained after the hook installed before it.
struct PaceFrame {
    std::function<void()> previous;  // may be empty
    int64_t deadline = 0;            // steady clock; 0: none
    zarn::System* system = nullptr;
    PadReader pads;                     // its live window is the one paced
    const bool* unthrottled = nullptr;  // the driver's --unthrottled
    PacingHost host;

    // Throws StopRun when the window was closed.
    void operator()();

    // The steps of a frame.
    void present_or_stop();
    // True when an extension held the guest.
    bool hold_while_paused();
    void pace_to_deadline(double guest_seconds);
    void phase_lock(int64_t vblank_ns, int64_t period_ns);
    // held_ns: how long the frame held the guest, left out of its interval.
    void record_frame(int64_t held_ns);
};

// Sleeps until a steady-clock deadline on the high-resolution timer, spinning
// over the last ZARN_SPIN_MS of it when that is set.
void sleep_until_precise(int64_t deadline);
// How far ahead of its aimed vblank a phase-locked frame's pads are read,
// beyond the present margin: the slowest of the last 60 host frames plus the
// pad lead, at most one display period less the margin and a millisecond.
int64_t phase_lock_margin(const DisplaySyncStats& sync, int64_t period_ns);
// One deadline sleep that woke at `now`.
void record_sleep_overshoot(PacingStats& pacing, int64_t deadline, int64_t now);
// A millisecond switch's value, when it is set, into a nanosecond field.
void env_ms_to_ns(const std::optional<int64_t>& value, int64_t& field);
