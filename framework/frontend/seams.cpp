// Where the frontend joins the framework's core. The overlay is not built
// yet: until it is, this answers as a program without one, so the driver
// keeps Escape as quit. The launcher is launcher_window.cpp.
#include "framework/frontend/overlay.h"

namespace kelvara::frontend {

// FRONTEND SEAM: the in-game overlay goes here.
std::unique_ptr<Overlay> create_overlay(const OverlayHooks&) {
    return nullptr;
}

}  // namespace kelvara::frontend
