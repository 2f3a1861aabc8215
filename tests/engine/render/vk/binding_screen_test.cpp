// The binding screen: navigation, the device, dead-zone and ramp rows,
// captures that take an input off every other control of the device, the
// reset row, and the picture probed at the panel's geometry for two frame
// sizes (kept as PNGs in the build folder).
#include "engine/render/vk/binding_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/render/vk/osd.h"

using namespace zarn::render::vk;

namespace {

// The sign stays 1 because a key has no direction; only axis() takes one from its caller.
Binding key(const char* name) {
    return {BindingKind::key, name, 1};
}
// The sign picks the half of the axis: "lefty" with -1 and "lefty" with 1 count as two separate
// inputs in the capture test below.
Binding axis(const char* name, int sign) {
    return {BindingKind::axis, name, sign};
}

// Indices into a binding table, not rows of the screen. Adding ROW_A gives the row, so STICK_UP is
// on row 3 + 11 = 14.
constexpr int A = 0, B = 1, X = 2, STICK_UP = 11, STICK_DOWN = 12;
constexpr int ROW_A = 3;

// State left over from earlier use is planted before open(): the row, the dirty flag and the
// running capture must be cleared, while the device chosen earlier must survive.
TEST(BindingScreen, OpenTakesACopyAndKeepsTheDevice) {
    Bindings current = default_bindings();
    // Values away from the defaults, one of them in the second keyboard table, so the comparison
    // at the end fails if open() loads defaults or leaves out a part.
    current.deadzone = 35;
    current.mouse_sensitivity = 80;
    current.keyboard2[A] = key("Space");
    BindingScreen screen;
    EXPECT_FALSE(screen.visible);
    EXPECT_EQ(screen.row, ROW_A);
    screen.device = 2;
    screen.row = 19;
    screen.dirty = true;
    screen.capturing = true;
    screen.open(current);
    EXPECT_TRUE(screen.visible);
    EXPECT_FALSE(screen.capturing);
    EXPECT_FALSE(screen.dirty);
    EXPECT_EQ(screen.row, ROW_A);
    EXPECT_EQ(screen.device, 2);
    EXPECT_EQ(screen.edit, current);
}

TEST(BindingScreen, MovingWrapsAroundTheTwentyRows) {
    BindingScreen screen;
    screen.open(default_bindings());
    // Steps longer than a whole lap must still land on rows 0 to 19. From 5 by -41 the sum is -36,
    // which two laps of 20 bring to 4; a bare % in C++ would leave -16.
    const struct {
        int from, n, to;
    } cases[] = {{0, -1, 19}, {19, 1, 0},  {3, 1, 4},   {3, -3, 0},
                 {5, 40, 5},  {5, -41, 4}, {0, -20, 0}, {2, 57, 19}};
    for (const auto& c : cases) {
        screen.row = c.from;
        screen.move(c.n);
        EXPECT_EQ(screen.row, c.to) << c.from << " moved by " << c.n;
    }
    // A running capture holds the selection still, so the input that arrives goes to the row on
    // which the capture was started.
    screen.row = 2;
    screen.capturing = true;
    screen.move(1);
    EXPECT_EQ(screen.row, 2);
}

// change() takes a direction and the number of devices; the count matters on the device row alone.
// Device 0 is the keyboard and the gamepads follow from 1.
TEST(BindingScreen, ChangeStepsTheDeviceTheDeadZoneAndTheRamp) {
    BindingScreen screen;
    screen.open(default_bindings());
    screen.row = BindingScreen::ROW_DEVICE;
    // The keyboard alone: left and right keep it; no list counts as one device.
    for (int count : {1, 0}) {
        screen.change(1, count);
        screen.change(-1, count);
        EXPECT_EQ(screen.device, 0);
    }
    // The keyboard and two gamepads, both ways round.
    for (int want : {1, 2, 0}) {
        // With three devices the selection goes 0, 1, 2 and back to 0, so the end of the list
        // wraps.
        screen.change(1, 3);
        EXPECT_EQ(screen.device, want);
    }
    for (int want : {2, 1, 0}) {
        // Backwards from 0 the wrap leads to the last device, 2, and then down to 0 again.
        screen.change(-1, 3);
        EXPECT_EQ(screen.device, want);
    }
    EXPECT_FALSE(screen.dirty) << "the device is not part of the bindings";

    screen.row = BindingScreen::ROW_DEADZONE;
    // The default dead zone is 20, so the first step of 5 gives 25 and the fourteenth gives 90.
    for (int want = 25; want <= 90; want += 5) {
        screen.change(1, 1);
        EXPECT_EQ(screen.edit.deadzone, want);
    }
    // Unlike the device, the dead zone stops at its ends: another step up leaves it at 90.
    screen.change(1, 1);
    EXPECT_EQ(screen.edit.deadzone, 90);
    EXPECT_TRUE(screen.dirty);
    // Set by hand next to the lower end: the first step gives 0 and the second must stay there,
    // not go to -5.
    screen.edit.deadzone = 5;
    screen.change(-1, 1);
    screen.change(-1, 1);
    EXPECT_EQ(screen.edit.deadzone, 0);
    screen.change(0, 1);
    EXPECT_EQ(screen.edit.deadzone, 0);

    screen.row = BindingScreen::ROW_TRIGGER_RAMP;
    // Cleared because the dead zone steps have set it; the check after the loop then speaks for
    // the ramp alone.
    screen.dirty = false;
    for (int direction : {1, -1}) {
        // Either direction flips the switch, so the value before each step is taken afresh instead
        // of expecting on or off.
        const bool before = screen.edit.trigger_ramp;
        screen.change(direction, 1);
        EXPECT_NE(screen.edit.trigger_ramp, before);
    }
    // Two flips have brought the ramp back to where it began, yet the flag stays set: it records
    // that an edit was made, not that the result differs.
    EXPECT_TRUE(screen.dirty);

    // Other rows, and any row while capturing, change nothing.
    const Bindings before = screen.edit;
    screen.dirty = false;
    // A control row, the reset row and the close row; these answer to activate() and not to left
    // and right.
    for (int row : {ROW_A, 18, 19}) {
        screen.row = row;
        screen.change(1, 3);
    }
    screen.row = BindingScreen::ROW_DEADZONE;
    screen.capturing = true;
    screen.change(-1, 3);
    EXPECT_EQ(screen.edit, before);
    EXPECT_FALSE(screen.dirty);
}

// activate() reports through its result: CHANGED when the bindings were altered at once, CLOSE
// when the caller should close the screen, and STAYS otherwise, which includes the start of a
// capture.
TEST(BindingScreen, ActivateAnswersByRow) {
    BindingScreen screen;
    screen.open(default_bindings());
    // The device and dead zone rows are stepped by change() alone, so activating them must not
    // start a capture.
    for (int row : {0, 1}) {
        screen.row = row;
        EXPECT_EQ(screen.activate(), BindingScreen::STAYS);
        EXPECT_FALSE(screen.capturing);
    }
    screen.row = BindingScreen::ROW_TRIGGER_RAMP;
    EXPECT_EQ(screen.activate(), BindingScreen::CHANGED);
    // The ramp is on by default, so one activation turns it off.
    EXPECT_FALSE(screen.edit.trigger_ramp);
    EXPECT_TRUE(screen.dirty);
    screen.row = BindingScreen::ROW_CLOSE;
    EXPECT_EQ(screen.activate(), BindingScreen::CLOSE);
    EXPECT_TRUE(screen.visible) << "the live window closes the screen";
    // The first and the last control row, as the ends of the range that starts captures.
    for (int row : {ROW_A, 17}) {
        // The first pass leaves a capture running, and activate() ignores everything during one,
        // so it is ended by hand before the next row.
        screen.capturing = false;
        screen.row = row;
        EXPECT_EQ(screen.activate(), BindingScreen::STAYS);
        EXPECT_TRUE(screen.capturing);
    }
    // The capture from row 17 is still running here, which is why the close row gives STAYS and
    // not CLOSE.
    screen.row = BindingScreen::ROW_CLOSE;
    EXPECT_EQ(screen.activate(), BindingScreen::STAYS) << "nothing answers while capturing";
}

// All four tables and both shared settings are moved off their defaults first, so the checks can
// tell what the reset touched from what it left alone.
TEST(BindingScreen, ResetRestoresTheDevicesTablesAlone) {
    Bindings current = default_bindings();
    current.keyboard[A] = key("Space");
    current.keyboard2[B] = key("E");
    current.gamepad[A] = {BindingKind::button, "y", 1};
    current.gamepad2[A] = {BindingKind::button, "x", 1};
    current.deadzone = 45;
    current.trigger_ramp = false;
    BindingScreen screen;
    // Chosen before open(), which keeps the device, so the reset below applies to the gamepad
    // tables.
    screen.device = 1;
    screen.open(current);
    screen.row = BindingScreen::ROW_RESET;
    EXPECT_EQ(screen.activate(), BindingScreen::CHANGED);
    EXPECT_TRUE(screen.dirty);
    const Bindings defaults = default_bindings();
    EXPECT_EQ(screen.edit.gamepad, defaults.gamepad);
    // The second table has no defaults to go back to; a reset empties it.
    EXPECT_EQ(screen.edit.gamepad2, BindingTable{});
    EXPECT_EQ(screen.edit.keyboard, current.keyboard);
    EXPECT_EQ(screen.edit.keyboard2, current.keyboard2);
    // The dead zone and the ramp belong to no single device, so a reset leaves them as edited.
    EXPECT_EQ(screen.edit.deadzone, 45);
    EXPECT_FALSE(screen.edit.trigger_ramp);

    // The selection is still on the reset row, so changing the device is enough to aim the second
    // reset at the keyboard tables.
    screen.device = 0;
    screen.activate();
    EXPECT_EQ(screen.edit.keyboard, defaults.keyboard);
    EXPECT_EQ(screen.edit.keyboard2, BindingTable{});
}

// Binding an input must take it away from every other control in both tables of the device.
// Otherwise one press would drive two controls at once.
TEST(BindingScreen, ACapturedInputDrivesOneControlOfTheDevice) {
    Bindings current = default_bindings();
    // The same key sits in the first table for one control and in the second for another, so
    // clearing a single table or stopping at the first match would be noticed.
    current.keyboard[A] = key("Space");
    current.keyboard2[X] = key("Space");
    current.gamepad[A] = {BindingKind::button, "a", 1};
    BindingScreen screen;
    screen.open(current);
    screen.row = ROW_A + B;
    screen.activate();
    // The second argument says whether the capture was cancelled; false stores the input in the
    // row's entry of the first table.
    screen.apply_capture(key("Space"), false);
    EXPECT_FALSE(screen.capturing);
    EXPECT_TRUE(screen.dirty);
    // The expected result is built from the whole original and then compared as a whole, so a
    // change to any other entry or setting fails too.
    Bindings want = current;
    want.keyboard[A] = Binding{};
    want.keyboard2[X] = Binding{};
    want.keyboard[B] = key("Space");
    EXPECT_EQ(screen.edit, want);

    // The other half of an axis is another input; the gamepad tables are the
    // gamepad devices' own.
    screen.device = 1;
    // Row 14 with device 1: the same row as on the keyboard now writes to the gamepad table.
    screen.row = ROW_A + STICK_UP;
    screen.activate();
    screen.apply_capture(axis("lefty", -1), false);
    EXPECT_EQ(screen.edit.gamepad[STICK_UP], axis("lefty", -1));
    EXPECT_EQ(screen.edit.gamepad[STICK_DOWN], axis("lefty", 1));
    // same_input() adds 1 for each match, so the sum counts the uses across both tables; the new
    // entry must be the only one.
    int uses = 0;
    for (const BindingTable* table : {&screen.edit.gamepad, &screen.edit.gamepad2}) {
        for (const Binding& b : *table) uses += same_input(b, axis("lefty", -1));
    }
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(screen.edit.keyboard, want.keyboard);

    // Nothing without a running capture, and nothing when cancelled.
    const Bindings before = screen.edit;
    screen.dirty = false;
    // No capture is running, as the last one ended when its input was applied, so this key must be
    // dropped.
    screen.apply_capture(key("Q"), false);
    screen.activate();
    // Cancelling ends the capture but discards the input that came with it, and leaves the dirty
    // flag alone.
    screen.apply_capture(key("Q"), true);
    EXPECT_FALSE(screen.capturing);
    EXPECT_EQ(screen.edit, before);
    EXPECT_FALSE(screen.dirty);
}

TEST(BindingScreen, EscapeCancelsACaptureAndThenCloses) {
    BindingScreen screen;
    screen.open(default_bindings());
    // open() puts the selection on the first control row, so this starts a capture without
    // choosing a row.
    screen.activate();
    ASSERT_TRUE(screen.capturing);
    screen.cancel();
    EXPECT_FALSE(screen.capturing);
    EXPECT_TRUE(screen.visible);
    EXPECT_EQ(screen.edit, default_bindings());
    // With no capture left to cancel, the same call hides the screen.
    screen.cancel();
    EXPECT_FALSE(screen.visible);
}

// The picture.

constexpr uint32_t GUARD = 0x5A5A5A5Au;
// Three different channel values, so that swapped channels would show up after darkening.
constexpr uint32_t BACKDROP = 0xFF6080A0u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
// Red is in the lowest byte: 0xEE red, 0x8B green and 0x2D blue.
constexpr uint32_t ORANGE = 0xFF2D8BEEu;
constexpr uint32_t INK = 0xFF241E1Cu;
constexpr uint32_t GREY = 0xFF8A8A8Au;

// The backdrop darkened by black at alpha 180.
uint32_t darkened(uint32_t pixel) {
    // What remains of the backdrop is 255 - 180 = 75 parts of 255, and adding 127 rounds to the
    // nearest. For 0xA0: (160 * 75 + 127) / 255 = 47, or 0x2F. The alpha byte is set to opaque and
    // not scaled.
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) out |= (((pixel >> shift & 0xFF) * 75 + 127) / 255) << shift;
    return out;
}

