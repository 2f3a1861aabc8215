// What the framework's extension hands the in-game overlay: the stores and
// paths the menu needs, and the callbacks through which the overlay's pages
// reach the running game. Copied into the menu and the HUD editor.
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
    const PortDescriptor* port = nullptr;  // null when no port is registered
    std::wstring config_path;
    std::wstring exe_dir;
    std::string title_line;
    // Called on the game thread only, from tasks the overlay posts.
    std::function<void()> apply_settings;
    // Called directly on the overlay thread.
    std::function<void(bool)> set_editor_active;
    // Fills the argument with the last published snapshot; false while none is.
    std::function<bool(hud::Snapshot&)> snapshot;
    // Game thread only.
    std::function<void(const hud::Box&, hud::Edit)> edit;
    std::function<void()> save_overrides;
    // Overlay thread: holds or releases the guest.
    std::function<void(bool)> set_paused;
    // Game thread only; the choice is "auto", "none", "left", "center", "right" or "stretch".
    std::function<void(const hud::Box&, const std::string&)> set_anchor;
};

}  // namespace kelvara::frontend
