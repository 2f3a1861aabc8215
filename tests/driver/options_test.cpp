// The command line: argument vectors against exit codes and messages, the
// values each option stores, the usage text, and the extensions' part in it.
#include "driver/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/host/extension.h"
#include "support/files.h"
#include "support/switches.h"

namespace {

// The usage text as printed for the program name "prog".
const std::string USAGE = R"(usage: prog --config GAME.toml [options]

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
  --sync-display         pace at the display's rate when it is within 0.5% of the
                         game's (60 Hz for a 59.94 Hz game: +0.1% speed, no repeats)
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

// Rewinding is needed twice over: the writer left the position at the end of the stream, and C
// requires a reposition between writing and reading on one update stream. A stream that nothing
// was written to gives an empty string, which is how the cases below check for silence.
std::string read_all(std::FILE* f) {
    std::string s;
    std::rewind(f);
    zarn::test::read_rest(f, s);
    return s;
}

// What one call left behind. An empty code means the parser asked for no exit, so the run may go
// on; 0 is the exit after help and 2 the exit after a bad command line.
struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
    RunOptions options;
};

// The arguments come by value because argv needs writable char pointers, and these copies stay in
// place until the call has returned. The program name goes in front: {"--help"} becomes argv
// {"prog", "--help", nullptr} with an argc of 2.
Outcome parse(std::vector<std::string> args, const char* program = "prog") {
    // This has to come before the pointers are collected, since inserting shifts the strings and
    // may reallocate the vector, leaving earlier data() pointers dangling.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null follows the convention for argv. It is not counted, because argc is taken
    // from args and not from argv.
    argv.push_back(nullptr);
    Outcome o;
    // Separate streams let a case tell help, which is expected on out, from complaints, which are
    // expected on err.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    o.code = parse_run_options(static_cast<int>(args.size()), argv.data(), o.options, out, err);
    o.out = read_all(out);
    o.err = read_all(err);
    std::fclose(out);
    std::fclose(err);
    return o;
}

// Holds ZARN_PRESENT_PATH at a null value during each test, because that variable supplies the
// default of present_path and Defaults expects 0. As a member the switch lives from the fixture's
// construction to its destruction, so it also spans SetUp and TearDown of a derived fixture.
class CommandLine : public ::testing::Test {
protected:
    zarn::test::ScopedSwitch present_path{"ZARN_PRESENT_PATH", nullptr};
};

// Both streams are compared in full in each case, so a message on the wrong stream, or an extra
// one, fails as surely as a wrong exit code.
TEST_F(CommandLine, ExitCodesAndMessages) {
    // An option that takes a value but stands last has nothing to take, and is then reported in
    // the same words as a name the parser does not know.
    const std::string unknown_config = "unknown option: --config\n\n" + USAGE;
    struct Case {
        std::vector<std::string> args;
        std::optional<int> code;
        std::string out;
        std::string err;
    };
    // The rows pin the order of the checks as well as the texts. Arguments are handled from left
    // to right: --help before --bogus exits with 0, --bogus before --help with 2. A bad
    // --present-mode is reported at once, even ahead of a later --help, whereas the range of
    // --scale is judged after the missing --config, so "--scale 0" alone complains about the
    // config.
    const Case cases[] = {
        {{}, 2, "", "--config is required\n"},
        {{"--config", "g.toml"}, std::nullopt, "", ""},
        {{"--help"}, 0, USAGE, ""},
        {{"-h"}, 0, USAGE, ""},
        {{"--config", "g.toml", "--help", "--bogus"}, 0, USAGE, ""},
        {{"--config", "g.toml", "--bogus"}, 2, "", "unknown option: --bogus\n\n" + USAGE},
        {{"--bogus", "--help"}, 2, "", "unknown option: --bogus\n\n" + USAGE},
        {{"-hx"}, 2, "", "unknown option: -hx\n\n" + USAGE},
        {{"--h"}, 2, "", "unknown option: --h\n\n" + USAGE},
        {{"-help"}, 2, "", "unknown option: -help\n\n" + USAGE},
        {{"--config"}, 2, "", unknown_config},
        {{"--window", "--config"}, 2, "", unknown_config},
        // An option's argument is never read as an option.
        {{"--config", "--help"}, std::nullopt, "", ""},
        {{"--present-mode", "bad", "--help"},
         2,
         "",
         "unknown present mode bad: vsync, mailbox or immediate\n"},
        {{"--config", "g", "--present-mode", "FIFO"},
         2,
         "",
         "unknown present mode FIFO: vsync, mailbox or immediate\n"},
        {{"--scale", "0"}, 2, "", "--config is required\n"},
        {{"--config", "g", "--scale", "0"}, 2, "", "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "9"}, 2, "", "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "abc"}, 2, "", "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "4294967297"}, 2, "", "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "0x8"}, std::nullopt, "", ""},
        {{"--config", "g", "--scale"}, 2, "", "unknown option: --scale\n\n" + USAGE},
    };
    // Among the --scale rows, 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits
    // before the range check; it must be refused. 0x8 is read as hexadecimal and passes as the
    // upper limit, 8.
    for (const Case& c : cases) {
        std::string line;
        // The joined arguments label a failure, as the rows have no names of their own. The row
        // without arguments therefore has an empty label.
        for (const std::string& a : c.args) line += a + " ";
        const Outcome o = parse(c.args);
        EXPECT_EQ(o.code, c.code) << line;
        EXPECT_EQ(o.out, c.out) << line;
        EXPECT_EQ(o.err, c.err) << line;
    }
}