// A frame with a few guard pixels right of each row.
struct Frame {
    // The stride is wider than the picture, so code that steps rows by the width draws skewed, and
    // code that runs past a row's end hits the guards.
    static constexpr int PAD = 3;
    Frame(int w, int h) : width(w), height(h), stride(static_cast<unsigned>(w + PAD)) {
        // Everything is filled with the guard value first; the loop then paints the visible
        // columns and leaves the padding as it is.
        pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), GUARD);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = BACKDROP;
    }
    // Nothing is checked here: x and y must lie inside the frame.
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; }
    bool guards_intact() const {
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The remainder by the stride is the column. In a 640-wide frame with stride 643,
            // columns 640 to 642 are guards.
            if (static_cast<int>(i % stride) >= width && pixels[i] != GUARD) return false;
        }
        return true;
    }
    void draw(BindingScreen& screen, const std::vector<std::string>& names) {
        screen.draw(pixels.data(), stride, width, height, names);
    }
    void keep(const std::string& name) {
        // The rows are copied without their guard columns, since the image writer is given only a
        // width and a height.
        std::vector<uint32_t> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) rgba.push_back(at(x, y));
        const std::string path = std::string(ZARN_BINARY_DIR) + "/tests/engine/render/vk/" + name;
        EXPECT_TRUE(zarn::png::write_file(path, rgba.data(), static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(height)))
            << path;
    }
    int width;
    int height;
    unsigned stride;
    std::vector<uint32_t> pixels;
};

