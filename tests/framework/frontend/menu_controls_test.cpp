// The controls editor driven by SDL events: the cards, captures on both
// profiles that rewrite the bindings file (its text equal to format_bindings
// of the edited record), the inputs that cancel or are swallowed, and the
// editor's acts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/png/png.h"
#include "engine/render/vk/bindings.h"
#include "engine/render/vk/bindings_path.h"
#include "menu_session.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
namespace vk = zarn::render::vk;
using namespace kelvara::frontend;
using menu_test::MenuSession;

class ControlsTest : public MenuSession {
protected:
    // The panel at Controls, the editor opened from player 1's card.
    void edit(MenuMode mode = MenuMode::launcher) {
        open(mode);
        menu->show_screen("settings/controls");
        menu->update();
        EXPECT_EQ(focus(), "c-edit-0");
        key(SDLK_RETURN);
        EXPECT_EQ(focus(), "s-stick_up-0");
    }
    std::string file() { return fs::exists(bindings_file()) ? zarn::test::read_text(bindings_file()) : ""; }
    std::string saved_line() { return "controls: saved " + bindings_file().string() + "\n"; }
    // Runs f with standard output captured.
    template <typename F>
    std::string out(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    // Draws the page over black and keeps the picture in artefacts/.
    void keep(const std::string& name) {
        context->Update();
        renderer.resize(1280, 720);
        context->Render();
        std::vector<uint32_t> frame(size_t(1280) * 720, 0xFF000000u);
        blend_over(frame.data(), 1280, 720, renderer.pixels.data(), 1280, 720, 0, 0);
        fs::create_directories(ARTEFACT_DIR);
        EXPECT_TRUE(zarn::png::write_file(fs::path(ARTEFACT_DIR) / name, frame.data(), 1280, 720));
    }
    void axis_event(SDL_GamepadAxis a, int value) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
        e.gaxis.axis = uint8_t(a);
        e.gaxis.value = int16_t(value);
        send(e);
    }
};

TEST_F(ControlsTest, AKeyCaptureWritesTheWholeFile) {
    edit();
    EXPECT_EQ(menu->device, 0);  // no controller: the keyboard's profile
    // Return starts the capture; its own release is not taken.
    key(SDLK_RETURN);
    ASSERT_TRUE(menu->capturing);
    EXPECT_EQ(menu->capture_control, 11);
    EXPECT_EQ(menu->capture_slot, 0);
    EXPECT_TRUE(menu->capturing);
    EXPECT_NE(inner("s-stick_up-0").find("brec"), std::string::npos);
    // A repeat binds nothing; the press does.
    EXPECT_TRUE(key(SDLK_SPACE, SDL_KMOD_NONE, true));
    EXPECT_TRUE(menu->capturing);
    const std::string said = out([&] { key(SDLK_SPACE); });
    EXPECT_EQ(said, "controls: keyboard Analog Up slot 1 = key:Space\n" + saved_line());
    EXPECT_FALSE(menu->capturing);
    EXPECT_EQ(focus(), "s-stick_up-0");
    vk::Bindings want = vk::default_bindings();
    want.keyboard[11] = {vk::BindingKind::key, "Space", 1};
    EXPECT_EQ(menu->bindings, want);
    EXPECT_EQ(file(), vk::format_bindings(want));
    EXPECT_EQ(inner("s-stick_up-0"), "<span class=\"bglyph\">\u243A</span>");
    // The up arrow stays bound to Analog Up's neighbour rows: both answer.
    EXPECT_EQ(menu->bindings.keyboard[5].name, "Up");
}

TEST_F(ControlsTest, EscapeAndBackCancel) {
    edit();
    key(SDLK_RETURN);
    ASSERT_TRUE(menu->capturing);
    EXPECT_EQ(out([&] { key(SDLK_ESCAPE); }), "controls: capture cancelled\n");
    EXPECT_FALSE(menu->capturing);
    EXPECT_EQ(file(), "");               // nothing written
    EXPECT_TRUE(menu->editing_profile);  // the Escape did not also leave the editor

    for (int device : {0, 1}) {
        menu->device = device;
        menu->act("bind:3:1", nullptr);
        ASSERT_TRUE(menu->capturing);
        EXPECT_EQ(menu->capture_control, 3);
        EXPECT_EQ(menu->capture_slot, 1);
        EXPECT_EQ(out([&] { pad(SDL_GAMEPAD_BUTTON_BACK); }), "controls: capture cancelled\n") << device;
        EXPECT_FALSE(menu->capturing);
    }
    EXPECT_EQ(file(), "");
}

