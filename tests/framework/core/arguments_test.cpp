// Argument preparation in process: argument vectors in and out over a
// settings file in a temporary folder, with the launcher replaced by one that
// answers as told; the launcher's own exits in child processes; the option
// parse; the usage text byte for byte; where the program and the game
// configuration are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// Element 0 of the vectors handed to preparation. The path need not exist: the program's folder
// comes from the running binary, so the launcher is told TEST_BINARY_DIR and not /opt/game.
const std::string PROGRAM = "/opt/game/krellmark";

// Fixture for the tests below. Expected vectors spell out the whole result, so the order of
// options matters as much as their presence.
class Preparation : public CoreTest {
protected:
    // The settings file of the test, given by --settings.
    std::string settings_ini() const { return path("settings.ini"); }

    // Takes its vector by value because prepare_arguments edits it in place: the caller's copy
    // stays as it was and the edited one comes back.
    Arguments prepare(Arguments arguments) {
        core.prepare_arguments(arguments);
        return arguments;
    }
    // PROGRAM, --settings settings_ini(), then the given ones.
    Arguments prepare_with_settings(const Arguments& rest) {
        // Naming the file by option also means the start is not bare, so the launcher does not
        // open unless the test asks for it.
        Arguments arguments = {PROGRAM, "--settings", settings_ini()};
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        return prepare(arguments);
    }
    // What preparation appended after the given arguments.
    Arguments appended(const Arguments& rest) {
        const Arguments all = prepare_with_settings(rest);
        // The 3 skips PROGRAM, --settings and its path; for two given arguments the result starts
        // at index 5. This holds only while preparation keeps what it was given and adds at the
        // end. Launcher options are taken out, which would shift the start, so tests that pass
        // them compare the whole vector from prepare() instead.
        return Arguments(all.begin() + 3 + static_cast<ptrdiff_t>(rest.size()), all.end());
    }
    // The folder beside the settings file.
    std::string beside(const std::string& name) const { return path(name); }

    // GoogleTest builds a new fixture object for each test, so paths, overrides and flags kept in
    // Core do not carry over from one test to the next. Within a test, repeated calls share it.
    Core core;
};

TEST_F(Preparation, SettingsBecomeTheDriversOptionsInTheirOrder) {
    // The aspect options need a port: without one, no --render-aspect is added.
    set_port(TEST_PORT);
    fs::create_directories(dir / "packs" / "hd");
    // Both mod folders must be there, since a mod without a folder is skipped. The cards folder is
    // left out on purpose, so that the check below proves preparation made it.
    fs::create_directories(dir / "mods" / "first");
    fs::create_directories(dir / "mods" / "second");
    // Several values lie out of range or are untidy: rumble 150 is cut to 100, volume -5 raised to
    // 0 and scale 12 cut to 8. The mods list loses its blanks, its tab and its two empty entries,
    // but keeps second before first.
    write("settings.ini", "texture_pack = " + beside("packs/hd") +
                              "\n"
                              "dump_textures = true\n"
                              "rumble = 150\n"
                              "volume = -5\n"
                              "clip = soft\n"
                              "mods = second , \tfirst,,\n"
                              "aspect = 21:9\n"
                              "fullscreen = yes\n"
                              "fps = 120\n"
                              "frame_timing = display\n"
                              "latency = low\n"
                              "disc = /discs/game.gdi\n"
                              "scale = 12\n"
                              "card = " +
                              beside("cards/a.bin") + "\n");
    // The order is preparation's own and not that of the file: --card comes last and --disc before
    // --scale, whatever line they stood on. The mods alone follow the order of their list.
    const Arguments want = {"--texture-pack",
                            beside("packs/hd"),
                            "--dump-textures",
                            beside("texture_dump"),
                            "--rumble",
                            "100",
                            "--volume",
                            "0",
                            "--soft-clip",
                            "--mod",
                            beside("mods/second"),
                            "--mod",
                            beside("mods/first"),
                            "--render-aspect",
                            "1.777778",
                            "--fullscreen",
                            "--interpolate",
                            "--sync-display",
                            "--present-path",
                            "dxgi",
                            "--disc",
                            "/discs/game.gdi",
                            "--scale",
                            "8",
                            "--card",
                            beside("cards/a.bin")};
    // --window is among the given arguments because --scale and --card belong to a window run; the
    // tests without it expect neither, even when a scale is set.
    EXPECT_EQ(appended({"--config", "game.toml", "--window"}), want)
        << "a settings aspect without --aspect starts at 16:9 and follows the window";
    EXPECT_TRUE(fs::is_directory(dir / "cards")) << "the card's folder is made";
    EXPECT_FALSE(fs::exists(dir / "texture_dump")) << "the dump folder is the driver's to make";
    EXPECT_EQ(core.config_path, "game.toml");
    // The overrides file is looked for in the folder of the configuration. "game.toml" has no
    // folder part, so the bare file name is left.
    EXPECT_EQ(core.port_overrides_path, "hud_overrides.ini");
    EXPECT_EQ(core.player_overrides_path, beside("hud_overrides.ini"));
    EXPECT_FLOAT_EQ(applied_aspect, 16.0f / 9.0f);
    // Zero means that no aspect is fixed for the run. A settings value leaves it at zero; an
    // --aspect on the command line would fill it.
    EXPECT_EQ(forced_aspect, 0.0f);
}