// Gives the one required option and nothing else, so the other fields keep what RunOptions and the
// parser start them with.
TEST_F(CommandLine, Defaults) {
    const RunOptions o = parse({"--config", "g.toml"}).options;
    EXPECT_EQ(o.config, "g.toml");
    EXPECT_EQ(o.profile_interval, 1000u);
    EXPECT_EQ(o.dump_ta_count, 1u);
    EXPECT_EQ(o.rumble, 100);
    EXPECT_EQ(o.volume, 100);
    EXPECT_EQ(o.scale, 1u);
    // 0 means that no path was chosen. An explicit "vulkan" is stored as 1, so the two stay
    // distinguishable.
    EXPECT_EQ(o.present_path, 0);
    EXPECT_EQ(o.present_mode, 0);
    // The optional keeps "no --disc" apart from "--disc" with an empty path, which StoredValues
    // covers.
    EXPECT_FALSE(o.disc.has_value());
    EXPECT_FALSE(o.bindings_given);
    EXPECT_EQ(o.max_frames, 0u);
    EXPECT_EQ(o.render_aspect, 0.0f);
}

// Packs edge cases of number parsing and of repeated options into one vector. Options that are
// repeated here either replace, append or merge, and the expectations below show which.
TEST_F(CommandLine, StoredValues) {
    const RunOptions o = parse({"--config",
                                "a.toml",
                                "--config",
                                "b.toml",
                                "--rumble",
                                "-5",
                                "--volume",
                                "50%",
                                "--max-frames",
                                "0x10",
                                "--max-seconds",
                                "010",
                                "--profile-interval",
                                "4294967296",
                                "--dump-ta-count",
                                "-1",
                                "--rtc-seed",
                                "18446744073709551616",
                                "--mod",
                                "m1",
                                "--mod",
                                "m2",
                                "--card",
                                "c1",
                                "--card",
                                "c2",
                                "--disc",
                                "",
                                "--bindings",
                                "b.txt",
                                "--present-mode",
                                "mailbox",
                                "--present-path",
                                "dxgi",
                                "--render-aspect",
                                "1.7778",
                                "--screenshot-at",
                                "10,20,0x20",
                                "--screenshot-at",
                                "5;6",
                                "--screenshot-at",
                                "",
                                "--write-log-range",
                                "5000",
                                "--scale",
                                "8",
                                "--window",
                                "--no-audio",
                                "--press",
                                "start@30"})
                             .options;
    // A repeated single-value option keeps its last value; --card below does the same.
    EXPECT_EQ(o.config, "b.toml");
    // -5 lies under the range of 0 to 100 and is clamped to 0 without an error.
    EXPECT_EQ(o.rumble, 0);
    // Reading stops at the first character that is no digit, so the percent sign is ignored.
    EXPECT_EQ(o.volume, 50);
    EXPECT_EQ(o.max_frames, 16u);
    // A leading zero selects octal, so 010 is 8 and not 10, just as 0x10 above is 16.
    EXPECT_EQ(o.max_seconds, 8u);
    // 4294967296 is 2^32, one more than 32 bits hold. It saturates; wrapping would have given 0.
    EXPECT_EQ(o.profile_interval, 0xFFFFFFFFu);
    // A minus sign is accepted for an unsigned count, and -1 ends up as the largest 32-bit value.
    EXPECT_EQ(o.dump_ta_count, 0xFFFFFFFFu);
    // 2^64 is one past the 64-bit range and saturates too.
    EXPECT_EQ(o.rtc_seed, ~0ull);
    // Repeats append in command-line order, which matters because the usage text says the first
    // --mod providing a file wins.
    EXPECT_EQ(o.mods, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(o.card, "c2");
    EXPECT_EQ(o.disc, std::optional<std::string>(""));
    EXPECT_EQ(o.bindings, "b.txt");
    // A separate flag records that --bindings was given, so a path from the command line can be
    // told from a default one.
    EXPECT_TRUE(o.bindings_given);
    EXPECT_EQ(o.present_mode, 1);
    EXPECT_EQ(o.present_path, 2);
    EXPECT_FLOAT_EQ(o.render_aspect, 1.7778f);
    // Repeated lists merge into one sorted set. "10,20,0x20" adds 10, 20 and 32; "5;6" adds only
    // 5, because the semicolon is no separator and ends the list; the empty string adds nothing.
    EXPECT_EQ(o.screenshot_at, (std::set<uint64_t>{5, 10, 20, 32}));
    EXPECT_EQ(o.write_log_first, 5000u);
    // Without a colon, the whole text is the first store's number and the count stays 0.
    EXPECT_EQ(o.write_log_count, 0u);
    EXPECT_EQ(o.scale, 8u);
    EXPECT_TRUE(o.window);
    EXPECT_TRUE(o.no_audio);
    EXPECT_EQ(o.press, "start@30");

    // A second vector for values that the first could not hold as well: the upper clamp, a
    // complete range, and a present mode that returns to its default.
    const RunOptions r =
        parse({"--config", "g", "--rumble", "250", "--write-log-range", "10:0x20", "--present-mode",
               "immediate", "--present-mode", "fifo", "--present-path", "vulkan"})
            .options;
    EXPECT_EQ(r.rumble, 100);
    EXPECT_EQ(r.write_log_first, 10u);
    // Each side of the colon is parsed by itself, so a decimal start and a hexadecimal count can
    // be mixed: 10:0x20 is 32 stores from number 10.
    EXPECT_EQ(r.write_log_count, 32u);
    // "fifo" is accepted as another word for vsync and replaces the earlier "immediate". The
    // upper-case FIFO is refused in ExitCodesAndMessages, so the match is case-sensitive.
    EXPECT_EQ(r.present_mode, 0);
    EXPECT_EQ(r.present_path, 1);
}

TEST_F(CommandLine, PresentPathDefaultsFromTheEnvironment) {
    // The first element is spelled out as a std::pair to give the list its element type; the
    // others convert to it. An unrecognised value such as "metal" yields 0, the same as no choice.
    for (const auto& [value, code] : {std::pair{"dxgi", 2}, {"vulkan", 1}, {"metal", 0}}) {
        zarn::test::ScopedSwitch path("ZARN_PRESENT_PATH", value);
        EXPECT_EQ(parse({"--config", "g"}).options.present_path, code) << value;
    }
    // The option outranks the environment even when its value is not recognised: the result is 0,
    // not the 2 that "dxgi" in the variable would give.
    zarn::test::ScopedSwitch path("ZARN_PRESENT_PATH", "dxgi");
    EXPECT_EQ(parse({"--config", "g", "--present-path", "metal"}).options.present_path, 0);
}

// Takes "--ext VALUE", rewrites the program name, and records what it was offered.
struct TestExtension : zarn::host::Extension {
    const char* name() override { return "test"; }
    // Needs at least the program name in the vector, since it overwrites element 0. The appended
    // pair supplies a config that the caller did not give.
    void prepare_arguments(std::vector<std::string>& arguments) override {
        arguments[0] = "rewritten";
        arguments.push_back("--config");
        arguments.push_back("found.toml");
    }
    // Returns how many argv entries were taken: 2 for the option and its value, 0 to decline. The
    // parser must skip that many, or the value would be offered as an option in its turn.
    int parse_option(int index, int argc, char** argv) override {
        // Recorded before the decision, so declined arguments show up in the list as well.
        offered.push_back(argv[index]);
        // The bound keeps a trailing --ext from reading the null entry at argv[argc] as its value.
        if (std::string(argv[index]) == "--ext" && index + 1 < argc) {
            value = argv[index + 1];
            return 2;
        }
        return 0;
    }
    // The tests expect this line straight after the driver's own usage text, on whichever stream
    // that goes to.
    void print_usage(std::FILE* stream) override {
        std::fputs("  --ext VALUE            the test's own\n", stream);
    }

    std::vector<std::string> offered;
    std::string value;
};

class WithExtension : public CommandLine {
protected:
    // The global list holds a plain pointer to the fixture's member, so the registration must not
    // outlive the test.
    void SetUp() override {
        CommandLine::SetUp();
        zarn::host::extensions().push_back(&extension);
    }
    // Runs before the fixture is destroyed, so no dangling pointer stays in the list. It empties
    // the whole list, and CommandLineWithoutExtensions relies on finding it empty.
    void TearDown() override { zarn::host::extensions().clear(); }
    TestExtension extension;
};

TEST_F(WithExtension, OptionsTheDriverDoesNotKnowGoToTheExtensions) {
    // "v" is missing from the offered list because the extension's return of 2 took it along with
    // --ext; --config and --window are known to the driver and are not offered.
    Outcome o = parse({"--ext", "v", "--config", "g", "--window"});
    EXPECT_EQ(o.code, std::nullopt);
    EXPECT_EQ(extension.value, "v");
    EXPECT_EQ(o.options.config, "g");
    EXPECT_TRUE(o.options.window);
    EXPECT_EQ(extension.offered, (std::vector<std::string>{"--ext"}));

    // A driver option without its argument is offered before it is unknown;
    // help never is.
    extension.offered.clear();
    o = parse({"--help", "--config"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, USAGE + "  --ext VALUE            the test's own\n");
    EXPECT_TRUE(extension.offered.empty());
    // The first --config takes "g". The second has no value left, is offered once and declined,
    // and only then becomes an unknown option.
    o = parse({"--config", "g", "--config"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(extension.offered, (std::vector<std::string>{"--config"}));
    EXPECT_EQ(o.err, "unknown option: --config\n\n" + USAGE + "  --ext VALUE            the test's own\n");
}

// Checks the rewriting alone first, then that the parser works from the rewritten vector,
// including the program name in its messages.
TEST_F(WithExtension, RewrittenArgumentsReplaceArgv) {
    std::string program = "prog", bogus = "--bogus";
    char* args[] = {program.data(), bogus.data(), nullptr};
    int argc = 2;
    char** argv = args;
    // Both variables are changed through the call: two arguments become "rewritten", "--bogus",
    // "--config" and "found.toml", in a new array.
    prepare_arguments(argc, argv);
    // An ASSERT, because the lines below index up to argv[4] and would read past a shorter array.
    ASSERT_EQ(argc, 4);
    EXPECT_NE(argv, args);
    EXPECT_STREQ(argv[0], "rewritten");
    EXPECT_STREQ(argv[1], "--bogus");
    EXPECT_STREQ(argv[3], "found.toml");
    EXPECT_EQ(argv[4], nullptr);

    RunOptions options;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(parse_run_options(argc, argv, options, out, err), 2);
    const std::string message = read_all(err);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // usage text is left unchecked.
    EXPECT_EQ(message.rfind("unknown option: --bogus\n\nusage: rewritten --config GAME.toml [options]\n", 0),
              0u);
    std::fclose(out);
    std::fclose(err);
}

// With nobody to rewrite them, the arguments are not even copied: argv must still be the caller's
// own array. The assertion comes first because a leftover extension would make the result
// meaningless.
TEST(CommandLineWithoutExtensions, ArgumentsStayAsGiven) {
    ASSERT_TRUE(zarn::host::extensions().empty());
    std::string program = "prog";
    char* args[] = {program.data(), nullptr};
    int argc = 1;
    char** argv = args;
    prepare_arguments(argc, argv);
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(argv, args);
}

}  // namespace
