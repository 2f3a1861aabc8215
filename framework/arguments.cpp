// Argument preparation: before the driver parses its command line, the
// framework takes out the launcher's options, loads the settings, finds the
// game configuration, runs the launcher when wanted and turns the settings
// into the driver's own options. Its other options are taken while the
// driver parses.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/host/platform/files.h"
#include "framework/aspect.h"
#include "framework/core.h"
#include "framework/frontend/launcher.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "framework/switches.h"

namespace kelvara {

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

constexpr const char* SETTINGS_FILE = "settings.ini";
constexpr const char* OVERRIDES_FILE = "hud_overrides.ini";
constexpr uint32_t LAUNCHER_MIN_WIDTH = 640, LAUNCHER_MAX_WIDTH = 7680;
constexpr uint32_t LAUNCHER_MIN_HEIGHT = 360, LAUNCHER_MAX_HEIGHT = 4320;

// The settings that --set changes before the driver's options are made from
// them; every other key waits for the option parse.
constexpr std::array<std::string_view, 12> EARLY_KEYS = {
    "mods",       "clip",         "scale",         "aspect", "rumble",       "volume",
    "fullscreen", "texture_pack", "dump_textures", "fps",    "frame_timing", "latency"};

// Element 0 is the program's own path and is skipped. The min keeps the start iterator valid for
// an empty list.
bool holds(const Arguments& arguments, std::string_view name) {
    return std::find(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(), name) !=
           arguments.end();
}

// Removes every name from element 1 on, with the element after it when
// with_value is set (whatever that is).
void remove_option(Arguments& arguments, std::string_view name, bool with_value) {
    // After an erase the next element has moved into position i, so i stays put. For
    // `--launcher-size 800x600 --window` both of the first two go and `--window` is examined next.
    // An option at the very end is removed alone.
    for (size_t i = 1; i < arguments.size();) {
        if (arguments[i] != name) {
            ++i;
            continue;
        }
        const size_t count = with_value && i + 1 < arguments.size() ? 2 : 1;
        arguments.erase(arguments.begin() + static_cast<ptrdiff_t>(i),
                        arguments.begin() + static_cast<ptrdiff_t>(i + count));
    }
}

void append_unless_given(Arguments& arguments, const char* name) {
    // The rule the append functions share: what the command line already holds wins over the
    // setting.
    if (!holds(arguments, name)) arguments.emplace_back(name);
}

// A decimal prefix of text; 0 for none; large values stop growing.
uint32_t decimal_prefix(std::string_view text) {
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Capping at each digit keeps n below 2^32, so n * 10 + 9 always fits in 64 bits. "1280px"
        // gives 1280 and "99999999999" gives 4294967295.
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(n);
}

// "W:H" as W / H; 0 unless both are read and above 0, and for 4:3 or narrower.
float aspect_of(const std::string& text) {
    const char* p = text.c_str();
    char* end = nullptr;
    const float w = std::strtof(p, &end);
    // A word such as "expanded" has no leading number, so it ends here with 0.
    if (end == p || *end != ':') return 0;
    const char* q = end + 1;
    const float h = std::strtof(q, &end);
    // Written as !(w > 0) so that a NaN, which strtof accepts as text, is refused along with zero
    // and negatives.
    if (end == q || !(w > 0) || !(h > 0)) return 0;
    const float a = w / h;
    // "16:9" gives about 1.78 and passes; "4:3" gives 0, which callers read as no fixed wide
    // ratio.
    return a > WIDENED_ABOVE ? a : 0;
}

bool is_folder(const fs::path& path) {
    // The error_code form doesn't throw, so a path that can't be examined simply counts as no
    // folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A mod names one folder inside the mods folder; an absolute name or one that
// climbs out with ".." would reach any folder of the system.
bool stays_inside(const std::string& name) {
    const fs::path path(name);
    // Joining a path to an absolute one discards the left side, so "/data" would replace the mods
    // folder altogether.
    if (path.has_root_path()) return false;
    // Compares whole path components: "a/../b" is refused while "a..b" is an ordinary name.
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

std::string trim_blanks(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

void append_percent(Arguments& arguments, const Settings& store, const SettingKey& key, const char* option) {
    // An unset or empty setting adds nothing and leaves the driver's own default in force.
    if (store.get(key.name, "").empty() || holds(arguments, option)) return;
    arguments.emplace_back(option);
    // Out-of-range values are pulled in: 150 becomes 100 and -5 becomes 0.
    arguments.push_back(std::to_string(std::clamp(store.get_int(key.name, 100), 0, 100)));
}

void append_mods(Arguments& arguments, const Settings& store, const fs::path& settings_folder) {
    // A single --mod on the command line replaces the whole list from the settings; the two are
    // not merged.
    if (holds(arguments, "--mod")) return;
    const fs::path mods_folder = settings_folder / "mods";
    const std::string list = store.get(keys::mods.name, keys::mods.fallback);
    size_t at = 0;
    // For "a, b" the first pass takes "a" and moves to 2, the second finds no comma, takes "b" and
    // moves to 5, past the size of 4, which ends the loop. An empty list makes one pass and adds
    // nothing.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = trim_blanks(std::string_view(list).substr(at, comma - at));
        at = comma + 1;
        if (name.empty()) continue;
        // Tested before the name is joined to the mods folder. A refused or missing mod is
        // reported and skipped, and the rest of the list still loads.
        if (!stays_inside(name)) {
            std::fprintf(stderr, "kelvara: mod %s: refused: a mod is a folder inside %s\n", name.c_str(),
                         mods_folder.c_str());
            continue;
        }
        const fs::path folder = mods_folder / name;
        if (!is_folder(folder)) {
            std::fprintf(stderr, "kelvara: mod %s: no folder %s\n", name.c_str(), folder.c_str());
            continue;
        }
        // One --mod for each folder, in list order; the order matters because the first mod wins.
        arguments.emplace_back("--mod");
        arguments.push_back(folder.string());
    }
}

void append_texture_options(Arguments& arguments, const Settings& store, const fs::path& settings_folder) {
    if (!holds(arguments, "--texture-pack")) {
        std::string pack = store.get(keys::texture_pack.name, keys::texture_pack.fallback);
        // The default folder is used only for an empty setting. "off" isn't empty, so it gets past
        // this test and is cleared below, which is how a player turns off a pack that lies in the
        // default folder.
        if (pack.empty() && is_folder(settings_folder / "textures"))
            pack = (settings_folder / "textures").string();
        if (pack == "false" || pack == "none" || pack == "off") pack.clear();
        if (!pack.empty()) {
            arguments.emplace_back("--texture-pack");
            arguments.push_back(pack);
        }
    }
    if (!holds(arguments, "--dump-textures") && store.get_bool(keys::dump_textures.name, false)) {
        arguments.emplace_back("--dump-textures");
        arguments.push_back((settings_folder / "texture_dump").string());
    }
}

void append_presentation_options(Arguments& arguments, const Settings& store) {
    if (store.get_bool(keys::fullscreen.name, false)) append_unless_given(arguments, "--fullscreen");
    // Either option on the command line blocks the setting, so the two modes are never both added
    // from here.
    if (!holds(arguments, "--interpolate") && !holds(arguments, "--interpolate-auto")) {
        const std::string fps = store.get(keys::fps.name, keys::fps.fallback);
        if (fps == "120") arguments.emplace_back("--interpolate");
        if (fps == "auto") arguments.emplace_back("--interpolate-auto");
    }
    // Any value other than "exact" asks for display sync, an unrecognised one included.
    if (store.get(keys::frame_timing.name, keys::frame_timing.fallback) != "exact") {
        append_unless_given(arguments, "--sync-display");
    }
    if (store.get(keys::latency.name, keys::latency.fallback) == "low" &&
        !holds(arguments, "--present-path")) {
        arguments.emplace_back("--present-path");
        arguments.emplace_back("dxgi");
    }
}

void append_window_options(Arguments& arguments, const Settings& store) {
    append_unless_given(arguments, "--window");
    // Only a missing --scale is filled in; the setting is held to 1 through 8, so 12 becomes 8.
    if (!holds(arguments, "--scale")) {
        arguments.emplace_back("--scale");
        arguments.push_back(std::to_string(std::clamp(store.get_int(keys::scale.name, 2), 1, 8)));
    }
    if (!holds(arguments, "--card")) {
        std::string card = store.get(keys::card.name, keys::card.fallback);
        if (card.empty()) card = settings_path(keys::DEFAULT_CARD);
        // A folder that cannot be made shows when the driver opens the card.
        std::error_code ignored;
        const fs::path parent = fs::path(card).parent_path();
        // A bare file name has an empty parent, and there is then no folder to create.
        if (!parent.empty()) fs::create_directories(parent, ignored);
        arguments.emplace_back("--card");
        arguments.push_back(card);
    }
}

// The launcher, when it is wanted; it may end the process.
void run_launcher_first(const Arguments& arguments, const std::string& screenshot, const std::string& screen,
                        const std::string& size) {
    frontend::LauncherOptions options;
    // The launcher gets the shared store itself, so a choice made there is what prepare_arguments
    // reads when it builds the driver's options.
    options.settings = &settings();
    options.port = registered_port();
    // prepare_arguments has already added --config if it found a file; an empty path here means
    // there is none.
    options.config_path = find_option_value(arguments, "--config");
    options.exe_dir = executable_dir(arguments.empty() ? std::string() : arguments[0]);
    options.screenshot_path = screenshot;
    options.screen = screen;
    options.title_line = title_line();
    // "500x9000" becomes 640 by 4320, and "800x" has no height digits, so 0 is raised to 360.
    // Without an 'x' the defaults in LauncherOptions stay.
    if (const size_t x = size.find('x'); x != std::string::npos) {
        options.width = std::clamp(decimal_prefix(std::string_view(size).substr(0, x)), LAUNCHER_MIN_WIDTH,
                                   LAUNCHER_MAX_WIDTH);
        options.height = std::clamp(decimal_prefix(std::string_view(size).substr(x + 1)), LAUNCHER_MIN_HEIGHT,
                                    LAUNCHER_MAX_HEIGHT);
    }
    std::string error;
    const int answer = frontend::run_launcher(options, &error);
    // A screenshot run never goes on to the game: it ends the process here, with exit code 1 on
    // failure and 0 otherwise.
    if (!screenshot.empty()) {
        if (answer == frontend::LAUNCHER_FAILED) std::fprintf(stderr, "launcher: %s\n", error.c_str());
        std::fflush(stdout);
        std::exit(answer == frontend::LAUNCHER_FAILED ? 1 : 0);
    }
    // A launcher that fails must not keep the player out, so control returns and the game starts.
    // Only an explicit quit ends the process.
    if (answer == frontend::LAUNCHER_FAILED) {
        std::fprintf(stderr, "launcher: %s; starting the game directly\n", error.c_str());
    } else if (answer == frontend::LAUNCHER_QUIT) {
        std::fflush(stdout);
        std::exit(0);
    }
}

}  // namespace

std::string find_option_value(const Arguments& arguments, const char* name) {
    // The first occurrence wins. The bound leaves out the last element, so an option with nothing
    // after it gives an empty string, which callers can't tell from an absent option.
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name) return arguments[i + 1];
    }
    return {};
}

