// The bindings model and its file: every name SDL gives for keys, gamepad
// buttons and axes survives a write and a read, every bad line is reported
// with its number while the rest of the file still applies, and a file far
// too large to be one is not read.
#include "engine/render/vk/bindings.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/vk/bindings_path.h"
#include "support/alloc_counter.h"
#include "support/shell.h"

using namespace zarn::render::vk;

namespace {

// Serves two ways: as the exact output expected for the default record, and as input that must
// read back to that record. Any change to the writer's order, blanks or header lines, or to a
// default binding, has to be made here too. No ".2" lines appear because the default second tables
// are empty and unbound second entries are not written.
const char* const DEFAULT_FILE =
    "# morvane input bindings. Rewritten whenever they change in the UI.\n"
    "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
    "version = 1\n"
    "deadzone = 20\n"
    "trigger_ramp = 1\n"
    "mouse_aim = 0\n"
    "mouse_sensitivity = 50\n"
    "\n"
    "[keyboard]\n"
    "a = key:Z\n"
    "b = key:X\n"
    "x = key:A\n"
    "y = key:S\n"
    "start = key:Return\n"
    "dpad_up = key:Up\n"
    "dpad_down = key:Down\n"
    "dpad_left = key:Left\n"
    "dpad_right = key:Right\n"
    "ltrigger = key:Q\n"
    "rtrigger = key:W\n"
    "stick_up = key:Up\n"
    "stick_down = key:Down\n"
    "stick_left = key:Left\n"
    "stick_right = key:Right\n"
    "\n"
    "[gamepad]\n"
    "a = button:a\n"
    "b = button:b\n"
    "x = button:x\n"
    "y = button:y\n"
    "start = button:start\n"
    "dpad_up = button:dpup\n"
    "dpad_down = button:dpdown\n"
    "dpad_left = button:dpleft\n"
    "dpad_right = button:dpright\n"
    "ltrigger = axis:lefttrigger+\n"
    "rtrigger = axis:righttrigger+\n"
    "stick_up = axis:lefty-\n"
    "stick_down = axis:lefty+\n"
    "stick_left = axis:leftx-\n"
    "stick_right = axis:leftx+\n";

// The sign matters for axes, whose text ends in + or -. The other kinds have no sign in their
// text, so they keep the default of 1 here.
Binding bind(BindingKind kind, std::string name, int sign = 1) {
    return Binding{kind, std::move(name), sign};
}

// Writes the record, reads it back and expects the same record and no error.
void expect_round_trip(const Bindings& bindings) {
    // The text is kept in a variable so that a failed comparison can print what was actually
    // written.
    const std::string text = format_bindings(bindings);
    std::string error;
    const Bindings back = parse_bindings(text, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(back == bindings) << text;
}

// Puts a carriage return before each line feed, so "a\n" becomes "a\r\n". The input must have
// plain line feeds; a text already using \r\n would end up with \r\r\n.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(BindingsFile, DefaultsAreWrittenByteForByte) {
    EXPECT_EQ(format_bindings(default_bindings()), DEFAULT_FILE);
    // Settings out of range: the dead zone as stored, the sensitivity clamped.
    Bindings b;
    // The writer copies the dead zone unchanged, while the reader clamps it to 90. A stored 95 is
    // therefore written as 95 but would read back as 90, so this record is compared as text and
    // not by a round trip.
    b.deadzone = 95;
    b.mouse_sensitivity = 0;
    b.trigger_ramp = false;
    b.mouse_aim = true;
    // Index 1 is b and 14 is stick_right. The record starts blank, so its first-table lines come
    // out with nothing after the equals sign.
    b.keyboard2[1] = bind(BindingKind::mouse, "right");
    b.keyboard2[14] = bind(BindingKind::key, "D");
    b.gamepad2[0] = bind(BindingKind::axis, "righty", -1);
    const std::string text = format_bindings(b);
    EXPECT_NE(text.find("deadzone = 95\ntrigger_ramp = 0\nmouse_aim = 1\nmouse_sensitivity = 1\n"),
              std::string::npos);
    // Pins the layout of a section: the first-table lines come first, bound or not, then a ".2"
    // line for each bound second entry in control order. The 13 unbound second entries leave no
    // line between b.2 and stick_right.2.
    EXPECT_NE(text.find("stick_right = \nb.2 = mouse:right\nstick_right.2 = key:D\n\n[gamepad]\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("stick_right = \na.2 = axis:righty-\n")) << text;
}

TEST(BindingsFile, EmptyTextIsTheDefaults) {
    std::string error;
    // Parsing starts from the defaults and applies lines on top, so a text without settings gives
    // the default record and not a blank one.
    EXPECT_TRUE(parse_bindings("", &error) == default_bindings());
    EXPECT_EQ(error, "");
    // A null error pointer is allowed: the text is parsed the same way and messages are dropped.
    EXPECT_TRUE(parse_bindings("\n\n# nothing\n", nullptr) == default_bindings());
    EXPECT_TRUE(parse_bindings(DEFAULT_FILE, nullptr) == default_bindings());
}

// Spreads the names over the four tables' 60 entries, one record per 60 names.
void round_trip_names(const std::vector<Binding>& inputs) {
    // With 15 controls and four tables a record holds 60 names. A list of 250 would need five
    // records, the last holding 10 names and leaving its other entries unbound.
    for (size_t base = 0; base < inputs.size(); base += 4 * CONTROL_COUNT) {
        Bindings b;
        BindingTable* tables[] = {&b.keyboard, &b.keyboard2, &b.gamepad, &b.gamepad2};
        // The quotient picks the table and the remainder the control: i = 77 gives 77 / 15 = 5, 5
        // % 4 = 1, so keyboard2, at 77 % 15 = 2, the control x. The kind of input is ignored, so
        // buttons and axes also land in the keyboard tables; a section accepts any kind.
        for (size_t i = base; i < inputs.size() && i < base + 4 * CONTROL_COUNT; ++i)
            (*tables[(i / CONTROL_COUNT) % 4])[i % CONTROL_COUNT] = inputs[i];
        expect_round_trip(b);
    }
}

TEST(BindingsFile, EverySdlKeyNameSurvivesTheFile) {
    std::vector<Binding> keys;
    std::string awkward;
    for (int code = 0; code < SDL_SCANCODE_COUNT; ++code) {
        // SDL returns an empty string for a scancode without a name. Such codes are skipped, since
        // a key binding needs a name to be written.
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
        if (!name || !*name) continue;
        keys.push_back(bind(BindingKind::key, name));
        // What the window will do with the name it reads back.
        EXPECT_STREQ(SDL_GetScancodeName(SDL_GetScancodeFromName(name)), name);
        // Gathers, once each, the characters from the set of five that occur in some key name. A
        // final size of 5 therefore means that the colon, equals sign, hash, bracket and blank
        // were all really exercised, for example the blank by "Left Shift".
        for (char c : std::string_view(name)) {
            if (std::string_view(":=#[ ").find(c) != std::string_view::npos &&
                awkward.find(c) == std::string::npos)
                awkward += c;
        }
    }
    // The names that look most like the file's own syntax are among them.
    EXPECT_EQ(awkward.size(), 5u) << awkward;
    // Guards against a loop that quietly skipped nearly everything, which would leave the round
    // trip with little to prove.
    EXPECT_GT(keys.size(), 200u);
    round_trip_names(keys);
}

TEST(BindingsFile, EverySdlGamepadNameSurvivesTheFile) {
    std::vector<Binding> inputs;
    for (int button = 0; button < SDL_GAMEPAD_BUTTON_COUNT; ++button) {
        const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
        if (!name || !*name) continue;
        inputs.push_back(bind(BindingKind::button, name));
        EXPECT_EQ(SDL_GetGamepadButtonFromString(name), button) << name;
    }
    // Taken before the axes are added, so that buttons and axes can be counted apart in the checks
    // below.
    const size_t buttons = inputs.size();
    for (int axis = 0; axis < SDL_GAMEPAD_AXIS_COUNT; ++axis) {
        const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis));
        if (!name || !*name) continue;
        // An axis is two inputs, one for each direction, written with a trailing + or -. Both are
        // added so that the sign is proved to survive as well as the name.
        inputs.push_back(bind(BindingKind::axis, name, 1));
        inputs.push_back(bind(BindingKind::axis, name, -1));
        EXPECT_EQ(SDL_GetGamepadAxisFromString(name), axis) << name;
    }
    EXPECT_GE(buttons, 15u);
    // Holds only if no axis below the SDL count was skipped for lack of a name.
    EXPECT_EQ(inputs.size() - buttons, 2u * SDL_GAMEPAD_AXIS_COUNT);
    // Added after the counts above, which would otherwise include the mouse buttons among the
    // axes.
    for (const char* mouse : {"left", "right", "middle", "x1", "x2"})
        inputs.push_back(bind(BindingKind::mouse, mouse));
    round_trip_names(inputs);
}

TEST(BindingsFile, SettingsAndOddNamesSurviveTheFile) {
    // The first two pairs are the ends of the accepted ranges, 0 to 90 and 1 to 100, where
    // clamping must change nothing. The third lies between them.
    const int settings[][2] = {{0, 1}, {90, 100}, {45, 7}};
    for (const auto& s : settings) {
        Bindings b = default_bindings();
        b.deadzone = s[0];
        b.mouse_sensitivity = s[1];
        // The two switches are given opposite values, and both values occur over the three passes,
        // so a writer or reader that mixed them up would fail.
        b.trigger_ramp = s[0] != 0;
        b.mouse_aim = s[0] == 0;
        // Clears controls that are bound by default. They survive because the writer still emits
        // "y = " for an unbound first-table entry; if that line were left out, the reader would
        // fall back to the default key S.
        b.keyboard[3] = {};
        b.gamepad[9] = {};
        expect_round_trip(b);
    }
    // Names SDL does not know are kept, inner blanks and '=' included.
    Bindings b;
    // These names imitate the file's own syntax. "b = key:a = b" must split at its first equals
    // sign, "y = axis:lefty+-" loses just its last character as the sign, and a hash or bracket
    // inside a value starts neither a comment nor a section.
    b.keyboard[0] = bind(BindingKind::key, "Not A Key");
    b.keyboard[1] = bind(BindingKind::key, "a = b");
    b.gamepad[2] = bind(BindingKind::button, "paddle9");
    b.gamepad[3] = bind(BindingKind::axis, "lefty+", -1);
    b.gamepad2[4] = bind(BindingKind::key, "#");
    b.keyboard2[5] = bind(BindingKind::key, "[keyboard]");
    expect_round_trip(b);
    // Checks the name on its own: the plus belongs to the name and must not be taken for the
    // direction, which here is minus.
    EXPECT_EQ(parse_bindings(format_bindings(b), nullptr).gamepad[3].name, "lefty+");
}

TEST(BindingsFile, CarriageReturnLineEndsReadAsLineFeeds) {
    Bindings b = default_bindings();
    // The first table of the preset fills keyboard and the second fills keyboard2.
    const auto preset = keyboard_mouse_preset();
    b.keyboard = preset[0];
    b.keyboard2 = preset[1];
    b.deadzone = 35;
    b.mouse_aim = true;
    std::string error;
    EXPECT_TRUE(parse_bindings(crlf(format_bindings(b)), &error) == b);
    EXPECT_EQ(error, "");

    // Mixes refused and accepted lines. With CRLF ends the last line becomes "b = \r\n", so the
    // carriage return has to be trimmed before the value is judged empty; otherwise it would count
    // as an unreadable binding and b would keep its default.
    const std::string bad = "deadzone = lots\n[pads]\nmouse_aim = 1\n[keyboard]\na = key\nb = \n";
    std::string lf_error;
    std::string crlf_error;
    const Bindings from_lf = parse_bindings(bad, &lf_error);
    EXPECT_TRUE(parse_bindings(crlf(bad), &crlf_error) == from_lf);
    EXPECT_EQ(crlf_error, lf_error);
    // The quoted values must end where the visible text ends, without a trailing carriage return
    // or an escape for one.
    EXPECT_EQ(crlf_error,
              "line 1: deadzone is not a number: lots\n"
              "line 2: unknown section [pads]\n"
              "line 5: cannot read binding key\n");
    // The unknown section [pads] came just before this setting, and the setting still applied.
    EXPECT_TRUE(from_lf.mouse_aim);
    // An empty value is a valid way to unbind: it replaces the default key X with no binding and
    // is not reported.
    EXPECT_EQ(from_lf.keyboard[1], Binding{});
}

TEST(BindingsFile, EveryProblemIsReportedWithItsLineAndSkipped) {
    // The number after each entry is the line number the parser must report. Inserting or removing
    // a line shifts the expected messages below, since comments and blank lines are counted too.
    const std::string text =
        "# a comment line, then a blank one\n"         // 1
        "\n"                                           // 2
        "just words\n"                                 // 3
        "deadzone = wide\n"                            // 4
        "mouse_sensitivity = \n"                       // 5
        "volume = 3\n"                                 // 6
        "a = key:Space\n"                              // 7
        "[Keyboard]\n"                                 // 8
        "deadzone = 99999999999\n"                     // 9
        "mouse_sensitivity = -2147483649\n"            // 10
        "trigger_ramp =\n"                             // 11
        "  [ keyboard ]  \n"                           // 12
        "deadzone = 30\n"                              // 13
        "jump = key:Space\n"                           // 14
        "a.2 = mouse:wheel\n"                          // 15
        "b.2 = mouse:left\n"                           // 16
        "x = axis:leftx\n"                             // 17
        "y = \n"                                       // 18
        "start = pad:start\n"                          // 19
        ".2 = key:Z\n"                                 // 20
        "stick_up.3 = key:W\n"                         // 21
        "[]\n"                                         // 22
        "[gamepad]\n"                                  // 23
        "dpad_up = axis:+\n"                           // 24
        "dpad_down = button:\n"                        // 25
        "ltrigger = axis:lefttrigger-\n"               // 26
        "ltrigger = axis:righttrigger+\n"              // 27
        "rtrigger.2 = button:rightshoulder\n"          // 28
        "# [keyboard] in a comment changes nothing\n"  // 29
        "stick_left = axis:rightx-";                   // 30, no final line end
    // Starts with text already in it, to show that the parser appends its messages and does not
    // clear the string.
    std::string error = "earlier\n";
    const Bindings b = parse_bindings(text, &error);
    EXPECT_EQ(error,
              "earlier\n"
              "line 3: not a setting\n"
              "line 4: deadzone is not a number: wide\n"
              "line 5: mouse_sensitivity is not a number: \n"
              "line 6: unknown setting volume\n"
              "line 7: unknown setting a\n"
              "line 8: unknown section [Keyboard]\n"
              "line 9: deadzone is not a number: 99999999999\n"
              "line 10: mouse_sensitivity is not a number: -2147483649\n"
              "line 13: unknown control deadzone\n"
              "line 14: unknown control jump\n"
              "line 15: cannot read binding mouse:wheel\n"
              "line 17: cannot read binding axis:leftx\n"
              "line 19: cannot read binding pad:start\n"
              "line 20: unknown control .2\n"
              "line 21: unknown control stick_up.3\n"
              "line 22: unknown section []\n"
              "line 24: cannot read binding axis:+\n"
              "line 25: cannot read binding button:\n");

    // Built from the defaults, because a refused line leaves the earlier value in place. The
    // unreadable "dpad_up = axis:+", for example, neither clears nor changes button:dpup, and the
    // overflowing dead zone stays at 20.
    Bindings expected = default_bindings();
    expected.trigger_ramp = true;
    expected.keyboard2[1] = bind(BindingKind::mouse, "left");
    expected.keyboard[3] = {};
    // The later of the two ltrigger lines wins, and its + gives the sign 1 that bind uses by
    // default.
    expected.gamepad[9] = bind(BindingKind::axis, "righttrigger");
    expected.gamepad2[10] = bind(BindingKind::button, "rightshoulder");
    // Comes from the last line of the text, which must be applied although no line feed follows
    // it.
    expected.gamepad[13] = bind(BindingKind::axis, "rightx", -1);
    EXPECT_TRUE(b == expected) << format_bindings(b);
}

// The file's bytes quoted in a message cannot steer the terminal: control
// bytes show as escapes, the rest as they are.
TEST(BindingsFile, ProblemLinesQuoteTheFileInPrintableText) {
    // In these literals each \x escape is followed by a character that is not a hex digit, or by
    // the end of the string. A new case must keep to this, since C++ takes as many hex digits as
    // it finds: \x1b followed by "a" would become one oversized escape.
    const struct {
        const char* line;
        const char* said;
    } cases[] = {
        {"deadzone = \x1b[2Jwide", "line 1: deadzone is not a number: \\x1b[2Jwide\n"},
        {"mouse_sensitivity = \x7f\x01", "line 1: mouse_sensitivity is not a number: \\x7f\\x01\n"},
        {"vol\x1bume = 3", "line 1: unknown setting vol\\x1bume\n"},
        {"[pads\x07]", "line 1: unknown section [pads\\x07]\n"},
        {"[keyboard]\nju\tmp = key:Space", "line 2: unknown control ju\\tmp\n"},
        {"[keyboard]\na = key\x1b]0;title\x07", "line 2: cannot read binding key\\x1b]0;title\\x07\n"},
        {"[keyboard]\nb = mouse:d\xc3\xa9j\xc3\xa0",
         "line 2: cannot read binding mouse:d\xc3\xa9j\xc3\xa0\n"},
    };
    // The escape byte 0x1b is expected as the four characters \x1b, and a tab as \t. The last case
    // holds bytes above 0x7f, the UTF-8 form of accented letters, which must pass through
    // unchanged so that names remain readable.
    for (const auto& c : cases) {
        std::string error;
        parse_bindings(c.line, &error);
        EXPECT_EQ(error, c.said) << c.line;
    }
}

TEST(BindingsFile, NumbersAreClampedOrRefused) {
    struct Case {
        const char* line;
        int deadzone;
        int sensitivity;
        bool refused;
    };
    // A number is read from the front of the value and what follows is ignored: "35%" gives 35,
    // and "0x10" gives 0 because reading stops at the x. A value that fits an int is clamped, so
    // 2147483647 becomes 90, while 2147483648 does not fit and is refused, leaving the default 20.
    // A sign must touch its digits, so "- 5" is refused.
    const Case cases[] = {
        {"deadzone = -5", 0, 50, false},
        {"deadzone = 95", 90, 50, false},
        {"deadzone = 35%", 35, 50, false},
        {"deadzone = +7 percent", 7, 50, false},
        {"deadzone = 2147483647", 90, 50, false},
        {"deadzone = -2147483648", 0, 50, false},
        {"deadzone = 2147483648", 20, 50, true},
        {"deadzone = 99999999999", 20, 50, true},
        {"deadzone = - 5", 20, 50, true},
        {"deadzone = 0x10", 0, 50, false},
        {"mouse_sensitivity = 0", 20, 1, false},
        {"mouse_sensitivity = 250", 20, 100, false},
        {"mouse_sensitivity = 99999999999", 20, 50, true},
        {"mouse_sensitivity = many", 20, 50, true},
    };
    for (const Case& c : cases) {
        std::string error;
        const Bindings b = parse_bindings(c.line, &error);
        EXPECT_EQ(b.deadzone, c.deadzone) << c.line;
        EXPECT_EQ(b.mouse_sensitivity, c.sensitivity) << c.line;
        // Clamping is silent; a message appears just for the refused values.
        EXPECT_EQ(!error.empty(), c.refused) << c.line << ": " << error;
    }
    // A later line overrides an earlier one; a bad one keeps what was read.
    EXPECT_EQ(parse_bindings("deadzone = 10\ndeadzone = 40\ndeadzone = x\n", nullptr).deadzone, 40);
}

TEST(BindingsFile, SwitchesAreOffOnlyForZero) {
    // The trimmed value is compared as text with "0" and is not read as a number or a word. That
    // is why "00", "false" and an empty value all mean on.
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"1", true}, {"false", true}, {"", true}, {"00", true}, {"  0  ", false},
    };
    for (const auto& [value, on] : cases) {
        const std::string ramp = std::string("trigger_ramp = ") + value;
        const std::string aim = std::string("mouse_aim = ") + value;
        // The ramp is on by default and mouse aim is off, so between them both results are seen to
        // differ from a default. A parser that ignored these lines would fail.
        EXPECT_EQ(parse_bindings(ramp, nullptr).trigger_ramp, on) << value;
        EXPECT_EQ(parse_bindings(aim, nullptr).mouse_aim, on) << value;
    }
    // A version line is accepted whatever its value and changes nothing in the record.
    EXPECT_TRUE(parse_bindings("version = whatever\n", nullptr) == default_bindings());
}

