// The environment as the framework reads it, here and nowhere else, through
// the engine's switch reader (so that tests override it in process).
#pragma once

namespace kelvara::switches {

// The per-user configuration folder's base as the desktop names it; null
// when unset; at use.
const char* xdg_config_home();  // XDG_CONFIG_HOME
const char* home();             // HOME

}  // namespace kelvara::switches
