/*
 * Puts the menu in an SDL window through RmlUi and turns what the player does there into a result
 * code. run_launcher takes a Launcher through open, one of its two runs, and close. In the
 * interactive run real and scripted events both pass through handle to the menu, whose callbacks
 * only set outcome and decided for the loop to notice. The file dialog may answer on another
 * thread, so its result waits in fields under pick_mutex until take_pick fetches it. The
 * screenshot run has no event loop: it shows a screen, draws it into a texture and writes the
 * pixels out.
 */
#include "framework/frontend/launcher_window.h"

#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_surface.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/host/platform/utf8_path.h"
#include "engine/host/platform/x11_errors.h"
#include "engine/png/png.h"
#include "framework/frontend/fonts.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/window_icon.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "framework/switches.h"

namespace kelvara::frontend {

namespace {

// Script timing: the first step waits 700 ms for the window to come up, later ones follow 150 ms
// apart, and after the last one 1500 ms remain for an outcome before the launcher quits by itself.
constexpr uint64_t FIRST_STEP_MS = 700;
constexpr uint64_t STEP_MS = 150;
constexpr uint64_t LAST_STEP_MS = 1500;
// Longest sleep of the loop without an event; it bounds how late a dialog answer or a script step
// is noticed.
constexpr int WAIT_MS = 16;
constexpr uint64_t ELEMENT_WAIT_MS = 5000;
constexpr float DESIGN_HEIGHT = 720.0f;  // one dp is one pixel of a window this tall

// SDL returns 0 when it cannot tell the density. The floor keeps run_step, which divides by this
// value, from dividing by zero.
float pixel_density(SDL_Window* window) {
    return std::max(SDL_GetWindowPixelDensity(window), 0.1f);
}

// The file dialog's answer, from whichever thread SDL calls it on. No list
// at all means the dialog could not be shown (an empty one, that it was
// cancelled): SDL's reason is read here, on the thread that set it.
void dialog_answered(void* userdata, const char* const* files, int) {
    Launcher* launcher = static_cast<Launcher*>(userdata);
    const char* reason = files ? nullptr : SDL_GetError();
    // Taken only after SDL_GetError was read, and held while the three fields change, so take_pick
    // sees one complete answer.
    std::lock_guard<std::mutex> lock(launcher->pick_mutex);
    launcher->picked = true;
    // Copied because SDL's list lasts only as long as this call. A cancelled dialog leaves both
    // path and error empty.
    launcher->picked_path = files && files[0] ? files[0] : "";
    launcher->pick_error = files ? "" : reason && *reason ? reason : "no reason given";
}

}  // namespace

// The closing null counts as one more separator, which is how the last piece gets stored. With a
// comma, "a,,b," gives "a" and "b".
std::vector<std::string> split(const char* text, char separator) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string piece;
    for (const char* p = text;; ++p) {
        if (*p == separator || *p == '\0') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    return out;
}

std::string to_utf8(const std::wstring& text) {
    return zarn::host::platform::wide_to_utf8(text);
}

SystemInterface::~SystemInterface() = default;

bool SystemInterface::LogMessage(Rml::Log::Type type, const Rml::String& message) {
    // The library's levels rise as messages matter less, so everything up to LT_WARNING is
    // printed.
    if (type <= Rml::Log::LT_WARNING) std::fprintf(stderr, "launcher: %s\n", message.c_str());
    // True tells the library to carry on; false would ask it to break into the debugger.
    return true;
}

// Only the address is kept: the options must outlive the launcher.
Launcher::Launcher(const LauncherOptions& launcher_options) : options(&launcher_options) {}

Launcher::~Launcher() {
    close();
}

// The order matters: the three interfaces must be set before Rml::Initialise, fonts can load only
// after it, and the menu needs the context. Each started flag is set once its part is up, so close
// after an early return undoes no more than was begun.
bool Launcher::open(std::string& error) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    zarn::host::platform::keep_x_errors_nonfatal();
    video_started = true;
    // A failure here is no error: the launcher then runs without gamepads.
    gamepad_started = SDL_InitSubSystem(SDL_INIT_GAMEPAD);

