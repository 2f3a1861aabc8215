// Xlib's own handler for a protocol error prints it and calls exit(1) from
// whichever thread met it. Most such errors are races with the window
// manager (a frame window it destroyed while SDL, pumping events as it
// hides our window, still asks where that frame is), so the default would
// end a game mid-shutdown, before it has written what it owes. The handler
// here reports the error on standard error and lets the program go on.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Installs the handler in the process's Xlib, loading Xlib if it is there
// and not yet loaded; does nothing where there is no Xlib. Call it before
// SDL starts its video, so that SDL's own handler passes errors on to it.
// Safe to call more than once.
void keep_x_errors_nonfatal();

// How many protocol errors the handler has reported.
uint64_t x_errors_seen();

}  // namespace zarn::host::platform
