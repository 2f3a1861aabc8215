// A headless menu for tests: the user-interface library over the software
// renderer at 1280x720, the real fonts, launcher.rml and port.rcss from the
// build's frontend folder, a settings file and a bindings file in a
// temporary folder, a clock of the test's own, and input fed as SDL events.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/frontend/fonts.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "rml/core.h"
#include "support/shell.h"

namespace menu_test {

namespace fs = std::filesystem;

inline void no_aspect(zarn::System&, float) {}

// This game's port as the menus see it: no Mods tab, widescreen, the HUD fix.
inline kelvara::PortDescriptor game_port() {
    kelvara::PortDescriptor p{};
    p.id = "krellmark";
    p.title = "Krellmark";
    p.max_players = 2;
    p.mods = false;
    p.set_aspect = no_aspect;
    p.wide_render = true;
    p.max_aspect = 3.5555556f;
    p.hud.enabled = 1;
    return p;
}

inline uint64_t clock_ms = 0;
inline uint64_t test_ticks() {
    return clock_ms;
}

// The build's executables' folder: frontend/ with the fonts and pages is in it.
inline std::string build_exe_dir() {
    return ZARN_BINARY_DIR "/driver";
}

class LogSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
        if (type <= Rml::Log::LT_WARNING) log += message + "\n";
        return true;
    }
    std::string log;
};

struct Calls {
    int pick = 0, start = 0, close = 0, quit = 0, rebind = 0, apply = 0, reload = 0;
};

class MenuSession : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ms = 10000;
        store.load((home / "settings.ini").string());
        renderer.resize(1280, 720);
        Rml::SetFileInterface(&files);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&renderer);
        ASSERT_TRUE(Rml::Initialise());
        std::string error;
        ASSERT_TRUE(kelvara::frontend::load_fonts(kelvara::frontend::utf8_to_wide(build_exe_dir()), error))
            << error;
        context = Rml::CreateContext("menu", {1280, 720});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        menu.reset();
        Rml::Shutdown();
    }

    kelvara::frontend::MenuCallbacks callbacks() {
        kelvara::frontend::MenuCallbacks c;
        c.pick_disc = [this] { ++calls.pick; };
        c.start_game = [this] { ++calls.start; };
        c.quit = [this] { ++calls.quit; };
        c.apply_in_game = [this] { ++calls.apply; };
        c.close = [this] { ++calls.close; };
        c.open_bindings = [this] { ++calls.rebind; };
        c.reload_bindings = [this] { ++calls.reload; };
        const std::string file = bindings_file().string();
        c.bindings_path = [file] { return file; };
        return c;
    }
    fs::path bindings_file() const { return home / "bindings.txt"; }

    // The menu in a mode, loaded and rendered once. The launcher's own
    // callbacks leave close, rebind and apply empty, the overlay's pick and
    // start; both are set here so that tests see every call.
    void open(kelvara::frontend::MenuMode mode, const kelvara::PortDescriptor* port = nullptr,
              const fs::path& config = {}, std::string exe_dir = build_exe_dir()) {
        // One document shown at a time: a menu opened before goes away.
        if (menu && menu->document) menu->document->Hide();
        kelvara::frontend::MenuConfig c;
        c.settings = &store;
        c.port = port;
        c.config_path = config.string();
        c.exe_dir = std::move(exe_dir);
        c.title_line = "kelvara 0.1.0";
        menu = std::make_unique<kelvara::frontend::MenuUi>(c, mode, callbacks());
        menu->ticks = test_ticks;
        std::string error;
        ASSERT_TRUE(menu->load_documents(context, error)) << error;
        settle();
    }
    // Waits for the disc check of the saved disc, then renders.
    void settle() {
        while (menu->check_running) {
            menu->update();
            SDL_Delay(1);
        }
        menu->update();
    }

    static bool identity(float x, float y, float& ox, float& oy) {
        ox = x;
        oy = y;
        return true;
    }
    bool send(const SDL_Event& event) {
        const bool used = menu->handle(event, identity);
        menu->update();
        return used;
    }
    // A key pressed and released; the answer is the press's.
    bool key(SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = k;
        e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
        e.key.mod = mod;
        e.key.repeat = repeat;
        e.key.down = true;
        const bool used = send(e);
        e.type = SDL_EVENT_KEY_UP;
        e.key.down = false;
        e.key.repeat = false;
        send(e);
        return used;
    }
    void keys(std::initializer_list<SDL_Keycode> list) {
        for (SDL_Keycode k : list) key(k);
    }
    bool pad(SDL_GamepadButton button) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        e.gbutton.button = uint8_t(button);
        e.gbutton.down = true;
        const bool used = send(e);
        e.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
        e.gbutton.down = false;
        send(e);
        return used;
    }
    bool axis(SDL_GamepadAxis a, int value) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
        e.gaxis.axis = uint8_t(a);
        e.gaxis.value = int16_t(value);
        return send(e);
    }
    void mouse_to(float x, float y) {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_MOTION;
        e.motion.x = x;
        e.motion.y = y;
        send(e);
    }
    bool mouse_button(bool down, uint8_t button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.button = button;
        e.button.down = down;
        return send(e);
    }
    void click_at(float x, float y, uint8_t button = SDL_BUTTON_LEFT) {
        mouse_to(x, y);
        mouse_button(true, button);
        mouse_button(false, button);
    }
    // The centre of the element's border box.
    std::pair<float, float> centre(const std::string& id) {
        Rml::Element* e = menu->element(id);
        EXPECT_NE(e, nullptr) << id;
        if (!e) return {-1, -1};
        const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
        return {at.x + size.x / 2, at.y + size.y / 2};
    }
    void click(const std::string& id) {
        const auto [x, y] = centre(id);
        click_at(x, y);
    }
    std::string focus() const { return menu->focused_id(); }
    std::string inner(const std::string& id) {
        Rml::Element* e = menu->element(id);
        return e ? e->GetInnerRML() : "<missing " + id + ">";
    }

    zarn::test::TempDir home{"kelvara-menu"};
    kelvara::Settings store;
    kelvara::frontend::SoftRenderer renderer;
    kelvara::frontend::Utf8FileInterface files;
    LogSystem system;
    Rml::Context* context = nullptr;
    std::unique_ptr<kelvara::frontend::MenuUi> menu;
    Calls calls;
};

}  // namespace menu_test
