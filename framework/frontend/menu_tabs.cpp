// The settings panel's tabs: General, the Controls tab's player cards,
// Graphics, Sound and Mods, each built from the draft's present values.
#include <algorithm>

#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/mods.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

// The picture shapes from which graphics_tab() works out the size it names in the resolution help.
constexpr float RATIO_4_3 = 1.3333334f;
constexpr float RATIO_16_9 = 1.7777778f;

// Used both for the description of each mod and for the button that opens their folder. The list
// order it speaks of is the order of the names in the "mods" setting.
const char* const MODS_EXPLANATION =
    "Each folder in the mods folder mirrors the disc's files and replaces the files it contains. Enabled "
    "mods "
    "load top to bottom; the first one providing a file wins. Use \u25B2 \u25BC to change the order.";

}  // namespace

// Appends to out instead of returning a string, as player_cards() does, so a caller can join these
// rows with others in one page. The value is clamped here because slider_row() uses it directly as
// a width.
void MenuUi::general_rows(std::string& out) {
    out += slider_row(
        "rumble", "Rumble strength", std::clamp(draft.get_int("rumble", 100), 0, 100),
        "How strongly controllers with motors vibrate when the game asks for it. 0 % turns rumble off.",
        true);
    // The draft's value is passed as it is, so one outside these three selects no option. The row
    // is not live, which gives it the "Next start" badge in game.
    out += option_row(
        "fps", "Frame rate", {{"auto", "Auto"}, {"120", "120"}, {"60", "60"}}, draft.get("fps", "auto"),
        "<b>Auto</b> blends an in-between frame between the game's frames on displays of 120 Hz or "
        "more.<br/><b>120</b>: always blend.<br/><b>60</b>: only the game's own frames.<br/><br/>The "
        "game itself always runs at 60.",
        false);
    // Anything but "exact" is shown as "display", so one option is always selected. The figures in
    // the help follow from the two rates: 60 / 59.94 is about 1.001, hence 0.1 % faster, and 1 /
    // (60 - 59.94) is about 17 seconds between repeated frames.
    out += option_row(
        "frame_timing", "Frame timing", {{"display", "Match display"}, {"exact", "Exact 59.94 Hz"}},
        draft.get("frame_timing", "display") == "exact" ? "exact" : "display",
        "<b>Match display</b> runs the game at your display's rate when it is within half a percent of "
        "the console's 59.94 Hz (a 60 Hz screen: 0.1 % faster, which nobody can hear or see), so every "
        "refresh gets a new frame.<br/><br/><b>Exact 59.94 Hz</b> keeps the console's timing; a 60 Hz "
        "screen then shows one frame twice about every 17 seconds.",
        false);
    // The help is fixed markup, so it is passed unescaped, with its tags taking effect. Its last
    // sentence describes the "readme" act given here.
    out += button_row(
        "r-about", "readme", "About", "Read me",
        "A native PC port made with the kelvara porting framework: the game's SH-4 code was translated ahead "
        "of "
        "time into code for this computer, and the zarn engine emulates the console's graphics and sound "
        "hardware.<br/><br/><b>You need your own disc.</b> No game data is included; the port reads your "
        "disc image "
        "and checks it is the exact release it was built from.<br/><br/>Made by the Krellmark porting team; "
        "the "
        "program's licence is in the read-me.<br/><br/>The interface is drawn with our own RmlUi-style "
        "library, "
        "FreeType and SDL3, in the Inter typeface (SIL Open Font License) and a button-glyph font of our own."
        "<br/><br/>Press Select to open the read-me.",
        true);
}