    const bool hidden = !options->screenshot_path.empty();
    const char* title = options->port && options->port->title ? options->port->title : "kelvara";
    // A hidden window gets neither resizing nor high density, since screenshots take their size
    // from the options and not from the display.
    window =
        SDL_CreateWindow(title, int(options->width), int(options->height),
                         hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!window) {
        error = std::string("SDL window: ") + SDL_GetError();
        return false;
    }
    apply_window_icon(window);
    SDL_SetWindowMinimumSize(window, 640, 360);

    sdl_renderer = SDL_CreateRenderer(window, nullptr);
    if (!sdl_renderer) {
        error = std::string("SDL renderer: ") + SDL_GetError();
        return false;
    }
    SDL_SetRenderVSync(sdl_renderer, 1);

    files = std::make_unique<Utf8FileInterface>();
    system = std::make_unique<SystemInterface>(window);
    render_interface = std::make_unique<RenderInterface_SDL>(sdl_renderer);
    Rml::SetFileInterface(files.get());
    Rml::SetSystemInterface(system.get());
    Rml::SetRenderInterface(render_interface.get());
    Rml::Initialise();
    rml_started = true;

    if (!load_fonts(utf8_to_wide(options->exe_dir), error)) return false;

    int w = int(options->width), h = int(options->height);
    // In pixels, not window units: a 1280x720 window on a display of density 2 gives a context of
    // 2560x1440 and a ratio of 2.
    if (!hidden) SDL_GetWindowSizeInPixels(window, &w, &h);
    context = Rml::CreateContext("launcher", {w, h});
    if (!context) {
        error = "RmlUi context";
        return false;
    }
    context->SetDensityIndependentPixelRatio(float(h) / DESIGN_HEIGHT);

    MenuConfig config;
    config.settings = options->settings;
    config.port = options->port;
    config.config_path = options->config_path;
    config.exe_dir = options->exe_dir;
    config.title_line = options->title_line;
    MenuCallbacks callbacks;
    callbacks.pick_disc = [this] { pick_disc(); };
    // Runs from inside the menu, so it only records the answer; the menu and the window are torn
    // down after the loop has ended.
    callbacks.start_game = [this] {
        std::printf("launcher: start game\n");
        std::fflush(stdout);
        outcome = 0;
        decided = true;
    };
    callbacks.quit = [this] {
        outcome = 1;
        decided = true;
    };
    menu = std::make_unique<MenuUi>(config, MenuMode::launcher, std::move(callbacks));
    if (!menu->load_documents(context, error)) return false;
    menu->show_screen(options->screen);
    return true;
}

