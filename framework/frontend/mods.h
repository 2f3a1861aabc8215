// The folders beside the settings file that replace the game's files: the
// texture pack, the texture dump and the mods with their load order; and
// opening a folder or document with the system's handler.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend {

struct ModEntry {
    std::string name;  // the folder's name
    bool enabled = false;
};

// The folder "textures" under the settings folder for an empty value or one
// that turns packs off; otherwise the value itself as a path.
std::filesystem::path texture_pack_folder(std::string_view value,
                                          const std::filesystem::path& settings_folder);
// The names between commas, trimmed of spaces and tabs, empty ones dropped.
std::vector<std::string> split_list(std::string_view text);
// The enabled mods first, in the setting's order (names with a folder, once
// each), then the other folders in byte order, disabled. A missing folder
// lists nothing.
std::vector<ModEntry> list_mods(const std::filesystem::path& mods_folder, std::string_view setting);
// The enabled names in list order, joined by ','.
std::string join_enabled_mods(const std::vector<ModEntry>& entries);

// "file:///" and the path with '/' between names, every byte but letters,
// digits and "/-_.~:" percent-encoded.
std::string file_url(const std::filesystem::path& path);
// Creates the folder (and its parents) and hands its address to the system's
// handler. Only a folder is handed over: a path that names a file is refused
// with a line on standard error, so a setting can never make the handler
// open or run a file.
void open_folder(const std::filesystem::path& path);

// The system's handler for an address; SDL's by default. Tests put their
// own here so that nothing is opened.
extern bool (*open_url)(const char* url);

}  // namespace kelvara::frontend
