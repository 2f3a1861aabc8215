// The in-game overlay: the settings menu or the HUD editor over the running
// game, laid out and drawn in software on a thread of its own. The game
// thread hands it input and asks for images of a given size; finished images
// come back through a shared slot the game thread takes without waiting, and
// work that must run on the game thread comes back as posted tasks.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/frontend/overlay_hooks.h"

union SDL_Event;

namespace kelvara::frontend {

// What the game thread asks the overlay thread to draw. A zero width or
// height asks for nothing.
struct DrawMode {
    uint32_t width = 0;  // of the image: the frame's when compositing, the swapchain's otherwise
    uint32_t height = 0;
    uint32_t window_width = 0;  // of the window that shows the frame
    uint32_t window_height = 0;
    // 1: composited into the frame, which the presenter then fits into the
    // window; 0: the image is the window itself.
    uint8_t fitted = 0;
    bool operator==(const DrawMode&) const = default;
};

// Where a finished image goes: its size (the document's) and its top-left
// corner in the frame.
struct Placement {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t x = 0;
    uint32_t y = 0;
};

class Overlay {
public:
    // Starts the overlay thread; nothing of the user interface is made
    // before the overlay first opens.
    explicit Overlay(const OverlayHooks& hooks);
    // Ends and joins the overlay thread.
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Game thread: true when the overlay took the event (the game must not
    // see it).
    bool handle(const SDL_Event& event);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvara::frontend