std::string executable_dir(const std::string& argument0) {
    // The platform is asked first because argument 0 may be a bare command name found through the
    // search path; fs::absolute would place that in the current folder.
    const std::string self = zarn::host::platform::executable_path();
    if (!self.empty()) return fs::path(self).parent_path().string();
    std::error_code ec;
    const fs::path absolute = fs::absolute(argument0, ec);
    if (ec) return fs::current_path(ec).string();
    return absolute.parent_path().string();
}

std::string find_game_config(const std::string& exe_dir, const std::string& id) {
    const fs::path dir(exe_dir);
    const std::string file = id + ".toml";
    // Tried in order. With exe_dir "/p/build/bin" they are the executable's folder,
    // "/p/build/bin/game" and "/p/game", the last one serving a build tree inside the project.
    for (const fs::path& candidate :
         {dir / file, dir / "game" / file, dir.parent_path().parent_path() / "game" / file}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate.string();
        // A file that merely doesn't exist leaves ec clear, so this reports only real lookup
        // errors such as a denied folder, and the search goes on.
        if (ec) {
            std::fprintf(stderr, "kelvara: cannot look for the game configuration at %s: %s\n",
                         candidate.c_str(), ec.message().c_str());
        }
    }
    return {};
}

// The order of the steps matters. Settings are loaded before the launcher shows them, the launcher
// runs before command-line overrides so those win over its choices, and the driver's options are
// built from the result.
void Core::prepare_arguments(Arguments& arguments) {
    const PortDescriptor* port = registered_port();
    const std::string id = port && port->id ? port->id : "kelvara";
    // Taken before anything is appended: a --config found below would already make the count 2.
    const bool bare = arguments.size() == 1;

    const bool launcher_given = holds(arguments, "--launcher");
    const bool launcher_wanted = bare || launcher_given;
    const bool launcher_suppressed = holds(arguments, "--no-launcher") || switches::no_launcher();
    const std::string screenshot = find_option_value(arguments, "--launcher-screenshot");
    std::string screen = find_option_value(arguments, "--launcher-screen");
    if (screen.empty()) screen = find_option_value(arguments, "--launcher-tab");
    const std::string size = find_option_value(arguments, "--launcher-size");
    // The values were copied out above, so the options can now go. They are used up here and the
    // driver's parse doesn't see them.
    remove_option(arguments, "--launcher", false);
    remove_option(arguments, "--no-launcher", false);
    remove_option(arguments, "--launcher-screenshot", true);
    remove_option(arguments, "--launcher-tab", true);
    remove_option(arguments, "--launcher-screen", true);
    remove_option(arguments, "--launcher-size", true);

    Settings& store = settings();
    std::string settings_file = find_option_value(arguments, "--settings");
    // The environment switch counts only when --settings gave no file, and the default path only
    // when neither did.
    if (settings_file.empty() && switches::settings_file()) settings_file = switches::settings_file();
    if (settings_file.empty()) settings_file = settings_path(SETTINGS_FILE);
    store.load(settings_file);

    exe_dir = executable_dir(arguments.empty() ? std::string() : arguments[0]);
    // Passing the file on as an ordinary argument lets the launcher and the code below find it the
    // same way as one the user typed.
    if (!holds(arguments, "--config")) {
        const std::string found = find_game_config(exe_dir, id);
        if (!found.empty()) {
            arguments.emplace_back("--config");
            arguments.push_back(found);
        }
    }

    // A screenshot request runs the launcher even when --no-launcher or the environment suppresses
    // it.
    if ((launcher_wanted && !launcher_suppressed) || !screenshot.empty()) {
        run_launcher_first(arguments, screenshot, screen, size);
    }

    // The pairs stay in the list, and parse_option applies them again during the driver's parse.
    // This pass exists because the options built below need their values sooner. For a repeated
    // key the last pair wins.
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != "--set") continue;
        const std::string& pair = arguments[i + 1];
        // Splits at the first '=', so a value may contain more of them: "texture_pack=a=b" sets
        // "a=b".
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = std::string_view(pair).substr(0, equals);
        if (std::find(EARLY_KEYS.begin(), EARLY_KEYS.end(), key) != EARLY_KEYS.end()) {
            store.set(key, std::string_view(pair).substr(equals + 1));
        }
    }
    // A separate pass after --set, so an aspect option overrides a `--set aspect=` pair wherever
    // it stands on the line. Among the aspect options the last one sets the stored value.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--no-widescreen") {
            store.set(keys::aspect.name, "4:3");
        } else if (arguments[i] == "--widescreen") {
            store.set(keys::aspect.name, "16:9");
        } else if (arguments[i] == "--aspect" && i + 1 < arguments.size()) {
            // Steps over the value so that it isn't examined as an option itself.
            ++i;
            store.set(keys::aspect.name, arguments[i]);
            // Stays 0 for "expanded" or 4:3, which the code below takes as no fixed wide ratio.
            forced_aspect = aspect_of(arguments[i]);
        }
    }

    const fs::path settings_folder = fs::path(store.path()).parent_path();
    append_texture_options(arguments, store, settings_folder);
    append_percent(arguments, store, keys::rumble, "--rumble");
    append_percent(arguments, store, keys::volume, "--volume");
    if (store.get(keys::clip.name, keys::clip.fallback) == "soft")
        append_unless_given(arguments, "--soft-clip");
    append_mods(arguments, store, settings_folder);

    applied_aspect = FOUR_THIRDS;
    // This branch dereferences port, so it relies on aspect_expanded being false when no port is
    // registered.
    if (aspect_expanded()) {
        // Without a forced ratio the starting point is 16:9, still subject to the port's limits.
        applied_aspect = clamp_aspect(forced_aspect > 0 ? forced_aspect : SIXTEEN_NINTHS, *port);
        // The clamp can bring the ratio back to 4:3, so it is tested again before a wide render is
        // requested.
        if (applied_aspect > WIDENED_ABOVE && port->wide_render && !holds(arguments, "--render-aspect")) {
            char text[32];
            // Six decimals are written: 16:9 becomes "1.777778".
            std::snprintf(text, sizeof text, "%f", static_cast<double>(applied_aspect));
            arguments.emplace_back("--render-aspect");
            arguments.emplace_back(text);
        }
    }
    append_presentation_options(arguments, store);

    // Read again from the list because the file may have come from the search above. An empty path
    // here or below makes load_overrides skip that source.
    config_path = find_option_value(arguments, "--config");
    port_overrides_path =
        config_path.empty() ? std::string() : (fs::path(config_path).parent_path() / OVERRIDES_FILE).string();
    player_overrides_path =
        store.path().empty() ? std::string() : (settings_folder / OVERRIDES_FILE).string();
    load_overrides();

    const std::string disc = store.get(keys::disc.name, keys::disc.fallback);
    if (!disc.empty() && !holds(arguments, "--disc")) {
        arguments.emplace_back("--disc");
        arguments.push_back(disc);
    }
    // Relies on the two flags saved at the start, since --launcher has been removed and the list
    // has grown. A plain command line without --window gets none of these defaults.
    if (bare || launcher_given || holds(arguments, "--window")) append_window_options(arguments, store);
}

