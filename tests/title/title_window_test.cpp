// Windowed runs of the test title in child processes, each on this test's X
// server through lavapipe with the validation layer: the screenshots and the
// frame capture it writes (read by netpbm's pnmfile, the frame probed against
// the title's scene), the texture dump and the end-of-run lines, Escape, the
// threaded run against the single-threaded and the headless one, every image
// form against a headless run, the in-between frames of --interpolate, the
// pacing and sound of a paced run, a key captured on the binding screen,
// saved and used by the next run, and what the title plays (through SDL's
// disk and dummy audio drivers) as its recording holds it, read by sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/pvr/display_list.h"
#include "engine/pvr/framebuffer.h"
#include "support/files.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "title/title_run.h"
#include "title_probes.h"
#include "title_scene.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/sound.h"

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_ppm;
using zarn::test::read_text;
using zarn::test::TempDir;
using zarn::test::TitleRun;

namespace {

const std::string TITLE = TITLE_EXE;
const std::string DIR = TITLE_DIR;
const std::string CONFIG = DIR + "/test-title.toml";
const std::string WINDOW_TITLE = "Krellmark test title - Morvane";

void require_tool(const char* tool) {
    int status = 0;
    zarn::test::run(std::string("command -v ") + tool + " >/dev/null", &status);
    ASSERT_EQ(status, 0) << tool << " is missing: run scripts/setup.sh";
}

// The clock's seed of every run: a Unix time in June 2024.
const std::string RTC_SEED = "1718000000";

// The title's arguments with its clock fixed, silent unless the run asks
// for sound; it runs in `folder` (where the window writes its files), which
// is its per-user folder too.
std::vector<std::string> title_args(std::vector<std::string> args) {
    const bool audio = std::find(args.begin(), args.end(), "--audio") != args.end();
    std::vector<std::string> first = {"--config", CONFIG, "--rtc-seed", RTC_SEED};
    if (!audio) first.push_back("--no-audio");
    args.insert(args.begin(), first.begin(), first.end());
    return args;
}

TitleRun run_title(const fs::path& folder, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    return zarn::test::run_title_in(folder, TITLE, title_args(args), env);
}

// A windowed run with the validation layer. In the sanitizer build the
// child's leak check is on, as the test's own is: the executable keeps the
// libraries SDL and the Vulkan driver load, and suppresses what they keep.
TitleRun run_window(const fs::path& folder, std::vector<std::string> args,
                    std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--window", "--validation"});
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
    // before any render, from video memory, one field of the display with
    // each of its lines twice, as a television shows it.
    EXPECT_NE(pnmfile(dir / "screenshot-000.ppm").find("PPM raw, 640 by 480  maxval 255"), std::string::npos);
    // That is the title card the CPU drew, shown for half a second before
    // the first render: its first 240 lines.
    {
        const zarn::test::PpmImage card = read_ppm(dir / "screenshot-000.ppm");
        keep_png(card, "title-window-card.png");
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < card.height; ++y) {
            for (uint32_t x = 0; x < card.width; ++x) {
                const uint32_t want = zarn::test::title_card_rgba(x, y / 2);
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

// What the window shows of the title card (one 240-line field): the whole
// 4:3 window, each line of the card three window lines high, no bars.
TEST(TitleWindow, TheTitleCardFillsTheWindowAtFourToThree) {
    TempDir dir("title-card-shown");
    const TitleRun run =
        run_window(dir.path(), {"--screenshot-at", "40", "--screenshot-presented", "--max-frames", "50"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
    const zarn::test::PpmImage shown = read_ppm(dir / "screenshot-000.ppm");
    keep_png(shown, "title-window-card-presented.png");
    ASSERT_EQ(shown.width * 3, shown.height * 4) << shown.width << "x" << shown.height;
    // The presenter samples the nearest card pixel; a window pixel whose
    // centre lies on a card pixel's edge may take either neighbour.
    const auto candidates = [](uint32_t at, uint32_t window_size, uint32_t card_size) {
        const double u = (at + 0.5) * card_size / window_size;
        const auto low = static_cast<uint32_t>(std::max(0.0, std::floor(u - 1e-3)));
        const auto high = std::min(card_size - 1, static_cast<uint32_t>(std::floor(u + 1e-3)));
        return std::pair{low, high};
    };
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < shown.height; ++y) {
        const auto [y0, y1] = candidates(y, shown.height, 240);
        for (uint32_t x = 0; x < shown.width; ++x) {
            const auto [x0, x1] = candidates(x, shown.width, 640);
            const uint32_t got = shown.at(x, y);
            bool matched = false;
            for (uint32_t cy : {y0, y1})
                for (uint32_t cx : {x0, x1}) matched = matched || got == zarn::test::title_card_rgba(cx, cy);
            if (matched) continue;
            if (wrong++ < 5)
                ADD_FAILURE() << "window pixel " << x << ", " << y << ": " << std::hex << got << " for "
                              << zarn::test::title_card_rgba(x0, y0);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The pixels of an image that are not the second card's where they show it:
// the card's (x, y) for each image pixel, the first five wrong ones failed.
template <typename Source>
uint32_t wrong_card_2_pixels(const zarn::test::PpmImage& image, Source source) {
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            if (source(x, y, image.at(x, y))) continue;
            if (wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << image.at(x, y);
        }
    }
    return wrong;
}

// The second card, which the CPU writes through the 32-bit path (the way a
// game writes its movie frames) and the title shows while Y is held, is on
// screen as it was written: in the frame's screenshot and in the capture's
// video memory read as the display reads it, and in the presented window,
// pixel by pixel.
TEST(TitleWindow, TheSecondCardDrawnThroughThe32BitPathIsShownAsWritten) {
    // Y held from guest frame 100 to 147; the title spends some 16 frames on
    // drawing the card first, and presented frame N shows guest frame N + 1.
    const std::vector<std::string> args = {"--press", "y@100,y@108,y@116,y@124,y@132,y@140", "--max-frames",
                                           "150"};
    TempDir frame_dir("title-card-2");
    std::vector<std::string> frame_args = args;
    frame_args.insert(frame_args.end(), {"--screenshot-at", "132", "--capture-at", "134"});
    const TitleRun frame = run_window(frame_dir.path(), frame_args);
    ASSERT_EQ(frame.status, 0) << frame.out << frame.err;
    EXPECT_EQ(vulkan_messages(frame.err), std::vector<std::string>{}) << frame.err;
    EXPECT_NE(frame.out.find("scene: second card 640x480 565, drawn by the CPU through the 32-bit path\n"),
              std::string::npos)
        << frame.out;
    const auto card_2 = [](uint32_t x, uint32_t y, uint32_t pixel) {
        return pixel == zarn::test::title_card_2_rgba(x, y);
    };
    {
        SCOPED_TRACE("the screenshot");
        const zarn::test::PpmImage shot = read_ppm(frame_dir / "screenshot-000.ppm");
        keep_png(shot, "title-window-card-2.png");
        // One field at the 13.5 MHz pixel clock, each of its lines twice.
        ASSERT_EQ(shot.width, 640u);
        ASSERT_EQ(shot.height, 480u);
        EXPECT_EQ(wrong_card_2_pixels(shot, [&](uint32_t x, uint32_t y, uint32_t pixel) {
                      return card_2(x, y / 2, pixel);
                  }),
                  0u);
    }
    {
        SCOPED_TRACE("the capture's video memory");
        EXPECT_NE(read_text(frame_dir / "capture-000.txt").find("\nsource: video memory\n"),
                  std::string::npos);
        const std::vector<uint8_t> vram = zarn::test::read_bytes(frame_dir / "capture-000.vram");
        const std::vector<uint8_t> regs = zarn::test::read_bytes(frame_dir / "capture-000.vram.regs");
        ASSERT_EQ(regs.size(), 8192u);
        zarn::pvr::FramebufferInfo info;
        ASSERT_TRUE(zarn::pvr::display_fb_info(reinterpret_cast<const uint32_t*>(regs.data()), info));
        EXPECT_EQ(info.address, zarn::test::title_card_2_address());
        info.height = zarn::test::title_card_height();  // every line the title wrote
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(zarn::pvr::read_framebuffer(info, vram.data(), vram.size(), pixels));
        zarn::test::PpmImage image{info.width, info.height, pixels};
        EXPECT_EQ(wrong_card_2_pixels(image, card_2), 0u);
    }

    // The window, 960 x 720, shows the 640 x 240 field at the display's 4:3
    // shape, filling it, sampled by the nearest texel: a window pixel whose
    // centre falls on an edge between two texels may take either.
    TempDir presented_dir("title-card-2-presented");
    std::vector<std::string> presented_args = args;
    presented_args.insert(presented_args.end(), {"--screenshot-at", "132", "--screenshot-presented"});
    const TitleRun presented = run_window(presented_dir.path(), presented_args);
    ASSERT_EQ(presented.status, 0) << presented.out << presented.err;
    const zarn::test::PpmImage window = read_ppm(presented_dir / "screenshot-000.ppm");
    keep_png(window, "title-window-card-2-presented.png");
    ASSERT_EQ(window.width, 960u);
    ASSERT_EQ(window.height, 720u);
    const auto texels = [](uint32_t at, uint32_t window_size, uint32_t card_size) {
        const double u = (at + 0.5) * card_size / window_size;
        const auto low = static_cast<uint32_t>(std::max(0.0, std::floor(u - 1e-3)));
        const auto high = std::min(card_size - 1, static_cast<uint32_t>(std::floor(u + 1e-3)));
        return std::vector<uint32_t>{low, high};
    };
    EXPECT_EQ(wrong_card_2_pixels(window,
                                  [&](uint32_t x, uint32_t y, uint32_t pixel) {
                                      for (uint32_t column : texels(x, 960, 640))
                                          for (uint32_t line : texels(y, 720, 240))
                                              if (pixel == zarn::test::title_card_2_rgba(column, line))
                                                  return true;
                                      return false;
                                  }),
              0u);
}

// A windowed run, without an end of its own, that the shell commands `keys`
// type into once the window says it takes input (bash, with the functions of
// tests/support/typing.sh; "$wid" is the window); they must end it. What the
// script says of its waits fails the test.
TitleRun run_window_typed(const fs::path& folder, std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), {"--window", "--validation", "--max-frames", "100000"});
    const std::string script =
        "source " + quote(std::string(ZARN_SOURCE_DIR) + "/tests/support/typing.sh") + "\ncd " +
        quote(folder.string()) + "\n" +
        zarn::test::title_command(folder, TITLE, title_args(args), {"ZARN_INPUT_TRACE=1"}) +
        " > out.txt 2> err.txt & child=$!\n"
        "if await_window " +
        quote(WINDOW_TITLE) + "; then\n" + keys + "\nfi\nfinish";
    int status = 0;
    const std::string said = zarn::test::run("bash -c " + quote(script), &status);
    EXPECT_EQ(said, "");
    return zarn::test::read_title_run(folder, status);
}

// A key held until the window saw it held, then let go until it saw it up.
std::string press(const std::string& key) {
    // The trace names letters as SDL does, in capitals.
    std::string name = key;
    if (name.size() == 1) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return "press " + quote(key) + " " + quote(name) + "\n";
}

// Waits until the run has written a file.
std::string after_file(const fs::path& path) {
    return "await test -e " + quote(path.string()) + "\n";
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

// The hashes of a run's writes are the same whichever image form it boots
// from, in a window with sound as headless and silent.
TEST(TitleWindow, EveryImageFormWritesAsAHeadlessRunDoes) {
    TempDir dir("title-forms");
    const std::vector<std::string> args = {"--max-frames",      "90",           "--press",
                                           "a@60,b@70,left@75", "--write-hash", "hashes.txt"};
    fs::create_directories(dir / "headless");
    std::vector<std::string> headless_args = args;
    headless_args.insert(headless_args.end(), {"--disc", DIR + "/test-title.gdi"});
    const TitleRun headless = run_title(dir / "headless", headless_args);
    ASSERT_EQ(headless.status, 0) << headless.out << headless.err;
    const std::string hashes = read_text(dir / "headless" / "hashes.txt");
    EXPECT_GT(std::count(hashes.begin(), hashes.end(), '\n'), 80);
    for (const char* form : {"gdi", "cue", "chd"}) {
        SCOPED_TRACE(form);
        fs::create_directories(dir / form);
        std::vector<std::string> windowed = args;
        windowed.insert(windowed.end(), {"--audio", "--unthrottled", "--disc", DIR + "/test-title." + form});
        const TitleRun run = run_window(dir / form, windowed, {"SDL_AUDIO_DRIVER=dummy"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;
        EXPECT_NE(run.out.find("audio: playing through the default device\n"), std::string::npos) << run.out;
        EXPECT_EQ(read_text(dir / form / "hashes.txt"), hashes);
    }
}

// A recording's left and right samples, as sox reads the file.
struct Recording {
    std::vector<int32_t> left, right;
};

Recording read_recording(const fs::path& wav) {
    const std::string file = quote(wav.string());
    EXPECT_EQ(zarn::test::run("soxi -r " + file + " && soxi -c " + file + " && soxi -b " + file),
              "44100\n2\n16\n");
    const fs::path raw = wav.string() + ".raw";
    zarn::test::run("sox " + file + " -t raw -e signed-integer -b 16 -L " + quote(raw.string()));
    const std::vector<uint8_t> bytes = zarn::test::read_bytes(raw);
    Recording r;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        r.left.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        r.right.push_back(static_cast<int16_t>(bytes[i + 2] | bytes[i + 3] << 8));
    }
    return r;
}

// The first sample at or after `from` that is not silent; the end when none is.
size_t first_sound(const std::vector<int32_t>& samples, size_t from) {
    while (from < samples.size() && samples[from] == 0) ++from;
    return from;
}
// One past the last sample before `end` that is not silent; 0 when none is.
size_t sound_end(const std::vector<int32_t>& samples, size_t end) {
    end = std::min(end, samples.size());
    while (end > 0 && samples[end - 1] == 0) --end;
    return end;
}

// sox's rough frequency of `count` samples of the left side from `first`; -1
// when it names none.
double sox_frequency(const fs::path& wav, size_t first, size_t count) {
    const std::string out =
        zarn::test::run("sox " + quote(wav.string()) + " -n trim " + std::to_string(first) + "s " +
                        std::to_string(count) + "s remix 1 stat 2>&1");
    const std::string label = "Rough   frequency:";
    const size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + label.size(), nullptr);
}

// The frequency of a note of the title's waveform in a recording of 44,100
// samples a second: the voice steps (1024 + FNS) * 2^octave / 1024 samples
// of the waveform each sample.
double note_frequency(unsigned pitch) {
    const int octave = static_cast<int>(pitch >> 11 & 7) - static_cast<int>(pitch >> 11 & 8);
    return 44100.0 * (1024 + (pitch & 0x3FF)) / 1024 * std::ldexp(1.0, octave) / SOUND_WAVE_SAMPLES;
}

// Samples of the sound chip per guest frame, from the run's guest line: a
// sample every 4,535 cycles.
double samples_per_frame(const std::string& out) {
    const size_t line = out.find("\nguest: ");
    double seconds = 0;
    unsigned long long cycles = 0, frames = 0;
    if (line == std::string::npos ||
        std::sscanf(out.c_str() + line, "\nguest: %lf s (%llu cycles), %llu frames", &seconds, &cycles,
                    &frames) != 3 ||
        frames == 0)
        return 0;
    return static_cast<double>(cycles) / 4535.0 / static_cast<double>(frames);
}

// The lag in [first, last] at which `delayed` matches `source` best over
// source's samples [from, to).
size_t best_lag(const std::vector<int32_t>& source, const std::vector<int32_t>& delayed, size_t from,
                size_t to, size_t first, size_t last) {
    size_t best = first;
    double best_sum = -1;
    for (size_t lag = first; lag <= last; ++lag) {
        double sum = 0;
        for (size_t i = from; i < to && i + lag < delayed.size(); ++i)
            sum += double(source[i]) * delayed[i + lag];
        if (sum > best_sum) best_sum = sum, best = lag;
    }
    return best;
}

// B held from frame TONE_PRESS for TONE_FRAMES frames, a silence after the
// jingle before it.
constexpr unsigned TONE_PRESS = 120, TONE_FRAMES = 40;

// A windowed run with SDL's disk audio driver and a recording: the jingle at
// boot, note by note at its pitches; silence on both sides from its end and
// its echo's until B is pressed; the tone while B is held, at its pitch; and
// on the right, the DSP's echo of both at the delay and level the title set.
// The run also shows the ARM7's FIQ count and the clock's date.
TEST(TitleWindow, ItsRecordingHoldsTheJingleASilenceAndTheToneWithTheirEcho) {
    ASSERT_NO_FATAL_FAILURE(require_tool("sox"));
    ASSERT_NO_FATAL_FAILURE(require_tool("soxi"));
    TempDir dir("title-heard");
    std::string presses;  // each holds B for 8 frames
    for (unsigned f = TONE_PRESS; f < TONE_PRESS + TONE_FRAMES; f += 8)
        presses += (presses.empty() ? "b@" : ",b@") + std::to_string(f);
    const TitleRun run = run_window(
        dir.path(),
        {"--audio", "--unthrottled", "--max-frames", "175", "--press", presses, "--wav", "heard.wav"},
        {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=device.raw"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{}) << run.err;

    // The sound went out to the device as well: SDL's disk driver wrote it.
    EXPECT_NE(run.out.find("audio: playing through the default device\n"), std::string::npos) << run.out;
    const std::vector<uint8_t> device = zarn::test::read_bytes(dir / "device.raw");
    EXPECT_TRUE(std::any_of(device.begin(), device.end(), [](uint8_t b) { return b != 0; }));

    // The clock shows the seed's date as date(1) gives it, and the ARM7
    // counts timer A's interrupts.
    EXPECT_NE(run.out.find(zarn::test::run("date -u -d @" + RTC_SEED + " '+clock: %Y-%m-%d %H:%M:%S'")),
              std::string::npos)
        << run.out;
    unsigned fiqs = 0;
    const size_t status = run.out.find(", FIQs ", run.out.find("frame 120: ticks "));
    ASSERT_NE(status, std::string::npos) << run.out;
    ASSERT_EQ(std::sscanf(run.out.c_str() + status, ", FIQs %u", &fiqs), 1);
    EXPECT_GT(fiqs, 300u);  // 2 s of 172 a second, less the boot

    const fs::path wav = dir / "heard.wav";
    const Recording rec = read_recording(wav);
    const double frame = samples_per_frame(run.out);
    ASSERT_GT(frame, 700);
    ASSERT_GT(rec.left.size(), (TONE_PRESS + TONE_FRAMES + 10) * frame);
    const auto at_frame = [&](double f) { return static_cast<size_t>(f * frame); };
    std::vector<int32_t> echo(rec.left.size());  // the right side's surplus
    for (size_t i = 0; i < echo.size(); ++i) echo[i] = rec.right[i] - rec.left[i];
    const size_t press = at_frame(TONE_PRESS), delay = SOUND_ECHO_DELAY;

    // The jingle within the first second, each note at its pitch.
    const size_t jingle = first_sound(rec.left, 0);
    EXPECT_LT(jingle, 44100u);
    EXPECT_EQ(first_sound(rec.right, 0), jingle);
    const struct { unsigned pitch, start, frames; } notes[SOUND_JINGLE_NOTES] = SOUND_JINGLE;
    for (const auto& note : notes) {
        const double want = note_frequency(note.pitch);
        SCOPED_TRACE(want);
        EXPECT_NEAR(sox_frequency(wav, jingle + at_frame(note.start + 1), at_frame(note.frames - 2)), want,
                    want * 0.005);
    }

    // It ends with its last note's release, its echo that much later; from
    // there both sides are silent until B is pressed.
    const size_t jingle_end = sound_end(rec.left, press), echo_end = sound_end(echo, press);
    EXPECT_GE(jingle_end, jingle + at_frame(SOUND_JINGLE_FRAMES - 1));
    EXPECT_LE(jingle_end, jingle + at_frame(SOUND_JINGLE_FRAMES + 4));
    EXPECT_NEAR(double(echo_end), double(jingle_end + delay), 3);
    EXPECT_EQ(sound_end(rec.right, press), echo_end);
    const size_t tone = first_sound(rec.left, jingle_end);
    EXPECT_EQ(first_sound(rec.right, echo_end), tone);
    EXPECT_GT(tone, echo_end + 44100 / 4) << "no silence between the jingle and the tone";

    // The tone from the press, which the title reads at the next vblank, to
    // the release, at its pitch.
    EXPECT_GE(tone, press);
    EXPECT_LE(tone, press + at_frame(3));
    const size_t tone_end = sound_end(rec.left, rec.left.size());
    EXPECT_GE(tone_end, at_frame(TONE_PRESS + TONE_FRAMES));
    EXPECT_LE(tone_end, at_frame(TONE_PRESS + TONE_FRAMES + 4));
    const double tone_frequency = note_frequency(SOUND_TONE_PITCH);
    EXPECT_NEAR(sox_frequency(wav, tone + at_frame(2), at_frame(TONE_FRAMES - 4)), tone_frequency,
                tone_frequency * 0.005);

    // The echo: nothing before the delay, then the voices' sound that much
    // later (best matched at that lag) at output 0's level, 3 dB a step.
    EXPECT_GE(first_sound(echo, 0), jingle + delay);
    EXPECT_LE(first_sound(echo, 0), jingle + delay + 3);
    EXPECT_GE(first_sound(echo, echo_end), tone + delay);
    EXPECT_LE(first_sound(echo, echo_end), tone + delay + 3);
    EXPECT_EQ(best_lag(rec.left, echo, jingle, jingle_end, delay - 300, delay + 300), delay);
    double matched = 0, energy = 0;
    for (size_t i = jingle; i < jingle_end; ++i) {
        matched += double(rec.left[i]) * echo[i + delay];
        energy += double(rec.left[i]) * rec.left[i];
    }
    EXPECT_NEAR(matched / energy, std::pow(2.0, -(15 - SOUND_ECHO_LEVEL) / 2.0), 0.02);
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
    const TitleRun second =
        run_window_typed(dir / "second", {"--bindings", file, "--screenshot-at", "60"},
                         after_file(dir / "second" / "screenshot-000.ppm") + press("k") + press("Escape"));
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

// Taps as quick as xdotool makes them, each between two of the window's polls:
// F12 still takes its screenshot, Return still presses Start, and Alt+Enter
// toggles full screen without pressing Start. Full screen takes a window
// manager: openbox, started before the window opens, as on a desktop.
TEST(TitleWindow, QuickTapsReachTheGameAndAltEnterPressesNoStart) {
    ASSERT_NO_FATAL_FAILURE(require_tool("xdotool"));
    ASSERT_NO_FATAL_FAILURE(require_tool("openbox"));
    TempDir dir("title-taps");
    const fs::path ready = dir.path() / "openbox-ready";
    const std::string manager =
        zarn::test::run("openbox --sm-disable --startup " + quote("touch " + quote(ready.string())) +
                        " >/dev/null 2>&1 & echo $!");
    const auto appears = [](const fs::path& file) {
        return "for i in $(seq 600); do [ -e " + quote(file.string()) + " ] && break; sleep 0.1; done; ";
    };
    zarn::test::run(appears(ready));
    ASSERT_TRUE(fs::exists(ready)) << "openbox did not start";
    const auto shot_written = [&](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "screenshot-%03d.ppm", n);
        return appears(dir.path() / name);
    };
    // The first screenshot (frame 60) says the title reads its pad; each
    // later one that a tap of F12 was seen, and everything typed before it.
    const TitleRun run =
        run_window_typed(dir.path(), {"--screenshot-at", "60"},
                         shot_written(0) + "xdotool key F12; " + shot_written(1) +
                             "xdotool key alt+Return; xdotool key F12; " + shot_written(2) +
                             "xdotool key Return; xdotool key F12; " + shot_written(3) + press("Escape"));
    zarn::test::run("kill " + manager);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* shot :
         {"wrote screenshot-001.ppm", "wrote screenshot-002.ppm", "wrote screenshot-003.ppm"})
        EXPECT_NE(run.out.find(shot), std::string::npos) << shot << "\n" << run.out;
    size_t starts = 0;
    for (size_t at = run.out.find(": pressed start\n"); at != std::string::npos;
         at = run.out.find(": pressed start\n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << run.out;
    EXPECT_EQ(vulkan_messages(run.err), std::vector<std::string>{});
}

}  // namespace
