/*
 * Layers a menu's edits over values changed elsewhere and over the store, and writes the layers
 * down together on apply. Reads take the topmost layer that holds the key, while set and the
 * outside methods drop an edit once it matches what lies beneath it, so a pending entry stands for
 * a real change. The free functions build choice lists, step through them, and turn ratios and
 * render scales into numbers or text.
 */
#include "framework/frontend/settings_draft.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

// No stored value is this, so a key the store lacks never matches an edit.
constexpr std::string_view ABSENT = "\x01";

// The float nearest to 4/3, so choice_ratio("4:3") lands exactly on the lower limit of its clamp.
constexpr float RATIO_4_3 = 1.3333334f;

}  // namespace

std::string SettingsDraft::get(std::string_view key, std::string_view fallback) const {
    const auto it = pending.find(key);
    if (it != pending.end()) return it->second;
    const auto changed = outside.find(key);
    if (changed != outside.end()) return changed->second;
    return store->get(key, fallback);
}

// The fallback goes to setting_int rather than to get, so a key that no layer holds arrives there
// as empty text.
int SettingsDraft::get_int(std::string_view key, int fallback) const {
    return setting_int(get(key, {}), fallback);
}

bool SettingsDraft::get_bool(std::string_view key, bool fallback) const {
    return setting_bool(get(key, {}), fallback);
}

// Compares with the value beneath the draft, not with the pending one. With "60" stored, setting
// "120" records an edit and setting "60" again removes it.
void SettingsDraft::set(std::string_view key, std::string_view value) {
    const auto changed = outside.find(key);
    const std::string shown = changed != outside.end() ? changed->second : store->get(key, ABSENT);
    if (shown == value) {
        const auto it = pending.find(key);
        if (it != pending.end()) pending.erase(it);
        return;
    }
    const auto it = pending.find(key);
    if (it != pending.end()) {
        it->second = value;
    } else {
        pending.emplace(std::string(key), std::string(value));
    }
}

bool SettingsDraft::is_pending(std::string_view key) const {
    return pending.find(key) != pending.end();
}

void SettingsDraft::set_outside(std::string_view key, std::string_view value) {
    const auto changed = outside.find(key);
    if (store->get(key, ABSENT) == value) {
        // This erases the entry that changed points to, so the iterator must not be used
        // afterwards.
        forget_outside(key);
        return;
    }
    if (changed != outside.end()) {
        changed->second = value;
    } else {
        outside.emplace(std::string(key), std::string(value));
    }
    // An edit that asks for what now holds is none.
    const auto it = pending.find(key);
    if (it != pending.end() && it->second == value) pending.erase(it);
}

void SettingsDraft::forget_outside(std::string_view key) {
    const auto changed = outside.find(key);
    if (changed == outside.end()) return;
    outside.erase(changed);
    const auto it = pending.find(key);
    // An edit back to the store's value counts as a change only while an outside value hides the
    // store. With that entry gone it would change nothing.
    if (it != pending.end() && store->get(key, ABSENT) == it->second) pending.erase(it);
}

bool SettingsDraft::apply() {
    for (const auto& [key, value] : outside) {
        // An edit wins over an outside value for the same key, so the key is written once.
        if (pending.find(key) == pending.end()) store->set(key, value);
    }
    for (const auto& [key, value] : pending) store->set(key, value);
    // Both maps are emptied before the save, so has_pending is false afterwards even when the save
    // fails.
    outside.clear();
    pending.clear();
    return store->save();
}

bool texture_pack_enabled(std::string_view value) {
    return value != "off" && value != "none" && value != "false";
}

float choice_ratio(std::string_view value) {
    const std::string text(value);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return RATIO_4_3;
    const float w = std::strtof(text.c_str(), nullptr);
    const float h = std::strtof(text.c_str() + colon + 1, nullptr);
    // The negated comparisons reject NaN as well as zero and negative sides.
    if (!(w > 0) || !(h > 0)) return RATIO_4_3;
    // "16:9" gives about 1.78, "5:4" (1.25) is raised to 4:3, and "48:9" (5.33) is lowered to 4.
    return std::clamp(w / h, RATIO_4_3, 4.0f);
}

std::vector<Choice> aspect_choices(bool wide, float max_aspect) {
    std::vector<Choice> out{{"4:3", "4:3  (original)"}};
    if (!wide) return out;
    for (const char* value : {"16:9", "21:9", "32:9"}) {
        // The slack admits displays slightly narrower than the nominal ratio: 1360x768 is about
        // 1.771 and still gets 16:9, about 1.778.
        if (choice_ratio(value) <= max_aspect + 0.01f) out.push_back({value, value});
    }
    return out;
}

std::vector<Choice> fps_choices() {
    return {{"auto", "Auto"}, {"120", "120"}, {"60", "60  (original)"}};
}

std::vector<Choice> fit_choices() {
    return {{"crop", "Crop  (no bars)"}, {"letterbox", "Letterbox"}, {"stretch", "Stretch"}};
}

std::vector<Choice> latency_steps() {
    return {{"standard", ""}, {"low", ""}};
}

std::vector<Choice> hud_layout_steps() {
    return {{"edges", ""}, {"center", ""}};
}

std::vector<Choice> frame_timing_steps() {
    return {{"display", ""}, {"exact", ""}};
}

std::string cycle_choice(const std::vector<Choice>& choices, std::string_view current, int delta) {
    if (choices.empty()) return std::string(current);
    int idx = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].value == current) {
            idx = int(i);
            break;
        }
    }
    const int n = int(choices.size());
    // The delta is reduced first, so no sum can overflow.
    const int step = ((delta % n) + idx) % n;
    // The remainder keeps the sign of delta, so n is added before the last reduction. With three
    // choices, -1 from the first gives step -1, then (-1 + 3) % 3 = 2, the last.
    return choices[size_t((step + n) % n)].value;
}

std::string scale_label(int scale, float aspect, bool wide_render) {
    const int s = std::clamp(scale, 1, 8);
    // Aspects within 0.01 of 4:3 keep the plain 640 width per step.
    const float factor = wide_render && aspect > 1.3433334f ? aspect / RATIO_4_3 : 1.0f;
    // Adding 0.5 rounds to nearest: scale 2 at 16:9 is 1706.67 and shows as 1707.
    const int width = int(float(s) * 640.0f * factor + 0.5f);
    const int height = s * 480;
    char text[64];
    std::snprintf(text, sizeof text, "%d\u00D7  \u2014  %d\u00D7%d", s, width, height);
    return text;
}

}  // namespace kelvara::frontend
