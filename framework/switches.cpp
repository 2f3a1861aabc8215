/*
 * Names each environment variable in one place and asks the engine's switch reader afresh on every
 * call, caching nothing.
 */
#include "framework/switches.h"

#include "engine/switches.h"

namespace kelvara::switches {

// Passed on unchecked: settings_path() takes the value only when it begins with '/', and otherwise
// falls back to home().
const char* xdg_config_home() {
    return zarn::switches::value("XDG_CONFIG_HOME");
}

const char* home() {
    return zarn::switches::value("HOME");
}

const char* settings_file() {
    const char* v = zarn::switches::value("KELVARA_SETTINGS");
    // An empty value becomes null, so callers need only the null test.
    return v && v[0] != '\0' ? v : nullptr;
}

bool no_launcher() {
    return zarn::switches::is_on("KELVARA_NO_LAUNCHER");
}

bool no_overlay() {
    return zarn::switches::is_on("KELVARA_NO_OVERLAY");
}

// Tested with is_set, not is_on as for the launcher and overlay switches, so a value of "0" counts
// too.
bool no_hud_fix() {
    return zarn::switches::is_set("KELVARA_NO_HUD_FIX");
}

bool no_sharp_2d() {
    return zarn::switches::is_set("KELVARA_NO_SHARP_2D");
}

const char* launcher_keys() {
    return zarn::switches::value("KELVARA_LAUNCHER_KEYS");
}

const char* launcher_draft() {
    return zarn::switches::value("KELVARA_LAUNCHER_DRAFT");
}

const char* launcher_pads() {
    return zarn::switches::value("KELVARA_LAUNCHER_PADS");
}

const char* launcher_focus() {
    return zarn::switches::value("KELVARA_LAUNCHER_FOCUS");
}

const char* overlay_keys() {
    return zarn::switches::value("KELVARA_OVERLAY_KEYS");
}

bool overlay_profile() {
    return zarn::switches::is_set("KELVARA_OVERLAY_PROFILE");
}

}  // namespace kelvara::switches