// Mismatches of the box x0 <= x < x1, y0 <= y < y1 against `back`, with the
// glyphs of each text drawn at its place in `ink`; the first one described.
struct Texts {
    struct Placed {
        // Frame coordinates of the text's top left corner; box_mismatch() shifts them to the box.
        int x, y;
        std::string text;
    };
    std::vector<Placed> texts;
    uint32_t ink;
    uint32_t back;
};

// Returns an empty string when the box matches, so callers compare with "" and a failure prints
// the first wrong pixel and both colours.
std::string box_mismatch(Frame& f, int x0, int y0, int x1, int y1, const Texts& t, int scale) {
    // The expected box, drawn on its own with the same font.
    const int w = x1 - x0, h = y1 - y0;
    // Starts as plain background with no padding, so rows are w apart here but a stride apart in
    // the frame.
    std::vector<uint32_t> want(static_cast<size_t>(w) * h, t.back);
    for (const Texts::Placed& p : t.texts)
        osd_draw_text(want.data(), static_cast<unsigned>(w), w, h, p.x - x0, p.y - y0, p.text,
                      {t.ink, 0, scale});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t got = f.at(x0 + x, y0 + y);
            const uint32_t expected = want[static_cast<size_t>(y) * w + x];
            // Every pixel of the box counts, so stray marks between and around the glyphs fail as
            // well as missing ones.
            if (got != expected) {
                char text[128];
                std::snprintf(text, sizeof text, "(%d, %d) is %08x, not %08x", x0 + x, y0 + y, got, expected);
                return text;
            }
        }
    }
    return "";
}

