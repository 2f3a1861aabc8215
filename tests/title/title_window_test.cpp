// Windowed runs of the test title in child processes, each on this test's X
// server through lavapipe with the validation layer: the screenshots and the
// frame capture it writes (read by netpbm's pnmfile, the frame probed against
// the title's scene), the texture dump and the end-of-run lines, Escape, the
// threaded run against the single-threaded and the headless one, and the
// in-between frames of --interpolate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/pvr/display_list.h"
#include "support/files.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "title_probes.h"
#include "title_scene.h"

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_ppm;
using zarn::test::read_text;
using zarn::test::TempDir;

namespace {

const std::string TITLE = TITLE_EXE;
const std::string DIR = TITLE_DIR;
const std::string CONFIG = DIR + "/test-title.toml";
const std::string WINDOW_TITLE = "Krellmark test title - Morvane";

struct TitleRun {
    int status = -1;
    std::string out;
    std::string err;
};

void require_tool(const char* tool) {
    int status = 0;
    zarn::test::run(std::string("command -v ") + tool + " >/dev/null", &status);
    ASSERT_EQ(status, 0) << tool << " is missing: run scripts/setup.sh";
}

// The clock's seed of every run: a Unix time in June 2024.
const std::string RTC_SEED = "1718000000";

// The title's command line with its clock fixed, in `folder` (where the
// window writes its files), with the per-user folder there too. Its sound
// goes nowhere, or through the SDL audio driver named.
std::string title_command(const fs::path& folder, const std::vector<std::string>& args,
                          std::vector<std::string> env, const std::string& audio_driver = {}) {
    if (!audio_driver.empty()) env.push_back("SDL_AUDIO_DRIVER=" + audio_driver);
    std::string command =
        "cd " + quote(folder.string()) + " && env " + quote("XDG_DATA_HOME=" + (folder / "data").string());
    for (const std::string& e : env) command += " " + quote(e);
    command += " " + quote(TITLE) + " --config " + quote(CONFIG) + " --rtc-seed " + RTC_SEED;
    if (audio_driver.empty()) command += " --no-audio";
    for (const std::string& a : args) command += " " + quote(a);
    return command;
}

TitleRun read_run(const fs::path& folder, int status) {
    return {status, read_text(folder / "out.txt"), read_text(folder / "err.txt")};
}

TitleRun run_title(const fs::path& folder, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}, const std::string& audio_driver = {}) {
    int status = 0;
    zarn::test::run(title_command(folder, args, env, audio_driver) + " > out.txt 2> err.txt", &status);
    return read_run(folder, status);
}

// SDL and the Vulkan driver unload libraries whose allocations they keep for
// good: a sanitizer build's leak report of a windowed child cannot tell those
// (their module is gone) from the program's own. The live window's own
// allocations are checked by its tests in process, which keep the libraries.
const std::string NO_LEAK_REPORT = "ASAN_OPTIONS=detect_leaks=0";

// A windowed run with the validation layer.
TitleRun run_window(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> env = {},
                    const std::string& audio_driver = {}) {
    args.insert(args.begin(), {"--window", "--validation"});
    env.push_back(NO_LEAK_REPORT);
    return run_title(folder, args, env, audio_driver);
}

// The validation layer's reports in a run's standard error.
std::vector<std::string> vulkan_messages(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = err.find("vulkan: ", at)) != std::string::npos) {
        if (at == 0 || err[at - 1] == '\n') lines.push_back(err.substr(at, err.find('\n', at) - at));
        at += 8;
    }
    return lines;
}

std::string pnmfile(const fs::path& path) {
    return zarn::test::run("pnmfile " + quote(path.string()));
}

void keep_png(const zarn::test::PpmImage& image, const std::string& name) {
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/" + name;
    EXPECT_TRUE(zarn::png::write_file(path, image.pixels.data(), image.width, image.height))
        << "could not write " << path;
}

// The title's own frame count that a capture's parameter words show.
int scene_frame_of(const fs::path& ta) {
    const std::vector<uint8_t> bytes = zarn::test::read_bytes(ta);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    zarn::pvr::DisplayList list;
    list.parse(words.data(), words.size());
    return zarn::test::title_frame_of(list);
}

zarn::test::PictureAt picture_at(const zarn::test::PpmImage& image) {
    return
        [&image](float x, float y) { return image.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); };
}

