// One frame's aim input for the game port: what the mouse moved since the
// port last asked, the aim stick, and how the player set mouse aim up. The
// window fills it; the port reads it through the frontend hooks.
#pragma once

namespace zarn::host {

struct AimInput {
    float mouse_dx = 0;   // rightward motion since the last read (SDL relative-motion units)
    float mouse_dy = 0;   // downward since the last read
    float aim_x = 0;      // gamepad 1's right stick, dead zone removed, -1 (left) to 1
    float aim_y = 0;      // -1 (up) to 1
    int sensitivity = 1;  // the bindings' mouse sensitivity, 1-100
    bool mouse = false;   // mouse aim was active in the last poll
};

}  // namespace zarn::host
