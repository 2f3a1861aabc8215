// The one settings menu: the launcher's screen with its disc state and, over
// it or alone in game, the settings panel with its tabs, the controls editor,
// a modal dialog and a toast. Every page is generated as RML text from the
// menu's own state and put whole into the document's element "page" when the
// state changed; focus and hover only ask for a redraw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/game_config.h"
#include "engine/render/vk/bindings.h"
#include "framework/frontend/disc_check.h"
#include "framework/frontend/settings_draft.h"
#include "rml/core.h"

union SDL_Event;

namespace kelvara {
class Settings;
struct PortDescriptor;
}  // namespace kelvara

namespace kelvara::frontend {

// What the host gives the menu; copied in.
struct MenuConfig {
    Settings* settings = nullptr;          // never null
    const PortDescriptor* port = nullptr;  // null: no port registered
    // Paths as UTF-8, as the framework's core keeps them.
    std::string config_path;  // the game's TOML; empty when none was found
    std::string exe_dir;
    std::string title_line;
};

// What the host offers; an empty callback is skipped.
struct MenuCallbacks {
    std::function<void()> pick_disc;   // launcher: opens the file dialog, answers through disc_chosen
    std::function<void()> start_game;  // launcher
    std::function<void()> close;       // in game: hides the menu
    std::function<void()> quit;
    std::function<void()> open_bindings;         // in game: the live window's binding screen
    std::function<void()> apply_in_game;         // in game: the running game takes the saved settings
    std::function<std::string()> bindings_path;  // in game: the live window's bindings file
    std::function<void()> reload_bindings;       // in game: after the file was written
};

// The launcher's menu, before a game starts, or the one over the running game.
enum class MenuMode { launcher, in_game };

class MenuUi : public Rml::EventListener {
public:
    // Maps a pointer position in window coordinates to the context's pixels;
    // false when it does not lie on the menu.
    using PointerMap = std::function<bool(float x, float y, float& out_x, float& out_y)>;

    struct Description {
        std::string title;  // plain text
        std::string text;   // RML markup
        bool live = true;   // takes effect in the running game when applied
    };
    struct Modal {
        std::string title;
        std::string text;
        std::string hash;      // markup on a line of its own; empty: none
        bool confirm = false;  // asks to quit: Quit and Cancel instead of OK
    };
    struct Tab {
        const char* id;
        const char* label;
    };
    static constexpr Tab TABS[] = {
        {"general", "General"}, {"controls", "Controls"}, {"graphics", "Graphics"},
        {"sound", "Sound"},     {"mods", "Mods"},
    };

    MenuUi(const MenuConfig& config, MenuMode mode, MenuCallbacks callbacks);
    ~MenuUi() override;
    MenuUi(const MenuUi&) = delete;
    MenuUi& operator=(const MenuUi&) = delete;

    // The host's side.
    bool load_documents(Rml::Context* context, std::string& error);
    void update();
    void show(bool visible);
    void show_panel(const std::string& tab_id);
    void show_screen(const std::string& name);
    std::string screen() const;
    static std::vector<std::string> screen_names();
    Rml::Element* element(const std::string& id) const;
    std::string focused_id() const;
    void refresh_gamepads();
    void set_gamepads(std::vector<std::string> names);
    std::string title() const;
    bool handle(const SDL_Event& event, const PointerMap& map);
    void ProcessEvent(Rml::Event& event) override;
    // A script word as the SDL event it stands for; false (the event zeroed)
    // for a word it does not know.
    static bool script_event(const std::string& word, SDL_Event& event);
    void verify_now();
    void disc_chosen(const std::string& path);
    // In game: whether the window is full screen, which Alt+Enter changes
    // behind the menu's back. The Window mode row shows it, and Apply keeps
    // it unless the player changes that row.
    void window_fullscreen(bool on);
    // The file dialog could not be shown at all (not cancelled): says so on
    // screen and on standard error, with SDL's reason and the other ways to
    // name the disc image.
    void disc_dialog_failed(const std::string& reason);

