#include "framework/switches.h"

#include "engine/switches.h"

namespace kelvara::switches {

const char* xdg_config_home() {
    return zarn::switches::value("XDG_CONFIG_HOME");
}

const char* home() {
    return zarn::switches::value("HOME");
}

const char* overlay_keys() {
    return zarn::switches::value("KELVARA_OVERLAY_KEYS");
}

bool overlay_profile() {
    return zarn::switches::is_set("KELVARA_OVERLAY_PROFILE");
}

}  // namespace kelvara::switches
