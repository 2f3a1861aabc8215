// The rows that make up every tab (option, switch, slider and button, each
// with its description and pending mark), the setters behind the
// acts set:, toggle, cycle and slider:, and Apply.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

// Added to ticks() in apply() to give toast_until, the moment the message ends.
constexpr uint64_t TOAST_MS = 2500;

// Marks a row whose change waits for the next start; the rows add it only in game and only when
// the setting is not live.
std::string badge() {
    return rml_element("span", {{"class", "badge"}}, "Next start");
}

// An empty span that the rows add whether or not a change is pending. Where a setting is behind
// the row, the "pending" class on the row itself tells the two states apart.
std::string pend() {
    return rml_element("span", {{"class", "pend"}});
}

}  // namespace

// Building a row also records its description under the same id, so the row and its help text
// cannot get out of step. The label is escaped for the row only, while the description keeps it
// raw; help goes in as markup, so callers escape any path or name they put into it.
std::string MenuUi::option_row(const std::string& key, const std::string& label,
                               const std::vector<Choice>& choices, const std::string& current,
                               const std::string& help, bool live, const std::vector<bool>& enabled) {
    const std::string id = "r-" + key;
    descriptions[id] = {label, help, live};
    std::string name = Rml::escape_rml(label);
    if (mode == MenuMode::in_game && !live) name += badge();
    name += pend();

    std::string options;
    for (size_t i = 0; i < choices.size(); ++i) {
        const Choice& c = choices[i];
        // A list shorter than the choices leaves the remaining ones enabled. Callers with nothing
        // to disable therefore pass no list, and {true, false} turns off just the second option.
        const bool on = i >= enabled.size() || enabled[i];
        std::string cls = "opt";
        // An exact match: a current value that is not among the choices leaves the row with no
        // option selected, which is why several tabs map unknown values to a default first.
        if (current == c.value) cls += " sel";
        cls += on ? " focusable" : " off";
        // set_value() builds the same id to ask for the focus, so the two must be changed
        // together. An option that is off gets an empty act and no focusable class, yet it can
        // still be the selected one.
        options += div({{"id", "o-" + key + "-" + id_safe(c.value)},
                        {"class", cls},
                        {"act", on ? "set:" + key + "=" + c.value : ""}},
                       Rml::escape_rml(c.label));
    }
    return div({{"id", id}, {"class", draft.is_pending(key) ? "orow pending" : "orow"}},
               div({{"class", "oname"}}, name) + div({{"class", "oopts"}}, options));
}

// The option values are the words "true" and "false", which is also what set_value() tests for
// when the key is the texture pack's.
std::string MenuUi::switch_row(const std::string& key, const std::string& label, bool on,
                               const std::string& help, bool live) {
    return option_row(key, label, {{"false", "Off"}, {"true", "On"}}, on ? "true" : "false", help, live);
}

// The value becomes the width of the fill in percent, so callers clamp it to 0..100 before the
// call.
std::string MenuUi::slider_row(const std::string& key, const std::string& label, int value,
                               const std::string& help, bool live) {
    const std::string id = "r-" + key;
    descriptions[id] = {label, help, live};
    std::string name = Rml::escape_rml(label);
    if (mode == MenuMode::in_game && !live) name += badge();
    const std::string percent = std::to_string(value);
    const std::string slider =
        div({{"id", key + "-slider"}, {"class", "slider"}},
            div({{"class", "track"}}, div({{"class", "fill"}, {"style", "width: " + percent + "%;"}})));
    const std::string text =
        rml_element("span", {{"class", "slider-val"}}, value == 0 ? "Off" : percent + " %");
    return div({{"id", id},
                {"class", draft.is_pending(key) ? "prow focusable pending" : "prow focusable"},
                {"act", "slider:" + key}},
               div({{"class", "plabel"}}, name) + div({{"class", "pvalue"}}, slider + text) + pend());
}

// Takes the whole id, not a key, because no setting lies behind the row; for the same reason it
// never gets the pending class, and its description always counts as live. A disabled button loses
// both its act and its focus.
std::string MenuUi::button_row(const std::string& id, const std::string& act, const std::string& label,
                               const std::string& button_text, const std::string& help, bool enabled) {
    descriptions[id] = {label, help, true};
    std::string content = div({{"class", "plabel"}}, Rml::escape_rml(label));
    if (!button_text.empty()) {
        content += div({{"class", "pvalue"}},
                       rml_element("span", {{"class", "inline-button"}}, Rml::escape_rml(button_text)));
    }
    content += pend();
    return div({{"id", id}, {"class", enabled ? "prow focusable" : "prow dim"}, {"act", enabled ? act : ""}},
               content);
}

// The texture pack's switch offers "true" and "false", but its setting holds a folder or "off". It
// goes through toggle_value(), so that neither word is stored as a path.
void MenuUi::set_value(const std::string& key, const std::string& value) {
    if (key == keys::texture_pack.name) {
        toggle_value(key, value == "true" ? 1 : -1);
    } else {
        draft.set(key, value);
    }
    // Names the chosen option by the id option_row() gives it, so that the focus can return there
    // once the page is rebuilt.
    focus_request = "o-" + key + "-" + id_safe(value);
    dirty = true;
}

