/*
 * Turns controller bindings into text and back, and supplies the built-in sets of them. A control
 * is known by its index everywhere: the fixed control list gives its file name and label, and the
 * same index picks its entry in each table. format_bindings writes the settings first and then a
 * section per device, and parse_bindings relies on that layout, treating lines outside a known
 * section as settings. Reading starts from the defaults and overwrites them line by line, so the
 * writer has to spell out first bindings that are empty.
 */
#include "engine/render/vk/bindings.h"

#include <algorithm>
#include <sstream>

#include "engine/host/platform/numbers.h"
#include "engine/host/platform/printable.h"

namespace zarn::render::vk {

namespace {

// name is what the bindings file holds, so changing one makes existing lines for that control
// unknown; label is only shown.
struct Control {
    const char* name;
    const char* label;
};

// In control index order, the order of every table.
constexpr Control CONTROLS[CONTROL_COUNT] = {
    {"a", "A"},
    {"b", "B"},
    {"x", "X"},
    {"y", "Y"},
    {"start", "START"},
    {"dpad_up", "D-PAD UP"},
    {"dpad_down", "D-PAD DOWN"},
    {"dpad_left", "D-PAD LEFT"},
    {"dpad_right", "D-PAD RIGHT"},
    {"ltrigger", "L TRIGGER"},
    {"rtrigger", "R TRIGGER"},
    {"stick_up", "STICK UP"},
    {"stick_down", "STICK DOWN"},
    {"stick_left", "STICK LEFT"},
    {"stick_right", "STICK RIGHT"},
};

// The numbers do not follow the order of the list: right is 3 and middle is 2. Both lookups search
// by value, so the order carries no meaning.
constexpr MouseButton MOUSE_BUTTONS[] = {
    {"left", "LMB", 1}, {"right", "RMB", 3}, {"middle", "MMB", 2}, {"x1", "MOUSE 4", 4}, {"x2", "MOUSE 5", 5},
};

// Spelled out instead of using std::isspace, which depends on the locale and must not be given a
// negative char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only ASCII letters change; bytes of multi-byte UTF-8 characters pass through untouched.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

Binding make(BindingKind kind, const char* name, int sign = 1) {
    return Binding{kind, name, sign};
}

Binding key(const char* name) {
    return make(BindingKind::key, name);
}

Binding mouse(const char* name) {
    return make(BindingKind::mouse, name);
}

// A decimal setting, clamped; false when the value cannot be read.
bool read_setting(const std::string& value, int low, int high, int& setting) {
    int32_t number = 0;
    // On failure setting keeps its earlier value. A number out of range is not an error: with
    // limits 0 and 90, 200 becomes 90.
    if (!host::platform::parse_int32(value.c_str(), number)) return false;
    setting = std::clamp(number, low, high);
    return true;
}

// detail quotes the file: its bytes go through printable, so that they
// cannot steer the terminal the message is shown on.
void report(std::string* error, size_t line, std::string_view message, std::string_view detail = {}) {
    // Messages are appended, so one string gathers the reports of a whole parse. Callers put only
    // fixed text in message and pass whatever came from the file as detail.
    if (!error) return;
    error->append("line ")
        .append(std::to_string(line))
        .append(message)
        .append(host::platform::printable(detail))
        .append("\n");
}

}  // namespace

const char* control_name(int index) {
    return index >= 0 && index < CONTROL_COUNT ? CONTROLS[index].name : "";
}

const char* control_label(int index) {
    return index >= 0 && index < CONTROL_COUNT ? CONTROLS[index].label : "";
}

// index is written only on a match.
bool control_from_name(std::string_view name, int& index) {
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        if (name == CONTROLS[i].name) {
            index = i;
            return true;
        }
    }
    return false;
}

