/*
 * Turns a game's TOML file into a GameConfig and rejects values of the wrong type or addresses
 * that do not fit together. load_game_config reads the file under a size limit and hands the text
 * to parse_game_config, which resets the result, fills it section by section and stops at the
 * first problem. The toml_ helpers share one convention: they accept a null node for an absent
 * key, and on failure return false with a message in error. The result is complete only when true
 * comes back, since a failure can leave it partly filled.
 */
#include "driver/game_config.h"

#include <toml++/toml.h>

#include <cmath>
#include <cstdio>

#include "engine/host/platform/files.h"
#include "engine/host/platform/numbers.h"
#include "engine/host/platform/printable.h"
#include "engine/mem/main_ram.h"

namespace {

// Far above any game's configuration, as disc sheets are bounded.
constexpr size_t MAX_CONFIG_BYTES = 1 << 20;

// Two string_views cannot be added with +, so the first is copied into a string and the second
// appended.
std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

// Booleans and integers set a switch; an absent key or any other type keeps the default.
bool read_flag(const toml::node* node, bool fallback) {
    if (!node) return fallback;
    if (const auto* b = node->as_boolean()) return b->get();
    if (const auto* i = node->as_integer()) return i->get() != 0;
    // A value such as pointers = "no" is a string and ends here, so the switch stays at its
    // default.
    return fallback;
}

// The text as a path joined onto the folder; an absolute path replaces it.
std::filesystem::path config_path(const std::filesystem::path& dir, const std::string& text) {
    return dir / std::filesystem::path(text);
}

// Takes booleans as 0 or 1, integers, and floating-point values without a fraction. On failure
// dest is unchanged.
bool convert_u32(const toml::node& node, uint32_t& dest) {
    if (const auto* b = node.as_boolean()) {
        dest = b->get() ? 1 : 0;
        return true;
    }
    if (const auto* i = node.as_integer()) {
        const int64_t v = i->get();
        // TOML integers are signed and 64 bits wide. Without this test the cast would wrap: -1
        // would become 0xFFFFFFFF and 0x100000000 would become 0.
        if (v < 0 || v > 0xFFFFFFFFll) return false;
        dest = static_cast<uint32_t>(v);
        return true;
    }
    if (const auto* f = node.as_floating_point()) {
        const double v = f->get();
        // 4096.0 passes, while 1.5, infinities and NaN do not. The range has to be checked before
        // the cast, because converting a double that does not fit uint32_t is undefined.
        if (!std::isfinite(v) || v != std::floor(v) || v < 0.0 || v > 4294967295.0) return false;
        dest = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

bool valid_id(const std::string& id) {
    for (const char c : id) {
        // The ranges are plain ASCII, so the result does not depend on the locale, and the bytes
        // of an accented letter in UTF-8 are refused.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Bits 0 to 28 name the physical memory; the top three only the segment.
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;

}  // namespace

// An absent optional key succeeds and leaves dest alone, so the caller's default stands. A key
// that is present must have the right type even when it is optional.
bool toml_string(const toml::node* node, std::string_view name, std::string& dest, std::string& error,
                 bool required) {
    if (!node) {
        if (!required) return true;
        error = join(name, " is required");
        return false;
    }
    const auto* s = node->as_string();
    if (!s) {
        error = join(name, " must be a string");
        return false;
    }
    dest = s->get();
    return true;
}

// Follows toml_string: absent and optional keeps dest, absent and required is an error.
bool toml_u32(const toml::node* node, std::string_view name, uint32_t& dest, std::string& error,
              bool required) {
    if (!node) {
        if (!required) return true;
        error = join(name, " is required");
        return false;
    }
    if (!convert_u32(*node, dest)) {
        error = join(name, " must be an unsigned 32-bit integer");
        return false;
    }
    return true;
}

// Appends to dest without clearing it, which parse_game_config uses to add a list after a single
// entry. Elements before a bad one have already been added when it returns false.
bool toml_u32_list(const toml::node* node, std::string_view name, std::vector<uint32_t>& dest,
                   std::string& error) {
    if (!node) return true;
    const auto* array = node->as_array();
    if (!array) {
        error = join(name, " must be an array of addresses");
        return false;
    }
    for (const toml::node& element : *array) {
        uint32_t value = 0;
        if (!convert_u32(element, value)) {
            error = join(name, " entries must be unsigned 32-bit integers");
            return false;
        }
        dest.push_back(value);
    }
    return true;
}

bool toml_name_map(const toml::node* node, std::string_view name, std::map<uint32_t, std::string>& dest,
                   std::string& error) {
    if (!node) return true;
    const auto* table = node->as_table();
    if (!table) {
        error = join(name, " must be a table of \"0xADDRESS\" = \"name\"");
        return false;
    }
    for (const auto& [key, value] : *table) {
        const std::string_view text = key.str();
        // parse_ulong needs a terminated string, which a string_view does not promise. The copy
        // must also outlive end, which points into it.
        const std::string key_text(text);
        const char* end = nullptr;
        const uint32_t address = zarn::host::platform::parse_ulong(key_text.c_str(), &end);
        const auto* s = value.as_string();
        // The number has to use up the whole key, so trailing characters make it an error. An
        // empty key needs its own test, because there the start is already the end.
        if (text.empty() || end != key_text.c_str() + key_text.size() || !s) {
            error = join(join(join(name, ": key "), text), " must be an address and the value a name");
            return false;
        }
        // Keys that spell the same address in different ways share one entry, and the one visited
        // later replaces the earlier.
        dest[address] = s->get();
    }
    return true;
}

// A syntax error leaves config untouched; after that it is reset, and a later error leaves it
// partly filled. Relative paths in the text are taken from config_dir.
bool parse_game_config(std::string_view text, const std::filesystem::path& config_dir, GameConfig& config,
                       std::string& error) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        error = "TOML parse error: " + zarn::host::platform::printable(e.description()) + " at line " +
                std::to_string(e.source().begin.line);
        return false;
    }

    // The lists and maps below are added to, not replaced, so entries from an earlier load would
    // survive without this reset.
    config = GameConfig{};
    config.config_dir = config_dir;

    std::string disc_image;
    // The chain stops at the first failure, so error describes the first bad key in this order.
    if (!toml_string(root["game"]["id"].node(), "game.id", config.id, error, true) ||
        !toml_string(root["game"]["title"].node(), "game.title", config.title, error, true) ||
        !toml_string(root["game"]["region"].node(), "game.region", config.region, error, false) ||
        !toml_string(root["game"]["product"].node(), "game.product", config.product, error, false) ||
        !toml_string(root["disc"]["sha1_1st_read"].node(), "disc.sha1_1st_read", config.sha1_1st_read, error,
                     false) ||
        !toml_string(root["disc"]["chd_sha1"].node(), "disc.chd_sha1", config.chd_sha1, error, false) ||
        !toml_string(root["disc"]["image"].node(), "disc.image", disc_image, error, false)) {
        return false;
    }
    // Joining an empty text would yield the folder itself, so an absent image leaves disc_image
    // empty.
    if (!disc_image.empty()) config.disc_image = config_path(config.config_dir, disc_image);
    if (!valid_id(config.id)) {
        error = "game.id must be [A-Za-z0-9_-]+";
        return false;
    }

    std::string binary_path;
    if (!toml_string(root["binary"]["path"].node(), "binary.path", binary_path, error, true)) return false;
    config.binary_path = config_path(config.config_dir, binary_path);
    // The node is kept because the number alone could not tell an absent link_address from one
    // given as its default value.
    const toml::node* link = root["binary"]["link_address"].node();
    if (!toml_u32(root["binary"]["load_address"].node(), "binary.load_address", config.load_address, error,
                  true) ||
        !toml_u32(link, "binary.link_address", config.link_address, error, false) ||
        !toml_u32(root["binary"]["entry"].node(), "binary.entry", config.entry, error, true)) {
        return false;
    }
    if (!link) {
        config.link_address = config.load_address;
    } else if (((config.load_address ^ config.link_address) & PHYSICAL_MASK) != 0) {
        error = "binary.load_address and binary.link_address must alias the same RAM";
        return false;
    }
    // SH-4 instructions are 2 bytes long and lie at even addresses. link_address needs no test of
    // its own: bit 0 is part of PHYSICAL_MASK, so it matches load_address there.
    if ((config.load_address & 1) != 0 || (config.entry & 1) != 0) {
        error = "binary addresses must be even";
        return false;
    }
    // The binary is copied into main RAM at this address: anywhere else it
    // would land at a mirror of the wrong place.
    if (!zarn::mem::in_main_ram(config.load_address)) {
        char text[96];
        std::snprintf(text, sizeof text, "binary.load_address 0x%08X is not in main RAM",
                      config.load_address);
        error = text;
        return false;
    }

    // Without this array in the file the list stays empty.
    if (const toml::array* relocations = root["relocations"].as_array()) {
        for (const toml::node& element : *relocations) {
            const toml::table* table = element.as_table();
            if (!table) {
                error = "relocations entries must be tables";
                return false;
            }
            // Looking up a missing key through the view gives a null node, which toml_u32 turns
            // into an "is required" error.
            const toml::node_view<const toml::node> r{*table};
            Relocation relocation;
            if (!toml_u32(r["source"].node(), "relocations.source", relocation.source, error, true) ||
                !toml_u32(r["size"].node(), "relocations.size", relocation.size, error, true) ||
                !toml_u32(r["dest"].node(), "relocations.dest", relocation.dest, error, true)) {
                return false;
            }
            // The single entry and the entries list may both be given. The single one goes in
            // first: entry = A with entries = [B, C] gives A, B, C.
            if (const toml::node* entry = r["entry"].node()) {
                uint32_t address = 0;
                if (!toml_u32(entry, "relocations.entry", address, error, true)) return false;
                relocation.entries.push_back(address);
            }
            if (!toml_u32_list(r["entries"].node(), "relocations.entries", relocation.entries, error))
                return false;
            relocation.no_fold = read_flag(r["no_fold"].node(), false);
            relocation.overlay = read_flag(r["overlay"].node(), false);
            // Added after its fields have been read, so a relocation that fails halfway never
            // enters the list.
            config.relocations.push_back(std::move(relocation));
        }
    }

    // If the table is absent the lookups below give null nodes: the lists stay empty, and pointers
    // and sweep are on.
    const auto functions = root["functions"];
    std::string symbols;
    if (!toml_u32_list(functions["extra"].node(), "functions.extra", config.extra, error) ||
        !toml_u32_list(functions["exclude"].node(), "functions.exclude", config.exclude, error) ||
        !toml_string(functions["symbols"].node(), "functions.symbols", symbols, error, false)) {
        return false;
    }
    if (!symbols.empty()) config.symbols = config_path(config.config_dir, symbols);
    config.pointers = read_flag(functions["pointers"].node(), true);
    config.sweep = read_flag(functions["sweep"].node(), true);

    // The last step decides the overall result; hooks are read only once hle has succeeded.
    return toml_name_map(root["hle"].node(), "hle", config.hle, error) &&
           toml_name_map(root["hooks"].node(), "hooks", config.hooks, error);
}

bool load_game_config(const std::filesystem::path& path, GameConfig& config, std::string& error) {
    const std::string name = path.string();
    // A folder, a device or a FIFO cannot be opened as a configuration: the
    // last two could block or never end.
    std::vector<uint8_t> bytes;
    if (!zarn::host::platform::read_file(name, MAX_CONFIG_BYTES, bytes)) {
        error = "cannot open " + name;
        return false;
    }
    // A file of exactly 1,048,576 bytes is accepted. A larger one gets its own message here, apart
    // from the one for a file that cannot be read.
    if (bytes.size() > MAX_CONFIG_BYTES) {
        error = name + ": configuration larger than 1 MiB";
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    // For games/a/game.toml the folder is games/a. A bare file name has an empty parent, so paths
    // in it stay relative to the working directory.
    if (!parse_game_config(text, path.parent_path(), config, error)) {
        error = name + ": " + error;
        return false;
    }
    return true;
}
