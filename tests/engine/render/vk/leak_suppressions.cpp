// The Vulkan driver and the validation layer keep a few process-wide
// allocations that they never free. The loader unloads both when the
// instance goes, which would leave their leaks without a module name to
// suppress them by; keeping them loaded lets the leak check tell theirs from
// ours, and leak checking of everything else stays on.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepLoaded {
    KeepLoaded() {
        for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
    }
} keep_loaded;

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\nleak:libVkLayer_khronos_validation.so\nleak:libLLVM\n";
}