// The pointer refers to the constant table, so it stays valid for the whole run and must not be
// freed.
const MouseButton* mouse_button_from_name(std::string_view name) {
    for (const MouseButton& entry : MOUSE_BUTTONS) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

const MouseButton* mouse_button_from_number(int button) {
    for (const MouseButton& entry : MOUSE_BUTTONS) {
        if (button == entry.button) return &entry;
    }
    return nullptr;
}

uint32_t mouse_button_bit(unsigned button) {
    // The bit position is the button number itself, so button 1 gives 2 and button 3 gives 8. The
    // test is needed because shifting a 32-bit value by 32 or more is undefined.
    return button < 32 ? uint32_t{1} << button : 0;
}

// Looser than operator==, which compares sign for every kind. Here the two halves of one axis are
// different inputs, while sign is ignored for the rest.
bool same_input(const Binding& a, const Binding& b) {
    return a.kind == b.kind && a.name == b.name && (a.kind != BindingKind::axis || a.sign == b.sign);
}

std::string binding_text(const Binding& binding) {
    switch (binding.kind) {
        case BindingKind::key:
            return "key:" + binding.name;
        case BindingKind::button:
            return "button:" + binding.name;
        case BindingKind::axis:
            // The sign is written for the positive half too, because parse_binding rejects an axis
            // without one.
            return "axis:" + binding.name + (binding.sign < 0 ? "-" : "+");
        case BindingKind::mouse:
            return "mouse:" + binding.name;
        default:
            return {};
    }
}

bool parse_binding(std::string_view text, Binding& out) {
    const size_t colon = text.find(':');
    // Splitting at the first colon lets a name contain one: "key::" is the key named ":". Refusing
    // an empty remainder also makes rest.back() below valid.
    if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
    const std::string_view prefix = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    out = Binding{};
    if (prefix == "key") {
        out.kind = BindingKind::key;
    } else if (prefix == "button") {
        out.kind = BindingKind::button;
    } else if (prefix == "axis") {
        // "axis:lefty-" becomes the name "lefty" with sign -1. "axis:+" is refused, since nothing
        // is left once the sign is removed.
        const char last = rest.back();
        if (last != '+' && last != '-') return false;
        rest.remove_suffix(1);
        if (rest.empty()) return false;
        out.kind = BindingKind::axis;
        out.sign = last == '-' ? -1 : 1;
    } else if (prefix == "mouse") {
        // Mouse names are the only ones checked against a list; key, button and axis names are
        // kept as written.
        if (!mouse_button_from_name(rest)) return false;
        out.kind = BindingKind::mouse;
    } else {
        return false;
    }
    out.name = rest;
    return true;
}

std::string binding_label(const Binding& binding) {
    switch (binding.kind) {
        case BindingKind::mouse: {
            const MouseButton* entry = mouse_button_from_name(binding.name);
            // The fallback serves a mouse binding built in code with a name outside the table,
            // which parse_binding would not produce.
            return entry ? entry->label : upper(binding.name);
        }
        case BindingKind::axis:
            return upper(binding.name) + (binding.sign < 0 ? " -" : " +");
        case BindingKind::key:
        case BindingKind::button:
            return upper(binding.name);
        default:
            return "--";
    }
}

// Both arrays must hold CONTROL_COUNT entries; as parameters they are plain pointers, so the
// compiler does not check their length.
void copy_bindings(Binding dst[CONTROL_COUNT], const Binding src[CONTROL_COUNT]) {
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        dst[i].kind = src[i].kind;
        dst[i].name = src[i].name;
        dst[i].sign = src[i].sign;
    }
}

Bindings default_bindings() {
    Bindings b;
    // The arrow names appear twice, at indices 5-8 and 11-14, so each arrow key drives both the
    // d-pad and the stick.
    const char* const keys[CONTROL_COUNT] = {"Z",     "X", "A", "S",  "Return", "Up",   "Down", "Left",
                                             "Right", "Q", "W", "Up", "Down",   "Left", "Right"};
    const char* const buttons[9] = {"a", "b", "x", "y", "start", "dpup", "dpdown", "dpleft", "dpright"};
    for (int i = 0; i < CONTROL_COUNT; ++i) b.keyboard[i] = key(keys[i]);
    for (int i = 0; i < 9; ++i) b.gamepad[i] = make(BindingKind::button, buttons[i]);
    // Indices 9-14 are axes. SDL triggers move only from zero upwards, hence the positive half,
    // and its stick y axis is negative when pushed up, hence -1 for stick_up.
    b.gamepad[9] = make(BindingKind::axis, "lefttrigger");
    b.gamepad[10] = make(BindingKind::axis, "righttrigger");
    b.gamepad[11] = make(BindingKind::axis, "lefty", -1);
    b.gamepad[12] = make(BindingKind::axis, "lefty");
    b.gamepad[13] = make(BindingKind::axis, "leftx", -1);
    b.gamepad[14] = make(BindingKind::axis, "leftx");
    return b;
}

// Entries are placed by control index, so the empty ones in the second table are needed to keep
// Right Ctrl at index 10, the right trigger. The left mouse button appears in both tables, driving
// the right trigger and a; the right one drives the left trigger and b.
std::array<BindingTable, 2> keyboard_mouse_preset() {
    return {{
        {key("Space"), key("Left Shift"), key("E"), key("Q"), key("Return"), key("Up"), key("Down"),
         key("Left"), key("Right"), mouse("right"), mouse("left"), key("W"), key("S"), key("A"), key("D")},
        {mouse("left"),
         mouse("right"),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         key("Right Ctrl"),
         key("Up"),
         key("Down"),
         key("Left"),
         key("Right")},
    }};
}