// One card for each player the port allows, filled from gamepads by position: pad 0 belongs to
// player 1, pad 1 to player 2 and so on. Pads beyond the last card are not shown.
void MenuUi::player_cards(std::string& out) {
    int players = 4;
    // Clamped while still unsigned, so a huge max_players cannot turn negative in the cast.
    // Without a port the page shows four cards.
    if (config.port) players = int(std::clamp<uint32_t>(config.port->max_players, 1, 4));
    const int controllers = int(gamepads.size());
    std::string cards;
    for (int i = 0; i < players; ++i) {
        const bool has_pad = i < controllers;
        // Player 1 is active even without a pad, because the keyboard plays there. With one pad
        // and four players, card 1 is active and cards 2 to 4 are empty.
        const bool active = has_pad || i == 0;
        // The first icon is for player 1 on the keyboard alone; all the other cards, empty ones
        // too, get the second.
        const char* icon = i == 0 && !has_pad ? "\u243D" : "\u243C";
        const std::string device = has_pad ? gamepads[size_t(i)] : i == 0 ? "Keyboard" : "No controller";
        const std::string second =
            i == 0 ? (has_pad ? "+ Keyboard" : "Connect a controller at any time") : std::string();
        // Ids and acts count from 0 while the label counts from 1: the button on the card "Player
        // 1" sends "ctl-edit:0".
        const std::string n = std::to_string(i);
        std::string card = div({{"class", "ccard-label"}}, "Player " + std::to_string(i + 1));
        card += div({{"class", active ? "ccard" : "ccard empty"}},
                    div({{"class", "cicon"}}, icon) + div({{"class", "cdev"}}, Rml::escape_rml(device)) +
                        div({{"class", "cdev2"}}, Rml::escape_rml(second)));
        // On an empty card the button stays visible but has neither an act nor the focusable
        // class, so the cards keep the same parts.
        card += div({{"id", "c-edit-" + n},
                     {"class", active ? "button secondary focusable" : "button secondary off"},
                     {"act", active ? "ctl-edit:" + n : ""}},
                    "Edit Profile");
        cards += div({{"class", "ccard-wrap"}}, card);
    }
    out += div({{"id", "ccards"}}, cards);
    out += div(
        {{"class", "cnote"}},
        "Controllers play in the order they are connected; the keyboard plays as player 1. Every controller "
        "uses the controller profile.");
}

// Values are brought into the range of each row's choices before they are shown; the draft itself
// is not changed by building the page.
std::string MenuUi::graphics_tab() {
    // Asked once, as the resolution help, the aspect row and the HUD row all depend on the same
    // answer.
    const bool expanded = aspect_expanded();
    const bool has_aspect = config.port && config.port->set_aspect;
    // A value of 12 in the settings is shown as 8x, the same limit cycle_setting() starts from.
    const int scale = std::clamp(draft.get_int("scale", 2), 1, 8);
    // config.port may be read here without a test, since aspect_expanded() is true only when there
    // is a port. The label never goes beyond 16:9: a max_aspect of 2.4 is cut to 1.7777778, one of
    // 1.5 stays.
    const float label_aspect = expanded ? std::min(config.port->max_aspect, RATIO_16_9) : RATIO_4_3;
    const bool wide_render = config.port && config.port->wide_render;

    // The values "1" to "8" are the numbers cycle_setting() writes for "scale", so a cycled value
    // always finds its option.
    std::vector<Choice> scales{{"1", "Original"}};
    for (int s = 2; s <= 8; ++s) scales.push_back({std::to_string(s), std::to_string(s) + "x"});
    // The help holds the size for the present scale and aspect, so it is right only as long as the
    // page is rebuilt after either changes.
    std::string out = option_row("scale", "Resolution", scales, std::to_string(scale),
                                 "Draws the 3D scene at a multiple of the console's 640\u00D7480. Higher is "
                                 "sharper and needs a faster "
                                 "graphics card.<br/><br/>Now: " +
                                     Rml::escape_rml(scale_label(scale, label_aspect, wide_render)) +
                                     (expanded ? " at 16:9; the width follows the window" : ""),
                                 true);
    // The row has two options where the setting can hold more: "16:9", for one, is shown as
    // Expanded. When the port cannot set the aspect, the second option is off and the help says
    // why.
    out += option_row(
        "aspect", "Aspect ratio", {{"original", "Original"}, {"expanded", "Expanded"}},
        expanded ? "expanded" : "original",
        has_aspect ? "<b>Original</b> shows the console's 4:3 picture, with black bars when the window "
                     "is wider.<br/><br/><b>Expanded</b> widens the game's view to fill the window, "
                     "whatever its shape, without stretching anything."
                   : "This port shows the original 4:3 picture only.",
        true, {true, has_aspect});
    // window_fullscreen() keeps this row in step when the window is switched by other means than
    // the menu.
    out += option_row("fullscreen", "Window mode", {{"false", "Windowed"}, {"true", "Fullscreen"}},
                      draft.get_bool("fullscreen", false) ? "true" : "false",
                      "Borderless fullscreen on the window's display. Alt+Enter switches at any time.", true);
    out += option_row(
        "latency", "Latency", {{"standard", "Standard"}, {"low", "Low"}},
        draft.get("latency", "standard") == "low" ? "low" : "standard",
        "<b>Standard</b> keeps a few frames queued for the screen: perfectly smooth everywhere.<br/><br/>"
        "<b>Low</b> hands each frame to the screen as directly as Windows allows, about 13 ms sooner. "
        "It needs a computer that finishes every frame in time: on a laptop running on battery it falls "
        "back to queueing frames, and an occasional frame may repeat.",
        false);
    // The row is left out altogether for a port whose hud.enabled is not 1. Its Expanded option
    // can be chosen only while the picture itself is expanded, though it may still be shown as the
    // selected one.
    if (config.port && config.port->hud.enabled == 1) {
        out += option_row(
            "hud_layout", "HUD layout", {{"center", "Original"}, {"edges", "Expanded"}},
            draft.get("hud_layout", "edges") == "center" ? "center" : "edges",
            "How the HUD sits on a widened picture. It always keeps its original proportions.<br/><br/>"
            "<b>Original</b> keeps the whole HUD in the 4:3 area in the middle of the screen, as the console "
            "showed "
            "it.<br/><br/><b>Expanded</b> anchors each part to its side: health bars and names to the left "
            "and "
            "right edges, the timer in the centre, at any width.<br/><br/>Only with the Expanded aspect "
            "ratio.",
            true, {true, expanded});
    }
    return out;
}

