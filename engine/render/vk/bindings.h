// The host inputs mapped to each of a console controller's 15 controls, and
// the bindings file that stores them. Inputs are kept by SDL's own names, never
// by its numeric codes, so the file survives an SDL upgrade; a name SDL does not
// know is kept as written and simply drives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zarn::render::vk {

constexpr int CONTROL_COUNT = 15;

enum class BindingKind : int32_t {
    none = 0,
    key = 1,     // SDL scancode name ("Left Shift")
    button = 2,  // SDL gamepad button name ("dpup")
    axis = 3,    // SDL gamepad axis name ("lefttrigger"), one half of it by sign
    mouse = 4,   // one of the five mouse button names
};

struct Binding {
    BindingKind kind = BindingKind::none;
    std::string name;
    // +1 or -1: which half of an axis drives the control; 1 for other kinds.
    int sign = 1;

    bool operator==(const Binding&) const = default;
};

using BindingTable = std::array<Binding, CONTROL_COUNT>;

// Key and mouse bindings belong in the keyboard tables; button and axis
// bindings in the gamepad tables, which all gamepads share.
struct Bindings {
    BindingTable keyboard;
    BindingTable keyboard2;
    BindingTable gamepad;
    BindingTable gamepad2;
    int deadzone = 20;  // percent, 0-90
    bool trigger_ramp = true;
    bool mouse_aim = false;
    int mouse_sensitivity = 50;  // 1-100

    bool operator==(const Bindings&) const = default;
};

struct MouseButton {
    const char* name;
    const char* label;
    int button;  // SDL's button number
};

// The control's name in the bindings file and its label on screen, by index
// 0-14; an empty string for any other index.
const char* control_name(int index);
const char* control_label(int index);
// Exact, case-sensitive match against the 15 file names.
bool control_from_name(std::string_view name, int& index);
// Exact, case-sensitive match against "left", "right", "middle", "x1", "x2".
const MouseButton* mouse_button_from_name(std::string_view name);
// The entry of SDL mouse button `button` (1-5); null for any other number.
const MouseButton* mouse_button_from_number(int button);
// The bit of SDL mouse button `button` in a 32-bit mask of held buttons; 0 for
// a number the mask cannot hold.
uint32_t mouse_button_bit(unsigned button);

// True for equal kind and name and, for an axis, an equal half (- or +).
bool same_input(const Binding& a, const Binding& b);

// "key:Z", "button:a", "axis:lefty-", "mouse:left"; empty for none.
std::string binding_text(const Binding& binding);
// The reverse of binding_text. On false the output may be partly written and
// must be ignored.
bool parse_binding(std::string_view text, Binding& out);
// What a person is shown: "--", "LMB", "LEFTTRIGGER +", "LEFT SHIFT".
std::string binding_label(const Binding& binding);
void copy_bindings(Binding dst[CONTROL_COUNT], const Binding src[CONTROL_COUNT]);

// Arrow keys and Z X A S on the keyboard, the standard layout on gamepads.
Bindings default_bindings();
// A first and a second keyboard table for play with keyboard and mouse.
std::array<BindingTable, 2> keyboard_mouse_preset();

std::string format_bindings(const Bindings& bindings);
// `tables` holds the first table's 15 entries followed by the second's.
void format_binding_section(std::ostream& out, const char* section, const Binding tables[2 * CONTROL_COUNT]);
// Never fails as a whole: what the text leaves unset keeps its default, and
// each bad line is skipped and reported as "line N: ...\n" into `error` when
// it is given.
Bindings parse_bindings(std::string_view text, std::string* error);

// Without leading and trailing space, tab, newline, vertical tab, form feed
// and carriage return.
std::string trim(std::string_view text);

}  // namespace zarn::render::vk