TEST(BindingText, ParseAndWrite) {
    struct Case {
        const char* text;
        bool ok;
        Binding binding;
    };
    // The kind ends at the first colon, so "key::" is a key named ":". Nothing is trimmed at this
    // level, so "key: Z" keeps its blank. Names of keys, buttons and axes are not checked against
    // SDL, but mouse names must match the mouse button table exactly, case included. An axis needs
    // both a name and a sign.
    const Case cases[] = {
        {"key:Left Shift", true, bind(BindingKind::key, "Left Shift")},
        {"key::", true, bind(BindingKind::key, ":")},
        {"key: Z", true, bind(BindingKind::key, " Z")},
        {"button:dpup", true, bind(BindingKind::button, "dpup")},
        {"axis:lefty-", true, bind(BindingKind::axis, "lefty", -1)},
        {"axis:lefttrigger+", true, bind(BindingKind::axis, "lefttrigger")},
        {"axis:a+-", true, bind(BindingKind::axis, "a+", -1)},
        {"mouse:x2", true, bind(BindingKind::mouse, "x2")},
        {"", false, {}},
        {"key", false, {}},
        {"key:", false, {}},
        {"Key:Z", false, {}},
        {":Z", false, {}},
        {"axis:lefty", false, {}},
        {"axis:-", false, {}},
        {"mouse:Left", false, {}},
        {"mouse:wheel", false, {}},
        {"none:x", false, {}},
    };
    for (const Case& c : cases) {
        // Starts with leftover values so that a field the parser forgot to set would show. For
        // "axis:lefttrigger+" the old sign of -1 would be written back as a minus.
        Binding out = bind(BindingKind::button, "stale", -1);
        EXPECT_EQ(parse_binding(c.text, out), c.ok) << c.text;
        // The test makes no promise about what the output holds after a refusal, so callers should
        // rely on the returned flag.
        if (!c.ok) continue;
        EXPECT_EQ(out, c.binding) << c.text;
        EXPECT_EQ(binding_text(out), c.text);
    }
    EXPECT_EQ(binding_text({}), "");
    // A kind outside the known ones is written as an empty text, the same as an unbound entry.
    EXPECT_EQ(binding_text(bind(static_cast<BindingKind>(9), "z")), "");
    // A sign of 0 is written as plus, so the text still ends in a sign and can be parsed again.
    EXPECT_EQ(binding_text(bind(BindingKind::axis, "leftx", 0)), "axis:leftx+");
}