    // The page.
    void render();
    std::string panel_markup();
    std::string modal_markup() const;
    std::string launcher_screen() const;
    void describe(Rml::Element* element);
    void step_tab(int index);
    void close_panel();
    int tab_count() const;
    // The game can be started: no check pending, the disc ok, the configuration read.
    bool can_start() const;

    // Input.
    void act(const std::string& command, Rml::Event* event);
    void back();
    void move_focus(Rml::Element* focused, int key);
    void press_key(int key);
    void press_nav_key(int key);

    // Rows and tabs.
    std::string option_row(const std::string& key, const std::string& label,
                           const std::vector<Choice>& choices, const std::string& current,
                           const std::string& help, bool live, const std::vector<bool>& enabled = {});
    std::string switch_row(const std::string& key, const std::string& label, bool on, const std::string& help,
                           bool live);
    std::string slider_row(const std::string& key, const std::string& label, int value,
                           const std::string& help, bool live);
    std::string button_row(const std::string& id, const std::string& act, const std::string& label,
                           const std::string& button_text, const std::string& help, bool enabled);
    void set_value(const std::string& key, const std::string& value);
    void toggle_value(const std::string& key, int direction);
    bool aspect_expanded() const;
    void cycle_setting(const std::string& key, int delta);
    void apply();
    void general_rows(std::string& out);
    void player_cards(std::string& out);
    std::string graphics_tab();
    std::string sound_tab();
    std::string mods_tab();
    void change_mod(const std::string& verb, const std::string& name);

    // The controls editor.
    void load_bindings();
    void profile_editor(std::string& out);
    void profile_footer(std::string& out);
    void save_bindings();
    bool capture_event(const SDL_Event& event);
    void finish_capture(const zarn::render::vk::Binding* captured);
    std::string bindings_file() const;

    MenuConfig config;
    MenuMode mode;
    MenuCallbacks callbacks;
    SettingsDraft draft;
    std::filesystem::path settings_folder;
    GameConfig game_config;
    bool config_loaded = false;
    std::string config_error;
    Rml::Context* context = nullptr;           // not owned
    Rml::ElementDocument* document = nullptr;  // not owned
    bool panel_open;
    int tab = 0;
    std::string launcher_focus;
    std::map<std::string, Description> descriptions;
    std::string shown_description;
    bool modal_open = false;
    Modal modal;
    DiscCheck disc_check;
    bool check_running = false;
    std::future<DiscCheck> check_result;
    bool picking_disc = false;
    std::vector<std::string> gamepads;
    zarn::render::vk::Bindings bindings;
    bool bindings_loaded = false;
    bool editing_profile = false;
    int device = 1;  // 0 keyboard and mouse, 1 controller
    bool capturing = false;
    int capture_control = 0;
    int capture_slot = 0;
    uint8_t captured_mouse_button = 0;
    uint8_t held_key = 0;
    uint64_t repeat_at = 0;
    int32_t stick[2] = {0, 0};
    std::string toast;
    uint64_t toast_until = 0;
    std::string last_focus;
    // The view whose settings rows were built last, and so whose scroll
    // position a rebuild of the same view keeps.
    std::string rows_view;
    std::string focus_request;
    bool dirty = true;
    bool redraw = true;
    bool reset_focus = true;
    // SDL's millisecond clock; tests put a clock of their own here.
    uint64_t (*ticks)() = nullptr;

private:
    void start_verify(bool sync);
    void slider_act(const std::string& key, float mouse_x);
    void focus_element(Rml::Element* element, bool scroll);
    std::string expected_digest() const;
};

// The focusable element of the container nearest to from in the arrow key's
// direction: the least cross-axis separation, then the least gap; null when
// there is none.
Rml::Element* nearest_focusable(Rml::Element* container, Rml::Element* from, int key);

}  // namespace kelvara::frontend
