// The launcher in an X server of the test's own, drawn by SDL's OpenGL
// renderer over Mesa: the screenshot run (every screen as a PNG, read back
// by our decoder and by libpng, kept in the build folder for people to look
// at), its failures, scripted runs through KELVARA_LAUNCHER_KEYS, and the
// window's own events.
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/render/vk/virtual_pad.h"
#include "framework/frontend/launcher_window.h"
#include "framework/frontend/markup.h"
#include "framework/settings.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/shell.h"
#include "support/switches.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using zarn::test::ScopedSwitch;
using zarn::test::TempDir;

// Exercises the launcher at two levels. The earlier tests call run_launcher and judge its answer,
// its captured output and the files it leaves, while the later ones hold a Launcher themselves,
// feed it events and read the menu's state. The fixture gives each test its own home folder,
// settings store and options, and a test changes just the fields it needs before the launcher
// starts. Tests that hold a Launcher must open it first, and let the menu update after an act
// before they look at the page. Pictures go to one folder in the build tree that outlives the run.
const fs::path TITLE = TITLE_DIR;
const fs::path SHOTS = fs::path(ZARN_BINARY_DIR) / "tests" / "framework" / "frontend" / "launcher-screens";

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads this hint when a renderer is created, so it has to be set before a launcher
        // opens its window.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        // The temporary folder is new, so there is nothing to read yet. The path matters all the
        // same: it is the file where the tests later look for what the launcher saved.
        store.load((home / "settings.ini").string());
        // With a disc that matches the configuration the first button starts the game, which the
        // scripted "enter" and "pad:start" cases rely on.
        store.set("disc", (TITLE / "test-title.gdi").string());
        options.settings = &store;
        options.config_path = (TITLE / "test-title.toml").string();
        options.exe_dir = ZARN_BINARY_DIR "/driver";
        options.title_line = "kelvara 0.1.0";
    }
    // The answer, with standard output and error.
    int run(std::string& out, std::string& error) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int answer = run_launcher(options, &error);
        // Standard output comes first and standard error is appended, so the order between the two
        // streams is lost, but position 0 is still the start of standard output when there is any.
        out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        return answer;
    }
    // The PNG as our decoder and as libpng read it: both the same picture.
    static void expect_png(const fs::path& file, uint32_t width, uint32_t height) {
        zarn::png::Image image;
        std::string error;
        // An ASSERT in this helper leaves only the helper; the calling test goes on with its next
        // check.
        ASSERT_TRUE(zarn::png::read_file(file, image, &error)) << file << ": " << error;
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        // The peer's raw pixels go to a scratch file beside the picture, removed once read so that
        // the folder keeps only PNGs.
        const fs::path raw = file.string() + ".rgba";
        zarn::test::run(std::string(PNG_PEER) + " read " + zarn::test::quote(file.string()) + " " +
                        zarn::test::quote(raw.string()));
        const std::vector<uint8_t> peer = zarn::test::read_bytes(raw);
        fs::remove(raw);
        // Our image holds one 32-bit value per pixel and the peer's dump single bytes, hence the
        // factor 4: 1280 x 720 is 921600 pixels or 3686400 bytes. This must stop the helper on a
        // mismatch, because memcmp below reads peer.size() bytes from both buffers.
        ASSERT_EQ(peer.size(), image.rgba.size() * 4) << file;
        EXPECT_EQ(std::memcmp(peer.data(), image.rgba.data(), peer.size()), 0)
            << file << ": libpng reads other pixels";
        // Opaque, and not one flat colour.
        bool opaque = true, varied = false;
        // Alpha sits in the top eight bits. One pixel that differs from the first is enough for
        // "varied", so this catches a blank picture but does not judge what was drawn.
        for (uint32_t p : image.rgba) {
            opaque = opaque && (p >> 24) == 255;
            varied = varied || p != image.rgba[0];
        }
        EXPECT_TRUE(opaque) << file;
        EXPECT_TRUE(varied) << file;
    }

    TempDir home{"kelvara-launcher"};
    // Declared before options, which keeps a pointer to it, and after home: members are destroyed
    // in reverse order, so the store outlives that pointer and goes before its folder does.
    kelvara::Settings store;
    LauncherOptions options;
};