TEST(BindingText, Labels) {
    // Mouse names in the table get their short label, while an unknown one such as "wheel" falls
    // back to upper case like keys and buttons. Upper-casing touches ASCII letters and leaves the
    // byte 0xe4 alone. Unbound entries and invalid kinds both show as "--".
    const std::pair<Binding, const char*> cases[] = {
        {{}, "--"},
        {bind(BindingKind::axis, "lefttrigger"), "LEFTTRIGGER +"},
        {bind(BindingKind::axis, "leftx", -1), "LEFTX -"},
        {bind(BindingKind::mouse, "left"), "LMB"},
        {bind(BindingKind::mouse, "right"), "RMB"},
        {bind(BindingKind::mouse, "middle"), "MMB"},
        {bind(BindingKind::mouse, "x1"), "MOUSE 4"},
        {bind(BindingKind::mouse, "x2"), "MOUSE 5"},
        {bind(BindingKind::mouse, "wheel"), "WHEEL"},
        {bind(BindingKind::key, "Left Shift"), "LEFT SHIFT"},
        {bind(BindingKind::key, "Keypad \xe4"), "KEYPAD \xe4"},
        {bind(BindingKind::button, "dpup"), "DPUP"},
        {bind(static_cast<BindingKind>(-1), "z"), "--"},
    };
    for (const auto& [binding, label] : cases) EXPECT_EQ(binding_label(binding), label) << binding.name;
}

