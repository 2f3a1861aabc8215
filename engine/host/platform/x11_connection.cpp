/*
 * Reads and enlarges the send buffer of an Xlib display's socket on Linux; on other systems the
 * request does nothing and the size reads 0.
 */
#include "engine/host/platform/x11_connection.h"

#if defined(__linux__)
#include <X11/Xlib.h>
#include <sys/socket.h>
#endif

namespace zarn::host::platform {

void widen_x_send_buffer(void* x_display) {
#if defined(__linux__)
    if (!x_display) return;
    // The size compared is the doubled figure the kernel reports, so a grant of 16 MB counts as
    // enough and is not asked for again.
    if (x_send_buffer_bytes(x_display) >= X_SEND_BUFFER_WANTED) return;
    const int wanted = X_SEND_BUFFER_WANTED;
    setsockopt(ConnectionNumber(static_cast<Display*>(x_display)), SOL_SOCKET, SO_SNDBUF, &wanted,
               sizeof wanted);
#else
    (void)x_display;
#endif
}

int x_send_buffer_bytes(void* x_display) {
#if defined(__linux__)
    if (!x_display) return 0;
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (getsockopt(ConnectionNumber(static_cast<Display*>(x_display)), SOL_SOCKET, SO_SNDBUF, &bytes,
                   &size) != 0)
        return 0;
    return bytes;
#else
    (void)x_display;
    return 0;
#endif
}

}  // namespace zarn::host::platform
