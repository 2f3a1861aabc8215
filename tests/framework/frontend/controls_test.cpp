// The controls editor's tables and its bindings file: the glyph of every
// kind of input, the row labels, and the file read leniently and written
// whole through a temporary file (the text equal to format_bindings).
#include "framework/frontend/controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using zarn::render::vk::BindingKind;
using zarn::test::TempDir;

// An empty glyph in the table means that the input has none. The rows pair inputs that have a
// glyph with near misses that do not.
TEST(Controls, GlyphsOfBoundInputs) {
    struct Case {
        BindingKind kind;
        const char* name;
        int sign;
        std::string glyph;
    };
    // Function keys count up from U+2460, so F12 is 0x2460 + 11 = U+246B, and F0 and F13 fall just
    // outside. Digits and letters map to their full-width forms: "7" is 0xFF10 + 7, and "a" gives
    // the capital U+FF21. The kind matters too: "a" as a button has another glyph than "a" as a
    // key, and a key's name under the axis kind has none.
    const std::vector<Case> cases = {
        {BindingKind::key, "Left Shift", 1, "L\u2429"},
        {BindingKind::key, "Right Shift", 1, "R\u2429"},
        {BindingKind::key, "Left Ctrl", 1, ""},
        {BindingKind::key, "F1", 1, "\u2460"},
        {BindingKind::key, "F12", 1, "\u246B"},
        {BindingKind::key, "F13", 1, ""},
        {BindingKind::key, "F0", 1, ""},
        {BindingKind::key, "F", 1, "\uFF26"},
        {BindingKind::key, "7", 1, "\uFF17"},
        {BindingKind::key, "a", 1, "\uFF21"},
        {BindingKind::key, "Z", 1, "\uFF3A"},
        {BindingKind::key, ";", 1, ""},
        {BindingKind::key, "Return", 1, "\u242E"},
        {BindingKind::key, "return", 1, ""},  // names are matched exactly
        {BindingKind::key, "Numlock", 1, "\u2433"},
        {BindingKind::button, "a", 1, "\u21A7"},
        {BindingKind::button, "leftshoulder", 1, "\u2198"},
        {BindingKind::button, "touchpad", 1, "\u21E7"},
        {BindingKind::button, "misc2", 1, ""},
        {BindingKind::axis, "leftx", 1, "\u21C0"},
        {BindingKind::axis, "leftx", -1, "\u21BC"},
        {BindingKind::axis, "righttrigger", -1, "\u21DD"},
        {BindingKind::axis, "Left Shift", 1, ""},
        {BindingKind::mouse, "left", 1, ""},
        {BindingKind::none, "", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binding_glyph(Binding{c.kind, c.name, c.sign}), c.glyph) << c.name << ' ' << c.sign;
}

TEST(Controls, RowsCoverEveryControlOnce) {
    std::vector<int> seen(zarn::render::vk::CONTROL_COUNT, 0);
    // The bounds-checked at() throws on a control outside the range instead of writing past the
    // vector. A control without a row leaves 0 and one with two rows leaves 2, so both fail below.
    for (const ControlRow& row : CONTROL_ROWS) ++seen.at(size_t(row.control));
    for (int n : seen) EXPECT_EQ(n, 1);
    EXPECT_STREQ(CONTROL_ROWS[0].label, "Analog Up");
    // The argument is a control's number, not a row's position: the row at position 0 belongs to
    // control 11. Numbers without a row, such as 15 and -1, give an empty label and not an error.
    EXPECT_STREQ(control_row_label(11), "Analog Up");
    EXPECT_STREQ(control_row_label(4), "Start");
    EXPECT_STREQ(control_row_label(15), "");
    EXPECT_STREQ(control_row_label(-1), "");
}

TEST(Controls, TheFileIsReadLeniently) {
    TempDir dir{"kelvara-controls"};
    const Bindings defaults = zarn::render::vk::default_bindings();
    // A missing file and an empty name both give the defaults, so callers need no separate check.
    EXPECT_EQ(read_bindings_file((dir / "absent.txt").string()), defaults);
    EXPECT_EQ(read_bindings_file(""), defaults);

    const std::string text = "[keyboard]\na = key:Space\nnot a line\nb = nonsense:x\n";
    zarn::test::write_file(dir / "b.txt", std::vector<uint8_t>(text.begin(), text.end()));
    // The one good line changes one entry; the line without an equals sign and the unknown kind
    // for b must leave the defaults as they were.
    Bindings want = defaults;
    want.keyboard[0] = Binding{BindingKind::key, "Space", 1};
    EXPECT_EQ(read_bindings_file((dir / "b.txt").string()), want);
}

TEST(Controls, TheFileIsWrittenWholeOrNotAtAll) {
    TempDir dir{"kelvara-controls"};
    Bindings edited = zarn::render::vk::default_bindings();
    // Values that differ from the defaults, since a reader that fell back to the defaults would
    // otherwise pass the round trip.
    edited.gamepad2[3] = Binding{BindingKind::axis, "righty", -1};
    edited.mouse_aim = true;
    const fs::path file = dir / "bindings.txt";
    ASSERT_TRUE(zarn::render::vk::write_bindings_file(file.string(), edited));
    EXPECT_EQ(zarn::test::read_text(file), zarn::render::vk::format_bindings(edited));
    EXPECT_EQ(read_bindings_file(file.string()), edited);
    EXPECT_FALSE(fs::exists(dir / "bindings.txt.tmp"));

    // Through a link, the file it names is replaced and the link stays.
    fs::create_symlink(file, dir / "link.txt");
    // A new value tells this write from the one before; without it the old contents would satisfy
    // the comparison below.
    edited.deadzone = 35;
    ASSERT_TRUE(zarn::render::vk::write_bindings_file((dir / "link.txt").string(), edited));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(zarn::test::read_text(file), zarn::render::vk::format_bindings(edited));

    // A folder where the file should be, or a missing folder: refused, and
    // nothing is left behind.
    fs::create_directory(dir / "taken");
    // The name is taken by a folder, so the file cannot be put in place there. The next call has
    // no parent folder, and the write must not create one.
    EXPECT_FALSE(zarn::render::vk::write_bindings_file((dir / "taken").string(), edited));
    EXPECT_FALSE(zarn::render::vk::write_bindings_file((dir / "no" / "b.txt").string(), edited));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
