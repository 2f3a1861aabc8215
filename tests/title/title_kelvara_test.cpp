// The test title run with the framework as the driver's extension and a port
// descriptor of its own, in child processes: headless, the start line and
// the settings turned into the driver's options (a mod and a disc from the
// settings file, a run's --set kept only when asked); in a window at 16:9,
// the title's HUD corrected, compared with the same run at 4:3 (both
// screenshots kept as PNGs); and a run whose window is closed while the
// in-game menu is open, which ends with nothing for a sanitizer to report.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "guest/title/scene.h"
#include "support/files.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "title/title_run.h"

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_text;
using zarn::test::TempDir;
using zarn::test::TitleRun;

namespace {

const std::string TITLE = TITLE_KELVARA_EXE;
const std::string CONFIG = std::string(TITLE_DIR) + "/test-title.toml";

// A run in folder, which is also the per-user folder; settings.ini there.
TitleRun run_title(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"--rtc-seed", "7", "--no-audio"});
    return zarn::test::run_kelvara_title(TITLE, CONFIG, folder, {}, args);
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(TitleWithKelvara, SettingsBecomeTheDriversOptions) {
    TempDir dir("title-kelvara");
    fs::create_directories(dir / "mods" / "sample");
    fs::copy_file(fs::path(TITLE_SOURCE_DIR) / "mod" / "GREETING.TXT",
                  dir / "mods" / "sample" / "GREETING.TXT");
    const std::string settings = "mods = sample\ntexture_pack = off\n";
    write(dir / "settings.ini", settings);

    const TitleRun run = run_title(dir.path(), {"--max-frames", "30", "--set", "volume=30"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("kelvara: Krellmark test title, settings " + (dir / "settings.ini").string() +
                           ", aspect expanded\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("mods: GREETING.TXT <- " + (dir / "mods" / "sample" / "GREETING.TXT").string()),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", the sample mod's\n"), std::string::npos) << "the title read the mod's file";
    EXPECT_EQ(read_text(dir / "settings.ini"), settings) << "a --set is for the run only";
    EXPECT_FALSE(fs::exists(dir / "kelvara")) << "a headless run makes no memory card";

    const TitleRun kept =
        run_title(dir.path(), {"--max-frames", "1", "--set", "volume=30", "--save-settings"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(read_text(dir / "settings.ini").find("\nvolume = 30\n"), std::string::npos);

    write(dir / "settings.ini", "disc = " + (dir / "elsewhere.gdi").string() + "\n");
    const TitleRun disc = run_title(dir.path(), {"--max-frames", "1"});
    EXPECT_EQ(disc.status, 2);
    EXPECT_EQ(disc.err, "disc: cannot open " + (dir / "elsewhere.gdi").string() + "\n");
}

// The first and last column, along the row y, of every run of pixels that
// differ from the background.
std::vector<std::pair<uint32_t, uint32_t>> runs_along(const zarn::test::PpmImage& image, uint32_t y) {
    const uint32_t background = image.at(0, image.height / 2 + 60);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    bool inside = false;
    for (uint32_t x = 0; x < image.width; ++x) {
        const bool differs = image.at(x, y) != background;
        if (differs && !inside) runs.push_back({x, x});
        if (differs) runs.back().second = x;
        inside = differs;
    }
    return runs;
}

zarn::test::PpmImage shot(const fs::path& folder, const std::vector<std::string>& args, const char* kept) {
    std::vector<std::string> all = {"--window",        "--validation", "--scale",      "1",
                                    "--screenshot-at", "60",           "--max-frames", "70"};
    all.insert(all.end(), args.begin(), args.end());
    const TitleRun run = run_title(folder, all);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("vulkan: "), std::string::npos) << run.err;
    const zarn::test::PpmImage image = zarn::test::read_ppm(folder / "screenshot-000.ppm");
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/" + kept;
    EXPECT_TRUE(zarn::png::write_file(path, image.pixels.data(), image.width, image.height)) << path;
    return image;
}

// The number between before and after on a line of text, -1 without one.
long number_in(const std::string& text, const std::string& before, const std::string& after) {
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        size_t end = at + before.size();
        long n = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') n = n * 10 + (text[end++] - '0');
        if (end > at + before.size() && text.compare(end, after.size(), after) == 0) return n;
    }
    return -1;
}

TEST(TitleWithKelvara, AtSixteenToNineTheHudKeepsItsShapeAndItsEdges) {
    TempDir narrow_dir("title-kelvara-4x3"), wide_dir("title-kelvara-16x9");
    write(narrow_dir / "settings.ini", "texture_pack = off\n");
    write(wide_dir / "settings.ini", "texture_pack = off\n");
    const zarn::test::PpmImage narrow = shot(narrow_dir.path(), {"--aspect", "4:3"}, "title-kelvara-4x3.png");
    const zarn::test::PpmImage wide = shot(wide_dir.path(), {"--aspect", "16:9"}, "title-kelvara-16x9.png");
    ASSERT_EQ(narrow.width, 640u);
    ASSERT_EQ(wide.width, 853u) << "the render target widened";
    ASSERT_EQ(wide.height, 480u);

    // Across the pieces' middle row the 16:9 picture shows the 4:3 one's left
    // pieces where they were and its right pieces as far from the right
    // edge, all as wide as they were: nothing stretched.
    const uint32_t y = HUD_Y + HUD_PIXELS / 2;
    const auto at_4x3 = runs_along(narrow, y);
    ASSERT_EQ(at_4x3.size(), static_cast<size_t>(HUD_PIECES));
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (size_t i = 0; i < at_4x3.size(); ++i) {
        const uint32_t shift = i < HUD_LEFT_PIECES ? 0 : wide.width - narrow.width;
        want.push_back({at_4x3[i].first + shift, at_4x3[i].second + shift});
    }
    EXPECT_EQ(runs_along(wide, y), want);
    for (uint32_t row = HUD_Y; row < HUD_Y + HUD_PIXELS; ++row) {
        for (uint32_t x = 0; x < 200; ++x) ASSERT_EQ(wide.at(x, row), narrow.at(x, row)) << x << "," << row;
        for (uint32_t x = 440; x < 640; ++x) {
            ASSERT_EQ(wide.at(x + wide.width - narrow.width, row), narrow.at(x, row)) << x << "," << row;
        }
    }

    // Every render's six pieces were moved, and only at 16:9. The title card
    // holds the first half second, so the renders come after it.
    const std::string wide_out = read_text(wide_dir / "out.txt");
    const long renders = number_in(wide_out, "window: ", " frames drawn");
    const long moved = number_in(wide_out, "kelvara: widescreen HUD: ", " primitives corrected\n");
    EXPECT_GT(renders, 10);
    EXPECT_EQ(moved, renders * HUD_PIECES) << wide_out;
    EXPECT_EQ(read_text(narrow_dir / "out.txt").find("kelvara: widescreen HUD:"), std::string::npos);
}

// The window closed with the menu open: the run stops, and the framework's
// objects (the overlay with its thread, the core, the settings store) go at
// exit in an order that leaves nothing for the sanitizer build to report.
TEST(TitleWithKelvara, ClosingTheWindowWithTheMenuOpenEndsTheRunCleanly) {
    TempDir dir("title-kelvara-close");
    // Escape at frame 30, then waits that keep the menu open past the close.
    std::string script = "@30,esc";
    for (int i = 0; i < 600; ++i) script += ",wait";
    const std::string command =
        "cd " + quote(dir.path().string()) + " || exit 2; env " +
        quote("XDG_CONFIG_HOME=" + dir.path().string()) + " " +
        quote("XDG_DATA_HOME=" + (dir / "data").string()) + " ASAN_OPTIONS=detect_leaks=0 " +
        quote("KELVARA_OVERLAY_KEYS=" + script) + " " + quote(TITLE) + " --config " + quote(CONFIG) +
        " --settings " + quote((dir / "settings.ini").string()) +
        " --rtc-seed 7 --no-audio --window --max-frames 100000 > out.txt 2> err.txt & child=$!; "
        // Until the menu is open (or the run is over, or some minutes went by).
        "n=0; while [ $n -lt 3000 ] && kill -0 $child 2>/dev/null && "
        "! grep -q 'overlay: opened by Escape' out.txt; do sleep 0.1; n=$((n + 1)); done; " +
        quote(CLOSE_WINDOW_EXE) + " " + quote("Krellmark test title - Morvane") + "; wait $child";
    int status = -1;
    zarn::test::run(command, &status);
    const std::string out = read_text(dir / "out.txt"), err = read_text(dir / "err.txt");
    ASSERT_EQ(status, 0) << out << err;
    const size_t opened = out.find("overlay: opened by Escape\n");
    ASSERT_NE(opened, std::string::npos) << out;
    EXPECT_EQ(out.find("overlay: closed\n", opened), std::string::npos) << "the menu was open at the close";
    EXPECT_NE(out.find("stop: the window was closed\n"), std::string::npos) << out;
    for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: ThreadSanitizer"})
        EXPECT_EQ(err.find(report), std::string::npos) << err;
}

}  // namespace
