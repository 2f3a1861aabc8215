// The game's configuration file (TOML): which game this is, its disc image and
// boot binary, where the binary loads and starts, and the tables that the
// offline translator reads (call targets, copied code regions, replacements).
// Every table is read and checked here, into one record.
#pragma once

#include <toml++/impl/forward_declarations.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A code region that the program copies out of its image and runs elsewhere.
struct Relocation {
    uint32_t source = 0;            // image address it is copied from
    uint32_t size = 0;              // bytes
    uint32_t dest = 0;              // guest address it runs at
    std::vector<uint32_t> entries;  // entry addresses inside the copy
    bool no_fold = false;
    bool overlay = false;
};

struct GameConfig {
    std::filesystem::path config_dir;  // relative paths of the file are joined onto it
    std::string id;                    // [A-Za-z0-9_-]*
    std::string title;
    std::string region;
    std::string product;
    std::string sha1_1st_read;  // 40 lower-case hex digits; empty: no check
    std::string chd_sha1;
    std::optional<std::filesystem::path> disc_image;
    std::filesystem::path binary_path;
    uint32_t load_address = 0;
    uint32_t link_address = 0;  // load_address when not given
    uint32_t entry = 0;
    std::vector<Relocation> relocations;
    std::vector<uint32_t> extra;
    std::vector<uint32_t> exclude;
    std::optional<std::filesystem::path> symbols;
    bool pointers = true;
    bool sweep = true;
    std::map<uint32_t, std::string> hle;
    std::map<uint32_t, std::string> hooks;
};

// Reads the file at path and parses it into config. On failure error holds
// one line without a newline and the record is unusable.
bool load_game_config(const std::filesystem::path& path, GameConfig& config, std::string& error);
// Parses TOML text; config_dir becomes the record's folder for relative paths.
bool parse_game_config(std::string_view text, const std::filesystem::path& config_dir, GameConfig& config,
                       std::string& error);

// Readers of one value each. node is null when the key (or its table) is
// absent; name is the key's dotted name for the message. Each returns false
// after setting error to its message.
bool toml_string(const toml::node* node, std::string_view name, std::string& dest, std::string& error,
                 bool required);
bool toml_u32(const toml::node* node, std::string_view name, uint32_t& dest, std::string& error,
              bool required);
// Appends each element; an absent key is no error.
bool toml_u32_list(const toml::node* node, std::string_view name, std::vector<uint32_t>& dest,
                   std::string& error);
// Inserts or replaces "ADDRESS" = "name" pairs; an absent table is no error.
bool toml_name_map(const toml::node* node, std::string_view name, std::map<uint32_t, std::string>& dest,
                   std::string& error);
