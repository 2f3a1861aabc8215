// The in-game overlay (menu and HUD editor over the running game) as the
// framework's core drives it from the game thread. The frontend makes it.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/frontend/overlay_hooks.h"

union SDL_Event;

namespace kelvara::frontend {

class Overlay {
public:
    virtual ~Overlay() = default;
    // True consumes the event.
    virtual bool handle(const SDL_Event& event) = 0;
    // The menu or the HUD editor is shown.
    virtual bool open() const = 0;
    // Runs the tasks that the overlay thread posted.
    virtual void run_tasks() = 0;
    // The overlay image sized exactly width x height for the window, or
    // null; *pending is set while one is being made.
    virtual const uint32_t* latest_image(unsigned width, unsigned height, bool* pending) = 0;
    // Blends the overlay into a frame's pixels shown in a window of the given size.
    virtual void composite(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                           unsigned window_height) = 0;
    virtual void set_frame(uint64_t frame) = 0;
    // True from the start of a KELVARA_OVERLAY_KEYS script until its last
    // step has gone through: the run's frame limit waits for it.
    virtual bool script_busy() const = 0;

    // The frontend's state of a real overlay (framework/frontend/overlay_impl.h).
    struct Impl;
};

// Makes the overlay for a window run, its thread started; null when the
// program has none.
std::unique_ptr<Overlay> create_overlay(const OverlayHooks& hooks);

}  // namespace kelvara::frontend
