// Where the frontend joins the framework's core: the in-game overlay. The
// launcher is launcher_window.cpp.
#include "framework/frontend/overlay.h"
#include "framework/frontend/overlay_impl.h"

namespace kelvara::frontend {

std::unique_ptr<Overlay> create_overlay(const OverlayHooks& hooks) {
    return std::make_unique<InGameOverlay>(hooks);
}

}  // namespace kelvara::frontend