void Core::load_overrides() {
    // Both sets start empty so that a repeated call doesn't keep entries from an earlier load.
    port_overrides.clear();
    player_overrides.clear();
    player_overrides_partial = false;
    std::string error;
    // A failure is reported but doesn't stop the player's file from being tried.
    if (!port_overrides_path.empty() &&
        !hud::load_hud_overrides(port_overrides, port_overrides_path, &error)) {
        std::fprintf(stderr, "kelvara: %s\n", error.c_str());
    }
    if (!player_overrides_path.empty() &&
        !hud::load_hud_overrides(player_overrides, player_overrides_path, &error)) {
        std::fprintf(stderr, "kelvara: %s\n", error.c_str());
        // Set only for the player's file; a failed port file is reported and leaves the flag
        // false.
        player_overrides_partial = true;
    }
    // Must follow both loads, as the combined set is made from them and tested next.
    rebuild_combined();
    if (!combined_overrides.empty()) {
        std::printf("kelvara: HUD overrides: %zu from the port, %zu from the player\n", port_overrides.size(),
                    player_overrides.size());
    }
}

int Core::parse_option(int index, int argc, char** argv) {
    // The result is the number of arguments used: 0 when the option isn't handled here, 1 for a
    // flag, 2 for an option with its value.
    if (index < 0 || index >= argc || !argv[index]) return 0;
    const std::string_view option = argv[index];
    const bool value_follows = index + 1 < argc && argv[index + 1] != nullptr;
    // prepare_arguments has already applied these; they are only claimed here. The same holds for
    // --aspect and --settings below.
    if (option == "--widescreen" || option == "--no-widescreen") return 1;
    if (option == "--save-settings") {
        save_settings = true;
        return 1;
    }
    // Everything below needs a value, so such an option at the end of the line is left unclaimed.
    if (!value_follows) return 0;
    const std::string_view value = argv[index + 1];
    if (option == "--aspect" || option == "--settings") return 2;
    if (option == "--fit") {
        settings().set(keys::fit.name, value);
        return 2;
    }
    if (option == "--set") {
        const size_t equals = value.find('=');
        // A pair without '=' is still consumed as two arguments but changes nothing. Unlike the
        // early pass, this takes every key.
        if (equals != std::string_view::npos)
            settings().set(value.substr(0, equals), value.substr(equals + 1));
        return 2;
    }
    return 0;
}

