/*
 * Turns the command line into a RunOptions in two stages. prepare_arguments first lets the
 * extensions rewrite the argument list, then parse_run_options walks the result, looking each
 * argument up in a table whose entries carry a function that stores the value. Arguments the table
 * does not claim go to --help and then to the extensions, and what nobody takes ends the parse
 * with the usage text. Required and range-limited options are checked only once the whole list has
 * been read, so their position does not matter. A rewritten list lives in function-local statics,
 * because argv points into it for the rest of the process.
 */
#include "driver/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/host/extension.h"
#include "engine/host/platform/numbers.h"
#include "engine/switches.h"

using zarn::host::platform::parse_double;
using zarn::host::platform::parse_int;
using zarn::host::platform::parse_ulong;
using zarn::host::platform::parse_ulonglong;

namespace {

// A printf format whose one argument is the program name.
constexpr char USAGE[] = R"(usage: %s --config GAME.toml [options]

Runs a recompiled title. Without --window it runs headless and prints a report, which is
usually the faster way to find out what happened.

Required:
  --config FILE          the game's TOML; without it a framework build takes <id>.toml
                         beside the executable, in game/ beside it, or in game/ two
                         folders up

Playing:
  --window               open a window and play; implies sound
  --scale N              draw at N times the guest's 640x480 (1 to 8, default 1)
  --render-aspect A      render target shape for anamorphic widescreen (e.g. 1.7778)
  --fullscreen           start fullscreen (Alt+Enter toggles)
  --interpolate          draw a blended frame between two game frames (needs a display
                         above 60 Hz to be seen; docs/INTERPOLATION.md in kelvara)
  --interpolate-auto     the same, only when the window's display is above 60 Hz
  --sync-display         pace at the display's rate when it is within 0.5%% of the
                         game's (60 Hz for a 59.94 Hz game: +0.1%% speed, no repeats)
  --fps                  start with the on-screen frame-rate counter showing
  --present-path P       vulkan (default) or dxgi (Windows: flip model, lower latency)
  --present-mode M       vsync (default), mailbox or immediate. The default paces the
                         whole run to the panel, so --unthrottled with a window measures
                         the refresh rate rather than the emulator.
  --bindings FILE        controller bindings; the default is one file per user, shared
                         by every title. F1 (or a pad's select button) opens the screen
                         that edits them, and writes them back here.
  --disc FILE            the disc image (.gdi, .cue or .chd) instead of the config's
                         [disc] image. Without an extracted [binary] path the boot
                         file is read off this disc and checked against
                         [disc] sha1_1st_read.
  --card FILE            a 128 KB memory-card image; writes are saved back to it.
  --mod DIR              serve DIR's files in place of the disc's (repeatable; the first
                         --mod providing a file wins; kelvara docs/MODS.md)
  --rumble N             controller rumble strength, 0 (off) to 100 percent (default)
  --volume N             master volume, 0 to 100 percent (default 100)
  --soft-clip            round loud peaks off instead of the console's hard clipping
  --texture-pack DIR     replace textures with DIR/**/*_<hash>.png (with --window;
                         kelvara docs/TEXTURE-PACKS.md)
  --dump-textures DIR    write each distinct texture once as DIR/<w>x<h>_<fmt>_<hash>.png
  --flash FILE           a 128 KB console flash image; without it one is synthesised
  --no-create-card       fail instead of creating a missing card
  --unthrottled          run as fast as the host can rather than at the guest's clock
  --no-audio / --audio   force sound off, or on for a headless run

In the window: arrow keys are the d-pad, Z X A S are A B X Y, return is start, Q and W
are the triggers, F10 toggles the frame-rate counter, F11 captures the frame, F12 writes
a screenshot, escape quits.

How long to run:
  --max-frames N         stop after N guest frames. Without it, and without
                         --max-seconds or --stop-on-ta, the run continues until you quit
                         or it faults.
  --max-seconds S        stop after S seconds of guest time
  --stop-on-ta           stop at the first display-list write

Reproducing a run:
  --rtc-seed N           fix the console clock so two runs do the same thing
  --press B@F[,B@F...]   hold a button for 8 frames from frame F (a b c x y z start
                         up down left right), to get past screens that wait for input

Reporting what happened:
  --report FILE          write the end-of-run report to a file as well as stdout
  --suggest-config FILE  write the TOML this run earned: the call targets discovery
                         never reached, and the regions the program copied and ran
                         elsewhere. Paste into the game's config and rebuild.
  --dump-ta FILE         capture a render's display list; without --dump-ta-frame or
                         --dump-ta-at-frame it writes the first 64 as FILE.000, .001, ...
  --dump-ta-frame N      capture the Nth render only
  --dump-ta-at-frame N   capture the first render at or after guest frame N
  --dump-ta-count K      with --dump-ta-at-frame: K consecutive renders, FILE.000...
  --dump-vram FILE       video memory and the PVR registers from the same instant
  --dump-aram FILE       the 2 MB of sound RAM at the stop
  --screenshot-at N[,N]  write a screenshot at each listed presented frame (F12)
  --capture-at N         write a full frame capture at the Nth (F11 by hand)
  --wav FILE             record the audio as 16-bit stereo 44.1 kHz
  --sample N             sample the CPU every N cycles (--sample-file FILE)
  --profile FILE         sample the game thread's host call stacks (~1 kHz) into FILE;
                         tools/profile.py names them (--profile-interval US)

Finding where two runs diverged (docs/differential-harness.md):
  --write-hash FILE      a rolling hash of every guest write, one line per frame
  --write-log FILE       every store in a window of the write sequence, with call sites
  --write-log-range F:N  which window: N stores from the Fth
  --mask-segment         ignore pointer segment bits when hashing and logging

Development build only:
  --interpret            run everything through the interpreter
  --replay               check each translated call against the interpreter
  --replay-self-check    check the replay harness against itself
  --replay-only ADDR     restrict the replay check to one function
  --validation           turn on Vulkan validation layers
  --framebuffer-writeback  write rendered frames back into video memory
)";

// Out-of-range numbers are pulled to the nearest limit rather than refused: 250 gives 100 and -5
// gives 0. start_live_window relies on this range when it scales the rumble strength.
int percent(const char* text) {
    return std::clamp(parse_int(text), 0, 100);
}

// Reads frame numbers separated by commas into a set, so order and repeats don't matter:
// "120,60,60" leaves 60 and 120. Frames are added to what the set already holds, so giving the
// option twice joins both lists.
void read_screenshot_list(const char* text, std::set<uint64_t>& frames) {
    const char* p = text;
    while (*p) {
        const char* end = p;
        const uint64_t frame = parse_ulonglong(p, &end);
        // No progress means the text here is not a number. Stopping keeps the frames read so far
        // and drops the rest without a message; without this test the loop would stay at the same
        // character forever.
        if (end == p) return;
        frames.insert(frame);
        p = end;
        if (*p == ',') ++p;
    }
}

// One command-line option. For a flag, takes_argument is false and store is called with a null
// argument, which it must not read. A null store tells parse_run_options to interpret the value
// itself. The stores are plain function pointers, so their lambdas can't capture anything and must
// reach everything through o.
struct Option {
    const char* name;
    bool takes_argument;
    void (*store)(RunOptions& o, const char* argument);
};

// Compared in this order, exactly. --present-mode is handled on its own: a
// bad value ends the parse.
const Option OPTIONS[] = {
    {"--config", true, [](RunOptions& o, const char* a) { o.config = a; }},
    {"--report", true, [](RunOptions& o, const char* a) { o.report = a; }},
    {"--stop-on-ta", false, [](RunOptions& o, const char*) { o.stop_on_ta = true; }},
    {"--max-frames", true, [](RunOptions& o, const char* a) { o.max_frames = parse_ulonglong(a); }},
    {"--dump", true, [](RunOptions& o, const char* a) { o.dump = a; }},
    {"--sample-file", true, [](RunOptions& o, const char* a) { o.sample_file = a; }},
    {"--profile", true, [](RunOptions& o, const char* a) { o.profile = a; }},
    {"--profile-interval", true, [](RunOptions& o, const char* a) { o.profile_interval = parse_ulong(a); }},
    {"--sample", true, [](RunOptions& o, const char* a) { o.sample = parse_ulonglong(a); }},
    {"--interpret", false, [](RunOptions& o, const char*) { o.interpret = true; }},
    {"--wav", true, [](RunOptions& o, const char* a) { o.wav = a; }},
    {"--dump-aram", true, [](RunOptions& o, const char* a) { o.dump_aram = a; }},
    {"--dump-ta", true, [](RunOptions& o, const char* a) { o.dump_ta = a; }},
    {"--dump-vram", true, [](RunOptions& o, const char* a) { o.dump_vram = a; }},
    {"--no-create-card", false, [](RunOptions& o, const char*) { o.no_create_card = true; }},
    {"--screenshot-presented", false, [](RunOptions& o, const char*) { o.screenshot_presented = true; }},
    {"--present-path", true, [](RunOptions& o, const char* a) { o.present_path = present_path_code(a); }},
    {"--present-mode", true, nullptr},
    {"--bindings", true,
     [](RunOptions& o, const char* a) {
         // The path alone can't tell a given option from an untouched default, so a separate flag
         // records it. start_live_window uses the per-user bindings path only when the flag is
         // false.
         o.bindings = a;
         o.bindings_given = true;
     }},
    {"--flash", true, [](RunOptions& o, const char* a) { o.flash = a; }},
    {"--dump-flash", true, [](RunOptions& o, const char* a) { o.dump_flash = a; }},
    {"--disc", true, [](RunOptions& o, const char* a) { o.disc = a; }},
    {"--mod", true, [](RunOptions& o, const char* a) { o.mods.emplace_back(a); }},
    {"--rumble", true, [](RunOptions& o, const char* a) { o.rumble = percent(a); }},
    {"--volume", true, [](RunOptions& o, const char* a) { o.volume = percent(a); }},
    {"--soft-clip", false, [](RunOptions& o, const char*) { o.soft_clip = true; }},
    {"--card", true, [](RunOptions& o, const char* a) { o.card = a; }},
    {"--dump-ta-frame", true, [](RunOptions& o, const char* a) { o.dump_ta_frame = parse_ulonglong(a); }},
    {"--dump-ta-at-frame", true,
     [](RunOptions& o, const char* a) { o.dump_ta_at_frame = parse_ulonglong(a); }},
    {"--dump-ta-count", true, [](RunOptions& o, const char* a) { o.dump_ta_count = parse_ulong(a); }},
    {"--press", true, [](RunOptions& o, const char* a) { o.press = a; }},
    {"--max-seconds", true, [](RunOptions& o, const char* a) { o.max_seconds = parse_ulonglong(a); }},
    {"--window", false, [](RunOptions& o, const char*) { o.window = true; }},
    {"--validation", false, [](RunOptions& o, const char*) { o.validation = true; }},
    {"--unthrottled", false, [](RunOptions& o, const char*) { o.unthrottled = true; }},
    {"--framebuffer-writeback", false, [](RunOptions& o, const char*) { o.framebuffer_writeback = true; }},
    {"--fps", false, [](RunOptions& o, const char*) { o.fps = true; }},
    {"--suggest-config", true, [](RunOptions& o, const char* a) { o.suggest_config = a; }},
    {"--screenshot-at", true, [](RunOptions& o, const char* a) { read_screenshot_list(a, o.screenshot_at); }},
    {"--capture-at", true, [](RunOptions& o, const char* a) { o.capture_at = parse_ulonglong(a); }},
    {"--rtc-seed", true, [](RunOptions& o, const char* a) { o.rtc_seed = parse_ulonglong(a); }},
    {"--write-hash", true, [](RunOptions& o, const char* a) { o.write_hash = a; }},
    {"--write-log", true, [](RunOptions& o, const char* a) { o.write_log = a; }},
    {"--mask-segment", false, [](RunOptions& o, const char*) { o.mask_segment = true; }},
    {"--audio", false, [](RunOptions& o, const char*) { o.audio = true; }},
    {"--no-audio", false, [](RunOptions& o, const char*) { o.no_audio = true; }},
    {"--replay", false, [](RunOptions& o, const char*) { o.replay = true; }},
    {"--replay-self-check", false, [](RunOptions& o, const char*) { o.replay_self_check = true; }},
    {"--replay-only", true, [](RunOptions& o, const char* a) { o.replay_only = a; }},
    {"--write-log-range", true,
     [](RunOptions& o, const char* a) {
         // The first number is read from the front and the count from just after the colon:
         // "5000:200" sets first to 5000 and count to 200. Without a colon only first changes and
         // the count keeps its earlier value.
         o.write_log_first = parse_ulonglong(a);
         if (const char* colon = std::strchr(a, ':')) o.write_log_count = parse_ulonglong(colon + 1);
     }},
    {"--texture-pack", true, [](RunOptions& o, const char* a) { o.texture_pack = a; }},
    {"--dump-textures", true, [](RunOptions& o, const char* a) { o.dump_textures = a; }},
    {"--render-aspect", true,
     [](RunOptions& o, const char* a) { o.render_aspect = static_cast<float>(parse_double(a)); }},
    {"--fullscreen", false, [](RunOptions& o, const char*) { o.fullscreen = true; }},
    {"--interpolate", false, [](RunOptions& o, const char*) { o.interpolate = true; }},
    {"--interpolate-auto", false, [](RunOptions& o, const char*) { o.interpolate_auto = true; }},
    {"--sync-display", false, [](RunOptions& o, const char*) { o.sync_display = true; }},
    {"--scale", true, [](RunOptions& o, const char* a) { o.scale = parse_ulong(a); }},
};

// Matches the whole argument, so "--scale=2" is not recognised as --scale. An option that needs a
// value but stands last gives null, exactly like an unknown name; a final "--card" is then offered
// to the extensions and, if none takes it, reported as an unknown option. Whatever follows counts
// as the value, even if it begins with dashes.
const Option* find_option(const char* argument, bool argument_follows) {
    for (const Option& option : OPTIONS) {
        if (std::strcmp(argument, option.name) == 0) {
            return !option.takes_argument || argument_follows ? &option : nullptr;
        }
    }
    return nullptr;
}

// The rewritten argument list and the pointers that replace argv; both live
// until the process ends.
std::vector<std::string>& argument_strings() {
    // Built on first use and kept afterwards, so the characters that argv points at outlast
    // prepare_arguments.
    static std::vector<std::string> strings;
    return strings;
}
std::vector<char*>& argument_pointers() {
    // Holds the array that argv itself points to. Changing this vector or the strings after
    // prepare_arguments has returned could leave argv dangling.
    static std::vector<char*> pointers;
    return pointers;
}

}  // namespace