TEST(BindingModel, ControlsAndMouseButtons) {
    // This order is the index order of the binding tables, and the other tests use bare indices
    // that depend on it: 3 is y, 9 is ltrigger, 14 is stick_right. Reordering the controls means
    // revisiting those numbers.
    const char* const names[CONTROL_COUNT] = {"a",          "b",          "x",          "y",
                                              "start",      "dpad_up",    "dpad_down",  "dpad_left",
                                              "dpad_right", "ltrigger",   "rtrigger",   "stick_up",
                                              "stick_down", "stick_left", "stick_right"};
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        EXPECT_STREQ(control_name(i), names[i]);
        int index = -1;
        EXPECT_TRUE(control_from_name(names[i], index));
        EXPECT_EQ(index, i);
    }
    EXPECT_STREQ(control_label(0), "A");
    EXPECT_STREQ(control_label(5), "D-PAD UP");
    EXPECT_STREQ(control_label(9), "L TRIGGER");
    EXPECT_STREQ(control_label(14), "STICK RIGHT");
    // Indices from outside are checked.
    for (int bad : {-1, 15, 1 << 30}) {
        // The result is an empty string and not a null pointer, so it can be compared or printed
        // directly. 15 is the first index past the end.
        EXPECT_STREQ(control_name(bad), "");
        EXPECT_STREQ(control_label(bad), "");
    }
    // A value that no failed lookup would produce by itself: it must still be 7 afterwards,
    // showing that a miss leaves the output alone. Names match exactly, so neither a capital
    // letter nor a trailing blank is accepted.
    int index = 7;
    EXPECT_FALSE(control_from_name("A", index));
    EXPECT_FALSE(control_from_name("start ", index));
    EXPECT_FALSE(control_from_name("", index));
    EXPECT_EQ(index, 7);

    // The numbers are those SDL reports in its mouse events, where middle is 2 and right is 3, so
    // they do not follow the order of this list.
    const std::tuple<const char*, const char*, int> mice[] = {{"left", "LMB", 1},
                                                              {"right", "RMB", 3},
                                                              {"middle", "MMB", 2},
                                                              {"x1", "MOUSE 4", 4},
                                                              {"x2", "MOUSE 5", 5}};
    for (const auto& [name, label, button] : mice) {
        const MouseButton* entry = mouse_button_from_name(name);
        // Stops the test here on a miss, since the next lines read through the pointer.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_STREQ(entry->name, name);
        EXPECT_STREQ(entry->label, label);
        EXPECT_EQ(entry->button, button);
        // Compares addresses: both lookups must lead to the same table entry and not to two equal
        // copies.
        EXPECT_EQ(mouse_button_from_number(button), entry);
    }
    for (int button : {-1, 0, 6, 255}) EXPECT_EQ(mouse_button_from_number(button), nullptr) << button;
    EXPECT_EQ(mouse_button_from_name("LEFT"), nullptr);
    EXPECT_EQ(mouse_button_from_name("x3"), nullptr);
    // The bit is 1 shifted by the button number, so button 1 gives 2 and bit 0 stays unused for
    // real buttons. This is one place higher than SDL_BUTTON_MASK, so the two kinds of mask must
    // not be mixed. From 32 on the result is 0, because shifting a 32-bit value that far is
    // undefined.
    EXPECT_EQ(mouse_button_bit(1), 2u);
    EXPECT_EQ(mouse_button_bit(31), 0x80000000u);
    EXPECT_EQ(mouse_button_bit(32), 0u);
    EXPECT_EQ(mouse_button_bit(255), 0u);
}