// Where the panel's parts fall for one frame size.
struct Geometry {
    int width, height, scale;
    // The panel's top left corner and its size. The right and bottom edges that follow from them
    // lie just outside the panel.
    int px, py, panel_w, panel_h;
    int first_row_y;  // rows 0-2
    int line_y;       // the grey line under them
    int control_y;    // rows 3-17
    int reset_y;      // rows 18 and 19
    int hint_y;
};

// Written out as numbers, so that the drawing code's layout is checked against fixed places. The
// second frame is the first one doubled throughout.
constexpr Geometry GEOMETRIES[] = {
    {640, 480, 2, 70, 12, 500, 456, 54, 112, 118, 392, 450},
    {1280, 960, 4, 140, 24, 1000, 912, 108, 224, 236, 784, 900},
};

// The rows form three groups with gaps between them, each with its own start. At scale 2, row 14
// is at 118 + 11 * 18 = 316 and row 19 at 392 + 18 = 410.
int row_y(const Geometry& g, int row) {
    const int pitch = 9 * g.scale;
    if (row < 3) return g.first_row_y + row * pitch;
    if (row < 18) return g.control_y + (row - 3) * pitch;
    return g.reset_y + (row - 18) * pitch;
}

// Needs one value for each of the 20 rows, as they are looked up by row number; an empty string
// means the row shows no value.
void expect_picture(Frame& f, const Geometry& g, const BindingScreen& screen,
                    const std::vector<std::string>& values, const char* hint) {
    const int s = g.scale;
    const int pitch = 9 * s;
    // At scale 2 the bar is 18 + 12 = 30 pixels high, so in the 640 x 480 frame it covers y 12 to
    // 41 and the white begins at 42.
    const int bar = pitch + 6 * s;
    const int right_edge = g.px + g.panel_w;
    const int bottom_edge = g.py + g.panel_h;
    // Darkened around the panel, white inside; the title bar across the top.
    for (auto [x, y] : {std::pair{0, 0},
                        {g.px - 1, g.py},
                        {right_edge, g.py},
                        {g.px, bottom_edge},
                        {g.width - 1, g.height - 1},
                        {g.px - 1, bottom_edge - 1}})
        EXPECT_EQ(f.at(x, y), darkened(BACKDROP)) << x << ", " << y;
    // The panel's inner corners. In the 640 x 480 frame it covers x 70 to 569 and y 12 to 467,
    // which is why the far edges are taken less 1.
    for (auto [x, y] : {std::pair{g.px, g.py + bar},
                        {right_edge - 1, g.py + bar},
                        {g.px, bottom_edge - 1},
                        {right_edge - 1, bottom_edge - 1}})
        EXPECT_EQ(f.at(x, y), WHITE) << x << ", " << y;
    for (auto [x, y] : {std::pair{g.px, g.py},
                        {right_edge - 1, g.py},
                        {g.px, g.py + bar - 1},
                        {right_edge - 1, g.py + bar - 1}})
        EXPECT_EQ(f.at(x, y), ORANGE) << x << ", " << y;

    // The white square and the title beside it.
    const int q = bar / 3;
    // At scale 2: q = 30 / 3 = 10, sq_x = 70 + 12 = 82 and sq_y = 12 + (30 - 10) / 2 = 22, so the
    // square covers 82 to 91 across and 22 to 31 down.
    const int sq_x = g.px + 6 * s, sq_y = g.py + (bar - q) / 2;
    EXPECT_EQ(f.at(sq_x, sq_y), WHITE);
    EXPECT_EQ(f.at(sq_x + q - 1, sq_y + q - 1), WHITE);
    // One pixel beyond the square to the left, right and bottom must be the bar's colour again,
    // which fixes its size exactly.
    EXPECT_EQ(f.at(sq_x - 1, sq_y), ORANGE);
    EXPECT_EQ(f.at(sq_x + q, sq_y + q - 1), ORANGE);
    EXPECT_EQ(f.at(sq_x, sq_y + q), ORANGE);
    const int title_x = sq_x + q + 6 * s;
    EXPECT_EQ(box_mismatch(f, title_x, g.py + 2 * s, right_edge, g.py + bar,
                           {{{title_x, g.py + 3 * s, "CONTROLLER"}}, WHITE, ORANGE}, s),
              "");

    // Every row: its label at the left, its value against the right, on the
    // selection bar for the selected row.
    const int left = g.px + 6 * s, right = right_edge - 6 * s;
    // In row order. Rows 3 to 17 must follow the order of the binding tables, since the callers
    // fill in the values by control number.
    const char* const labels[20] = {"DEVICE",
                                    "DEAD ZONE",
                                    "TRIGGER RAMP",
                                    "A",
                                    "B",
                                    "X",
                                    "Y",
                                    "START",
                                    "D-PAD UP",
                                    "D-PAD DOWN",
                                    "D-PAD LEFT",
                                    "D-PAD RIGHT",
                                    "L TRIGGER",
                                    "R TRIGGER",
                                    "STICK UP",
                                    "STICK DOWN",
                                    "STICK LEFT",
                                    "STICK RIGHT",
                                    "RESET THIS DEVICE",
                                    "CLOSE"};
    for (int r = 0; r < 20; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const int y = row_y(g, r);
        const bool selected = r == screen.row;
        const std::string& value = values[static_cast<size_t>(r)];
        // The selected row swaps its colours: white text on orange in place of ink on white.
        Texts texts{{{left, y, labels[r]}}, selected ? WHITE : INK, selected ? ORANGE : WHITE};
        // Values are right-aligned, so the start depends on the width of the text at this scale.
        if (!value.empty()) texts.texts.push_back({right - osd_text_width(value, s), y, value});
        EXPECT_EQ(box_mismatch(f, left, y, right, y + 8 * s, texts, s), "");
        if (selected) {
            // The bar reaches 2 * s past the text on both sides and starts s above it. For row 3
            // at scale 2 it covers x 78 to 561 and y 116 to 133.
            const int bar_x = left - 2 * s, bar_w = right - left + 4 * s;
            EXPECT_EQ(f.at(bar_x, y - s), ORANGE);
            EXPECT_EQ(f.at(bar_x + bar_w - 1, y - s + pitch - 1), ORANGE);
            // Just outside the bar on all four sides the panel must still be white.
            EXPECT_EQ(f.at(bar_x - 1, y), WHITE);
            EXPECT_EQ(f.at(bar_x + bar_w, y), WHITE);
            EXPECT_EQ(f.at(bar_x, y - s - 1), WHITE);
            EXPECT_EQ(f.at(bar_x, y - s + pitch), WHITE);
        }
    }
    // The grey line between the settings and the controls.
    EXPECT_EQ(box_mismatch(f, left, g.line_y, right, g.line_y + s, {{}, 0, GREY}, s), "");
    // The line runs exactly from the left to the right text margin and is s thick, with white next
    // to it on each side.
    EXPECT_EQ(f.at(left - 1, g.line_y), WHITE);
    EXPECT_EQ(f.at(right, g.line_y), WHITE);
    EXPECT_EQ(f.at(left, g.line_y - 1), WHITE);
    EXPECT_EQ(f.at(left, g.line_y + s), WHITE);
    // The hint line at the panel's foot.
    EXPECT_EQ(box_mismatch(f, left, g.hint_y, right, bottom_edge, {{{left, g.hint_y, hint}}, GREY, WHITE}, s),
              "");
    EXPECT_TRUE(f.guards_intact());
}