TEST(TitleWindow, ScreenshotsAndACaptureShowTheTitlesFrames) {
    ASSERT_NO_FATAL_FAILURE(require_tool("pnmfile"));
    TempDir dir("title-window");
    const TitleRun run = run_window(dir.path(),
                                    {"--screenshot-at", "40,100", "--capture-at", "70", "--max-frames", "110",
                                     "--dump-textures", "dumps"},
                                    {"ZARN_PROFILE=1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_NE(run.out.find("stop: frame limit\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("window: presenting through Vulkan swapchain\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", drawing at 640x480\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wrote screenshot-000.ppm: presented frame 40, guest frame "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("wrote screenshot-001.ppm: presented frame 100, guest frame "), std::string::npos)
        << run.out;

    // netpbm reads them, at the size of the frame each shows: the first
    // before any render, from video memory, one field of the display.
    EXPECT_NE(pnmfile(dir / "screenshot-000.ppm").find("PPM raw, 640 by 240  maxval 255"), std::string::npos);
    // That is the title card the CPU drew, shown for half a second before
    // the first render: its first 240 lines.
    {
        const zarn::test::PpmImage card = read_ppm(dir / "screenshot-000.ppm");
        keep_png(card, "title-window-card.png");
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < card.height; ++y) {
            for (uint32_t x = 0; x < card.width; ++x) {
                const uint32_t want = zarn::test::title_card_rgba(x, y);
                if (card.at(x, y) == want) continue;
                if (wrong++ < 5)
                    ADD_FAILURE() << "card pixel " << x << ", " << y << ": " << std::hex << card.at(x, y)
                                  << " for " << want;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_NE(pnmfile(dir / "screenshot-001.ppm").find("PPM raw, 640 by 480  maxval 255"), std::string::npos);
    EXPECT_NE(pnmfile(dir / "capture-000.ppm").find("PPM raw, 640 by 480  maxval 255"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "capture-000.vram"), 8'388'608u);
    EXPECT_EQ(fs::file_size(dir / "capture-000.vram.regs"), 8192u);
    const std::string summary = read_text(dir / "capture-000.txt");
    EXPECT_NE(summary.find("\ndisplay: 640x480 RGB565 at 0x"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nsource: the renderer\nparameter words: " +
                           std::to_string(fs::file_size(dir / "capture-000.ta") / 4) + "\n"),
              std::string::npos)
        << summary;

    // The captured frame shows the scene of the render captured with it, and
    // frame 100 the scene 30 frames on: the title renders once a frame.
    const int captured = scene_frame_of(dir / "capture-000.ta");
    ASSERT_GE(captured, 0);
    const zarn::test::PpmImage at_70 = read_ppm(dir / "capture-000.ppm");
    {
        SCOPED_TRACE("capture at 70");
        zarn::test::expect_title_picture(picture_at(at_70), captured, 0.5f, DIR);
    }
    const zarn::test::PpmImage at_100 = read_ppm(dir / "screenshot-001.ppm");
    keep_png(at_100, "title-window-frame-100.png");
    {
        SCOPED_TRACE("screenshot at 100");
        zarn::test::expect_title_picture(picture_at(at_100), (captured + 30) % 256, 0.5f, DIR);
    }

    // Its three textures, dumped once each under names a pack takes.
    EXPECT_NE(run.out.find("texture dump: writing new textures to dumps\n"), std::string::npos) << run.out;
    size_t dumped = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "dumps"))
        dumped += e.path().extension() == ".png";
    EXPECT_EQ(dumped, 3u);
    EXPECT_NE(run.out.find("), 0 replaced from the pack (0 failed to load, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" 3 dumped ("), std::string::npos) << run.out;

    // The end of the run: the window's counters, the render row of the host
    // profile and the framebuffer last shown.
    EXPECT_NE(run.out.find(" written back; textures 3 decoded, 0 failed, 0 overwritten by a render, "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" calls  pvr render (TA list -> GPU)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("textures: 3 decoded in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("window: last shown 640x480 RGB565 at 0x"), std::string::npos) << run.out;
}

TEST(TitleWindow, EscapeEndsTheRunAsTheWindowWasClosed) {
    ASSERT_NO_FATAL_FAILURE(require_tool("xdotool"));
    TempDir dir("title-escape");
    // The window is found by its title; the pointer is moved into it, where
    // the keys go.
    const std::string command =
        title_command(dir.path(), {"--window", "--validation", "--max-frames", "100000"}, {NO_LEAK_REPORT}) +
        " > out.txt 2> err.txt & child=$!; "
        "wid=$(timeout 30 xdotool search --sync --onlyvisible --name " +
        quote("^" + WINDOW_TITLE + "$") +
        " | head -n 1); xdotool mousemove --window \"$wid\" 40 40; sleep 1; "
        "xdotool keydown Escape; sleep 0.3; xdotool keyup Escape; "
        "( sleep 30; kill $child 2>/dev/null ) & watchdog=$!; wait $child; status=$?; kill $watchdog "
        "2>/dev/null; "
        "exit $status";
    int status = 0;
    zarn::test::run(command, &status);
    const TitleRun run = read_run(dir.path(), status);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("stop: the window was closed\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
}

TEST(TitleWindow, ThreadedSingleThreadedAndHeadlessRunsWriteAlike) {
    TempDir dir("title-threads");
    const std::vector<std::string> args = {"--max-frames",           "120",          "--press",
                                           "a@40,right@50,start@70", "--write-hash", "hashes.txt"};
    fs::create_directories(dir / "threaded");
    fs::create_directories(dir / "single");
    fs::create_directories(dir / "headless");
    const TitleRun threaded = run_window(dir / "threaded", args);
    ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
    // The second windowed run finds the pipelines the first one made.
    fs::copy(dir / "threaded" / "data", dir / "single" / "data", fs::copy_options::recursive);
    const TitleRun single = run_window(dir / "single", args, {"ZARN_SINGLE_THREAD=1"});
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    const TitleRun headless = run_title(dir / "headless", args);
    ASSERT_EQ(headless.status, 0) << headless.out << headless.err;
    EXPECT_EQ(vulkan_messages(threaded.err), std::vector<std::string>{}) << threaded.err;
    EXPECT_EQ(vulkan_messages(single.err), std::vector<std::string>{}) << single.err;

    const std::string hashes = read_text(dir / "threaded" / "hashes.txt");
    EXPECT_GT(std::count(hashes.begin(), hashes.end(), '\n'), 100);
    EXPECT_EQ(read_text(dir / "single" / "hashes.txt"), hashes);
    EXPECT_EQ(read_text(dir / "headless" / "hashes.txt"), hashes);

    EXPECT_EQ(threaded.out.find("pipelines: "), std::string::npos) << threaded.out;
    EXPECT_NE(single.out.find("pipelines: "), std::string::npos) << single.out;
}

TEST(TitleWindow, InterpolationPresentsTheFrameBetweenTwoRenders) {
    TempDir dir("title-interpolate");
    const TitleRun run =
        run_window(dir.path(), {"--interpolate", "--screenshot-at", "89,90", "--max-frames", "110"},
                   {"ZARN_SHOT_INTERP=1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_NE(run.out.find("wrote screenshot-001-interp.ppm: presented frame 90, "), std::string::npos)
        << run.out;
    const size_t line = run.out.find("interpolation: ");
    ASSERT_NE(line, std::string::npos) << run.out;
    unsigned long long drawn = 0, presented = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + line, "interpolation: %llu blended frames drawn, %llu presented",
                          &drawn, &presented),
              2)
        << run.out;
    EXPECT_GT(drawn, 40u);
    EXPECT_GT(presented, 40u);

    const zarn::test::PpmImage before = read_ppm(dir / "screenshot-000.ppm");
    const zarn::test::PpmImage after = read_ppm(dir / "screenshot-001.ppm");
    const zarn::test::PpmImage between = read_ppm(dir / "screenshot-001-interp.ppm");
    keep_png(between, "title-window-in-between.png");
    ASSERT_EQ(between.pixels.size(), after.pixels.size());
    ASSERT_EQ(before.pixels.size(), after.pixels.size());
    // Where the triangle turned the frame between differs from both; what
    // stood still is the same in all three.
    uint32_t moved = 0;
    for (uint32_t y = 140; y < 340; ++y) {
        for (uint32_t x = 220; x < 420; ++x) {
            const uint32_t p = between.at(x, y);
            moved += p != before.at(x, y) && p != after.at(x, y);
        }
    }
    EXPECT_GT(moved, 20u);
    for (const auto& [x, y] : {std::pair{8u, 8u}, {100u, 400u}, {540u, 400u}, {320u, 90u}}) {
        EXPECT_EQ(between.at(x, y), after.at(x, y)) << x << ", " << y;
        EXPECT_EQ(before.at(x, y), after.at(x, y)) << x << ", " << y;
    }

    // On a display of 60 Hz or less, --interpolate-auto leaves it off.
    TempDir auto_dir("title-interpolate-auto");
    const TitleRun automatic = run_window(auto_dir.path(), {"--interpolate-auto", "--max-frames", "5"});
    ASSERT_EQ(automatic.status, 0) << automatic.out << automatic.err;
    EXPECT_NE(automatic.out.find(" Hz, off (60 Hz or unknown)\n"), std::string::npos) << automatic.out;
    EXPECT_EQ(automatic.out.find("blended frames drawn"), std::string::npos) << automatic.out;
}

TEST(TitleWindow, AWindowThatCannotOpenEndsTheStartUp) {
    TempDir dir("title-no-display");
    const TitleRun run = run_window(dir.path(), {"--max-frames", "5"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("window: SDL_Init: "), std::string::npos) << run.err;
}

}  // namespace