TEST_F(ControlsTest, MouseButtonsBindOnTheKeyboardAndCancelOnTheController) {
    edit();
    key(SDLK_RETURN);
    const auto [x, y] = centre("s-b-0");
    mouse_to(x, y);
    const std::string said = out([&] { EXPECT_TRUE(mouse_button(true)); });
    EXPECT_EQ(said, "controls: keyboard Analog Up slot 1 = mouse:left\n" + saved_line());
    // The release is swallowed once: the box under the pointer is not clicked.
    EXPECT_TRUE(mouse_button(false));
    EXPECT_FALSE(menu->capturing);
    EXPECT_EQ(menu->captured_mouse_button, 0);
    EXPECT_EQ(inner("s-stick_up-0"), "<span class=\"btext\">LMB</span>");

    // On the controller's profile a click cancels and still clicks.
    menu->act("ctl-device", nullptr);
    menu->update();
    EXPECT_EQ(menu->device, 1);
    menu->act("bind:1:0", nullptr);
    ASSERT_TRUE(menu->capturing);
    menu->update();
    // The press and the release in one pass of the host's loop.
    const std::string text = out([&] {
        const auto [dx, dy] = centre("c-dev");
        mouse_to(dx, dy);
        SDL_Event press{};
        press.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        press.button.button = SDL_BUTTON_LEFT;
        press.button.down = true;
        menu->handle(press, identity);
        press.type = SDL_EVENT_MOUSE_BUTTON_UP;
        press.button.down = false;
        menu->handle(press, identity);
        menu->update();
    });
    EXPECT_EQ(text, "controls: capture cancelled\n");
    EXPECT_FALSE(menu->capturing);
    EXPECT_EQ(menu->device, 0);  // the toggle under the pointer was clicked
}

TEST_F(ControlsTest, SticksAndButtonsBindOnTheController) {
    open(MenuMode::launcher);
    menu->set_gamepads({"Pad"});
    menu->show_screen("settings/controls");
    menu->update();
    key(SDLK_RETURN);
    ASSERT_EQ(menu->device, 1);  // a controller: its profile
    struct Case {
        int value;
        bool binds;
        int sign;
    };
    for (const Case c :
         {Case{16383, false, 0}, Case{16384, true, 1}, Case{-16384, true, -1}, Case{-32768, true, -1}}) {
        menu->act("bind:12:1", nullptr);
        axis_event(SDL_GAMEPAD_AXIS_LEFTY, c.value);
        EXPECT_EQ(menu->capturing, !c.binds) << c.value;
        if (c.binds) {
            EXPECT_EQ(menu->bindings.gamepad2[12], (vk::Binding{vk::BindingKind::axis, "lefty", c.sign}))
                << c.value;
        }
        menu->capturing = false;
    }
    menu->act("bind:4:0", nullptr);
    key(SDLK_A);  // keys are used up on the controller's profile
    EXPECT_TRUE(menu->capturing);
    const std::string said = out([&] { pad(SDL_GAMEPAD_BUTTON_NORTH); });
    EXPECT_EQ(said, "controls: controller Start slot 1 = button:y\n" + saved_line());
    EXPECT_EQ(menu->bindings.gamepad[4], (vk::Binding{vk::BindingKind::button, "y", 1}));
    // The same button may drive another control as well.
    EXPECT_EQ(menu->bindings.gamepad[3].name, "y");
    EXPECT_EQ(vk::parse_bindings(file(), nullptr), menu->bindings);
}