void format_binding_section(std::ostream& out, const char* section, const Binding tables[2 * CONTROL_COUNT]) {
    out << "\n[" << section << "]\n";
    // Empty first bindings are written too, as "x = ". Were the line left out, parse_bindings
    // would bring the default back. Second bindings default to none, so the loop below can skip
    // empty ones.
    for (int i = 0; i < CONTROL_COUNT; ++i)
        out << CONTROLS[i].name << " = " << binding_text(tables[i]) << "\n";
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        const Binding& second = tables[CONTROL_COUNT + i];
        if (second.kind != BindingKind::none)
            out << CONTROLS[i].name << ".2 = " << binding_text(second) << "\n";
    }
}

std::string format_bindings(const Bindings& bindings) {
    std::ostringstream out;
    // These settings must come before the first section header, because inside a section
    // parse_bindings takes every key for a control name.
    out << "# morvane input bindings. Rewritten whenever they change in the UI.\n"
           "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
           "version = 1\n"
        << "deadzone = " << bindings.deadzone << "\n"
        << "trigger_ramp = " << (bindings.trigger_ramp ? 1 : 0) << "\n"
        << "mouse_aim = " << (bindings.mouse_aim ? 1 : 0) << "\n"
        << "mouse_sensitivity = " << std::clamp(bindings.mouse_sensitivity, 1, 100) << "\n";
    // Shared by both sections; each call overwrites all 30 entries, so nothing of the keyboard
    // remains in the gamepad section.
    Binding tables[2 * CONTROL_COUNT];
    const auto section = [&](const char* name, const BindingTable& first, const BindingTable& second) {
        std::copy(first.begin(), first.end(), tables);
        std::copy(second.begin(), second.end(), tables + CONTROL_COUNT);
        format_binding_section(out, name, tables);
    };
    section("keyboard", bindings.keyboard, bindings.keyboard2);
    section("gamepad", bindings.gamepad, bindings.gamepad2);
    return out.str();
}

Bindings parse_bindings(std::string_view text, std::string* error) {
    Bindings b = default_bindings();
    // The current section's first and second table; none before the first
    // header and after an unknown one.
    BindingTable* first = nullptr;
    BindingTable* second = nullptr;
    size_t number = 0;
    // The last line sets start to text.size() + 1, which ends the loop even without a final
    // newline. A final newline only adds an empty line, which is skipped.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines and comments are skipped, so that reported numbers match the
        // lines of the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The inner trim makes "[ keyboard ]" equal to "[keyboard]".
            const std::string name = trim(std::string_view(line).substr(1, line.size() - 2));
            if (name == "keyboard") {
                first = &b.keyboard;
                second = &b.keyboard2;
            } else if (name == "gamepad") {
                first = &b.gamepad;
                second = &b.gamepad2;
            } else {
                first = second = nullptr;
                report(error, number, ": unknown section [", name + "]");
            }
            continue;
        }
        // Only the first equals sign separates, so "a = key:=" binds the key named "=".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            report(error, number, ": not a setting");
            continue;
        }
        const std::string key = trim(std::string_view(line).substr(0, equals));
        const std::string value = trim(std::string_view(line).substr(equals + 1));
        if (!first) {
            if (key == "version") {
                // Every version reads alike so far.
            } else if (key == "deadzone") {
                if (!read_setting(value, 0, 90, b.deadzone))
                    report(error, number, ": deadzone is not a number: ", value);
            } else if (key == "trigger_ramp") {
                // Anything but exactly "0" turns the setting on, an empty value included.
                b.trigger_ramp = value != "0";
            } else if (key == "mouse_aim") {
                b.mouse_aim = value != "0";
            } else if (key == "mouse_sensitivity") {
                if (!read_setting(value, 1, 100, b.mouse_sensitivity))
                    report(error, number, ": mouse_sensitivity is not a number: ", value);
            } else {
                report(error, number, ": unknown setting ", key);
            }
            continue;
        }
        std::string_view control = key;
        BindingTable* table = first;
        // "a.2" names control a in the second table. The length test leaves a bare ".2" whole, to
        // be reported as an unknown control.
        if (control.size() > 2 && control.ends_with(".2")) {
            control.remove_suffix(2);
            table = second;
        }
        int index = 0;
        if (!control_from_name(control, index)) {
            report(error, number, ": unknown control ", key);
            continue;
        }
        // An empty value unbinds the control, overriding its default; this is the counterpart of
        // the blank entries format_binding_section writes.
        if (value.empty()) {
            (*table)[index] = Binding{};
            continue;
        }
        // Parsed into a local first, because a failed parse_binding may have partly written its
        // output; the table then keeps its previous entry. If a control is given twice, the last
        // readable line wins.
        Binding binding;
        if (parse_binding(value, binding)) {
            (*table)[index] = std::move(binding);
        } else {
            report(error, number, ": cannot read binding ", value);
        }
    }
    return b;
}

// Returns a string of its own, so the result does not depend on how long text lives. Text made
// only of spaces gives an empty string, as the two ends meet without crossing.
std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace zarn::render::vk
