// How a game port describes itself to the framework: one constant record,
// registered with its version text and window icon by the port's static
// initialisers, before main. The framework reads the port only through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/hud/config.h"

namespace zarn {
class System;
}

namespace kelvara {

class Settings;

struct PortDescriptor {
    const char* id;     // the game configuration is <id>.toml
    const char* title;  // the game's title
    uint32_t max_players;
    bool mods;             // the menus offer the Mods tab
    bool independent_aim;  // the mouse aims apart from steering
    // Widens the game's view to an aspect (width / height); null: no
    // widescreen support.
    void (*set_aspect)(zarn::System& system, float aspect);
    bool wide_render;  // the render target widens with the aspect
    float max_aspect;
    hud::Config hud;
    void (*on_frame)(zarn::System& system, const Settings& settings);  // every guest frame; may be null
    void (*on_start)(zarn::System& system, const Settings& settings);  // before the run; may be null
};

// Registration, from the port's static initialisers. The descriptor and the
// icon's bytes must stay valid until the run ends; ports pass static data.
void set_port(const PortDescriptor& port);
void set_port_version(const char* version);  // null: empty
void set_window_icon(const uint8_t* png, size_t size);

// The registered port; null when none is.
const PortDescriptor* registered_port();
const std::string& port_version();
// The port's PNG icon: false, with data and size untouched, while no icon
// with bytes is registered.
bool window_icon(const uint8_t** data, size_t* size);

// "kelvara 0.1.0", then with a titled port two spaces, a middle dot, two
// spaces and the title, then a space and the port's version when it has one.
std::string title_line();

// Forgets the registered port (tests only).
void clear_port();

}  // namespace kelvara