TEST(BindingModel, SameInputAndCopy) {
    // The sign counts just for axes: two key bindings with different signs are the same input,
    // while the two directions of one axis are different inputs. Names are compared with case.
    EXPECT_TRUE(same_input(bind(BindingKind::key, "Space"), bind(BindingKind::key, "Space", -1)));
    EXPECT_FALSE(same_input(bind(BindingKind::key, "Space"), bind(BindingKind::button, "Space")));
    EXPECT_FALSE(same_input(bind(BindingKind::key, "Space"), bind(BindingKind::key, "space")));
    EXPECT_TRUE(same_input(bind(BindingKind::axis, "lefty", -1), bind(BindingKind::axis, "lefty", -1)));
    EXPECT_FALSE(same_input(bind(BindingKind::axis, "lefty", -1), bind(BindingKind::axis, "lefty", 1)));

    const Bindings defaults = default_bindings();
    Bindings b;
    // The destination comes first and the source second. The pointers address whole tables, and
    // the neighbouring gamepad table must stay blank.
    copy_bindings(b.gamepad2.data(), defaults.gamepad.data());
    EXPECT_TRUE(b.gamepad2 == defaults.gamepad);
    EXPECT_TRUE(b.gamepad == BindingTable{});
}

// The built-in tables name only inputs SDL knows.
TEST(BindingModel, DefaultAndPresetNamesResolveInSdl) {
    const Bindings d = default_bindings();
    EXPECT_EQ(d.deadzone, 20);
    EXPECT_TRUE(d.trigger_ramp);
    EXPECT_FALSE(d.mouse_aim);
    EXPECT_EQ(d.mouse_sensitivity, 50);
    EXPECT_TRUE(d.keyboard2 == BindingTable{});
    EXPECT_TRUE(d.gamepad2 == BindingTable{});
    const auto preset = keyboard_mouse_preset();
    // Collects four tables, 60 entries. The default second tables are left out because they were
    // just shown to be empty.
    std::vector<Binding> all(d.keyboard.begin(), d.keyboard.end());
    all.insert(all.end(), d.gamepad.begin(), d.gamepad.end());
    all.insert(all.end(), preset[0].begin(), preset[0].end());
    all.insert(all.end(), preset[1].begin(), preset[1].end());
    for (const Binding& b : all) {
        switch (b.kind) {
            case BindingKind::key:
                EXPECT_NE(SDL_GetScancodeFromName(b.name.c_str()), SDL_SCANCODE_UNKNOWN) << b.name;
                break;
            case BindingKind::button:
                EXPECT_NE(SDL_GetGamepadButtonFromString(b.name.c_str()), SDL_GAMEPAD_BUTTON_INVALID)
                    << b.name;
                break;
            case BindingKind::axis:
                EXPECT_NE(SDL_GetGamepadAxisFromString(b.name.c_str()), SDL_GAMEPAD_AXIS_INVALID) << b.name;
                break;
            case BindingKind::mouse:
                // Mouse names are checked against the project's own table, the one the parser also
                // requires.
                EXPECT_NE(mouse_button_from_name(b.name), nullptr) << b.name;
                break;
            // Unbound entries are allowed here; the preset has some, such as x in its second
            // table.
            case BindingKind::none:
                break;
        }
    }
    // Index 11 is stick_up. SDL's vertical stick axes grow downwards, so pushing up is the
    // negative direction.
    EXPECT_EQ(binding_label(d.gamepad[11]), "LEFTY -");
    EXPECT_EQ(preset[0][1], bind(BindingKind::key, "Left Shift"));
    EXPECT_EQ(preset[0][9], bind(BindingKind::mouse, "right"));
    EXPECT_EQ(preset[1][10], bind(BindingKind::key, "Right Ctrl"));
    EXPECT_EQ(preset[1][2], Binding{});
}

