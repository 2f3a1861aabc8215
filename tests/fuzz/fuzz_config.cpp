// libFuzzer harness for the game configuration's reader: the TOML parser and
// every table read from what it parsed. Whatever the text, reading ends with
// the record or with one line of message, and never throws.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/game_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GameConfig config;
    std::string error;
    const bool read = parse_game_config(text, "/games/fuzz", config, error);
    if (read != error.empty()) std::abort();
    if (error.find('\n') != std::string::npos) std::abort();
    if (read && (config.entry % 2 != 0 || config.load_address % 2 != 0)) std::abort();
    return 0;
}