// Goes from user to used: the menu before the library, the library before its interfaces, the
// render interface before the SDL renderer it draws with, and that before the window. Flags and
// pointers are reset on the way, which makes the second call, from the destructor, do nothing.
void Launcher::close() {
    menu.reset();
    if (rml_started) {
        Rml::Shutdown();
        rml_started = false;
        // Rml::Shutdown destroys the contexts, so the pointer is dropped and not released here.
        context = nullptr;
    }
    // The library keeps no pointer to interfaces that are about to go.
    if (Rml::GetSystemInterface() == system.get()) Rml::SetSystemInterface(nullptr);
    if (Rml::GetRenderInterface() == render_interface.get()) Rml::SetRenderInterface(nullptr);
    if (Rml::GetFileInterface() == files.get()) Rml::SetFileInterface(nullptr);
    render_interface.reset();
    system.reset();
    files.reset();
    for (SDL_Gamepad* pad : gamepads) SDL_CloseGamepad(pad);
    gamepads.clear();
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    if (gamepad_started) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    gamepad_started = false;
    if (video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
}

void Launcher::pick_disc() {
    // Static because the dialog outlives this call and SDL reads the filters until it has
    // answered.
    static const SDL_DialogFileFilter filters[] = {
        {"Console disc images (*.cue, *.gdi, *.chd)", "cue;gdi;chd"},
        {"All files", "*"},
    };
    const std::string disc = options->settings->get(keys::disc.name, "");
    const std::string folder =
        disc.empty() ? std::string() : path_utf8(std::filesystem::path(disc).parent_path());
    // Returns without waiting for the player; the answer comes through dialog_answered. The 2 is
    // the number of filters above, and false allows a single file.
    SDL_ShowOpenFileDialog(dialog_answered, this, window, filters, 2,
                           folder.empty() ? nullptr : folder.c_str(), false);
}

void Launcher::take_pick() {
    std::string path;
    std::string failure;
    bool got = false;
    {
        // Held only while the answer is moved out. The menu is called after the block, because it
        // may lead to another dialog, and an answer arriving on this thread would then lock the
        // same mutex twice.
        std::lock_guard<std::mutex> lock(pick_mutex);
        if (picked) {
            path = picked_path;
            failure = std::move(pick_error);
            pick_error.clear();
            picked = false;
            got = true;
        }
    }
    if (!got) return;
    if (failure.empty()) {
        // A cancelled dialog arrives here too, with an empty path.
        menu->disc_chosen(path);
    } else {
        menu->disc_dialog_failed(failure);
    }
}

void Launcher::draw() {
    context->Update();
    render_interface->BeginFrame();
    context->Render();
}

// Each round handles the waiting events, takes a dialog answer, updates the menu, runs at most one
// script step and draws. Without a script next_step_at stays 0, which keeps the step branch out of
// play.
int Launcher::run_interactive() {
    script = split(switches::launcher_keys(), ',');
    if (!script.empty()) next_step_at = SDL_GetTicks() + FIRST_STEP_MS;
    while (!decided) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, WAIT_MS)) {
            handle(event);
            while (!decided && SDL_PollEvent(&event)) handle(event);
        }
        take_pick();
        menu->update();
        const uint64_t now = SDL_GetTicks();
        // step_ready comes last, so its settling clock starts only once the pause between steps is
        // over. After the final step the script is empty but next_step_at is not 0, which brings
        // the loop here once more to quit.
        if (!decided && (!script.empty() || next_step_at != 0) && now >= next_step_at && step_ready(now)) {
            if (script.empty()) {
                std::printf("launcher: script finished without an outcome; quitting\n");
                std::fflush(stdout);
                outcome = 1;
                decided = true;
            } else {
                const std::string step = script.front();
                // Removed before it runs, so the pause set next already knows whether this was the
                // last step.
                script.erase(script.begin());
                next_step_at = now + (script.empty() ? LAST_STEP_MS : STEP_MS);
                run_step(step);
                menu->update();
                std::printf("launcher: key %-12s -> %s, focus %s\n", step.c_str(), menu->screen().c_str(),
                            menu->focused_id().c_str());
                std::fflush(stdout);
            }
        }
        draw();
        SDL_RenderPresent(sdl_renderer);
    }
    return outcome;
}

// Called every round while a step is due. settled_at marks when the menu came to rest; any new
// rebuild or disc check clears it, so the 5000 ms a click may wait for its element count from the
// latest rest. When they run out the step goes ahead, and run_step reports the missing element.
bool Launcher::step_ready(uint64_t now) {
    // What the screen shows waits for a rebuild and for the disc check: a
    // step taken before them would act on another screen.
    if (menu->dirty || menu->check_running) {
        settled_at = 0;
        return false;
    }
    if (settled_at == 0) settled_at = now;
    // A click waits a while for its element, which a later screen may bring.
    if (!script.empty() && script.front().rfind("click:", 0) == 0 &&
        !menu->element(script.front().substr(6)) && now - settled_at < ELEMENT_WAIT_MS)
        return false;
    // Cleared so that the next step measures its own wait.
    settled_at = 0;
    return true;
}

