// Xlib's own handler for a protocol error prints it and calls exit(1) from
// whichever thread met it. Most such errors are races with the window
// manager (a frame window it destroyed while SDL, pumping events as it
// hides our window, still asks where that frame is), so the default would
// end a game mid-shutdown, before it has written what it owes. The handler
// here reports the error on standard error and lets the program go on.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Installs the handler in the Xlib SDL has loaded for its X11 video; does
// nothing when SDL's video is not on X11. Call it each time SDL's video has
// started: SDL sets a handler of its own then, and puts Xlib's default back
// when its video stops. Xlib is neither loaded nor kept loaded here, so it
// is unloaded with SDL's video as it would be without this.
void keep_x_errors_nonfatal();

// How many protocol errors the handler has reported.
uint64_t x_errors_seen();

}  // namespace zarn::host::platform