// Takes over a fullscreen change made outside the menu, such as Alt+Enter. The overlay thread
// calls it with the state that the game thread noted.
void MenuUi::window_fullscreen(bool on) {
    const std::string key(keys::fullscreen.name);
    // Kept to compare with the draft's value at the end, which tells whether the row changed.
    const std::string shown = draft.get(key, "");
    // With "false" in the store, going fullscreen notes "true" as an outside value; going back
    // makes the window agree with the store again, and the note is dropped.
    if (setting_bool(config.settings->get(key, ""), false) == on) {
        draft.forget_outside(key);
    } else {
        draft.set_outside(key, on ? "true" : "false");
    }
    // The page is rebuilt only when the row changes.
    if (draft.get(key, "") != shown) dirty = true;
}

// The clip value is passed on unchecked, so only "hard" and "soft" select an option, while the
// volume is clamped for the slider's width.
std::string MenuUi::sound_tab() {
    std::string out = slider_row("volume", "Master volume", std::clamp(draft.get_int("volume", 100), 0, 100),
                                 "The level of everything the game plays.", true);
    out += option_row(
        "clip", "Loud sounds", {{"hard", "Original"}, {"soft", "Softened"}}, draft.get("clip", "hard"),
        "<b>Original</b> is the console's own output: its mix is loud, and the loudest hits clip, which "
        "you hear as crackle.<br/><br/><b>Softened</b> rounds those peaks off smoothly instead. "
        "Everything below them is unchanged.",
        true);
    return out;
}

