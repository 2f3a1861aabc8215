#include "framework/settings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/host/platform/files.h"
#include "engine/host/platform/printable.h"
#include "framework/switches.h"

namespace kelvara {

namespace {

namespace platform = zarn::host::platform;

// One lock for every store, held for the whole of each operation; recursive,
// so that a thread holding it may call the store again. It is never
// destroyed: a store that goes late at exit may still take it.
std::recursive_mutex& store_mutex() {
    static std::recursive_mutex& m = *new std::recursive_mutex;
    return m;
}

constexpr std::string_view BLANKS = " \t\r\n";
constexpr std::string_view LINE_BREAKS = "\r\n";
constexpr const char* HEADER =
    "# kelvara settings. Edited by the game's menus; safe to edit by hand while the\n"
    "# game is closed. Delete the file to return to the defaults.\n";

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(BLANKS) - first + 1);
}

bool has_edge_blank(std::string_view s) {
    return !s.empty() && (BLANKS.find(s.front()) != std::string_view::npos ||
                          BLANKS.find(s.back()) != std::string_view::npos);
}

// Why the file could not give key and value back as they are; null when it can.
const char* unstorable(std::string_view key, std::string_view value) {
    if (key.find_first_of(LINE_BREAKS) != std::string_view::npos) return "its key holds a line break";
    if (key.find('=') != std::string_view::npos) return "its key holds '='";
    if (!key.empty() && key.front() == '#') return "its key begins with '#'";
    if (has_edge_blank(key)) return "its key begins or ends with a blank";
    if (value.find_first_of(LINE_BREAKS) != std::string_view::npos) return "its value holds a line break";
    if (has_edge_blank(value)) return "its value begins or ends with a blank";
    return nullptr;
}

}  // namespace

void Settings::load(const std::string& file) {
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    path_ = file;
    values_.clear();
    dirty_ = false;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    const platform::BoundedRead read =
        platform::read_bounded_file(file, platform::MAX_SETTINGS_TEXT_BYTES, bytes, &size);
    // Too large to be a settings file: as a file that cannot be read, but said.
    if (read == platform::BoundedRead::too_large) {
        std::fprintf(stderr, "kelvara: %s is %s; the defaults are used\n", file.c_str(),
                     platform::size_over_limit(size, platform::MAX_SETTINGS_TEXT_BYTES).c_str());
    }
    if (read != platform::BoundedRead::read) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        values_.insert_or_assign(std::string(trim(line.substr(0, equals))),
                                 std::string(trim(line.substr(equals + 1))));
    }
}

bool Settings::save() const {
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    if (path_.empty()) return false;
    // A folder that cannot be made shows as a failed write below.
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    std::string text = HEADER;
    for (const auto& [key, value] : values_) {
        text += key;
        text += " = ";
        text += value;
        text += '\n';
    }
    // A file edited by hand keeps the permissions it was given.
    const platform::FileStatus st = platform::file_status(path_);
    const uint32_t permissions = st.kind == platform::FileStatus::regular ? st.permissions : 0644;
    return platform::replace_file_durably(path_, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                          permissions);
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    const auto it = values_.find(key);
    return it != values_.end() ? it->second : std::string(fallback);
}

bool setting_bool(const std::string& v, bool fallback) {
    if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "off" || v == "no" || v == "false") return false;
    return fallback;
}

int setting_int(const std::string& v, int fallback) {
    if (v.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 0);
    if (end != v.c_str() + v.size()) return fallback;
    // long is wider than int here: saturate at the int range, as a 32-bit
    // strtol would.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

bool Settings::get_bool(std::string_view key, bool fallback) const {
    return setting_bool(get(key, {}), fallback);
}

int Settings::get_int(std::string_view key, int fallback) const {
    return setting_int(get(key, {}), fallback);
}

bool Settings::set(std::string_view key, std::string_view value) {
    if (const char* why = unstorable(key, value)) {
        std::fprintf(stderr, "kelvara: setting \"%s\" not stored: %s\n", platform::printable(key).c_str(),
                     why);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    auto it = values_.find(key);
    if (it == values_.end()) it = values_.emplace(std::string(key), std::string()).first;
    if (it->second == value) return true;
    it->second = value;
    dirty_ = true;
    return true;
}

std::string Settings::path() const {
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    return path_;
}

bool Settings::dirty() const {
    std::lock_guard<std::recursive_mutex> lock(store_mutex());
    return dirty_;
}

std::string settings_path(const std::string& name) {
    // The desktop's per-user configuration folder; a relative XDG_CONFIG_HOME
    // is to be ignored.
    std::filesystem::path base;
    const char* config_home = switches::xdg_config_home();
    const char* home = switches::home();
    if (config_home && config_home[0] == '/') {
        base = config_home;
    } else if (home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        std::error_code ec;
        base = std::filesystem::current_path(ec);
    }
    return (base / "kelvara" / name).string();
}

}  // namespace kelvara