TEST_F(LauncherTest, TheScreenshotRunWritesEveryScreen) {
    fs::create_directories(SHOTS);
    options.screenshot_path = (SHOTS / "menu.png").string();
    // The middle piece has no '=' and so sets nothing; the run has to get past it and still finish
    // normally.
    ScopedSwitch draft("KELVARA_LAUNCHER_DRAFT", "volume=40;nothing;fps=120");
    ScopedSwitch pads("KELVARA_LAUNCHER_PADS", nullptr);
    std::string out, error;
    // Across these tests 0 means a game was started, 1 that the run ended without one, and 2 that
    // it failed with a message.
    ASSERT_EQ(run(out, error), 1) << error << out;
    for (const std::string& name : MenuUi::screen_names()) {
        std::string flat = name;
        // A slash in a screen's name would point into a subfolder, so it becomes a dash:
        // "settings/controls" is expected as menu-settings-controls.png.
        for (char& c : flat)
            if (c == '/') c = '-';
        const fs::path file = SHOTS / ("menu-" + flat + ".png");
        EXPECT_NE(out.find("launcher: wrote " + file.string() + "\n"), std::string::npos) << out;
        expect_png(file, 1280, 720);
    }
    // When no single screen is chosen, the given path only supplies the folder and the stem for
    // the names above.
    EXPECT_FALSE(fs::exists(SHOTS / "menu.png"));
    // Staged edits show but are never written.
    kelvara::Settings saved;
    // A second store reads the file from disk, since the fixture's own could hold values that were
    // never written. The fallback "unset" tells a missing key from one saved empty.
    saved.load((home / "settings.ini").string());
    EXPECT_EQ(saved.get("volume", "unset"), "unset");
}

TEST_F(LauncherTest, OneScreenIsWrittenToThePathItself) {
    fs::create_directories(SHOTS);
    const fs::path file = SHOTS / "controls-with-pads.png";
    options.screenshot_path = file.string();
    // Naming a screen turns the run into a single picture, written to the exact path without a
    // suffix.
    options.screen = "settings/controls";
    options.width = 960;
    options.height = 540;
    // The second name contains markup characters, so the page is also built with a pad name that
    // could be mistaken for a tag.
    ScopedSwitch pads("KELVARA_LAUNCHER_PADS", "Pad One;Pad <Two>");
    ScopedSwitch focus("KELVARA_LAUNCHER_FOCUS", "c-edit-1");
    std::string out, error;
    ASSERT_EQ(run(out, error), 1) << error << out;
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with that line. The search from position 1 on the next line then finds any second
    // picture.
    EXPECT_EQ(out.rfind("launcher: wrote " + file.string() + "\n", 0), 0u) << out;
    EXPECT_EQ(out.find("launcher: wrote ", 1), std::string::npos) << out;
    expect_png(file, 960, 540);
}

TEST_F(LauncherTest, FailuresAnswerTwoWithTheirMessage) {
    std::string out, error;
    options.screenshot_path = (home / "no" / "such" / "folder" / "x.png").string();
    options.screen = "launcher";
    EXPECT_EQ(run(out, error), 2);
    EXPECT_EQ(error, "cannot write " + (home / "no" / "such" / "folder" / "x.png").string());

    // A missing font: the exe folder's frontend has no bold face.
    const fs::path exe = home / "exe";
    // copy_file creates no folders, so the whole path down to fonts has to exist first.
    fs::create_directories(exe / "frontend" / "fonts");
    for (const char* f : {"launcher.rml", "port.rcss", "fonts/Inter-Regular.ttf", "fonts/Inter-SemiBold.ttf",
                          "fonts/promptfont.ttf"}) {
        fs::copy_file(fs::path(ZARN_BINARY_DIR "/driver/frontend") / f, exe / "frontend" / f);
    }
    // The screenshot path still points into the missing folder, so getting the font's message here
    // also shows that fonts are loaded before a picture is written.
    options.exe_dir = exe.string();
    EXPECT_EQ(run(out, error), 2);
    EXPECT_EQ(error, "cannot load font " + (exe / "frontend" / "fonts" / "Inter-Bold.ttf").string());

    fs::copy_file(fs::path(ZARN_BINARY_DIR "/driver/frontend/fonts/Inter-Bold.ttf"),
                  exe / "frontend" / "fonts" / "Inter-Bold.ttf");
    // The font set is complete again, which lets the run get as far as the page and fail there
    // instead.
    fs::remove(exe / "frontend" / "launcher.rml");
    EXPECT_EQ(run(out, error), 2);
    EXPECT_EQ(error, "cannot read " + (exe / "frontend" / "launcher.rml").string());

    // launcher.rml is still gone at this point, so this answer also shows that the settings are
    // checked before the page is read.
    options.settings = nullptr;
    EXPECT_EQ(run(out, error), 2);
    EXPECT_EQ(error, "no settings");
}

