// Where the frontend joins the framework's core. The launcher and the overlay
// are not built yet: until they are, these two answer as a program without
// them, so a run starts the game directly and the driver keeps Escape as quit.
#include "framework/frontend/launcher.h"
#include "framework/frontend/overlay.h"

namespace kelvara::frontend {

// FRONTEND SEAM: the launcher window goes here.
int run_launcher(const LauncherOptions&, std::string* error) {
    if (error) *error = "the launcher is not built yet";
    return LAUNCHER_FAILED;
}

// FRONTEND SEAM: the in-game overlay goes here.
std::unique_ptr<Overlay> create_overlay(const OverlayHooks&) {
    return nullptr;
}

}  // namespace kelvara::frontend
