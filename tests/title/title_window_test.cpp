// Windowed runs of the test title in child processes, each on this test's X
// server through lavapipe with the validation layer: the screenshots and the
// frame capture it writes (read by netpbm's pnmfile, the frame probed against
// the title's scene), the texture dump and the end-of-run lines, Escape, the
// threaded run against the single-threaded and the headless one, and the
// in-between frames of --interpolate, the pacing and sound of a paced run,
// and a key captured on the binding screen, saved and used by the next run.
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

// The title's command line with its clock fixed, in `folder` (where the
// window writes its files), with the per-user folder there too.
std::string title_command(const fs::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    std::string command =
        "cd " + quote(folder.string()) + " && env " + quote("XDG_DATA_HOME=" + (folder / "data").string());
    for (const std::string& e : env) command += " " + quote(e);
    // Silent unless the run asks for sound.
    const bool audio = std::find(args.begin(), args.end(), "--audio") != args.end();
    command +=
        " " + quote(TITLE) + " --config " + quote(CONFIG) + " --rtc-seed 7" + (audio ? "" : " --no-audio");
    for (const std::string& a : args) command += " " + quote(a);
    return command;
}

TitleRun read_run(const fs::path& folder, int status) {
    return {status, read_text(folder / "out.txt"), read_text(folder / "err.txt")};
}

TitleRun run_title(const fs::path& folder, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    int status = 0;
    zarn::test::run(title_command(folder, args, env) + " > out.txt 2> err.txt", &status);
    return read_run(folder, status);
}

// SDL and the Vulkan driver unload libraries whose allocations they keep for
// good: a sanitizer build's leak report of a windowed child cannot tell those
// (their module is gone) from the program's own. The live window's own
// allocations are checked by its tests in process, which keep the libraries.
const std::string NO_LEAK_REPORT = "ASAN_OPTIONS=detect_leaks=0";

