/*
 * Keeps the state of a settings panel and paints it, working on its own copy of the bindings. open
 * loads the copy; move, change and activate then act on the selected row, and whatever alters the
 * copy marks it dirty. Rebinding takes two steps: activate starts a capture, which freezes the
 * selection, and apply_capture or cancel ends it. draw repaints the panel from the same state,
 * passing one shared layout down from row to row.
 */
#include "engine/render/vk/binding_screen.h"

#include <algorithm>
#include <cstdint>

#include "engine/render/vk/osd.h"

namespace zarn::render::vk {

namespace {

constexpr uint32_t DARKEN = 0xb4000000;  // black at alpha 180
constexpr uint32_t WHITE = 0xffffffff;
// Red sits in the low byte and alpha in the high one, so this is red 0xee, green 0x8b, blue 0x2d.
constexpr uint32_t ORANGE = 0xff2d8bee;
constexpr uint32_t INK = 0xff241e1c;
constexpr uint32_t GREY = 0xff8a8a8a;

constexpr int DEADZONE_STEP = 5;
constexpr int DEADZONE_MAX = 90;

// The panel is laid out on a 320-pixel-wide grid scaled by whole numbers.
constexpr int GRID_WIDTH = 320;
constexpr int PANEL_WIDTH = 250;
constexpr int PANEL_LINES = 25;

}  // namespace

// The reference points into edit, so writing through it changes the working copy directly.
BindingTable& BindingScreen::first_table() {
    return device == 0 ? edit.keyboard : edit.gamepad;
}

BindingTable& BindingScreen::second_table() {
    return device == 0 ? edit.keyboard2 : edit.gamepad2;
}

void BindingScreen::open(const Bindings& current) {
    edit = current;
    visible = true;
    capturing = false;
    dirty = false;
    row = ROW_FIRST_CONTROL;
}

void BindingScreen::move(int n) {
    if (capturing) return;
    // The remainder lies between -19 and 19, so adding ROW_COUNT keeps the sum from going
    // negative: from row 0, n = -1 gives 19.
    row = (row + n % ROW_COUNT + ROW_COUNT) % ROW_COUNT;
}

void BindingScreen::change(int direction, int device_count) {
    if (direction == 0 || capturing) return;
    switch (row) {
        case ROW_DEVICE: {
            const int n = device_count > 0 ? device_count : 1;
            // Wraps like move: with three devices, -1 from device 0 gives (0 + 3 - 1) % 3 = 2. The
            // last remainder also brings back a device number left over from a longer list.
            // Bindings do not change here, so dirty stays as it is.
            device = (device + n + direction % n) % n;
            break;
        }
        case ROW_DEADZONE: {
            // Computed in 64 bits so that a large direction cannot overflow before the clamp; 88
            // plus one step is 93 and ends at 90.
            const int64_t stepped = int64_t{edit.deadzone} + int64_t{DEADZONE_STEP} * direction;
            edit.deadzone = static_cast<int>(std::clamp<int64_t>(stepped, 0, DEADZONE_MAX));
            dirty = true;
            break;
        }
        case ROW_TRIGGER_RAMP:
            edit.trigger_ramp = !edit.trigger_ramp;
            dirty = true;
            break;
        default:
            break;
    }
}

int BindingScreen::activate() {
    if (capturing) return STAYS;
    if (row == ROW_TRIGGER_RAMP) {
        edit.trigger_ramp = !edit.trigger_ramp;
        dirty = true;
        return CHANGED;
    }
    if (row >= ROW_FIRST_CONTROL && row < ROW_FIRST_CONTROL + CONTROL_COUNT) {
        capturing = true;
        return STAYS;
    }
    if (row == ROW_RESET) {
        // Resets both tables of the chosen device only. The defaults leave the second tables
        // empty, so second bindings are cleared; dead zone and trigger ramp stay.
        const Bindings defaults = default_bindings();
        first_table() = device == 0 ? defaults.keyboard : defaults.gamepad;
        second_table() = device == 0 ? defaults.keyboard2 : defaults.gamepad2;
        dirty = true;
        return CHANGED;
    }
    // CLOSE is only an answer: visible is left for the caller to change, for instance through
    // cancel.
    return row == ROW_CLOSE ? CLOSE : STAYS;
}

void BindingScreen::cancel() {
    if (capturing) {
        capturing = false;
    } else {
        visible = false;
    }
}

void BindingScreen::apply_capture(const Binding& input, bool cancelled) {
    if (!capturing) return;
    capturing = false;
    if (cancelled || row < ROW_FIRST_CONTROL || row >= ROW_FIRST_CONTROL + CONTROL_COUNT) return;
    // One input drives at most one control of a device.
    for (BindingTable* table : {&first_table(), &second_table()}) {
        // Clearing must come before the assignment below, or the new binding would erase itself.
        // Both tables are searched, since the input may be another control's second binding.
        for (Binding& entry : *table) {
            if (same_input(entry, input)) entry = Binding{};
        }
    }
    first_table()[row - ROW_FIRST_CONTROL] = input;
    dirty = true;
}

void BindingScreen::draw_row(int index, std::string_view label, std::string_view value) {
    Layout& l = layout_;
    const int s = l.scale;
    uint32_t color = INK;
    if (index == row) {
        osd_fill_rect(l.pixels, l.stride, l.width, l.height, l.left - 2 * s, l.y - s,
                      l.right - l.left + 4 * s, l.pitch, ORANGE);
        color = WHITE;
    }
    const OsdStyle style{color, 0, s};
    osd_draw_text(l.pixels, l.stride, l.width, l.height, l.left, l.y, label, style);
    if (!value.empty())
        osd_draw_text(l.pixels, l.stride, l.width, l.height, l.right - osd_text_width(value, s), l.y, value,
                      style);
    // Each row starts where the last one ended, so the order of the calls in draw is the order on
    // screen.
    l.y += l.pitch;
}

void BindingScreen::draw(uint32_t* pixels, unsigned stride, int width, int height,
                         const std::vector<std::string>& device_names) {
    if (!pixels || width <= 0 || height <= 0 || !visible) return;
    // Whole-number scale, at least 1: a frame 1280 wide gives 4, one 1000 wide gives 3.
    const int s = std::max(1, width / GRID_WIDTH);
    const int pitch = osd_line_height(s) + s;
    const int bar = pitch + 6 * s;
    osd_fill_rect(pixels, stride, width, height, 0, 0, width, height, DARKEN);

    const int panel_w = std::min(PANEL_WIDTH * s, width - 12 * s);
    const int panel_h = std::min(PANEL_LINES * pitch + 12 * s, height - 12 * s);
    const int px = (width - panel_w) / 2;
    const int py = (height - panel_h) / 2;
    osd_fill_rect(pixels, stride, width, height, px, py, panel_w, panel_h, WHITE);

    osd_fill_rect(pixels, stride, width, height, px, py, panel_w, bar, ORANGE);
    const int square = bar / 3;
    osd_fill_rect(pixels, stride, width, height, px + 6 * s, py + (bar - square) / 2, square, square, WHITE);
    osd_draw_text(pixels, stride, width, height, px + 6 * s + square + 6 * s, py + 3 * s, "CONTROLLER",
                  OsdStyle{WHITE, 0, s});

    // Must be set before the first draw_row, which takes its frame, scale and position from here.
    layout_ =
        Layout{pixels, stride, width, height, s, pitch, px + 6 * s, px + panel_w - 6 * s, py + bar + 6 * s};
    const bool known = device >= 0 && static_cast<size_t>(device) < device_names.size();
    draw_row(ROW_DEVICE, "DEVICE",
             "< " + (known ? device_names[static_cast<size_t>(device)] : "KEYBOARD") + " >");
    draw_row(ROW_DEADZONE, "DEAD ZONE", "< " + std::to_string(edit.deadzone) + "% >");
    draw_row(ROW_TRIGGER_RAMP, "TRIGGER RAMP", edit.trigger_ramp ? "< ON >" : "< OFF >");

    // A reference, not a copy: the gaps added to y below must also shift the rows that draw_row
    // places.
    Layout& l = layout_;
    l.y += 2 * s;
    osd_fill_rect(pixels, stride, width, height, l.left, l.y, l.right - l.left, s, GREY);
    l.y += 3 * s;
    // Only first bindings are listed, the same table apply_capture writes to.
    const BindingTable& table = first_table();
    for (int k = 0; k < CONTROL_COUNT; ++k) {
        const int index = ROW_FIRST_CONTROL + k;
        const std::string value =
            capturing && index == row ? std::string("PRESS ANY INPUT") : binding_label(table[k]);
        draw_row(index, control_label(k), value);
    }
    l.y += 2 * s;
    draw_row(ROW_RESET, "RESET THIS DEVICE", {});
    draw_row(ROW_CLOSE, "CLOSE", {});

    const char* hint = capturing ? "PRESS AN INPUT TO BIND IT, OR ESCAPE TO CANCEL"
                                 : "ARROWS MOVE, RETURN BINDS, ESCAPE CLOSES";
    osd_draw_text(pixels, stride, width, height, l.left, py + panel_h - pitch, hint, OsdStyle{GREY, 0, s});
}

}  // namespace zarn::render::vk
