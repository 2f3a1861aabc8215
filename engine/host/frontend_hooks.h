// What the port framework may ask of the live window: one process-wide table
// of callbacks, empty until the run driver fills it (only when an overlay
// extension is registered). Callers skip an empty slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/host/aim_input.h"

namespace zarn::host {

// The slot order is fixed.
struct FrontendHooks {
    std::function<void()> exit_game;        // ends the run as a closed window does
    std::function<void()> open_bindings;    // the built-in binding screen
    std::function<void(float)> set_rumble;  // rumble strength, 0-1
    std::function<void(bool)> set_fullscreen;
    std::function<bool()> fullscreen;
    std::function<void(float)> set_volume;  // master volume, 0-1
    std::function<void(bool)> set_soft_clip;
    std::function<float()> window_aspect;          // width / height of the window's picture; 0 when none
    std::function<void(float)> set_render_aspect;  // taken over by the next present
    std::function<void(uint32_t)> set_scale;       // render scale 1-8, taken over by the next present
    std::function<std::string()> bindings_file;    // empty when there is none; any thread
    std::function<void()> reload_bindings;
    std::function<void(bool)> set_aim_wanted;  // mouse motion steers the first port's stick
    std::function<AimInput()> aim_input;       // the aim input since the last call
};

// The one table of the process.
FrontendHooks& frontend_hooks();

}  // namespace zarn::host
