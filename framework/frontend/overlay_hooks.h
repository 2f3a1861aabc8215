// What the framework's core hands the in-game overlay: the settings store,
// the port, the paths and the title line, and the callbacks through which
// the menu and the HUD editor reach the core. Every callback holds only the
// core's address.
#pragma once

#include <functional>
#include <string>

#include "framework/hud/snapshot.h"

namespace kelvara {
class Settings;
struct PortDescriptor;
}  // namespace kelvara

namespace kelvara::frontend {

struct OverlayHooks {
    Settings* settings = nullptr;
    const PortDescriptor* port = nullptr;  // null without a registered port
    std::string config_path;
    std::string exe_dir;
    std::string title_line;
    // Call only inside tasks the overlay has posted to the game thread.
    std::function<void()> apply_settings;
    // Called on the overlay thread.
    std::function<void(bool)> set_editor_active;
    // Called on the overlay thread: the last published snapshot, false while
    // none has been (out untouched).
    std::function<bool(hud::Snapshot& out)> snapshot;
    // Game thread, from posted tasks.
    std::function<void(const hud::Box& box, hud::Edit edit)> edit;
    std::function<void()> save_overrides;
    // Called on the overlay thread: true holds the guest.
    std::function<void(bool)> set_paused;
    // Game thread, from posted tasks.
    std::function<void(const hud::Box& box, const std::string& choice)> set_anchor;
};

}  // namespace kelvara::frontend
