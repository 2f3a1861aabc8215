// The launcher's window: the menu in launcher mode drawn by SDL's 2D
// renderer, run on the main thread until the player starts the game or
// quits; hidden, it writes the menu's screens as PNG files (run_launcher,
// declared with its options in launcher.h, is its whole run).
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/frontend/launcher.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/rml_sdl.h"
#include "framework/frontend/utf8_file_interface.h"

namespace kelvara::frontend {

// The library's messages in the launcher: errors, asserts and warnings on
// standard error, the rest dropped.
class SystemInterface : public SystemInterface_SDL {
public:
    using SystemInterface_SDL::SystemInterface_SDL;
    ~SystemInterface() override;
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override;
};

class Launcher {
public:
    explicit Launcher(const LauncherOptions& launcher_options);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Window, renderer, the library, fonts, context, menu: false with the
    // error at the first that fails (close undoes what was made).
    bool open(std::string& error);
    int run_interactive();
    int run_screenshots(std::string& error);
    // Everything this launcher started, in reverse; safe to call twice.
    void close();

    void handle(SDL_Event& event);
    bool screenshot(const std::wstring& path, std::string& error);
    // Whether the script's next step may run: the screen it acts on is
    // built and nothing it depends on is under way.
    bool step_ready(uint64_t now);
    // One step of KELVARA_LAUNCHER_KEYS.
    void run_step(const std::string& step);
    // A disc image picked in the file dialog, handed to the menu.
    void take_pick();

    const LauncherOptions* options;
    std::unique_ptr<MenuUi> menu;
    std::mutex pick_mutex;
    bool picked = false;
    std::string picked_path;  // empty: cancelled or failed
    std::string pick_error;   // why the dialog could not be shown; empty when it was
    std::vector<SDL_Gamepad*> gamepads;
    std::vector<std::string> script;
    uint64_t next_step_at = 0;
    uint64_t settled_at = 0;  // SDL ticks since the screen stood still for the next step; 0 not yet
    bool decided = false;
    int outcome = 1;  // 0 start the game, 1 quit
    SDL_Window* window = nullptr;
    SDL_Renderer* sdl_renderer = nullptr;
    bool video_started = false;
    bool gamepad_started = false;
    bool rml_started = false;
    std::unique_ptr<Utf8FileInterface> files;
    std::unique_ptr<SystemInterface> system;
    std::unique_ptr<RenderInterface_SDL> render_interface;
    Rml::Context* context = nullptr;

private:
    void pick_disc();
    void draw();
};

// The pieces between separators, empty ones dropped; none for a null text.
std::vector<std::string> split(const char* text, char separator);
// UTF-16 (or the host's wide) text as UTF-8.
std::string to_utf8(const std::wstring& text);

}  // namespace kelvara::frontend