// Each setting in the file meets its option on the command line, so nothing may be appended. The
// textures folder and the window run would also bring a default pack, scale and card, and the
// given --texture-pack, --scale and --card hold those back too.
TEST_F(Preparation, OptionsOnTheCommandLineWin) {
    set_port(TEST_PORT);
    fs::create_directories(dir / "mods" / "a");
    fs::create_directories(dir / "textures");
    write("settings.ini",
          "mods = a\nrumble = 10\nvolume = 20\nclip = soft\nfullscreen = true\nlatency = low\ndisc = d.gdi\n"
          "dump_textures = true\n");
    const Arguments given = {"--texture-pack",
                             "mine",
                             "--mod",
                             "m",
                             "--rumble",
                             "1",
                             "--volume",
                             "2",
                             "--soft-clip",
                             "--fullscreen",
                             "--interpolate",
                             "--sync-display",
                             "--present-path",
                             "vulkan",
                             "--disc",
                             "x.gdi",
                             "--dump-textures",
                             "dumps",
                             "--render-aspect",
                             "1.5",
                             "--window",
                             "--scale",
                             "3",
                             "--card",
                             "c.bin"};
    EXPECT_EQ(appended(given), Arguments{});
}

// With no port set, no case expects --render-aspect, and with no --window, none expects --scale or
// --card. What is left is the defaults and the spelling of the values.
TEST_F(Preparation, DefaultsAndTheirExactWords) {
    struct Case {
        const char* name;
        std::string settings;
        Arguments want;
    };
    fs::create_directories(dir / "textures");
    // Words are matched exactly: Low, TRUE, Auto and Soft add nothing where the lower-case forms
    // would. An absent fps means auto and an absent frame_timing means display, so an empty file
    // still yields two options, while 60 or an unreadable fps adds none. Rumble accepts
    // hexadecimal: 0x20 is 2 * 16 = 32.
    const std::vector<Case> cases = {
        {"the textures folder is the default pack; fps auto; display timing",
         "",
         {"--texture-pack", beside("textures"), "--interpolate-auto", "--sync-display"}},
        {"off turns packs off even with the folder there",
         "texture_pack = off\n",
         {"--interpolate-auto", "--sync-display"}},
        {"none and false too", "texture_pack = none\nfps = 60\n", {"--sync-display"}},
        {"exact timing, a capital L in latency, TRUE for fullscreen: nothing",
         "texture_pack = false\nframe_timing = exact\nlatency = Low\nfullscreen = TRUE\nfps = Auto\nclip = "
         "Soft\n",
         {}},
        {"a present but empty rumble or volume adds nothing",
         "texture_pack = off\nrumble =\nvolume =\nfps = 120\n",
         {"--interpolate", "--sync-display"}},
        {"percentages read as numbers",
         "texture_pack = off\nrumble = 0x20\nvolume = 70\nfps = x\n",
         {"--rumble", "32", "--volume", "70", "--sync-display"}},
    };
    for (const Case& c : cases) {
        // The same file is rewritten and loaded again for each case, and the load must drop the
        // old keys. The fourth case sets frame_timing = exact; the fifth leaves it out and expects
        // --sync-display, which fails if the earlier value lingers.
        write("settings.ini", c.settings);
        EXPECT_EQ(appended({}), c.want) << c.name;
    }
}

