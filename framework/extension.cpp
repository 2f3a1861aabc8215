// The framework's one extension of the run driver, registered before main.
#include "framework/core.h"
#include "framework/settings.h"

namespace {

// Constant-initialised: it exists, empty, before any initialiser runs.
constinit kelvara::Core core;

// The settings store is made first, so that it is destroyed after the core,
// whose overlay thread may still read it while it stops.
const bool registered = [] {
    kelvara::settings();
    zarn::host::extensions().push_back(&core);
    return true;
}();

}  // namespace