TEST(BindingModel, Trim) {
    EXPECT_EQ(trim(" \t\n\v\f\rkey : x \r\n"), "key : x");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    // A zero byte is not white space and must stay at both ends. The explicit length of 3 is
    // needed because a view made from the bare literal would stop at the first zero and be empty.
    EXPECT_EQ(trim(std::string_view("\0a\0", 3)), std::string("\0a\0", 3));
}

TEST(BindingsFile, SectionWriterTakesBothTablesInOne) {
    // The writer takes one flat array of 30 entries, first table then second, so the second entry
    // of a control sits 15 places after its first: start is at 4 and 19.
    Binding tables[2 * CONTROL_COUNT];
    tables[4] = bind(BindingKind::key, "Return");
    tables[CONTROL_COUNT + 4] = bind(BindingKind::button, "start");
    std::ostringstream out;
    format_binding_section(out, "extra", tables);
    // The blank line belongs to the section and comes before its header, so sections can be
    // written one after another without separators.
    std::string expected = "\n[extra]\n";
    for (int i = 0; i < CONTROL_COUNT; ++i)
        expected += std::string(control_name(i)) + (i == 4 ? " = key:Return\n" : " = \n");
    expected += "start.2 = button:start\n";
    EXPECT_EQ(out.str(), expected);
}

}  // namespace

