// A software Vulkan driver presenting to an X server that offers no direct
// rendering (a virtual framebuffer, a machine with no graphics driver) sends
// each presented image through the display connection's socket, in one
// request as large as the image. With the socket's default send buffer of
// about 200 KB the presenting thread waits while the server reads a frame in
// several turns; with room for whole frames the write completes at once and
// the server reads it on a core of its own.
#pragma once

namespace zarn::host::platform {

// What is asked for: room for a few 1920x1080 frames of 8 MB each. The
// kernel caps the request at its limit (net.core.wmem_max) and doubles what
// it grants, for its own bookkeeping.
constexpr int X_SEND_BUFFER_WANTED = 32 << 20;

// Asks for that send buffer on the Xlib display's connection, unless it is
// that large already. Nothing is done for a null display, and nothing is lost
// where the system refuses: the buffer stays as it was.
void widen_x_send_buffer(void* x_display);

// The send buffer's size in bytes as the system reports it, 0 if it cannot.
int x_send_buffer_bytes(void* x_display);

}  // namespace zarn::host::platform
