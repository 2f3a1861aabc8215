// The launcher window, which the framework runs to completion on the main
// thread ahead of the game: the player picks the disc and changes the
// settings, or it shoots its screens as PNG files.
#pragma once

#include <cstdint>
#include <string>

namespace kelvara {
class Settings;
struct PortDescriptor;
}  // namespace kelvara

namespace kelvara::frontend {

struct LauncherOptions {
    Settings* settings = nullptr;          // required
    const PortDescriptor* port = nullptr;  // null without a registered port
    std::string config_path;               // the game configuration; empty when none was found
    std::string exe_dir;                   // fonts and menu files are looked up relative to it
    std::string screenshot_path;           // empty for an interactive launcher
    std::string screen;  // the screen to show or shoot first ("settings/graphics"); may be empty
    std::string title_line;
    uint32_t width = 1280;
    uint32_t height = 720;
};

// What the launcher ended with.
constexpr int LAUNCHER_START = 0;
constexpr int LAUNCHER_QUIT = 1;
constexpr int LAUNCHER_FAILED = 2;  // the reason in *error, when given

int run_launcher(const LauncherOptions& options, std::string* error);

}  // namespace kelvara::frontend
