// Where the frontend joins the framework's core. The launcher is not built
// yet: until it is, it answers as a program without one, so a run starts the
// game directly.
#include "framework/frontend/launcher.h"
#include "framework/frontend/overlay.h"
#include "framework/frontend/overlay_impl.h"

namespace kelvara::frontend {

// FRONTEND SEAM: the launcher window goes here.
int run_launcher(const LauncherOptions&, std::string* error) {
    if (error) *error = "the launcher is not built yet";
    return LAUNCHER_FAILED;
}

std::unique_ptr<Overlay> create_overlay(const OverlayHooks& hooks) {
    return std::make_unique<InGameOverlay>(hooks);
}

}  // namespace kelvara::frontend
