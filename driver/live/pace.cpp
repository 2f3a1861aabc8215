// The live window's part of every guest frame, chained after the driver's
// frame hook inside the vblank-out line: the frame presented, then the
// window polled for the next one.
#include "driver/live/live.h"
#include "driver/stop_run.h"
#include "engine/system.h"

void pace_frame(Live& live, zarn::System& system) {
    if (!live.present(system.spg.frame_count, system.context.cycles)) throw StopRun{"the window was closed"};
    // Not yet: live window. Frame pacing: the binding screen's and the
    // extensions' holds, the sleep to the frame's deadline or the display,
    // and the pads read into the controllers, with their statistics. Until
    // then the window is polled here, once per frame, as the pad read will
    // poll it; the next present takes that poll's keys.
    live.last_poll_running = live.window.poll();
    live.poll_pending = true;
    if (!live.last_poll_running) throw StopRun{"the window was closed"};
}
