/*
 * Turns the texture pack and mod settings into folders and lists, and opens such folders with the
 * system's handler. The "mods" setting is a comma-separated text: split_list() takes it apart,
 * list_mods() matches it with the folders on disk, and join_enabled_mods() writes it back in list
 * order. open_folder() creates a folder, checks it, and passes the address from file_url() through
 * the replaceable open_url pointer.
 */
#include "framework/frontend/mods.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_misc.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "framework/frontend/markup.h"
#include "framework/frontend/settings_draft.h"

namespace kelvara::frontend {

namespace {

// A plain function for open_url to point at, since SDL declares its own functions with a calling
// convention of its own.
bool sdl_open_url(const char* url) {
    return SDL_OpenURL(url);
}

// Compares byte values, so the answer does not depend on the locale, and bytes from 128 up, the
// parts of UTF-8 characters, are always encoded.
bool url_safe(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
           c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
}

}  // namespace

bool (*open_url)(const char* url) = sdl_open_url;

std::filesystem::path texture_pack_folder(std::string_view value,
                                          const std::filesystem::path& settings_folder) {
    if (value.empty() || !texture_pack_enabled(value)) return settings_folder / "textures";
    return std::filesystem::path(std::string(value));
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Runs up to and including the end of the text, so the piece after the last comma is looked at
    // too. "a, b,," gives "a" and "b"; the blank pieces have no first character and are skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        const size_t first = piece.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            const size_t last = piece.find_last_not_of(" \t");
            out.emplace_back(piece.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    return out;
}

std::vector<ModEntry> list_mods(const std::filesystem::path& mods_folder, std::string_view setting) {
    std::vector<std::string> folders;
    std::error_code error;
    std::filesystem::directory_iterator it(mods_folder, error);
    if (!error) {
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            // An error part way ends the scan, and the folders found so far are kept.
            if (error) break;
            std::error_code kind_error;
            // Has its own error code, so an entry that cannot be examined is skipped without
            // ending the scan.
            if (it->is_directory(kind_error)) folders.push_back(path_utf8(it->path().filename()));
        }
    }
    // The binary search below needs this order, and the disabled mods take it over.
    std::sort(folders.begin(), folders.end());

    std::vector<ModEntry> out;
    auto listed = [&out](const std::string& name) {
        return std::any_of(out.begin(), out.end(), [&name](const ModEntry& e) { return e.name == name; });
    };
    // With folders a, b and c and the setting "b,x,b,a", the result is b and a enabled, then c
    // disabled: x has no folder and the second b is already listed.
    for (const std::string& name : split_list(setting)) {
        if (std::binary_search(folders.begin(), folders.end(), name) && !listed(name))
            out.push_back({name, true});
    }
    for (const std::string& name : folders) {
        if (!listed(name)) out.push_back({name, false});
    }
    return out;
}

std::string join_enabled_mods(const std::vector<ModEntry>& entries) {
    std::string out;
    for (const ModEntry& e : entries) {
        if (!e.enabled) continue;
        if (!out.empty()) out += ',';
        out += e.name;
    }
    return out;
}

std::string file_url(const std::filesystem::path& path) {
    std::string text = path_utf8(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (!text.empty() && text[0] == '/') text.erase(0, 1);
    std::string out = "file:///";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (url_safe(c)) {
            out += ch;
        } else {
            // Room for the percent sign, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

void open_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // Checked after the attempt to create it: a setting may name a file,
    // and the system's handler would open or even run that.
    if (!std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "launcher: cannot open %s: not a folder\n", path_utf8(path).c_str());
        return;
    }
    if (!open_url(file_url(path).c_str())) {
        std::fprintf(stderr, "launcher: cannot open %s: %s\n", path_utf8(path).c_str(), SDL_GetError());
    }
}

}  // namespace kelvara::frontend