// A refused or missing mod costs only itself: the entries after it are still read and the good
// ones are added in list order.
TEST_F(Preparation, ModsOutsideTheModsFolderOrMissingAreSkippedWithAMessage) {
    fs::create_directories(dir / "mods" / "good");
    fs::create_directories(dir / "mods" / "deep" / "er");
    // This folder exists, so ../elsewhere is turned down for where it lies and not for being
    // absent.
    fs::create_directories(dir / "elsewhere");
    // The last entry begins inside the mods folder but climbs out: mods/deep/../../elsewhere comes
    // down to the elsewhere folder beside mods. By contrast deep/er is nested yet stays inside,
    // and is accepted.
    write("settings.ini", "mods = ../elsewhere, missing, /etc, good, deep/er, deep/../../elsewhere\n");
    testing::internal::CaptureStderr();
    const Arguments got = appended({});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string mods = beside("mods");
    // One message for each rejected entry, in list order. The missing one names the full path that
    // was tried; the refused ones name the mods folder they had to be in.
    EXPECT_EQ(err, "kelvara: mod ../elsewhere: refused: a mod is a folder inside " + mods +
                       "\n"
                       "kelvara: mod missing: no folder " +
                       mods +
                       "/missing\n"
                       "kelvara: mod /etc: refused: a mod is a folder inside " +
                       mods +
                       "\n"
                       "kelvara: mod deep/../../elsewhere: refused: a mod is a folder inside " +
                       mods + "\n");
    EXPECT_EQ(got, (Arguments{"--mod", mods + "/good", "--mod", mods + "/deep/er", "--interpolate-auto",
                              "--sync-display"}));
}

