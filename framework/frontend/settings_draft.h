// A menu's pending edits over the settings store: every row reads through the
// draft, every change goes into it, and only Apply writes the store and its
// file. Also the choice lists some settings step through, and the text that
// names a render scale's size.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {
class Settings;
}

namespace kelvara::frontend {

class SettingsDraft {
public:
    explicit SettingsDraft(Settings* store) : store(store) {}

    // The pending value, else one changed outside the menu, else the
    // store's, else fallback.
    std::string get(std::string_view key, std::string_view fallback) const;
    // As the store reads them (strtol in base 0 clamped to the int range;
    // the exact words of get_bool), through get.
    int get_int(std::string_view key, int fallback) const;
    bool get_bool(std::string_view key, bool fallback) const;
    // Records the edit, or withdraws it when the value is the one shown
    // without it (changed outside the menu, else the store's).
    void set(std::string_view key, std::string_view value);
    // A value that changed outside the menu (the window's full screen, by
    // Alt+Enter): shown in the store's place, kept by Apply unless an edit
    // replaces it, and no edit of its own. A value equal to the store's
    // takes the key's entry away.
    void set_outside(std::string_view key, std::string_view value);
    // The store's value holds again.
    void forget_outside(std::string_view key);
    bool is_pending(std::string_view key) const;
    bool has_pending() const { return !pending.empty(); }
    // Every edit, and every value changed outside that no edit replaces,
    // into the store in key order, the draft emptied, the file saved: the
    // save's result.
    bool apply();

    Settings* store;  // not owned
    std::map<std::string, std::string, std::less<>> pending;
    std::map<std::string, std::string, std::less<>> outside;
};

struct Choice {
    std::string value;  // what the setting stores
    std::string label;  // what the menu shows; may be empty
};

// False for "off", "none" and "false"; anything else (empty too) is a pack.
bool texture_pack_enabled(std::string_view value);

// "4:3", then with wide the fixed wide ratios that fit max_aspect.
std::vector<Choice> aspect_choices(bool wide, float max_aspect);
std::vector<Choice> fps_choices();
std::vector<Choice> fit_choices();
std::vector<Choice> latency_steps();
std::vector<Choice> hud_layout_steps();
std::vector<Choice> frame_timing_steps();
// W / H of a "W:H" value, clamped to 4:3 .. 4; 4:3 for anything else.
float choice_ratio(std::string_view value);

// The value delta steps from the current one, wrapping both ways; a value
// the list does not hold counts as its first.
std::string cycle_choice(const std::vector<Choice>& choices, std::string_view current, int delta);

// "2×  —  1707×960": the factor and the size it renders at, widened by the
// aspect when the port widens its render target.
std::string scale_label(int scale, float aspect, bool wide_render);

}  // namespace kelvara::frontend
