// SDL loads the OpenGL libraries and Mesa's driver when its OpenGL renderer
// starts and unloads them when the window goes; unloaded, what their static
// data still pointed at would read as leaked. Keeping them loaded lets the
// leak check name them (the X11 libraries are kept by leak_suppressions.cpp
// beside this file, which holds the suppressions).
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepLoaded {
    KeepLoaded() {
        for (const char* name :
             {"libGL.so.1", "libGLX.so.0", "libGLX_mesa.so.0", "libGLdispatch.so.0", "libglapi.so.0",
              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libX11-xcb.so.1", "libxcb-glx.so.0"}) {
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
    }
} keep_loaded;

}  // namespace