TEST(BindingScreen, IsDrawnAtThePanelsGeometryForTheFrameSize) {
    Bindings current = default_bindings();
    current.deadzone = 35;
    current.trigger_ramp = false;
    // Three special labels: a name put into capitals, an empty binding shown as "--", and a mouse
    // button shown by number.
    current.keyboard[A] = key("Left Shift");
    current.keyboard[B] = Binding{};
    current.keyboard[X] = {BindingKind::mouse, "x1", 1};
    const std::vector<std::string> names = {"KEYBOARD", "Virtual Pad"};
    for (const Geometry& g : GEOMETRIES) {
        SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height));
        BindingScreen screen;
        screen.open(current);
        Frame f(g.width, g.height);
        f.draw(screen, names);
        f.keep("binding_screen_" + std::to_string(g.width) + "x" + std::to_string(g.height) + ".png");
        std::vector<std::string> values = {"< KEYBOARD >", "< 35% >", "< OFF >",
                                           "LEFT SHIFT",   "--",      "MOUSE 4"};
        // Starts at 3 because the first three controls are spelled out above, independent of
        // binding_label().
        for (int k = 3; k < CONTROL_COUNT; ++k) values.push_back(binding_label(current.keyboard[k]));
        // Adds the empty values of the reset and close rows.
        values.resize(20);
        expect_picture(f, g, screen, values, "ARROWS MOVE, RETURN BINDS, ESCAPE CLOSES");

        // A gamepad selected on the device row; the gamepad table is shown.
        screen.device = 1;
        screen.row = BindingScreen::ROW_DEVICE;
        // A new frame is needed because drawing darkens what is already there; a second pass over
        // the same pixels would darken them twice.
        Frame pad(g.width, g.height);
        pad.draw(screen, names);
        values = {"< Virtual Pad >", "< 35% >", "< OFF >"};
        // Only the first table of the device is shown. The device's name keeps its own capitals,
        // unlike the key names.
        for (int k = 0; k < CONTROL_COUNT; ++k) values.push_back(binding_label(current.gamepad[k]));
        values.resize(20);
        expect_picture(pad, g, screen, values, "ARROWS MOVE, RETURN BINDS, ESCAPE CLOSES");
    }
}

