// The framework's one extension of the run driver, registered before main:
// the core that framework() owns together with the settings store.
#include "framework/core.h"

namespace {

const bool registered = [] {
    zarn::host::extensions().push_back(&kelvara::framework().core);
    return true;
}();

}  // namespace
