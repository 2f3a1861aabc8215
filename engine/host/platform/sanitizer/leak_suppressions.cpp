// The Vulkan driver and the validation layer keep a few process-wide
// allocations that they never free. The loader unloads both when the
// instance goes, which would leave their leaks without a module name to
// suppress them by; keeping them loaded lets the leak check tell theirs from
// ours, and leak checking of everything else stays on. SDL loads and unloads
// the X11, Wayland, D-Bus and udev libraries the same way: unloaded, what
// their static data still pointed at would read as leaked.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepLoaded {
    KeepLoaded() {
        for (const char* name :
             {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so",
              "libX11.so.6", "libXcursor.so.1", "libXext.so.6", "libXi.so.6", "libXrandr.so.2", "libXss.so.1",
              "libxkbcommon.so.0", "libwayland-client.so.0", "libwayland-cursor.so.0", "libwayland-egl.so.1",
              "libdecor-0.so.0", "libdbus-1.so.3", "libudev.so.1"}) {
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
    }
} keep_loaded;

}  // namespace

// D-Bus keeps a buffer of its own connection to the session for good.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\nleak:libVkLayer_khronos_validation.so\nleak:libLLVM\nleak:libdbus-1.so\n";
}

// GCC 12's leak check sizes a thread's dynamic TLS blocks (those of libraries
// loaded with dlopen, such as the Vulkan driver's LLVM) by a header that
// glibc 2.19 to 2.24 wrote before a block starting 16 bytes into a page. This
// glibc writes none, and with ASan's 16-byte left redzone the first block of
// every allocator region starts exactly there, so the check read the chunk
// header as a range and its scan crashed ("Tracer caught signal 11") in some
// runs. A 32-byte redzone keeps blocks off that offset in the regular case.
// ASAN_OPTIONS from the environment still override it.
extern "C" const char* __asan_default_options() {
    return "redzone=32";
}