TEST_F(LauncherTest, ScriptsPlayTheMenu) {
    struct Case {
        const char* keys;
        int answer;
        const char* said;  // a line the run prints
    };
    // Four downs walk from the first item to l-quit, where enter ends the run with 1. The "key"
    // lines give the screen and the focus as they stand after the key. A script that runs out
    // before anything is decided also answers 1, as "nothing,pause" shows.
    const std::vector<Case> cases = {
        {"enter", 0, "launcher: start game\n"},
        {"nothing,pause", 1, "launcher: script finished without an outcome; quitting\n"},
        {"down,down,down,down,enter", 1, "launcher: key enter        -> launcher, focus l-quit\n"},
        {"pad:start", 0, "launcher: start game\n"},
        {"down,enter,pad:b", 1, "launcher: key enter        -> settings/controls, focus c-edit-0\n"},
    };
    for (const Case& c : cases) {
        ScopedSwitch keys("KELVARA_LAUNCHER_KEYS", c.keys);
        std::string out, error;
        EXPECT_EQ(run(out, error), c.answer) << c.keys << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.keys << "\n" << out;
    }
}

TEST_F(LauncherTest, AppliedSettingsAreSavedAndTheRestDropped) {
    fs::create_directories(SHOTS);
    const fs::path shot = SHOTS / "scripted-general.png";
    // The order is the point: fps is applied before frame_timing is clicked, so the second edit is
    // still only staged when esc leaves the settings and the run quits.
    const std::string steps =
        "click:l-settings,click:o-fps-120,click:btn-apply,click:o-frame_timing-exact,shot:" + shot.string() +
        ",esc,click:l-quit";
    ScopedSwitch keys("KELVARA_LAUNCHER_KEYS", steps.c_str());
    std::string out, error;
    EXPECT_EQ(run(out, error), 1) << out;
    EXPECT_NE(out.find("launcher: apply: Applied (" + (home / "settings.ini").string() + ")\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("launcher: wrote " + shot.string() + "\n"), std::string::npos) << out;
    expect_png(shot, 1280, 720);
    kelvara::Settings saved;
    saved.load((home / "settings.ini").string());
    EXPECT_EQ(saved.get("fps", ""), "120");
    EXPECT_EQ(saved.get("frame_timing", "unset"), "unset");
    // Applying one setting must not drop the others: the disc from SetUp is in the file as well.
    EXPECT_EQ(saved.get("disc", ""), (TITLE / "test-title.gdi").string());
}

TEST_F(LauncherTest, TheWindowsEvents) {
    Launcher launcher(options);
    std::string error;
    ASSERT_TRUE(launcher.open(error)) << error;
    // verify_now settles the disc check and leaves the page dirty, and update rebuilds it. Without
    // both, the dirty check after the resize could trip over a rebuild that the resize did not
    // cause.
    launcher.menu->verify_now();
    launcher.menu->update();

    // A resize changes the context, not the page.
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED;
    e.window.data1 = 1600;
    e.window.data2 = 900;
    launcher.handle(e);
    EXPECT_EQ(launcher.context->GetDimensions(), (Rml::Vector2i{1600, 900}));
    // The scale is measured against 1280 x 720, and here both sides agree: 1600 / 1280 and 900 /
    // 720 are each 1.25.
    EXPECT_FLOAT_EQ(launcher.context->GetDensityIndependentPixelRatio(), 1.25f);
    EXPECT_FALSE(launcher.menu->dirty);

    // A pad plugged in is opened and the menu hears of it; unplugged, closed.
    {
        zarn::test::VirtualPad pad("Launcher Pad");
        SDL_Event added;
        bool seen = false;
        for (const auto give_up = std::chrono::steady_clock::now() + zarn::test::PATIENCE;
             !seen && std::chrono::steady_clock::now() < give_up;) {
            SDL_PumpEvents();
            while (SDL_PollEvent(&added)) {
                // The launcher gets the event before the flag is set, so once the loop ends the
                // pad has already been handled.
                launcher.handle(added);
                seen = seen || added.type == SDL_EVENT_GAMEPAD_ADDED;
            }
            if (!seen) SDL_Delay(5);
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(launcher.gamepads.size(), 1u);
        EXPECT_EQ(launcher.menu->gamepads, (std::vector<std::string>{"Launcher Pad"}));
    }
    // The block above has ended and destroyed the virtual pad, which is what unplugs it; the
    // removal arrives later as an event, so it needs its own wait.
    bool removed = false;
    for (const auto give_up = std::chrono::steady_clock::now() + zarn::test::PATIENCE;
         !removed && std::chrono::steady_clock::now() < give_up;) {
        SDL_PumpEvents();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            launcher.handle(ev);
            removed = removed || ev.type == SDL_EVENT_GAMEPAD_REMOVED;
        }
        if (!removed) SDL_Delay(5);
    }
    EXPECT_TRUE(removed);
    EXPECT_TRUE(launcher.gamepads.empty());

    // The dialog's answer, handed over under the mutex, reaches the menu.
    {
        // The inner block releases the lock before take_pick runs on this same thread, because a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(launcher.pick_mutex);
        launcher.picked = true;
        launcher.picked_path = (TITLE / "test-title.cue").string();
    }
    testing::internal::CaptureStdout();
    launcher.take_pick();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(launcher.picked);
    EXPECT_EQ(store.get("disc", ""), (TITLE / "test-title.cue").string());

    // Closing the window, or a quit event, quits.
    e = SDL_Event{};
    e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    launcher.handle(e);
    EXPECT_TRUE(launcher.decided);
    EXPECT_EQ(launcher.outcome, 1);
    launcher.close();
    launcher.close();  // twice is harmless
}

// On the controller profile a click cancels a capture and clicks what lies
// under the pointer, also when its release comes in a later pass of the
// launcher's loop than its press: the page is rebuilt between the two. The
// click goes through X (xdotool) into the launcher's window.
TEST_F(LauncherTest, AClickThatCancelsACaptureClicksAcrossARebuild) {
    int status = 0;
    zarn::test::run("command -v xdotool >/dev/null", &status);
    ASSERT_EQ(status, 0) << "xdotool is missing: run scripts/setup.sh";
    Launcher launcher(options);
    std::string error;
    ASSERT_TRUE(launcher.open(error)) << error;
    MenuUi& menu = *launcher.menu;
    // One pass of the launcher's loop: the events, then the page.
    const auto pass_until = [&](const std::function<bool()>& done) {
        // Each pass waits at most 5 ms for a first event, drains the rest of the queue, and only
        // then rebuilds and lays out the page once. Events that arrive together therefore meet the
        // same page, and events from different passes may not.
        return zarn::test::repeat_until(
            [&] {
                SDL_Event event;
                if (SDL_WaitEventTimeout(&event, 5)) {
                    launcher.handle(event);
                    while (SDL_PollEvent(&event)) launcher.handle(event);
                }
                menu.update();
                launcher.context->Update();
            },
            done);
    };
    ASSERT_TRUE(pass_until([&] {
        return (SDL_GetWindowFlags(launcher.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    })) << "the launcher never had the input focus";
    // With a pad listed, the editor opens on the controller's profile (device 1), the one where a
    // click cancels a capture instead of being bound. The name alone is enough; no device is
    // plugged in.
    menu.set_gamepads({"Pad"});
    menu.show_screen("settings/controls");
    menu.act("ctl-edit:0", nullptr);
    menu.update();
    ASSERT_EQ(menu.device, 1);
    menu.act("bind:11:0", nullptr);
    menu.update();
    launcher.context->Update();
    ASSERT_TRUE(menu.capturing);

    Rml::Element* toggle = menu.element("c-dev");
    ASSERT_NE(toggle, nullptr);
    // The page measures in pixels and xdotool in window units, so positions are divided by the
    // density: pixel 300 at density 2 is 150. SDL answers 0 on failure, and the lower limit keeps
    // that from becoming a division by zero.
    const float d = std::max(SDL_GetWindowPixelDensity(launcher.window), 0.1f);
    const Rml::Vector2f at = toggle->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = toggle->GetBox().GetSize(Rml::BoxArea::Border);
    const std::string xid = std::to_string(SDL_GetNumberProperty(SDL_GetWindowProperties(launcher.window),
                                                                 SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    zarn::test::run("xdotool mousemove --window " + xid + " " + std::to_string(int((at.x + size.x / 2) / d)) +
                    " " + std::to_string(int((at.y + size.y / 2) / d)));
    // Hover proves that the pointer's move has arrived before the button goes down. The element is
    // looked up afresh in each pass because a rebuild can replace it, which would leave the
    // earlier pointer dangling.
    ASSERT_TRUE(pass_until([&] { return menu.element("c-dev")->IsPseudoClassSet("hover"); }));

    testing::internal::CaptureStdout();
    zarn::test::run("xdotool mousedown 1");
    const bool cancelled = pass_until([&] { return !menu.capturing; });
    // The press's pass rebuilt the page before the release was sent.
    EXPECT_FALSE(menu.dirty);
    zarn::test::run("xdotool mouseup 1");
    const bool toggled = pass_until([&] { return menu.device == 0; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cancelled);
    EXPECT_NE(out.find("controls: capture cancelled\n"), std::string::npos) << out;
    EXPECT_TRUE(toggled) << "the toggle under the pointer was not clicked";
    EXPECT_FALSE(menu.capturing);
    launcher.close();
}

// Load Game where SDL has no file dialog to show (a desktop without the
// portal or zenity; here a driver SDL does not know): the launcher says so,
// with SDL's reason and the other ways to name the disc image, on screen
// (kept as a PNG) and on standard error.
TEST_F(LauncherTest, AFileDialogThatCannotBeShownSaysWhyAndWhatElseChoosesTheDisc) {
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none-such");
    Launcher launcher(options);
    std::string error;
    ASSERT_TRUE(launcher.open(error)) << error;
    MenuUi& menu = *launcher.menu;
    menu.verify_now();
    menu.update();
    testing::internal::CaptureStderr();
    menu.act("load", nullptr);
    zarn::test::repeat_until(
        [&] {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 5)) launcher.handle(event);
            launcher.take_pick();
            menu.update();
        },
        [&] { return menu.modal_open; });
    // Taken before the assertion, so the capture is ended even when the dialog never answered.
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(menu.modal_open) << "the dialog never answered";
    EXPECT_FALSE(menu.picking_disc);
    const std::string settings_file = (home / "settings.ini").string();
    const std::string prefix = "launcher: the file dialog cannot be shown: ";
    ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
    // The wording of the reason is SDL's own, so it is cut out of the output, from the end of the
    // 43-character prefix up to the first semicolon, and reused to build the exact texts expected
    // below.
    const std::string reason = said.substr(prefix.size(), said.find(';') - prefix.size());
    EXPECT_NE(reason, "");
    EXPECT_EQ(said, prefix + reason + "; --disc PATH on the command line or the disc setting in " +
                        settings_file + " also chooses the disc image\n");
    EXPECT_EQ(menu.modal.title, "No file dialog");
    EXPECT_EQ(menu.modal.text, "The file dialog cannot be shown: " + reason +
                                   ". Choose the disc image with --disc PATH on the command line, or with "
                                   "disc = PATH in " +
                                   settings_file + ".");
    EXPECT_EQ(store.get("disc", ""), (TITLE / "test-title.gdi").string()) << "the disc stays as it was";
    fs::create_directories(SHOTS);
    const fs::path shot = SHOTS / "no-file-dialog.png";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(launcher.screenshot(shot.wstring(), error)) << error;
    testing::internal::GetCapturedStdout();
    expect_png(shot, options.width, options.height);
    // OK closes the notice; Load Game tries the dialog again.
    menu.act("modal-ok", nullptr);
    EXPECT_FALSE(menu.modal_open);
    launcher.close();
    // Hints hold for the whole process; left in place, this one would make file dialogs fail in
    // later tests too.
    SDL_ResetHint(SDL_HINT_FILE_DIALOG_DRIVER);
}

TEST(LauncherSplit, PiecesBetweenSeparators) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split(nullptr, ','), V{});
    EXPECT_EQ(split("", ','), V{});
    // Empty pieces are dropped wherever they stand, at the start, in the middle or at the end, so
    // five separated places yield two pieces.
    EXPECT_EQ(split(",a,,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(split("a=1;b", ';'), (V{"a=1", "b"}));
    EXPECT_EQ(to_utf8(L"\u00E9"), "\xC3\xA9");
}

}  // namespace