TEST(BindingScreen, ACaptureShowsOnItsRowAndInTheHint) {
    const Geometry& g = GEOMETRIES[0];
    BindingScreen screen;
    screen.device = 5;  // past the list: shown as the keyboard
    screen.open(default_bindings());
    // Control 9, on row 12, whose label is "L TRIGGER".
    screen.row = ROW_A + 9;
    screen.activate();
    Frame f(g.width, g.height);
    f.draw(screen, {"KEYBOARD"});
    // Only the shown name falls back to the keyboard: the device is still 5, so the control rows
    // below are expected from the gamepad table.
    std::vector<std::string> values = {"< KEYBOARD >", "< 20% >", "< ON >"};
    for (int k = 0; k < CONTROL_COUNT; ++k)
        values.push_back(k == 9 ? "PRESS ANY INPUT" : binding_label(default_bindings().gamepad[k]));
    values.resize(20);
    expect_picture(f, g, screen, values, "PRESS AN INPUT TO BIND IT, OR ESCAPE TO CANCEL");
    f.keep("binding_screen_capturing.png");
}

TEST(BindingScreen, AWideFrameClipsTheRowsAndAHiddenScreenDrawsNothing) {
    // The scale follows the width alone: at 1280x400 the rows run past the
    // frame's foot.
    BindingScreen screen;
    screen.open(default_bindings());
    // At this width the scale is 4, so the reset row would start at y = 784, far below the 400
    // rows there are.
    Frame wide(1280, 400);
    wide.draw(screen, {"KEYBOARD"});
    EXPECT_TRUE(wide.guards_intact());
    EXPECT_EQ(wide.at(140, 24), ORANGE);  // the panel starts 24 below the top
    EXPECT_EQ(wide.at(139, 24), darkened(BACKDROP));
    wide.keep("binding_screen_1280x400.png");

    // Smaller than the panel's margins and with no device names at all; drawing must still keep to
    // the visible columns.
    Frame tiny(7, 5);
    tiny.draw(screen, {});
    EXPECT_TRUE(tiny.guards_intact());

    Frame untouched(64, 48);
    const std::vector<uint32_t> before = untouched.pixels;
    // The screen is visible here, so it is the null pointer, the zero width and the zero height
    // that must each stop the drawing.
    screen.draw(nullptr, untouched.stride, 64, 48, {});
    screen.draw(untouched.pixels.data(), untouched.stride, 0, 48, {});
    screen.draw(untouched.pixels.data(), untouched.stride, 64, 0, {});
    // No capture is running, so this hides the screen, and the next call has a valid frame but
    // nothing to show.
    screen.cancel();
    untouched.draw(screen, {});
    EXPECT_EQ(untouched.pixels, before);
}

}  // namespace