// Shared by the --present-path option and the switch read at the start of the parse. Names are
// compared exactly, and any other name gives 0 without a message, whereas an unknown present mode
// ends the parse.
int present_path_code(const char* name) {
    if (std::strcmp(name, "vulkan") == 0) return 1;
    if (std::strcmp(name, "dxgi") == 0) return 2;
    return 0;
}

// The usage text is itself the printf format, so a percent sign meant to be printed must be
// doubled in it and the program name must stay its only argument. The extensions' own options
// follow in registry order, on the same stream: the normal one for --help, the error one after an
// unknown option.
void print_usage(const char* program, std::FILE* stream) {
    std::fprintf(stream, USAGE, program);
    for (zarn::host::Extension* extension : zarn::host::extensions()) extension->print_usage(stream);
}

// Must run before parse_run_options, since it replaces the caller's argc and argv through the
// references. With no extensions registered it leaves both untouched. Otherwise each extension
// edits the same list of strings in turn, so a later one sees what the earlier ones added or
// removed.
void prepare_arguments(int& argc, char**& argv) {
    auto& registry = zarn::host::extensions();
    if (registry.empty()) return;
    std::vector<std::string>& strings = argument_strings();
    strings.assign(argv, argv + argc);
    for (zarn::host::Extension* extension : registry) extension->prepare_arguments(strings);
    std::vector<char*>& pointers = argument_pointers();
    pointers.clear();
    // Pointers are collected only after the last extension has finished, because adding to or
    // editing the strings can move their characters and would leave earlier pointers stale.
    for (std::string& s : strings) pointers.push_back(s.data());
    // C programs expect argv[argc] to be null. The terminator is not counted in argc, which is
    // taken from the strings: four strings give argc 4 and five pointers.
    pointers.push_back(nullptr);
    argc = static_cast<int>(strings.size());
    argv = pointers.data();
}

