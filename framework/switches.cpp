#include "framework/switches.h"

#include "engine/switches.h"

namespace kelvara::switches {

const char* xdg_config_home() {
    return zarn::switches::value("XDG_CONFIG_HOME");
}

const char* home() {
    return zarn::switches::value("HOME");
}

}  // namespace kelvara::switches
