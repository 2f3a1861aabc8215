// Building the menu: its document, the screens, the settings panel and tab
// bar, the modal dialog, the description pane, and rebuilding the page from
// the menu's state.
#include "framework/frontend/menu.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/host/platform/files.h"
#include "framework/frontend/markup.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

// Turns the menu's state into RML text and keeps the loaded document in step with it. Calls from
// the host change the state and mark it dirty; update() then has render() replace the page, put
// scrolling back and choose the element to focus. Building the panel also refills the table of
// descriptions, which describe() searches once the new elements exist. Focus therefore passes
// through each rebuild as an element id, never as a pointer. load_documents() has to succeed
// first, because render() without a document only clears the dirty flag.
constexpr uint64_t PAD_REPEAT_MS = 95;
// The most the user-interface library reads of any page or style sheet.
constexpr size_t MAX_PAGE_BYTES = size_t{64} << 20;

}  // namespace

// The settings pointer is dereferenced here, so it must be set. A missing or unreadable game
// configuration does not stop construction: the reason stays in config_error and config_loaded
// stays false. In game the panel counts as open from the start, since there is no launcher screen
// beneath it.
MenuUi::MenuUi(const MenuConfig& menu_config, MenuMode menu_mode, MenuCallbacks menu_callbacks)
    : config(menu_config),
      mode(menu_mode),
      callbacks(std::move(menu_callbacks)),
      draft(menu_config.settings),
      panel_open(menu_mode == MenuMode::in_game),
      ticks(SDL_GetTicks) {
    settings_folder = std::filesystem::path(config.settings->path()).parent_path();
    if (config.config_path.empty()) {
        config_error = "the game's configuration file was not found next to the executable";
    } else {
        config_loaded = load_game_config(fs_path(config.config_path), game_config, config_error);
        if (config_loaded) config_error.clear();
    }
}

MenuUi::~MenuUi() {
    // Keeps the menu's members alive until a check still running in the background has ended.
    if (check_running && check_result.valid()) check_result.wait();
    if (document) {
        // The document is not owned and may outlive the menu, so it must not keep a pointer to
        // this listener. The last argument has to match the one used when adding, or the listener
        // is not found.
        document->RemoveEventListener("click", this, false);
        document->RemoveEventListener("keydown", this, false);
        document->RemoveEventListener("focus", this, true);
        document->RemoveEventListener("mouseover", this, true);
    }
}

