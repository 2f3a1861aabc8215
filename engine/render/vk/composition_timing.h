// The desktop compositor's timing, for pacing frames to the display.
#pragma once

#include <cstdint>

namespace zarn::render::vk {

class Window;

// The compositor's last vblank and its refresh period, in nanoseconds on the
// host steady clock's time base. The query covers the whole desktop, whatever
// the window. False, with both outputs left alone, where the system has no
// such query (anything but Windows with dwmapi.dll) or cannot answer now.
bool composition_timing(const Window& window, int64_t& vblank_ns, int64_t& period_ns);

}  // namespace zarn::render::vk