TEST_F(Preparation, TheLauncherOptionsAreTakenOut) {
    struct Case {
        const char* name;
        Arguments in;
        Arguments kept;
    };
    // An option that takes a value removes the next element without looking at it. In the second
    // case --window is swallowed as the size, so the run is no window run and gains no --scale or
    // --card.
    const std::vector<Case> cases = {
        {"each with its value",
         {"--launcher-tab", "mods", "-x", "--launcher-screen", "settings/sound", "--launcher-size", "800x600",
          "--no-launcher", "-y"},
         {"-x", "-y"}},
        {"the value goes whatever it is", {"--launcher-size", "--window", "-z"}, {"-z"}},
        {"an option in the last place goes alone", {"-a", "--launcher-tab"}, {"-a"}},
        {"every occurrence",
         {"--no-launcher", "-b", "--no-launcher", "--launcher-tab", "x", "--launcher-tab", "y"},
         {"-b"}},
    };
    for (const Case& c : cases) {
        // --sync-display and --interpolate-auto are already given, so the defaults add nothing and
        // the whole vector can be compared with what was kept.
        Arguments in = {PROGRAM, "--settings", settings_ini(), "--sync-display", "--interpolate-auto"};
        in.insert(in.end(), c.in.begin(), c.in.end());
        Arguments want = {PROGRAM, "--settings", settings_ini(), "--sync-display", "--interpolate-auto"};
        want.insert(want.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(prepare(in), want) << c.name;
        // Options that only describe the launcher do not open it; --launcher, a bare start or a
        // screenshot request does.
        EXPECT_EQ(fake_frontend().launcher_runs, 0) << c.name;
    }
}

TEST_F(Preparation, WhenTheLauncherRunsAndWhatItIsGiven) {
    struct Case {
        const char* name;
        Arguments in;
        const char* no_launcher;  // KELVARA_NO_LAUNCHER
        // Whether the launcher is expected to run. The result must hold --window exactly once
        // either way.
        bool runs;
    };
    // The switch counts when it is neither empty nor begins with 0. --no-launcher beats
    // --launcher. In the last case --window is the user's own and must not be added a second time.
    const std::vector<Case> cases = {
        {"started bare", {}, nullptr, true},
        {"started bare, switched off", {}, "1", false},
        {"a switch beginning with 0 does not count", {}, "0", true},
        {"an empty switch does not count", {}, "", true},
        {"--launcher", {"--launcher"}, nullptr, true},
        {"--launcher with --no-launcher", {"--launcher", "--no-launcher"}, nullptr, false},
        {"any other argument", {"--window"}, nullptr, false},
    };
    for (const Case& c : cases) {
        zarn::test::ScopedSwitch off("KELVARA_NO_LAUNCHER", c.no_launcher);
        // The settings file is given through the environment here, because --settings would be an
        // argument and the start would no longer be bare.
        zarn::test::ScopedSwitch file("KELVARA_SETTINGS", settings_ini().c_str());
        // Clears the run count and options left by the previous case; the answer has to be set
        // again after it.
        fake_frontend() = {};
        fake_frontend().launcher_answer = frontend::LAUNCHER_START;
        Arguments in = {PROGRAM};
        in.insert(in.end(), c.in.begin(), c.in.end());
        const Arguments out = prepare(in);
        EXPECT_EQ(fake_frontend().launcher_runs, c.runs ? 1 : 0) << c.name;
        // Suppressing the launcher does not stop a window run.
        EXPECT_EQ(std::count(out.begin(), out.end(), "--window"), 1) << c.name;
    }

    set_port(TEST_PORT);
    write("game.toml", "");
    fake_frontend() = {};
    fake_frontend().launcher_answer = frontend::LAUNCHER_START;
    prepare_with_settings({"--config", path("game.toml"), "--launcher", "--launcher-tab", "graphics",
                           "--launcher-size", "1920x1080"});
    // A reference into the fake's own record, so these checks must come before the loop below
    // resets the fake.
    const frontend::LauncherOptions& o = fake_frontend().launcher_options;
    // The address is compared: the launcher has to work on the very settings that preparation
    // reads afterwards, not on a copy.
    EXPECT_EQ(o.settings, &settings());
    EXPECT_EQ(o.port, &TEST_PORT);
    EXPECT_EQ(o.config_path, path("game.toml"));
    EXPECT_EQ(o.exe_dir, TEST_BINARY_DIR);
    EXPECT_EQ(o.screenshot_path, "");
    EXPECT_EQ(o.screen, "graphics") << "the tab stands in for a screen";
    EXPECT_EQ(o.title_line, title_line());
    EXPECT_EQ(std::vector<uint32_t>({o.width, o.height}), std::vector<uint32_t>({1920, 1080}));
    EXPECT_EQ(settings().path(), settings_ini()) << "the settings are loaded before the launcher runs";

    // Width is held to 640..7680 and height to 360..4320, each by itself: 100x9000 becomes
    // 640x4320. The separator must be a small x, so 1920X1080 falls back to 1280x720. Numbers
    // missing around the x end at the lower limits, and text after the height is ignored.
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> sizes = {{"1920X1080", {1280, 720}},
                                                                              {"100x9000", {640, 4320}},
                                                                              {"99999x1", {7680, 360}},
                                                                              {"x", {640, 360}},
                                                                              {"1024x768junk", {1024, 768}}};
    for (const auto& [text, want] : sizes) {
        fake_frontend() = {};
        fake_frontend().launcher_answer = frontend::LAUNCHER_START;
        prepare_with_settings({"--launcher-screen", "settings/mods", "--launcher-tab", "x", "--launcher",
                               "--launcher-size", text});
        EXPECT_EQ(std::vector<uint32_t>(
                      {fake_frontend().launcher_options.width, fake_frontend().launcher_options.height}),
                  want)
            << text;
        // An explicit screen wins over the tab, even though --launcher-tab comes later on the
        // command line.
        EXPECT_EQ(fake_frontend().launcher_options.screen, "settings/mods");
    }
}

// No answer is set, so the fake fails with its initial message. --launcher is taken out, and the
// run goes on with --window, the default scale of 2 and the card from the settings.
TEST_F(Preparation, AFailedLauncherStartsTheGameDirectlyInAWindow) {
    write("settings.ini", "card = " + beside("card.bin") + "\n");
    testing::internal::CaptureStderr();
    const Arguments got = prepare_with_settings({"--launcher"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "launcher: the launcher is not built yet; starting the game directly\n");
    EXPECT_EQ(got, (Arguments{PROGRAM, "--settings", settings_ini(), "--interpolate-auto", "--sync-display",
                              "--window", "--scale", "2", "--card", beside("card.bin")}));
}

// Preparation ends the process in these cases, so each runs in a child that EXPECT_EXIT starts and
// watches.
TEST_F(Preparation, TheLaunchersExits) {
    struct Case {
        const char* name;
        Arguments in;
        int answer;
        int code;
        // Regular expression for the child's standard error; "^$" demands that nothing was
        // written.
        const char* err;
    };
    // A screenshot request runs the launcher even beside --no-launcher, and exits with 0 on a
    // start or a quit alike. A failure exits with 1 here, unlike a failed --launcher, which goes
    // on to start the game.
    const std::vector<Case> cases = {
        {"shots taken",
         {"--launcher-screenshot", "x.png", "--no-launcher"},
         frontend::LAUNCHER_START,
         0,
         "^$"},
        {"shots and a quit", {"--launcher-screenshot", "x.png"}, frontend::LAUNCHER_QUIT, 0, "^$"},
        {"shots failed",
         {"--launcher-screenshot", "x.png"},
         frontend::LAUNCHER_FAILED,
         1,
         "^launcher: no display\n$"},
        {"the player quit", {"--launcher"}, frontend::LAUNCHER_QUIT, 0, "^$"},
    };
    for (const Case& c : cases) {
        fake_frontend().launcher_answer = c.answer;
        // Set in every case, so the quiet ones also show that the text is printed on failure
        // alone.
        fake_frontend().launcher_error = "no display";
        EXPECT_EXIT(prepare_with_settings(c.in), testing::ExitedWithCode(c.code), c.err) << c.name;
    }
}

TEST_F(Preparation, SetTakesTwelveKeysEarlyAndTheRestWhileTheDriverParses) {
    set_port(TEST_PORT);
    fs::create_directories(dir / "mods" / "m");
    // The entry without an equals sign and the last --set without a value change nothing early on,
    // yet stay in the vector. scale=3 is taken early but adds no --scale, as this is no window
    // run.
    const Arguments out =
        prepare_with_settings({"--set", "mods=m", "--set", "disc=/d.gdi", "--set", "rumble=40", "--set",
                               "noequals", "--set", "scale=3", "--set", "aspect=4:3", "--set"});
    // 3 leading elements plus the 13 given make 16, where the additions begin. --mod proves that
    // mods=m was applied before the mod list was read.
    EXPECT_EQ(Arguments(out.begin() + 16, out.end()), (Arguments{"--rumble", "40", "--mod", beside("mods/m"),
                                                                 "--interpolate-auto", "--sync-display"}))
        << "no --disc: disc is not among the twelve; no --render-aspect at 4:3";
    EXPECT_EQ(settings().get("disc", "<absent>"), "<absent>");
    EXPECT_EQ(settings().get("scale", ""), "3");

    std::vector<char*> argv;
    for (const std::string& a : out) argv.push_back(const_cast<char*>(a.c_str()));
    // Index 5 is the second --set: 3 and 4 hold the first with mods=m, and 6 holds disc=/d.gdi.
    // The 2 counts the option and its value, and the disc setting appears only after this call.
    EXPECT_EQ(core.parse_option(5, static_cast<int>(argv.size()), argv.data()), 2);
    EXPECT_EQ(settings().get("disc", ""), "/d.gdi");
}

TEST_F(Preparation, TheAspectOptionsSetTheSettingAndOnlyAspectFixesTheRun) {
    set_port(TEST_PORT);
    struct Case {
        const char* name;
        Arguments in;
        std::string setting;
        // The aspect fixed for the run, as width over height; 0 when none is.
        float forced;
        const char* render_aspect;  // null: none appended
    };
    // The setting keeps the text as given, while the picture is worked out from it: 21:9 gives
    // 2.333333, and 99:1 is cut to the port's 32:9, 3.555556, though the fixed value stays 99.
    // Text that yields no usable ratio, or one narrower than 4:3, fixes nothing and starts at
    // 16:9. --widescreen changes the setting but leaves an earlier --aspect in force.
    const std::vector<Case> cases = {
        {"a wider aspect", {"--aspect", "21:9"}, "21:9", 21.0f / 9.0f, "2.333333"},
        {"--widescreen after it keeps the run at 21:9",
         {"--aspect", "21:9", "--widescreen"},
         "16:9",
         21.0f / 9.0f,
         "2.333333"},
        {"a later --aspect replaces the first",
         {"--aspect", "32:9", "--aspect", "16:9"},
         "16:9",
         16.0f / 9.0f,
         "1.777778"},
        {"expanded follows the window", {"--aspect", "expanded"}, "expanded", 0, "1.777778"},
        {"4:3", {"--aspect", "4:3"}, "4:3", 0, nullptr},
        {"beyond the port's widest", {"--aspect", "99:1"}, "99:1", 99.0f, "3.555556"},
        {"narrower than 4:3 is not fixed", {"--aspect", "1:1"}, "1:1", 0, "1.777778"},
        {"no numbers", {"--aspect", "wide"}, "wide", 0, "1.777778"},
        {"a zero height", {"--aspect", "16:0"}, "16:0", 0, "1.777778"},
        {"--no-widescreen", {"--no-widescreen"}, "4:3", 0, nullptr},
        {"--widescreen", {"--widescreen"}, "16:9", 0, "1.777778"},
    };
    for (const Case& c : cases) {
        // This value outlives a call to preparation; without the reset, a case that expects 0
        // could see the previous case's aspect.
        forced_aspect = 0;
        write("settings.ini", "texture_pack = off\n");
        const Arguments out = appended(c.in);
        EXPECT_EQ(settings().get("aspect", ""), c.setting) << c.name;
        EXPECT_FLOAT_EQ(forced_aspect, c.forced) << c.name;
        // A null render_aspect must not reach the list, since a std::string cannot be built from a
        // null pointer.
        const Arguments want = c.render_aspect ? Arguments{"--render-aspect", c.render_aspect,
                                                           "--interpolate-auto", "--sync-display"}
                                               : Arguments{"--interpolate-auto", "--sync-display"};
        EXPECT_EQ(out, want) << c.name;
    }

    // The request is still recorded as 21:9, but the applied aspect stays at 4:3 and no option is
    // added.
    clear_port();
    forced_aspect = 0;
    EXPECT_EQ(appended({"--aspect", "21:9"}), (Arguments{"--interpolate-auto", "--sync-display"}))
        << "without a port the picture is never widened";
    EXPECT_FLOAT_EQ(forced_aspect, 21.0f / 9.0f);
    EXPECT_EQ(applied_aspect, FOUR_THIRDS);
}

TEST_F(Preparation, TheSettingsFileComesFromTheOptionTheSwitchOrThePerUserFolder) {
    prepare({PROGRAM, "--settings", path("given.ini")});
    EXPECT_EQ(settings().path(), path("given.ini"));
    {
        // Held for this block only, so the value is gone before the next source is tried.
        zarn::test::ScopedSwitch file("KELVARA_SETTINGS", path("switch.ini").c_str());
        // --window keeps this from being a bare start, which would open the launcher.
        prepare({PROGRAM, "--window"});
        EXPECT_EQ(settings().path(), path("switch.ini"));
    }
    // An empty value counts as none, so the search goes on to the per-user folder.
    zarn::test::ScopedSwitch empty("KELVARA_SETTINGS", "");
    // Here --window has a second use: a window run needs a card, and making room for the default
    // one creates the folder checked below.
    prepare({PROGRAM, "--window"});
    EXPECT_EQ(settings().path(), path("kelvara/settings.ini"));
    EXPECT_TRUE(fs::is_directory(dir / "kelvara")) << "the default card's folder was made";
}

TEST_F(Preparation, HudOverridesAreLoadedFromBesideTheConfigurationAndTheSettings) {
    fs::create_directories(dir / "game");
    write("game/game.toml", "");
    write("game/hud_overrides.ini", "rect=0,0,10,10 anchor=left\nrect=5,5,6,6 anchor=right\n");
    // The second line has three numbers instead of four. Reading stops there: the first line is
    // kept, and the third is lost although it is well formed.
    write("hud_overrides.ini",
          "rect=1,1,2,2 anchor=center\nrect=1,2,3 anchor=left\nrect=3,3,4,4 anchor=left\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    prepare_with_settings({"--config", path("game/game.toml")});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: HUD overrides: 2 from the port, 1 from the player\n");
    // The message gives the file and the line, counted from 1.
    EXPECT_EQ(err, "kelvara: " + path("hud_overrides.ini") +
                       ":2: expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]\n");
    EXPECT_EQ(core.port_overrides.size(), 2u);
    ASSERT_EQ(core.player_overrides.size(), 1u);
    // ASSERT and not EXPECT, because index 2 is read next and a shorter list would be read past
    // its end.
    ASSERT_EQ(core.combined_overrides.size(), 3u);
    EXPECT_EQ(core.combined_overrides[2].anchor, hud::Anchor::center) << "the player's after the port's";
    // Records that the player's file was cut short at the bad line, which the count of 1 alone
    // would not tell.
    EXPECT_TRUE(core.player_overrides_partial);
}

TEST_F(Preparation, TheGameConfigurationIsFoundBesideTheProgram) {
    // From a/b/bin the search tries the folder itself, then its game folder, then the game folder
    // two levels up, which is a/game.
    const fs::path exe = dir / "a" / "b" / "bin";
    fs::create_directories(exe / "game");
    fs::create_directories(dir / "a" / "game");
    const std::string first = (exe / "p.toml").string();
    const std::string second = (exe / "game" / "p.toml").string();
    const std::string third = (dir / "a" / "game" / "p.toml").string();
    EXPECT_EQ(find_game_config(exe.string(), "p"), "");
    // The places are filled from the last to the first, so each new find must win over one that is
    // already there.
    write("a/game/p.toml", "");
    EXPECT_EQ(find_game_config(exe.string(), "p"), third);
    fs::create_directories(second);  // a folder counts too
    EXPECT_EQ(find_game_config(exe.string(), "p"), second);
    write("a/b/bin/p.toml", "");
    EXPECT_EQ(find_game_config(exe.string(), "p"), first);

    // A place that cannot be examined is said and passed over.
    fs::remove(first);
    // A link to itself cannot be resolved, so examining it gives an error rather than a plain "not
    // there". That is why the real file had to be removed first.
    fs::create_symlink(first, first);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_game_config(exe.string(), "p"), second);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests the beginning only; what follows is the system's own error text,
    // so just a part of it is looked for.
    EXPECT_EQ(err.rfind("kelvara: cannot look for the game configuration at " + first + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("symbolic links"), std::string::npos) << err;
}

TEST_F(Preparation, TheProgramsFolder) {
    EXPECT_EQ(executable_dir("ignored"), TEST_BINARY_DIR);
    // The first occurrence wins here, whereas for --aspect a later one replaces the earlier.
    EXPECT_EQ(find_option_value({PROGRAM, "--config", "a", "--config", "b"}, "--config"), "a");
    EXPECT_EQ(find_option_value({PROGRAM, "--x", "--config"}, "--config"), "") << "no value after the last";
    EXPECT_EQ(find_option_value({"--config", "a"}, "--config"), "") << "element 0 is the program";
}

TEST_F(Preparation, ParseOptionTakesTheFrameworksOptions) {
    struct Case {
        std::vector<const char*> argv;
        // Number of elements the option used up; 0 means it was not taken, either because it is
        // not handled here or because its value is missing.
        int consumed;
    };
    // A setting is split at its first equals sign, so a=b=c stores b=c under a, and an empty key
    // is allowed. Without an equals sign nothing is stored, but both elements are still used up. A
    // null value counts as missing, even though argc includes it.
    const std::vector<Case> cases = {
        {{"p", "--widescreen"}, 1},
        {{"p", "--no-widescreen"}, 1},
        {{"p", "--aspect", "16:9"}, 2},
        {{"p", "--aspect"}, 0},
        {{"p", "--settings", "f"}, 2},
        {{"p", "--settings"}, 0},
        {{"p", "--fit", "letterbox"}, 2},
        {{"p", "--fit"}, 0},
        {{"p", "--set", "a=b=c"}, 2},
        {{"p", "--set", "noequals"}, 2},
        {{"p", "--set", "=empty key"}, 2},
        {{"p", "--set"}, 0},
        {{"p", "--save-settings"}, 1},
        {{"p", "--launcher"}, 0},
        {{"p", "--window"}, 0},
        {{"p", "--set", nullptr}, 0},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        const int argc = static_cast<int>(argv.size());
        // Ends the array as main's argv does. It is added after argc is taken, so it is not
        // counted.
        argv.push_back(nullptr);
        EXPECT_EQ(core.parse_option(1, argc, argv.data()), c.consumed) << c.argv[1];
    }
    EXPECT_EQ(settings().get("fit", ""), "letterbox");
    EXPECT_EQ(settings().get("a", ""), "b=c");
    EXPECT_EQ(settings().get("", ""), "empty key");
    EXPECT_EQ(settings().get("noequals", "<absent>"), "<absent>");
    EXPECT_TRUE(core.save_settings);
}

TEST_F(Preparation, TheUsageText) {
    // The usage text quotes the path of the loaded settings as the default, so a fixed path is
    // loaded first to keep the expected text the same on every machine.
    settings().load("/home/player/kelvara/settings.ini");
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    core.print_usage(stream);
    // The buffer and its size are dependable only once the stream is flushed or closed, so this
    // has to come before the text is copied. The buffer then belongs to the caller, who frees it.
    std::fclose(stream);
    const std::string got(text, size);
    std::free(text);
    EXPECT_EQ(got,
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
              "  --settings FILE        settings file (default: /home/player/kelvara/settings.ini)\n"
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
              "  window with the saved settings (disc, scale, memory card).\n");
}

}  // namespace
}  // namespace kelvara::test