TEST_F(ControlsTest, EditorActs) {
    edit();
    vk::Bindings want = menu->bindings;
    std::string said = out([&] { menu->act("ctl-mouse-sens:0", nullptr); });
    EXPECT_EQ(menu->bindings.mouse_sensitivity, 1);
    EXPECT_EQ(said, saved_line());
    menu->act("ctl-mouse-sens:250", nullptr);
    EXPECT_EQ(menu->bindings.mouse_sensitivity, 100);
    menu->update();
    EXPECT_EQ(focus(), "o-mouse-sens-100");
    menu->act("ctl-mouse-sens:63", nullptr);
    menu->act("ctl-mouse-aim:true", nullptr);
    EXPECT_TRUE(menu->bindings.mouse_aim);
    menu->update();
    EXPECT_EQ(focus(), "o-mouse-aim-1");
    menu->act("ctl-mouse-aim:yes", nullptr);
    EXPECT_FALSE(menu->bindings.mouse_aim);

    menu->act("ctl-wasd-mouse", nullptr);
    const auto preset = vk::keyboard_mouse_preset();
    EXPECT_EQ(menu->bindings.keyboard, preset[0]);
    EXPECT_EQ(menu->bindings.keyboard2, preset[1]);
    EXPECT_TRUE(menu->bindings.mouse_aim);
    EXPECT_EQ(menu->bindings.mouse_sensitivity, 63);

    // Reset on the controller's profile leaves the mouse alone; on the
    // keyboard's it resets it too.
    menu->bindings.deadzone = 33;
    menu->bindings.gamepad[0] = {};
    menu->device = 1;
    menu->act("ctl-reset", nullptr);
    EXPECT_EQ(menu->bindings.gamepad, vk::default_bindings().gamepad);
    EXPECT_TRUE(menu->bindings.mouse_aim);
    EXPECT_EQ(menu->bindings.mouse_sensitivity, 63);
    menu->device = 0;
    menu->act("ctl-reset", nullptr);
    EXPECT_EQ(menu->bindings.keyboard, vk::default_bindings().keyboard);
    EXPECT_FALSE(menu->bindings.mouse_aim);
    EXPECT_EQ(menu->bindings.mouse_sensitivity, 50);
    EXPECT_EQ(menu->bindings.deadzone, 33);

    // Clearing empties both boxes and saves at once.
    menu->bindings.keyboard2[2] = {vk::BindingKind::key, "Q", 1};
    said = out([&] { menu->act("ctl-clear:2", nullptr); });
    EXPECT_EQ(said, saved_line());
    EXPECT_EQ(menu->bindings.keyboard[2], vk::Binding{});
    EXPECT_EQ(menu->bindings.keyboard2[2], vk::Binding{});
    EXPECT_EQ(file(), vk::format_bindings(menu->bindings));

    // Indexes outside the fifteen controls are refused: nothing captured,
    // nothing cleared, nothing written.
    const vk::Bindings before = menu->bindings;
    const std::string text = file();
    for (const char* act :
         {"bind:15", "bind:-1", "bind:99:1", "ctl-clear:15", "ctl-clear:-1", "ctl-clear:2147483647"}) {
        said = out([&] { menu->act(act, nullptr); });
        EXPECT_EQ(said, "") << act;
        EXPECT_FALSE(menu->capturing) << act;
    }
    EXPECT_EQ(menu->bindings, before);
    EXPECT_EQ(file(), text);
    (void)want;

    // Leaving: ctl-back to the cards, focus on the first card's button.
    menu->act("ctl-back", nullptr);
    menu->update();
    EXPECT_FALSE(menu->editing_profile);
    EXPECT_EQ(focus(), "c-edit-0");
}

// The list is made anew after every act; scrolled down, it stays where the
// player left it, through a capture started by a click and the binding it
// takes, and starts at the top again on another view.
TEST_F(ControlsTest, AClickInTheScrolledListKeepsItsPlace) {
    edit();
    const auto [x, y] = centre("prows");
    mouse_to(x, y);
    SDL_Event wheel{};
    wheel.type = SDL_EVENT_MOUSE_WHEEL;
    wheel.wheel.y = -5;
    send(wheel);
    const float scrolled = menu->element("prows")->GetScrollTop();
    ASSERT_GT(scrolled, 100.0f);
    const float box_y = centre("s-dpad_up-1").second;
    click("s-dpad_up-1");
    ASSERT_TRUE(menu->capturing);
    EXPECT_EQ(menu->element("prows")->GetScrollTop(), scrolled);
    EXPECT_EQ(centre("s-dpad_up-1").second, box_y) << "the box stays under the pointer";
    keep("controls-editor-scrolled-capturing.png");
    out([&] { key(SDLK_K); });
    EXPECT_FALSE(menu->capturing);
    EXPECT_EQ(menu->bindings.keyboard2[5].name, "K");
    EXPECT_EQ(menu->element("prows")->GetScrollTop(), scrolled);
    EXPECT_EQ(focus(), "s-dpad_up-1");

    menu->show_screen("settings/graphics");
    menu->update();
    EXPECT_EQ(menu->element("prows")->GetScrollTop(), 0.0f);
}

TEST_F(ControlsTest, TheFileIsReadWhenThePanelOpensAndAFailedWriteSaysSo) {
    vk::Bindings on_disk = vk::default_bindings();
    on_disk.gamepad[0] = {vk::BindingKind::button, "x", 1};
    ASSERT_TRUE(vk::write_bindings_file(bindings_file().string(), on_disk));
    edit(MenuMode::in_game);
    EXPECT_EQ(menu->bindings, on_disk);
    // Written behind the menu's back while the panel stays open: not seen.
    on_disk.gamepad[1] = {vk::BindingKind::button, "y", 1};
    ASSERT_TRUE(vk::write_bindings_file(bindings_file().string(), on_disk));
    menu->show_screen("settings/general");
    menu->show_screen("settings/controls");
    menu->update();
    EXPECT_EQ(menu->bindings.gamepad[1].name, "y");  // in game every opening reads it again

    // A folder in the way: the change stays, nothing is reloaded.
    fs::remove(bindings_file());
    fs::create_directory(bindings_file());
    const int reloads = calls.reload;
    testing::internal::CaptureStderr();
    menu->act("ctl-clear:0", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "controls: cannot write " + bindings_file().string() + "\n");
    EXPECT_EQ(menu->bindings.keyboard[0], vk::Binding{});
    EXPECT_EQ(calls.reload, reloads);
}

}  // namespace