// A bindings file is read whole only up to 1 MiB: one larger (a sparse 5 GiB
// file costs no disk) is refused with its size before anything is read.
TEST(BindingsFile, AFileTooLargeToBeOneIsRefusedBeforeItIsRead) {
    zarn::test::TempDir dir("bindings-size");
    // Writes the text and then sets the exact size. Growing a file this way fills it with zero
    // bytes that on most file systems take no disk space.
    const auto sized = [&](const std::string& name, const std::string& text, uintmax_t size) {
        const std::filesystem::path path = dir / name;
        zarn::test::write_file(path, text);
        std::filesystem::resize_file(path, size);
        return path.string();
    };
    // Comments up to the bound still count: the file says deadzone 33.
    std::string padded = "deadzone = 33\n#";
    // Fills the comment with blanks to one byte short of 1 MiB, so that the line feed added next
    // brings the text to exactly 1048576 bytes.
    padded.resize((1 << 20) - 1, ' ');
    padded += '\n';
    const std::string fits = sized("fits.txt", padded, 1 << 20);
    // Same text with one more byte, so the size alone decides between accepted and refused.
    const std::string over = sized("over.txt", padded, (1 << 20) + 1);
    // The 64-bit operand is needed: 5 shifted by 30 is 5368709120, too large for a 32-bit int.
    const std::string huge = sized("huge.txt", "", uint64_t{5} << 30);

    std::string text;
    // Reset after the files are prepared, so that building the large strings above does not count
    // towards the limit checked below.
    zarn::test::reset_largest_heap_allocation();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_bindings_text(huge, text));
    EXPECT_FALSE(read_bindings_text(over, text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bindings: " + huge +
                  " is 5368709120 bytes, larger than 1 MiB; the defaults are used\n"
                  "bindings: " +
                  over + " is 1048577 bytes, larger than 1 MiB; the defaults are used\n");
    // Reading the 5 GiB file into memory would need a far larger block. The check comes before the
    // accepted file is read, so it covers the two refusals alone.
    EXPECT_LT(zarn::test::largest_heap_allocation(), size_t{2} << 20);
    ASSERT_TRUE(read_bindings_text(fits, text));
    EXPECT_EQ(parse_bindings(text, nullptr).deadzone, 33);
    EXPECT_FALSE(read_bindings_text((dir / "missing.txt").string(), text));
}
