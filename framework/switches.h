// The environment as the framework reads it, here and nowhere else, through
// the engine's switch reader (so that tests override it in process). Every
// switch is read at each use.
#pragma once

namespace kelvara::switches {

// The per-user configuration folder's base as the desktop names it; null
// when unset.
const char* xdg_config_home();  // XDG_CONFIG_HOME
const char* home();             // HOME

// The settings file to use when --settings gives none; null when unset or empty.
const char* settings_file();  // KELVARA_SETTINGS
bool no_launcher();           // KELVARA_NO_LAUNCHER: on
bool no_overlay();            // KELVARA_NO_OVERLAY: on
bool no_hud_fix();            // KELVARA_NO_HUD_FIX: set, whatever its value
bool no_sharp_2d();           // KELVARA_NO_SHARP_2D: set, whatever its value

// The launcher's automation, read when a launcher run starts; null when unset.
const char* launcher_keys();   // KELVARA_LAUNCHER_KEYS: comma-separated script steps
const char* launcher_draft();  // KELVARA_LAUNCHER_DRAFT: key=value;... staged before screenshots
const char* launcher_pads();   // KELVARA_LAUNCHER_PADS: pad names;... shown as connected
const char* launcher_focus();  // KELVARA_LAUNCHER_FOCUS: an element id focused in screenshots

// The overlay's test script: comma-separated steps; null when unset. Read
// once, when the overlay is made.
const char* overlay_keys();  // KELVARA_OVERLAY_KEYS
// Any value, even an empty one, turns on the overlay's render timings.
bool overlay_profile();  // KELVARA_OVERLAY_PROFILE

}  // namespace kelvara::switches