void Launcher::run_step(const std::string& step) {
    if (step.rfind("shot:", 0) == 0) {
        std::string error;
        if (!screenshot(utf8_to_wide(step.substr(5)), error))
            std::fprintf(stderr, "launcher: %s\n", error.c_str());
        return;
    }
    if (step.rfind("click:", 0) == 0) {
        Rml::Element* target = menu->element(step.substr(6));
        if (!target) {
            std::fprintf(stderr, "launcher: script %s: no element \"%s\" on the screen\n", step.c_str(),
                         step.c_str() + 6);
            return;
        }
        // Layout is in pixels while SDL's mouse events are in window units. At density 2 an
        // element at x 200, 100 wide, has its centre at 250; the event carries 125 and handle
        // turns that back into 250.
        const float d = pixel_density(window);
        const Rml::Vector2f at = target->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f size = target->GetBox().GetSize(Rml::BoxArea::Border);
        SDL_Event event{};
        event.type = SDL_EVENT_MOUSE_MOTION;
        event.motion.x = (at.x + size.x / 2) / d;
        event.motion.y = (at.y + size.y / 2) / d;
        // The move goes first and puts the pointer on the element, as the button events that
        // follow carry no position.
        handle(event);
        event = SDL_Event{};
        event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.down = true;
        handle(event);
        event.type = SDL_EVENT_MOUSE_BUTTON_UP;
        event.button.down = false;
        handle(event);
        return;
    }
    SDL_Event event;
    // An unknown word does nothing: it serves as a pause.
    if (!MenuUi::script_event(step, event)) return;
    handle(event);
    // The press needs its release, or the key would stay held. Whatever is not a key press is
    // taken for a gamepad button.
    if (event.type == SDL_EVENT_KEY_DOWN) {
        event.type = SDL_EVENT_KEY_UP;
        event.key.down = false;
    } else {
        event.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
        event.gbutton.down = false;
    }
    handle(event);
}

// Closing and resizing end here. Gamepad arrivals and removals are noted and then still go on to
// the menu, like all other events.
void Launcher::handle(SDL_Event& event) {
    switch (event.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            outcome = 1;
            decided = true;
            return;
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
            context->SetDimensions({event.window.data1, event.window.data2});
            // The ratio follows the height alone: a window 1080 pixels tall gives 1.5, whatever
            // its width.
            context->SetDensityIndependentPixelRatio(float(event.window.data2) / DESIGN_HEIGHT);
            return;
        case SDL_EVENT_GAMEPAD_ADDED: {
            // SDL may tell of one pad twice; it is opened once.
            const bool open = std::any_of(gamepads.begin(), gamepads.end(), [&event](SDL_Gamepad* pad) {
                return SDL_GetGamepadID(pad) == event.gdevice.which;
            });
            if (!open) {
                if (SDL_Gamepad* pad = SDL_OpenGamepad(event.gdevice.which)) gamepads.push_back(pad);
            }
            break;
        }
        case SDL_EVENT_GAMEPAD_REMOVED: {
            const auto it = std::find_if(gamepads.begin(), gamepads.end(), [&event](SDL_Gamepad* pad) {
                return SDL_GetGamepadID(pad) == event.gdevice.which;
            });
            if (it != gamepads.end()) {
                SDL_CloseGamepad(*it);
                // Erased along with the closing, so close does not close the pad a second time.
                gamepads.erase(it);
            }
            break;
        }
        default:
            break;
    }
    const float d = pixel_density(window);
    // Gives the menu a way from window units to context pixels; it accepts every position.
    menu->handle(event, [d](float x, float y, float& out_x, float& out_y) {
        out_x = x * d;
        out_y = y * d;
        return true;
    });
}