// A windowed run with the validation layer.
TitleRun run_window(const fs::path& folder, std::vector<std::string> args,
                    std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--window", "--validation"});
    env.push_back(NO_LEAK_REPORT);
    return run_title(folder, args, env);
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
    const TitleRun run = run_window(
        dir.path(),
        {"--screenshot-at", "1,60", "--capture-at", "30", "--max-frames", "90", "--dump-textures", "dumps"},
        {"ZARN_PROFILE=1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_NE(run.out.find("stop: frame limit\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("window: presenting through Vulkan swapchain\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", drawing at 640x480\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wrote screenshot-000.ppm: presented frame 1, guest frame "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("wrote screenshot-001.ppm: presented frame 60, guest frame "), std::string::npos)
        << run.out;

    // netpbm reads them, at the size of the frame each shows: the first
    // before any render, from video memory, one field of the display.
    EXPECT_NE(pnmfile(dir / "screenshot-000.ppm").find("PPM raw, 640 by 240  maxval 255"), std::string::npos);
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
    // frame 60 the scene 30 frames on: the title renders once a frame.
    const int captured = scene_frame_of(dir / "capture-000.ta");
    ASSERT_GE(captured, 0);
    const zarn::test::PpmImage at_30 = read_ppm(dir / "capture-000.ppm");
    {
        SCOPED_TRACE("capture at 30");
        zarn::test::expect_title_picture(picture_at(at_30), captured, 0.5f, DIR);
    }
    const zarn::test::PpmImage at_60 = read_ppm(dir / "screenshot-001.ppm");
    keep_png(at_60, "title-window-frame-60.png");
    {
        SCOPED_TRACE("screenshot at 60");
        zarn::test::expect_title_picture(picture_at(at_60), (captured + 30) % 256, 0.5f, DIR);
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

// A windowed run, without an end of its own, that the shell commands `keys`
// type into (xdotool; "$wid" is the window) and that they must end; it is
// killed 30 s after them. The watchdog's output goes elsewhere, so that its
// sleep, left behind, does not hold the pipe this reads open.
TitleRun run_window_typed(const fs::path& folder, std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), {"--window", "--validation", "--max-frames", "100000"});
    // The window is found by its title; the pointer is moved into it, where
    // the keys go.
    const std::string command = title_command(folder, args, {NO_LEAK_REPORT}) +
                                " > out.txt 2> err.txt & child=$!; "
                                "wid=$(timeout 30 xdotool search --sync --onlyvisible --name " +
                                quote("^" + WINDOW_TITLE + "$") +
                                " | head -n 1); xdotool mousemove --window \"$wid\" 40 40; sleep 1; " + keys +
                                "\n( sleep 30; kill $child 2>/dev/null ) >/dev/null 2>&1 & watchdog=$!; wait "
                                "$child; status=$?; kill $watchdog "
                                "2>/dev/null; "
                                "exit $status";
    int status = 0;
    zarn::test::run(command, &status);
    return read_run(folder, status);
}

// xdotool's way of pressing a key and letting it go after a while.
std::string press(const std::string& key) {
    return "xdotool keydown " + key + "; sleep 0.5; xdotool keyup " + key + "; sleep 0.3; ";
}

TEST(TitleWindow, EscapeEndsTheRunAsTheWindowWasClosed) {
    ASSERT_NO_FATAL_FAILURE(require_tool("xdotool"));
    TempDir dir("title-escape");
    const TitleRun run = run_window_typed(dir.path(), {}, press("Escape"));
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
        run_window(dir.path(), {"--interpolate", "--screenshot-at", "59,60", "--max-frames", "70"},
                   {"ZARN_SHOT_INTERP=1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_NE(run.out.find("wrote screenshot-001-interp.ppm: presented frame 60, "), std::string::npos)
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

TEST(TitleWindow, APacedRunWithSoundReportsItsPacingAndTheSoundItPlayed) {
    TempDir dir("title-paced");
    const TitleRun run =
        run_window(dir.path(), {"--audio", "--sync-display", "--max-frames", "120", "--press", "a@40"},
                   {"SDL_AUDIO_DRIVER=dummy"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    const auto line = [&run](const char* start) {
        const size_t at = run.out.find(start);
        return at == std::string::npos ? nullptr : run.out.c_str() + at;
    };
    unsigned long long guest_frames = 0, cycles = 0;
    double guest_seconds = 0;
    ASSERT_EQ(std::sscanf(line("\nguest: "), "\nguest: %lf s (%llu cycles), %llu frames", &guest_seconds,
                          &cycles, &guest_frames),
              3)
        << run.out;

    // Every sample the sound chip made went to the device.
    EXPECT_NE(run.out.find("audio: playing through the default device\n"), std::string::npos) << run.out;
    unsigned long long played = 0, blocks = 0, dropped = 0, underruns = 0, made = 0;
    unsigned queued = 0;
    double ratio = 0;
    const size_t counters = run.out.rfind("\naudio: ");
    ASSERT_NE(counters, std::string::npos) << run.out;
    ASSERT_EQ(
        std::sscanf(run.out.c_str() + counters,
                    "\naudio: %llu samples played in %llu blocks, %llu dropped, %llu underruns, %u still "
                    "queued, playback ratio %lf\n",
                    &played, &blocks, &dropped, &underruns, &queued, &ratio),
        6)
        << run.out;
    ASSERT_NE(line("\nAICA: "), nullptr) << run.out;
    ASSERT_EQ(std::sscanf(std::strstr(line("\nAICA: "), " pc 0x"), " pc 0x%*x, %llu samples", &made), 1);
    EXPECT_EQ(played, made);
    EXPECT_GT(blocks, 0u);
    // The playback ratio stays within the output's range of 0.5%.
    EXPECT_NEAR(ratio, 1.0, 0.00501);

    // One interval between each two paced frames; a deadline sleep for at
    // most each frame (none when the host cannot keep up).
    size_t intervals = 0, over_20 = 0, over_33 = 0;
    double mean = 0, p50 = 0, p95 = 0, p99 = 0, most = 0, overshoot = 0, worst = 0;
    unsigned long long sleeps = 0;
    ASSERT_EQ(
        std::sscanf(line("pacing: "),
                    "pacing: %zu frames, mean %lf ms, p50 %lf p95 %lf p99 %lf max %lf ms, %zu over 20 ms, "
                    "%zu over 33 ms; sleep overshoot mean %lf max %lf ms (%llu sleeps)\n",
                    &intervals, &mean, &p50, &p95, &p99, &most, &over_20, &over_33, &overshoot, &worst,
                    &sleeps),
        11)
        << run.out;
    EXPECT_EQ(intervals, guest_frames - 1);
    EXPECT_GT(mean, 0);
    EXPECT_LE(p50, p95);
    EXPECT_LE(p95, p99);
    EXPECT_LE(p99, most);
    EXPECT_LE(over_33, over_20);
    EXPECT_LE(sleeps, intervals + 1);
    EXPECT_LE(overshoot, worst);
    // X tells nothing of the display's timing: the guest's clock paced every
    // frame that had a guest period to compare.
    unsigned long long at_display = 1, at_guest = 0;
    double display_hz = -1, guest_hz = 0, clock = 0;
    const char* const SYNC_LINE =
        "display sync: %llu frames at the display's rate (%lf Hz display, guest %lf Hz, clock x%lf), %llu at "
        "the guest's\n";
    ASSERT_EQ(std::sscanf(line("display sync: "), SYNC_LINE, &at_display, &display_hz, &guest_hz, &clock,
                          &at_guest),
              5)
        << run.out;
    EXPECT_EQ(at_display, 0u);
    EXPECT_EQ(display_hz, 0.0);
    EXPECT_NEAR(guest_hz, 59.94, 0.5);
    EXPECT_EQ(clock, 1.0);
    EXPECT_EQ(at_guest, intervals);
    EXPECT_EQ(run.out.find("frames phase-locked"), std::string::npos) << run.out;
    // In the order of the end of the run.
    const std::vector<const char*> order = {
        line(" frames drawn ("),
        line("pacing: "),
        line("pacing: input age at present (pads read -> frame presented): mean "),
        line("display sync: "),
        line("pacing: host time per guest frame (pads read -> vblank) p50 "),
        line("textures: 3 decoded in "),
        line("window: last shown ")};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_NE(order[i], nullptr) << i << "\n" << run.out;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << i;
        }
    }
    // The scripted press reached the game through the pad read.
    EXPECT_NE(run.out.find("frame 41: pressed a\n"), std::string::npos) << run.out;

    // Unthrottled, nothing is paced or counted; the frames still go by.
    TempDir fast("title-unthrottled");
    const TitleRun unthrottled =
        run_window(fast.path(), {"--unthrottled", "--sync-display", "--max-frames", "30"});
    ASSERT_EQ(unthrottled.status, 0) << unthrottled.out << unthrottled.err;
    EXPECT_EQ(unthrottled.out.find("pacing: input age"), std::string::npos) << unthrottled.out;
    EXPECT_EQ(unthrottled.out.find("frames, mean "), std::string::npos) << unthrottled.out;
    // Nothing is counted at either rate, though the guest's period is measured.
    ASSERT_NE(unthrottled.out.find("display sync: "), std::string::npos) << unthrottled.out;
    ASSERT_EQ(std::sscanf(unthrottled.out.c_str() + unthrottled.out.find("display sync: "), SYNC_LINE,
                          &at_display, &display_hz, &guest_hz, &clock, &at_guest),
              5)
        << unthrottled.out;
    EXPECT_EQ(at_display, 0u);
    EXPECT_EQ(at_guest, 0u);
    EXPECT_NEAR(guest_hz, 59.94, 0.5);
}

TEST(TitleWindow, AKeyCapturedOnTheBindingScreenIsSavedAndDrivesTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(require_tool("xdotool"));
    TempDir dir("title-bindings");
    const std::string file = (dir.path() / "my-bindings.txt").string();
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    // F1 opens the screen on control a; Return captures the next key; the
    // first Escape closes the screen, the second the window.
    const TitleRun first =
        run_window_typed(dir / "first", {"--bindings", file},
                         press("F1") + press("Return") + press("k") + press("Escape") + press("Escape"));
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.find("bindings: "), std::string::npos) << "no file to read yet\n" << first.out;
    EXPECT_NE(first.out.find("bindings saved to " + file + "\n"), std::string::npos)
        << first.out << first.err;
    EXPECT_NE(first.out.find("stop: the window was closed\n"), std::string::npos) << first.out;
    const std::string saved = read_text(file);
    EXPECT_NE(saved.find("\n[keyboard]\na = key:K\n"), std::string::npos) << saved;

    // The next run reads it, and K presses a once the title reads its pad
    // (past frame 41: the screenshot at 60 says when).
    const TitleRun second = run_window_typed(
        dir / "second", {"--bindings", file, "--screenshot-at", "60"},
        "for i in $(seq 600); do [ -e " + quote((dir / "second" / "screenshot-000.ppm").string()) +
            " ] && break; sleep 0.1; done; " + press("k") + press("Escape"));
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("bindings: " + file + "\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(": pressed a\n"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("bindings saved"), std::string::npos) << second.out;
    EXPECT_EQ(read_text(file), saved);
    EXPECT_EQ(vulkan_messages(first.err + second.err), std::vector<std::string>{});
}

TEST(TitleWindow, AWindowThatCannotOpenEndsTheStartUp) {
    TempDir dir("title-no-display");
    const TitleRun run = run_window(dir.path(), {"--max-frames", "5"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("window: SDL_Init: "), std::string::npos) << run.err;
}

}  // namespace