void Core::print_usage(std::FILE* stream) {
    // The whole text is a printf format, so a literal percent sign added to it has to be doubled.
    // Its single %s takes the settings path.
    std::fprintf(stream,
                 "\n"
                 "kelvara:\n"
                 "  --aspect W:H           4:3 (original), 16:9, 21:9 or 32:9: a wider view, not\n"
                 "                         a stretch (ports with widescreen support), fixed for\n"
                 "                         this run (clamped to the port's maximum); `expanded`\n"
                 "                         follows the window\n"
                 "  --widescreen / --no-widescreen  shorthand for --aspect 16:9 / 4:3\n"
                 "  --fit MODE             letterbox, crop or stretch (default crop: no bars)\n"
                 "  --set KEY=VALUE        override one setting for this run\n"
                 "  --save-settings        keep this run's overrides\n"
                 "  --settings FILE        settings file (default: %s)\n"
                 "  --launcher             open the launcher window first (the default\n"
                 "                         when started with no arguments)\n"
                 "  --no-launcher          skip it (also KELVARA_NO_LAUNCHER=1)\n"
                 "  --launcher-screenshot FILE.png  write the frontend's screens as PNGs, exit\n"
                 "  --launcher-screen NAME launcher, or settings/TAB (general, controls,\n"
                 "                         graphics, sound, mods)\n"
                 "  In a window, Escape or a pad's Select/Back opens the settings panel over\n"
                 "  the running game; KELVARA_NO_OVERLAY=1 turns that off.\n"
                 "  --launcher-size WxH    launcher window size (default 1280x720)\n"
                 "  Settings rumble=0..100, volume=0..100 and mods=a,b add --rumble,\n"
                 "  --volume and --mod\n"
                 "  <settings dir>/mods/<name> (first wins).\n"
                 "  Settings texture_pack=DIR|off and dump_textures=true add --texture-pack\n"
                 "  and --dump-textures (default pack: <settings dir>/textures if present).\n"
                 "  Started with no arguments, the launcher opens; Start Game plays in a\n"
                 "  window with the saved settings (disc, scale, memory card).\n",
                 settings().path().c_str());
}

}  // namespace kelvara