// Draws into a texture of the context's size, reads it back and writes a PNG. The render target is
// reset and the texture destroyed before the read is checked, so a failed read leaves neither
// behind.
bool Launcher::screenshot(const std::wstring& path, std::string& error) {
    const Rml::Vector2i size = context->GetDimensions();
    SDL_Texture* target =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, size.x, size.y);
    if (!target) {
        error = std::string("render target: ") + SDL_GetError();
        return false;
    }
    SDL_SetRenderTarget(sdl_renderer, target);
    // Layout settles over a few passes (images load, scrolling follows
    // focus): the third picture is the one kept.
    for (int i = 0; i < 3; ++i) draw();
    SDL_Surface* read = SDL_RenderReadPixels(sdl_renderer, nullptr);
    SDL_SetRenderTarget(sdl_renderer, nullptr);
    SDL_DestroyTexture(target);
    if (!read) {
        error = std::string("read pixels: ") + SDL_GetError();
        return false;
    }
    SDL_Surface* converted = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(read);
    if (!converted) {
        error = std::string("convert: ") + SDL_GetError();
        return false;
    }
    const int w = converted->w, h = converted->h;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Row by row, since a surface's pitch may be larger than its width times 4 while the PNG
        // writer gets packed rows.
        std::memcpy(&pixels[size_t(y) * size_t(w)],
                    static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch, size_t(w) * 4);
    }
    SDL_DestroySurface(converted);
    // Bytes R, G, B, A in memory: alpha is the top byte of each word here.
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    const std::filesystem::path file = fs_path(path);
    if (!zarn::png::write_file(file, pixels.data(), uint32_t(w), uint32_t(h))) {
        error = "cannot write " + to_utf8(path);
        return false;
    }
    std::printf("launcher: wrote %s\n", to_utf8(path).c_str());
    std::fflush(stdout);
    return true;
}

// Sets up the draft, the gamepads and the disc check before the first picture, then shoots one
// screen or all of them. Gives 1 when every file was written and 2 at the first failure, with the
// files before it left in place.
int Launcher::run_screenshots(std::string& error) {
    for (const std::string& piece : split(switches::launcher_draft(), ';')) {
        // Cut at the first '=', so a value may hold further ones but no ';'. A piece without '='
        // is skipped.
        const size_t eq = piece.find('=');
        if (eq != std::string::npos) menu->draft.set(piece.substr(0, eq), piece.substr(eq + 1));
    }
    if (const char* pads = switches::launcher_pads()) menu->set_gamepads(split(pads, ';'));
    menu->verify_now();

    const std::vector<std::string> screens =
        options->screen.empty() ? MenuUi::screen_names() : std::vector<std::string>{options->screen};
    const std::filesystem::path shot = fs_path(options->screenshot_path);
    const char* focus = switches::launcher_focus();
    for (const std::string& name : screens) {
        menu->show_screen(name);
        menu->update();
        if (focus && *focus) {
            if (Rml::Element* target = menu->element(focus)) {
                target->Focus(true);
                // Lays the screen out first, so that the scrolling below works from current
                // positions; it is instant because no later frames would carry an animation.
                context->Update();
                target->ScrollIntoView(Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest,
                                                                  Rml::ScrollAlignment::Nearest,
                                                                  Rml::ScrollBehavior::Instant));
            }
        }
        std::wstring file = utf8_to_wide(options->screenshot_path);
        // With all screens each name goes into the file name: "menu.png" and "settings/graphics"
        // give "menu-settings-graphics.png". A single named screen uses the path as given.
        if (options->screen.empty()) {
            std::string flat = name;
            std::replace(flat.begin(), flat.end(), '/', '-');
            const std::filesystem::path one =
                shot.parent_path() / (path_utf8(shot.stem()) + "-" + flat + path_utf8(shot.extension()));
            file = utf8_to_wide(path_utf8(one));
        }
        if (!screenshot(file, error)) return 2;
    }
    return 1;
}

int run_launcher(const LauncherOptions& options, std::string* error) {
    if (!options.settings) {
        if (error) *error = "no settings";
        return 2;
    }
    Launcher launcher(options);
    std::string why;
    // Stays 2 when open fails. The numbers match the LAUNCHER_ constants of launcher.h.
    int answer = 2;
    if (launcher.open(why)) {
        answer = options.screenshot_path.empty() ? launcher.run_interactive() : launcher.run_screenshots(why);
    }
    launcher.close();
    if (answer == 2 && error) *error = why;
    return answer;
}

}  // namespace kelvara::frontend