// Gives nullopt when the run may start, 0 after --help, and 2 for a bad command line, with the
// message already written to err. When it returns a code, options may be partly filled and should
// not be used. For options that hold a single value a later occurrence replaces an earlier one,
// while --mod and --screenshot-at add up.
std::optional<int> parse_run_options(int argc, char** argv, RunOptions& options, std::FILE* out,
                                     std::FILE* err) {
    // The order sets the priority: defaults first, then the present path from the switches, then
    // the command line, which can override both. Resetting any later would wipe the switch's
    // choice.
    options = RunOptions{};
    if (const char* path = zarn::switches::present_path()) options.present_path = present_path_code(path);
    // A process can be started with no arguments at all, and printing a null pointer with %s is
    // undefined, so the name falls back to an empty string.
    const char* program = argc > 0 && argv[0] ? argv[0] : "";

    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The table is asked before the extensions, so an extension can't take over the name of a
        // built-in option here; it could only do that by rewriting the list beforehand.
        if (const Option* option = find_option(argument, i + 1 < argc)) {
            // Stepping i here consumes the value as well: with "--scale" at 1 and "4" at 2, the
            // loop goes on at 3. The index stays in range because find_option returns an option
            // with a value only when another argument follows.
            const char* value = option->takes_argument ? argv[++i] : nullptr;
            // The one entry without a store function is --present-mode, which takes an argument,
            // so value is not null in the comparisons below. Another entry with a null store would
            // be treated as a present mode too.
            if (option->store) {
                option->store(options, value);
            } else if (std::strcmp(value, "mailbox") == 0) {
                options.present_mode = 1;
            } else if (std::strcmp(value, "immediate") == 0) {
                options.present_mode = 2;
            } else if (std::strcmp(value, "vsync") == 0 || std::strcmp(value, "fifo") == 0) {
                // "fifo" is accepted as a second name for vsync. Writing 0 explicitly lets a later
                // vsync undo an earlier mailbox or immediate.
                options.present_mode = 0;
            } else {
                std::fprintf(err, "unknown present mode %s: vsync, mailbox or immediate\n", value);
                return 2;
            }
            continue;
        }
        // Returning from inside the loop skips the check for --config, so asking for help works
        // without one. Arguments are handled from left to right, so a bad option before --help is
        // reported first.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            print_usage(program, out);
            return 0;
        }
        int consumed = 0;
        // The first extension to report a positive count owns the argument and the others are not
        // asked. Zero or less means it was not taken.
        for (zarn::host::Extension* extension : zarn::host::extensions()) {
            consumed = extension->parse_option(i, argc, argv);
            if (consumed > 0) break;
        }
        if (consumed > 0) {
            // The count includes the option itself, and the loop adds one more step. An extension
            // that takes an option at 3 with its value reports 2, so i becomes 4 here and the next
            // round starts at 5.
            i += consumed - 1;
            continue;
        }
        std::fprintf(err, "unknown option: %s\n\n", argument);
        print_usage(program, err);
        return 2;
    }

    // Checked after the loop, so --config may stand anywhere in the list, including where an
    // extension's rewrite put it.
    if (options.config.empty()) {
        std::fprintf(err, "--config is required\n");
        return 2;
    }
    // Both ends are allowed: 1 and 8 pass, 0 and 9 are refused. Unlike the percentages, a scale
    // out of range stops the start instead of being clamped.
    if (options.scale < 1 || options.scale > 8) {
        std::fprintf(err, "--scale must be 1 to 8\n");
        return 2;
    }
    return std::nullopt;
}