// Reads the mods folder anew on each build, so folders added or removed in the meantime show up
// with the next rebuild.
std::string MenuUi::mods_tab() {
    const std::string pack = draft.get("texture_pack", "");
    // Escaped because the path is put into help texts that are markup. When the pack is turned off
    // this is the default folder, not the one named before.
    const std::string textures = Rml::escape_rml(path_utf8(texture_pack_folder(pack, settings_folder)));
    const std::filesystem::path mods_folder = settings_folder / "mods";
    // The switch shows only whether a pack is in use. The setting behind it holds a folder, which
    // is why set_value() treats this key apart.
    std::string out = switch_row("texture_pack", "Texture pack", texture_pack_enabled(pack),
                                 "Replaces the game's textures with the PNG files in<br/>" + textures, false);
    out += button_row("r-opentex", "open-textures", "Open texture folder", "Open",
                      "Opens " + textures + " (created if missing). Put a pack's files there.", true);
    out += switch_row("dump_textures", "Dump textures", draft.get_bool("dump_textures", false),
                      "For pack authors: writes every new texture the game uses to<br/>" +
                          Rml::escape_rml(path_utf8(settings_folder / "texture_dump")),
                      false);
    out += div({{"class", "psection"}}, "Mods");

    const std::vector<ModEntry> list = list_mods(mods_folder, draft.get("mods", ""));
    // All mods share one setting, so a change to one of them marks every mod row as pending.
    const bool pending = draft.is_pending("mods");
    int order = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const ModEntry& mod = list[i];
        // The cleaned name serves the ids only. The acts carry the raw folder name, because
        // change_mod() compares it with the names from the disk.
        const std::string id = id_safe(mod.name);
        const std::string name = Rml::escape_rml(mod.name);
        // list_mods() puts the enabled mods first, so whatever stands above an enabled mod is
        // enabled too, and testing for the first place is enough.
        const bool up = mod.enabled && i != 0;
        // Moving below a disabled mod would not alter the stored order, so the next one must be
        // enabled. With A and B on and C off, A can only go down, B can only go up and C has
        // neither arrow.
        const bool down = mod.enabled && i + 1 < list.size() && list[i + 1].enabled;
        std::string label = name;
        if (mode == MenuMode::in_game) label += rml_element("span", {{"class", "badge"}}, "Next start");
        // The number goes up only for enabled mods, so it is the place in the load order; disabled
        // ones get an empty span in the same position.
        std::string row =
            rml_element("span", {{"class", "mod-order"}}, mod.enabled ? std::to_string(++order) : "");
        // The row and its two arrows are separate elements with ids of their own, "m-", "mu-" and
        // "md-", so each can take the focus by itself.
        row += div({{"id", "m-" + id},
                    {"class", pending ? "prow focusable pending" : "prow focusable"},
                    {"act", "mod:" + mod.name}},
                   div({{"class", "plabel"}}, label) +
                       div({{"class", "pvalue"}},
                           rml_element("span", {{"class", "switch-label"}}, mod.enabled ? "On" : "Off") +
                               rml_element("span", {{"class", mod.enabled ? "switch on" : "switch"}},
                                           rml_element("span", {{"class", "knob"}}))));
        row += div({{"id", "mu-" + id},
                    {"class", up ? "mini focusable" : "mini off"},
                    {"act", up ? "modup:" + mod.name : ""}},
                   "\u25B2");
        row += div({{"id", "md-" + id},
                    {"class", down ? "mini focusable" : "mini off"},
                    {"act", down ? "moddown:" + mod.name : ""}},
                   "\u25BC");
        out += div({{"class", "mod-row"}}, row);
        // The name is stored raw here, as the other rows do with their labels, and the entry is
        // not live.
        descriptions["m-" + id] = {mod.name, MODS_EXPLANATION, false};
    }
    if (list.empty()) out += div({{"class", "pnote"}}, "No mods installed.");
    out +=
        button_row("r-openmods", "open-mods", "Open mods folder", "Open",
                   "Opens " + Rml::escape_rml(path_utf8(mods_folder)) +
                       " (created if missing). Add each mod as a folder there.<br/><br/>" + MODS_EXPLANATION,
                   true);
    return out;
}

// Builds the list again from the disk and the draft instead of trusting the page. A folder deleted
// since the page was built is not found, and its name then drops out of the setting as well.
void MenuUi::change_mod(const std::string& verb, const std::string& name) {
    std::vector<ModEntry> list = list_mods(settings_folder / "mods", draft.get("mods", ""));
    const auto it =
        std::find_if(list.begin(), list.end(), [&name](const ModEntry& e) { return e.name == name; });
    if (it != list.end()) {
        if (verb == "mod") {
            // Only enabled names are stored, in list order: an enabled mod
            // thus loads last, a disabled one leaves the order.
            it->enabled = !it->enabled;
        } else if (verb == "modup" && it != list.begin()) {
            // The test for the first place here, and for the last one below, keeps the swap inside
            // the list even when an act arrives for a mod at the end.
            std::iter_swap(it, it - 1);
        } else if (verb == "moddown" && it + 1 != list.end()) {
            std::iter_swap(it, it + 1);
        }
    }
    // With A and B on and C off, "modup" for B stores "B,A", and "mod" for C stores "A,B,C".
    draft.set("mods", join_enabled_mods(list));
    dirty = true;
}

}  // namespace kelvara::frontend