// A positive direction turns the setting on, a negative one turns it off, and 0 flips it.
void MenuUi::toggle_value(const std::string& key, int direction) {
    if (key == keys::texture_pack.name) {
        const bool current = texture_pack_enabled(draft.get(key, ""));
        const bool target = direction > 0 ? true : direction < 0 ? false : !current;
        // When the pack is already in the wanted state the draft stays untouched, so choosing On
        // again does not replace a folder the draft already names.
        if (target != current) {
            if (!target) {
                draft.set(key, "off");
            } else {
                // Back to the pack the store names, or the default folder
                // when the store holds "off" itself.
                const std::string stored = config.settings->get(key, "");
                // With "packs/a" in the store, Off puts "off" in the draft and On brings "packs/a"
                // back.
                draft.set(key, texture_pack_enabled(stored) ? stored : "");
            }
        }
    } else {
        // The HUD fix counts as on when nothing is set, and every other key as off.
        const bool current = draft.get_bool(key, key == keys::hud_fix.name);
        const bool target = direction > 0 ? true : direction < 0 ? false : !current;
        draft.set(key, target ? "true" : "false");
    }
    dirty = true;
}

// Without a port that can set the aspect the answer is false whatever the draft says. Otherwise
// everything but "4:3" and "original" counts as expanded, so "16:9" does too.
bool MenuUi::aspect_expanded() const {
    if (!config.port || !config.port->set_aspect) return false;
    const std::string aspect = draft.get(keys::aspect.name, "expanded");
    return aspect != "4:3" && aspect != "original";
}

void MenuUi::cycle_setting(const std::string& key, int delta) {
    // The fallback is the value the cycle starts from when the draft has none for the key.
    auto step = [&](const std::vector<Choice>& list, const char* fallback) {
        draft.set(key, cycle_choice(list, draft.get(key, fallback), delta));
    };
    if (key == "fit") {
        step(fit_choices(), "crop");
    } else if (key == "fps") {
        step(fps_choices(), "auto");
    } else if (key == "scale") {
        // A value outside 1..8 is pulled in first, then the step wraps both ways: 8 with a delta
        // of 1 gives (7 + 1) % 8 + 1 = 1, and 1 with a delta of -1 gives (-1 + 8) % 8 + 1 = 8.
        const int s = std::clamp(draft.get_int(key, 2), 1, 8);
        // The delta is reduced first, so the sum cannot overflow.
        const int next = (((s - 1 + delta % 8) % 8) + 8) % 8 + 1;
        draft.set(key, std::to_string(next));
    } else if (key == "aspect" && config.port && config.port->set_aspect) {
        step(aspect_choices(true, config.port->max_aspect), "16:9");
    } else if (key == "latency") {
        step(latency_steps(), "standard");
    } else if (key == "hud_layout") {
        step(hud_layout_steps(), "edges");
    } else if (key == "frame_timing") {
        step(frame_timing_steps(), "display");
    } else if (key == "rumble" || key == "volume") {
        // Worked out in 64 bits so that a large delta cannot overflow. The result stops at the
        // ends and does not wrap: 100 with a delta of 1 gives 110 and is stored as 100.
        const int64_t v = int64_t(draft.get_int(key, 100)) + 10 * int64_t(delta);
        draft.set(key, std::to_string(std::clamp<int64_t>(v, 0, 100)));
    }
    dirty = true;
}

// With nothing pending it returns before the toast, so no message appears for an Apply that had
// nothing to write.
void MenuUi::apply() {
    if (!draft.has_pending()) return;
    const bool ok = draft.apply();
    toast = ok ? "Applied" : "Could not write the settings file";
    toast_until = ticks() + TOAST_MS;
    std::printf("launcher: apply: %s (%s)\n", toast.c_str(), config.settings->path().c_str());
    std::fflush(stdout);
    if (callbacks.apply_in_game) callbacks.apply_in_game();
    dirty = true;
}

// A pointer position of 0 or more sets the value from the place on the track. A negative one, or a
// track that is not on the page, takes the step at the end instead.
void MenuUi::slider_act(const std::string& key, float mouse_x) {
    Rml::Element* track = element(key + "-slider");
    if (mouse_x >= 0 && track) {
        const float left = track->GetAbsoluteLeft() + track->GetClientLeft();
        const float width = track->GetClientWidth();
        // Presses up to 20 pixels beyond either end still count, which makes 0 and 100 easy to
        // hit; anything further away, or a track with no width yet, changes nothing.
        if (width <= 0 || mouse_x < left - 20 || mouse_x > left + width + 20) return;
        const float f = (mouse_x - left) / width;
        // Rounds to the nearest ten: f = 0.47 gives int(4.7 + 0.5) = 5 and so 50, while 0.44 gives
        // 40. Left of the track f is raised to 0, right of it the value is 100.
        const int value = f > 1 ? 100 : 10 * int(10 * std::max(f, 0.0f) + 0.5f);
        draft.set(key, std::to_string(value));
        dirty = true;
        return;
    }
    const int v = draft.get_int(key, 100);
    // Goes round, unlike cycle_setting(): from 90 to 100, then back to 0.
    draft.set(key, std::to_string(v >= 100 ? 0 : v + 10));
    dirty = true;
}

}  // namespace kelvara::frontend