bool MenuUi::load_documents(Rml::Context* menu_context, std::string& error) {
    context = menu_context;
    const std::filesystem::path folder = fs_path(config.exe_dir) / "frontend";
    const std::filesystem::path file = folder / "launcher.rml";
    const std::string file_text = path_utf8(file);
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    namespace platform = zarn::host::platform;
    // Only a file over the limit is told apart here. An empty buffer, whatever the cause, is
    // reported further down as unreadable.
    if (platform::read_bounded_file(file_text, MAX_PAGE_BYTES, bytes, &size) ==
        platform::BoundedRead::too_large) {
        error = file_text + " is " + platform::size_over_limit(size, MAX_PAGE_BYTES);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    if (text.empty()) {
        error = "cannot read " + file_text;
        return false;
    }
    std::error_code exists_error;
    const size_t head_end = text.find("</head>");
    // A port's own style sheet is optional. Its link goes in just before the head closes, after
    // the page's own links, so at equal specificity its rules win.
    if (std::filesystem::exists(folder / "port.rcss", exists_error) && text.size() >= 7 &&
        head_end != std::string::npos) {
        text.insert(head_end, "<link type=\"text/rcss\" href=\"port.rcss\"/>\n");
    }
    // The UI library writes a file address's drive letter as "C|".
    std::string source = file_text;
    // For example, C:\game\frontend\launcher.rml becomes C|/game/frontend/launcher.rml. Relative
    // links such as port.rcss are resolved against this address.
    for (char& c : source) {
        if (c == '\\') c = '/';
        if (c == ':') c = '|';
    }
    document = context->LoadDocumentFromMemory(text, source);
    if (!document) {
        error = "cannot load " + file_text;
        return false;
    }
    document->SetClass("ingame", mode == MenuMode::in_game);
    document->AddEventListener("click", this, false);
    document->AddEventListener("keydown", this, false);
    // Focus events do not bubble, so the document hears of them only in the capture phase, which
    // the last argument asks for.
    document->AddEventListener("focus", this, true);
    document->AddEventListener("mouseover", this, true);
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
    if (mode == MenuMode::launcher) start_verify(false);
    refresh_gamepads();
    dirty = true;
    return true;
}

void MenuUi::update() {
    // A wait of zero seconds only polls, so a long check never holds up a frame. get() empties the
    // future, hence check_running is cleared with it.
    if (check_running && check_result.valid() &&
        check_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        disc_check = check_result.get();
        check_running = false;
        dirty = true;
    }
    const uint64_t now = ticks();
    // The next repeat is counted from now, not from the time it was due. If one was due at 1000
    // and the frame comes at 1200, one press is sent and the next is due at 1295, with no burst to
    // catch up.
    if (held_key != 0 && now >= repeat_at) {
        repeat_at = now + PAD_REPEAT_MS;
        press_key(held_key);
        redraw = true;
    }
    if (!toast.empty() && now >= toast_until) {
        toast.clear();
        dirty = true;
    }
    // However many changes were made since the last call, the page is rebuilt once.
    if (dirty) render();
}

void MenuUi::show(bool visible) {
    if (!document) return;
    if (visible) {
        document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
    } else {
        document->Hide();
    }
    redraw = true;
}

// A port without mods hides the last entry of TABS; with no port registered all of them show.
// Since tab is an index into TABS, only entries at its end can be hidden this way.
int MenuUi::tab_count() const {
    return config.port && !config.port->mods ? 4 : 5;
}

void MenuUi::show_panel(const std::string& tab_id) {
    const int count = tab_count();
    // An id that is unknown, or that belongs to a hidden tab, leaves the current tab selected.
    for (int i = 0; i < count; ++i)
        if (tab_id == TABS[i].id) tab = i;
    if (tab >= count) tab = 0;
    // Must run before panel_open changes: close_panel() returns the focus to this launcher
    // element.
    if (!panel_open && mode == MenuMode::launcher) launcher_focus = focused_id();
    // Opening the panel afresh drops the bindings held in memory, so the Controls tab reads the
    // file again. In game close_panel() leaves panel_open true, so every call there counts as a
    // fresh opening. In the launcher, a call with the panel already open keeps the editor as it
    // was.
    if (!panel_open || mode == MenuMode::in_game) {
        bindings_loaded = false;
        editing_profile = false;
        capturing = false;
    }
    panel_open = true;
    reset_focus = true;
    dirty = true;
}

void MenuUi::show_screen(const std::string& name) {
    modal_open = false;
    // "settings" alone opens General, and "settings/sound" opens Sound. Any other name closes the
    // panel in the launcher; in game it changes no more than the dialog flag.
    if (name.rfind("settings", 0) == 0) {
        const size_t slash = name.find('/');
        show_panel(slash == std::string::npos ? "general" : name.substr(slash + 1));
        return;
    }
    if (mode == MenuMode::launcher) {
        panel_open = false;
        reset_focus = true;
        dirty = true;
    }
}

// Gives names in the form show_screen() takes; render() also uses them to recognise a view it has
// built before.
std::string MenuUi::screen() const {
    return panel_open ? std::string("settings/") + TABS[tab].id : "launcher";
}

// Being static, it lists the whole tab table without regard to a port that hides the last tab.
std::vector<std::string> MenuUi::screen_names() {
    std::vector<std::string> names{"launcher"};
    for (const Tab& t : TABS) names.push_back(std::string("settings/") + t.id);
    return names;
}

Rml::Element* MenuUi::element(const std::string& id) const {
    return document ? document->GetElementById(id) : nullptr;
}

void MenuUi::refresh_gamepads() {
    gamepads.clear();
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    // SDL returns null on failure, which leaves the list empty. A nameless gamepad still gets an
    // entry, because the list being empty is what switches the panel's hints to keyboard keys.
    for (int i = 0; ids && i < count; ++i) {
        const char* name = SDL_GetGamepadNameForID(ids[i]);
        gamepads.push_back(name && *name ? name : "Controller");
    }
    // The array belongs to the caller; SDL_free accepts null.
    SDL_free(ids);
    dirty = true;
}

void MenuUi::set_gamepads(std::vector<std::string> names) {
    gamepads = std::move(names);
    dirty = true;
}

// The port's title wins over the one in the game's configuration, and an empty title counts as
// none.
std::string MenuUi::title() const {
    if (config.port && config.port->title && *config.port->title) return config.port->title;
    if (config_loaded && !game_config.title.empty()) return game_config.title;
    return "kelvara";
}

void MenuUi::render() {
    dirty = false;
    redraw = true;
    if (!document) return;
    // Read before the page is replaced, which destroys the focused element. When nothing has
    // focus, the last element chosen here stands in.
    std::string remembered = focused_id();
    if (remembered.empty()) remembered = last_focus;

    std::string text;
    if (mode == MenuMode::launcher) text += launcher_screen();
    if (panel_open) text += panel_markup();
    if (modal_open) text += modal_markup();
    document->SetClass("panel-open", panel_open);
    // The description boxes are about to be recreated empty. With the old id kept, describe()
    // would take its text as already shown and leave them blank.
    shown_description.clear();
    // The page is made anew: a list scrolled down (the controls editor's, say)
    // stays where it was when the same rows come back.
    const std::string view =
        panel_open ? screen() + (editing_profile ? "/profile/" + std::to_string(device) : "") : std::string();
    float scrolled = 0;
    // These are still the old rows, and rows_view still names the view they belong to, so it may
    // be updated only after this comparison.
    if (Rml::Element* rows = element("prows"); rows && view == rows_view) scrolled = rows->GetScrollTop();
    rows_view = view;
    if (Rml::Element* page = document->GetElementById("page")) page->SetInnerRML(text);
    // The new rows need a layout before they can be scrolled; until then the position would be
    // clamped to nothing.
    context->Update();
    if (Rml::Element* rows = element("prows"); rows && scrolled > 0) {
        rows->SetScrollTop(scrolled);
        context->Update();
    }

    // The first match wins: an explicit request, then the default for a newly opened view, then
    // the element focused before, then the first focusable one. A request is used up even if its
    // element does not exist, and the choice then falls to the next rule.
    Rml::Element* chosen = nullptr;
    if (!focus_request.empty()) {
        chosen = element(focus_request);
        focus_request.clear();
        if (chosen) reset_focus = false;
    }
    if (!chosen && reset_focus) {
        if (panel_open) {
            chosen = document->QuerySelector("#prows .focusable");
            if (!chosen) chosen = element(std::string("tab-") + TABS[tab].id);
        } else {
            chosen = element("l-start");
        }
        reset_focus = false;
    }
    if (!chosen && !remembered.empty()) chosen = element(remembered);
    if (!chosen) chosen = document->QuerySelector(".focusable");
    if (chosen) {
        focus_element(chosen, true);
        last_focus = chosen->GetId();
        describe(chosen);
    }
    context->Update();
}

std::string MenuUi::panel_markup() {
    // The tab's builders fill this again, so entries of the tab shown before do not linger.
    descriptions.clear();
    const int count = tab_count();
    if (tab >= count) tab = 0;

    std::string rows;
    bool wide = false;
    switch (tab) {
        case 0:
            general_rows(rows);
            break;
        case 1:
            // Both the player cards and the editor come after this read, which happens once until
            // show_panel() clears the flag.
            if (!bindings_loaded) load_bindings();
            if (editing_profile) {
                profile_editor(rows);
            } else {
                player_cards(rows);
                wide = true;
            }
            break;
        case 2:
            rows = graphics_tab();
            break;
        case 3:
            rows = sound_tab();
            break;
        default:
            rows = mods_tab();
            break;
    }

    std::string tabs;
    for (int i = 0; i < count; ++i) {
        tabs += div({{"id", std::string("tab-") + TABS[i].id},
                     {"class", i == tab ? "ptab focusable active" : "ptab focusable"},
                     {"act", "tab:" + std::to_string(i)}},
                    Rml::escape_rml(TABS[i].label));
    }
    tabs += div({{"class", "pspacer"}});
    tabs += div({{"id", "p-quit"}, {"class", "pquit focusable"}, {"act", "ask-quit"}}, "Quit Game");
    tabs += div({{"id", "p-close"}, {"class", "pclose focusable"}, {"act", "close"}}, "\u00D7");

    // Left empty on purpose: describe() fills these boxes once render() has chosen the focus.
    std::string desc =
        div({{"id", "pdesc-title"}}) + div({{"id", "pdesc-text"}}) + div({{"id", "pdesc-note"}});
    std::string body = div({{"id", "prows"}}, rows) + div({{"id", "pdesc"}}, desc);

    // Q and E are the glyph font's key caps, like Return and Escape beside
    // them, so that every key of the hint is drawn alike at every size.
    std::string hints;
    if (gamepads.empty()) {
        hints = glyph_span("\u242E") + hint_span("Select") + glyph_span("\u242F") + hint_span("Close") +
                glyph_span("\uFF31") + glyph_span("\uFF25") + hint_span("Tabs");
    } else {
        hints = glyph_span("\u21A7") + hint_span("Select") + glyph_span("\u21A6") + hint_span("Close") +
                glyph_span("\u2198") + glyph_span("\u2199") + hint_span("Tabs");
    }
    std::string foot = div({{"id", "phints"}}, hints);
    if (tab == 1 && editing_profile) profile_footer(foot);
    // A toast takes the place of the note on pending changes until update() clears it.
    const std::string pending = !toast.empty()        ? Rml::escape_rml(toast)
                                : draft.has_pending() ? "\u25CF  Not applied yet"
                                                      : "";
    foot += div({{"id", "pending"}}, pending);
    if (tab != 1) {
        foot += div({{"id", "btn-apply"},
                     {"class", draft.has_pending() ? "button focusable attention" : "button focusable"},
                     {"act", "apply"}},
                    "Apply");
    }

    std::string out = div({{"id", "shade"}});
    out += div({{"id", "panel"}},
               div({{"id", "ptabs"}}, tabs) +
                   (wide ? div({{"id", "pbody"}, {"class", "wide"}}, body) : div({{"id", "pbody"}}, body)) +
                   div({{"id", "pfoot"}}, foot));
    return out;
}

// Title and text are escaped, but hash goes in as markup, so whoever fills it must supply valid
// RML. Cancel and OK send the same act.
std::string MenuUi::modal_markup() const {
    std::string content = div({{"class", "mtitle"}}, Rml::escape_rml(modal.title)) +
                          div({{"class", "mtext"}}, Rml::escape_rml(modal.text));
    if (!modal.hash.empty()) content += div({{"class", "hash"}}, modal.hash);
    std::string buttons;
    if (modal.confirm) {
        buttons = div({{"id", "modal-quit"}, {"class", "button danger focusable"}, {"act", "exit"}}, "Quit") +
                  div({{"id", "modal-cancel"}, {"class", "button focusable"}, {"act", "modal-ok"}}, "Cancel");
    } else {
        buttons = div({{"id", "modal-ok"}, {"class", "button focusable"}, {"act", "modal-ok"}}, "OK");
    }
    content += div({{"class", "mbuttons"}}, buttons);
    std::string out = div({{"id", "mshade"}});
    out += modal.confirm ? div({{"id", "modal"}, {"class", "confirm"}}, content)
                         : div({{"id", "modal"}}, content);
    return out;
}

void MenuUi::describe(Rml::Element* target) {
    if (!document || !target || !panel_open) return;
    const Description* entry = nullptr;
    std::string id;
    // Climbs to the nearest ancestor that has a description, so a binding box shows the text of
    // its whole row.
    for (Rml::Element* e = target; e; e = e->GetParentNode()) {
        const auto it = descriptions.find(e->GetId());
        if (!e->GetId().empty() && it != descriptions.end()) {
            entry = &it->second;
            id = it->first;
            break;
        }
    }
    // With no entry found, the former text stays, as when the pointer crosses a gap between rows.
    if (!entry || id == shown_description) return;
    shown_description = id;
    if (Rml::Element* title_box = element("pdesc-title"))
        title_box->SetInnerRML(Rml::escape_rml(entry->title));
    // The text is markup and goes in unescaped, unlike the title above.
    if (Rml::Element* text_box = element("pdesc-text")) text_box->SetInnerRML(entry->text);
    if (Rml::Element* note = element("pdesc-note")) {
        note->SetInnerRML(
            mode == MenuMode::in_game && !entry->live ? "Takes effect the next time the game starts." : "");
    }
    redraw = true;
}

void MenuUi::step_tab(int index) {
    if (!panel_open) return;
    const int count = tab_count();
    // Wraps both ways. The remainder of a negative number is negative in C++, so with five tabs -1
    // gives -1, then 4, the last tab; 5 gives 0.
    tab = ((index % count) + count) % count;
    // Focus on the tab bar moves along to the new tab; from elsewhere it goes to the new tab's
    // first row.
    if (focused_id().rfind("tab-", 0) == 0) {
        focus_request = std::string("tab-") + TABS[tab].id;
    } else {
        reset_focus = true;
    }
    dirty = true;
}

void MenuUi::close_panel() {
    if (modal_open && modal.confirm) {
        modal_open = false;
        dirty = true;
    }
    // In game hiding the menu is left to the host, and panel_open stays true for the next time it
    // is shown.
    if (mode == MenuMode::in_game) {
        if (callbacks.close) callbacks.close();
        return;
    }
    panel_open = false;
    focus_request = launcher_focus.empty() ? "l-start" : launcher_focus;
    dirty = true;
}

}  // namespace kelvara::frontend
