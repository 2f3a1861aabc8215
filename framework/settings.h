// The player's framework settings: text values by key, read from and written
// to settings.ini, shared by every thread of the framework. The store knows no
// keys; each reader names its key and default where it reads (kelvara::keys
// lists them).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelvara {

class Settings {
public:
    // Replaces the path and every value with the file's; a file that cannot
    // be opened leaves the store empty. Clears dirty.
    void load(const std::string& file);
    // Writes every value to the path through "<path>.tmp", then renames it
    // over the file; false (the file untouched) when there is no path yet or
    // the file could not be replaced. Dirty keeps its value.
    bool save() const;

    // A copy of the stored value, or of fallback when the key is absent.
    std::string get(std::string_view key, std::string_view fallback) const;
    // "1", "on", "yes", "true" and "0", "off", "no", "false"; anything else
    // gives fallback.
    bool get_bool(std::string_view key, bool fallback) const;
    // The value read as strtol reads it in base 0, clamped to the int range;
    // fallback when it is empty or has anything after the number.
    int get_int(std::string_view key, int fallback) const;
    // Stores the value and marks the store dirty when it changed. A key or
    // value that the file could not give back as it is (a line break in
    // either; a key holding '=' or beginning with '#'; blanks at either end of
    // either) is refused with a message on standard error: false, and the
    // store stays as it was.
    bool set(std::string_view key, std::string_view value);

    std::string path() const;
    bool dirty() const;

private:
    std::string path_;
    // Byte-wise order of the keys; transparent, so a lookup makes no string.
    std::map<std::string, std::string, std::less<>> values_;
    bool dirty_ = false;
};

// The keys of the settings file, each with the text its readers take when it
// is absent. Readers interpret the text themselves (get_bool, get_int).
struct SettingKey {
    std::string_view name;
    std::string_view fallback;
};
namespace keys {
// "4:3" or "original": the console's picture; any other text widens it.
inline constexpr SettingKey aspect{"aspect", "expanded"};
// Read only while aspect is absent or empty.
inline constexpr SettingKey widescreen{"widescreen", "true"};
// "center" keeps the HUD in the middle 4:3; anything else anchors it to the edges.
inline constexpr SettingKey hud_layout{"hud_layout", "edges"};
inline constexpr SettingKey sharp_2d{"sharp_2d", "true"};
// Percent, clamped to 0-100; no engine option while absent.
inline constexpr SettingKey rumble{"rumble", "100"};
inline constexpr SettingKey volume{"volume", "100"};
// "soft" turns soft clipping on.
inline constexpr SettingKey clip{"clip", "hard"};
// Render scale, clamped to 1-8.
inline constexpr SettingKey scale{"scale", "2"};
inline constexpr SettingKey fullscreen{"fullscreen", "false"};
// A folder; "false", "none" or "off" turn packs off; empty: "textures"
// beside the settings file when it exists.
inline constexpr SettingKey texture_pack{"texture_pack", ""};
inline constexpr SettingKey dump_textures{"dump_textures", "false"};
// Comma-separated folder names under "mods" beside the settings file.
inline constexpr SettingKey mods{"mods", ""};
// "auto" or "120".
inline constexpr SettingKey fps{"fps", "auto"};
// "exact", or anything else for syncing to the display.
inline constexpr SettingKey frame_timing{"frame_timing", "display"};
// "low", or anything else for the standard path.
inline constexpr SettingKey latency{"latency", "standard"};
inline constexpr SettingKey disc{"disc", ""};
// Empty: settings_path(DEFAULT_CARD).
inline constexpr SettingKey card{"card", ""};
inline constexpr const char* DEFAULT_CARD = "card_a1.bin";
// "crop", "letterbox" or "stretch"; stored, read by nothing yet.
inline constexpr SettingKey fit{"fit", ""};
// Only the menus' toggle reads it; KELVARA_NO_HUD_FIX switches the correction.
inline constexpr SettingKey hud_fix{"hud_fix", "true"};
inline constexpr SettingKey twin_stick_turret{"twin_stick_turret", "true"};
// "default" keeps the game's own server.
inline constexpr SettingKey server_host{"server_host", "default"};
}  // namespace keys

// The readings of get_bool and get_int, for a value already taken.
bool setting_bool(const std::string& value, bool fallback);
int setting_int(const std::string& value, int fallback);

// The process-wide store, owned with the registered core (framework/core.h).
Settings& settings();

// name in the framework's folder of the per-user configuration folder
// ($XDG_CONFIG_HOME, else ~/.config, else the current folder). Creates nothing.
std::string settings_path(const std::string& name);

}  // namespace kelvara
