/*
 * Turns input bindings into glyph text and row labels for the controls editor, and gives access to
 * the binding tables behind them. A binding's kind selects the lookup: keys go through a name
 * table and then through computed code points, buttons and axes through tables alone. An input
 * without a picture yields an empty string, not an error. The rows have their own display order,
 * so each carries the control index that binding_slot takes.
 */
#include "framework/frontend/controls.h"

#include <string_view>

#include "framework/frontend/markup.h"

namespace kelvara::frontend {

namespace {

using zarn::render::vk::BindingKind;

struct Glyph {
    const char* name;
    const char* glyph;
};

// Keys by SDL scancode name, exactly as SDL spells them.
constexpr Glyph KEY_GLYPHS[] = {
    {"Left", "\u23F4"},        {"Up", "\u23F6"},           {"Right", "\u23F5"},      {"Down", "\u23F7"},
    {"Escape", "\u242F"},      {"PrintScreen", "\u2430"},  {"ScrollLock", "\u2431"}, {"Pause", "\u2432"},
    {"Insert", "\u2434"},      {"Home", "\u2435"},         {"PageUp", "\u2436"},     {"Delete", "\u2437"},
    {"End", "\u2438"},         {"PageDown", "\u2439"},     {"Space", "\u243A"},      {"Backspace", "\u242D"},
    {"Tab", "\u242B"},         {"Return", "\u242E"},       {"CapsLock", "\u242C"},   {"Numlock", "\u2433"},
    {"Left Shift", "L\u2429"}, {"Right Shift", "R\u2429"},
};

// Gamepad buttons by SDL's button name.
constexpr Glyph BUTTON_GLYPHS[] = {
    {"a", "\u21A7"},
    {"b", "\u21A6"},
    {"x", "\u21A4"},
    {"y", "\u21A5"},
    {"back", "\u21FA"},
    {"guide", "\u21F9"},
    {"start", "\u21FB"},
    {"leftstick", "\u21BA"},
    {"rightstick", "\u21BB"},
    {"leftshoulder", "\u2198"},
    {"rightshoulder", "\u2199"},
    {"dpup", "\u219F"},
    {"dpdown", "\u21A1"},
    {"dpleft", "\u219E"},
    {"dpright", "\u21A0"},
    {"misc1", "\u21E5"},
    {"paddle1", "\u2276"},
    {"paddle2", "\u2277"},
    {"paddle3", "\u2278"},
    {"paddle4", "\u2279"},
    {"touchpad", "\u21E7"},
};

// Gamepad axes by SDL's axis name: the positive half's glyph, then the negative's.
struct AxisGlyph {
    const char* name;
    const char* positive;
    const char* negative;
};
constexpr AxisGlyph AXIS_GLYPHS[] = {
    {"leftx", "\u21C0", "\u21BC"},  {"lefty", "\u21C2", "\u21BE"},       {"rightx", "\u21C1", "\u21BD"},
    {"righty", "\u21C3", "\u21BF"}, {"lefttrigger", "\u2196", "\u21DC"}, {"righttrigger", "\u2197", "\u21DD"},
};

// Compares whole names with case, so "Left" does not match "Left Shift". Returns null for an
// unknown name, which callers must test before making a string of it.
template <size_t N>
const char* look_up(const Glyph (&table)[N], std::string_view name) {
    for (const Glyph& g : table)
        if (name == g.name) return g.glyph;
    return nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Tries the table of named keys first, then single letters and digits, then function keys.
// Whatever is left over gives an empty string.
std::string key_glyph(std::string_view name) {
    if (const char* glyph = look_up(KEY_GLYPHS, name)) return glyph;
    if (name.size() == 1) {
        const char c = name[0];
        // Letters map to the fullwidth capitals by their distance from A: 'C' is 2 on, so U+FF21
        // becomes U+FF23. The next line gives lower case the same glyphs.
        if (c >= 'A' && c <= 'Z') return utf8(U'\uFF21' + char32_t(c - 'A'));
        if (c >= 'a' && c <= 'z') return utf8(U'\uFF21' + char32_t(c - 'a'));
        if (is_digit(c)) return utf8(U'\uFF10' + char32_t(c - '0'));
        return {};
    }
    // F1 to F12 as circled numbers.
    if ((name.size() == 2 || name.size() == 3) && name[0] == 'F' && is_digit(name[1]) &&
        (name.size() == 2 || is_digit(name[2]))) {
        // "F12" gives 1 * 10 + 2 = 12 and so U+2460 + 11 = U+246B. "F0" and "F13" parse too, but
        // fail the range test below and end up empty.
        const int n = name.size() == 2 ? name[1] - '0' : (name[1] - '0') * 10 + (name[2] - '0');
        if (n >= 1 && n <= 12) return utf8(U'\u2460' + char32_t(n - 1));
    }
    return {};
}

}  // namespace

// The position in this array is the display order, while the number in a row is the index into the
// binding tables: the first row shows control 11. Each index from 0 to 14 must appear once, or a
// control has no row or two.
const ControlRow CONTROL_ROWS[zarn::render::vk::CONTROL_COUNT] = {
    {11, "Analog Up"},
    {12, "Analog Down"},
    {13, "Analog Left"},
    {14, "Analog Right"},
    {0, "A"},
    {1, "B"},
    {2, "X"},
    {3, "Y"},
    {9, "L Trigger"},
    {10, "R Trigger"},
    {4, "Start"},
    {5, "D-Pad Up"},
    {6, "D-Pad Down"},
    {7, "D-Pad Left"},
    {8, "D-Pad Right"},
};

// Searches by control index because the array is in display order: control 9 is found at position
// 8, "L Trigger".
const char* control_row_label(int control) {
    for (const ControlRow& row : CONTROL_ROWS)
        if (row.control == control) return row.label;
    return "";
}

std::string binding_glyph(const Binding& binding) {
    switch (binding.kind) {
        case BindingKind::key:
            return key_glyph(binding.name);
        case BindingKind::button: {
            const char* glyph = look_up(BUTTON_GLYPHS, binding.name);
            // The null of a failed lookup must become "" here, since a std::string cannot be built
            // from a null pointer.
            return glyph ? glyph : "";
        }
        case BindingKind::axis:
            // Only a negative sign picks the negative half, so a sign of 0 counts as positive. For
            // "leftx", -1 gives U+21BC and 1 gives U+21C0.
            for (const AxisGlyph& a : AXIS_GLYPHS)
                if (binding.name == a.name) return binding.sign < 0 ? a.negative : a.positive;
            return {};
        default:
            return {};
    }
}

// Any device or slot other than 0 selects the gamepad or the second table. The reference points
// into bindings, so writing through it changes the caller's tables, and it must not be kept longer
// than they live.
Binding& binding_slot(Bindings& bindings, int device, int slot, int control) {
    zarn::render::vk::BindingTable& table = device == 0 ? (slot == 0 ? bindings.keyboard : bindings.keyboard2)
                                                        : (slot == 0 ? bindings.gamepad : bindings.gamepad2);
    return table[size_t(control)];
}

Bindings read_bindings_file(const std::string& path) {
    std::string text;
    // An empty path is treated like an unreadable file and is tested first, so no read is
    // attempted for it.
    if (path.empty() || !zarn::render::vk::read_bindings_text(path, text))
        return zarn::render::vk::default_bindings();
    return zarn::render::vk::parse_bindings(text, nullptr);
}

}  // namespace kelvara::frontend
