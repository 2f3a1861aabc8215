// The live window's built-in controller settings: a panel drawn over the game
// where the player chooses the keyboard or the gamepads, adjusts dead zone and
// trigger ramp, assigns each control by pressing the desired input, and can
// reset a device to its defaults. It edits a working copy of the bindings;
// the live window applies the copy whenever it changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/vk/bindings.h"

namespace zarn::render::vk {

class BindingScreen {
public:
    // Rows: the device, the dead zone, the trigger ramp, the 15 controls,
    // reset and close.
    static constexpr int ROW_COUNT = 20;
    static constexpr int ROW_DEVICE = 0;
    static constexpr int ROW_DEADZONE = 1;
    static constexpr int ROW_TRIGGER_RAMP = 2;
    static constexpr int ROW_FIRST_CONTROL = 3;
    static constexpr int ROW_RESET = 18;
    static constexpr int ROW_CLOSE = 19;
    // What activate answers.
    static constexpr int STAYS = 0;
    static constexpr int CLOSE = 1;
    static constexpr int CHANGED = 2;

    Bindings edit;  // the working copy
    bool visible = false;
    bool capturing = false;  // the selected control waits for an input
    bool dirty = false;      // edit was modified after the live window's last apply
    int device = 0;          // 0 the keyboard's tables, any other the gamepads'
    int row = ROW_FIRST_CONTROL;

    // Shows the screen with a copy of `current` on the first control's row;
    // the device stays the one chosen last time.
    void open(const Bindings& current);
    // Moves the selection by n rows, wrapping around.
    void move(int n);
    // Left (-1) or right (+1) on the selected row; device_count counts the
    // keyboard and every gamepad.
    void change(int direction, int device_count);
    // Return on the selected row: STAYS, CLOSE, or CHANGED after a change
    // that needs no capture. A control's row starts a capture (STAYS).
    int activate();
    // Ends a capture, or hides the screen when none runs.
    void cancel();
    // The input a capture took, bound to the selected control of the device
    // and taken off every other control of the device.
    void apply_capture(const Binding& input, bool cancelled);
    // Draws the screen into a frame of R8G8B8A8 words whose rows are `stride`
    // pixels apart; the panel's size follows the frame's width.
    void draw(uint32_t* pixels, unsigned stride, int width, int height,
              const std::vector<std::string>& device_names);

private:
    // Where draw is: the frame and the row's position, scale and bounds.
    struct Layout {
        uint32_t* pixels = nullptr;
        unsigned stride = 0;
        int width = 0;
        int height = 0;
        int scale = 1;
        int pitch = 0;  // from one row to the next
        int left = 0;
        int right = 0;
        int y = 0;
    };

    // Draws one row at the row position and moves the position down.
    void draw_row(int row, std::string_view label, std::string_view value);
    // The device's first and second tables.
    BindingTable& first_table();
    BindingTable& second_table();

    Layout layout_;
};

}  // namespace zarn::render::vk
