/*
 * Replaces Xlib's error handler with one that counts and prints each protocol error and then
 * returns. The Xlib functions are looked up at run time in the copy already loaded, and the count
 * is atomic, so another thread may read it.
 */
#include "engine/host/platform/x11_errors.h"

#include <atomic>

#if defined(__linux__)
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#endif

namespace zarn::host::platform {

namespace {

std::atomic<uint64_t> errors_seen{0};

#if defined(__linux__)

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using GetErrorText = int (*)(Display*, int, char*, int);

GetErrorText get_error_text = nullptr;

int report_error(Display* display, XErrorEvent* error) {
    errors_seen.fetch_add(1, std::memory_order_relaxed);
    char text[160] = "unknown error";
    if (get_error_text) get_error_text(display, error->error_code, text, sizeof text);
    std::fprintf(stderr,
                 "window: the X server refused a request (%s, request %u, resource 0x%lx); going on\n", text,
                 static_cast<unsigned>(error->request_code), static_cast<unsigned long>(error->resourceid));
    return 0;
}

#endif

}  // namespace

void keep_x_errors_nonfatal() {
#if defined(__linux__)
    // RTLD_NOLOAD finds the library only if it is already in the process; the handle still adds a
    // reference, which the dlclose below gives back.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    const auto set = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"));
    // Set before the handler goes in, since the handler reads it; if the lookup fails, reports say
    // "unknown error".
    get_error_text = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText"));
    if (set) set(report_error);
    // SDL's own reference keeps the library loaded while its video runs.
    dlclose(xlib);
#endif
}

uint64_t x_errors_seen() {
    return errors_seen.load(std::memory_order_relaxed);
}

}  // namespace zarn::host::platform
