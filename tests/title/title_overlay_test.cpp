// The test title in a window with the framework's in-game overlay, driven by
// the overlay's own script: the menu over the running title with settings
// applied in game, and the HUD editor at 16:9 with its outlines on the
// title's HUD pieces (the pictures are kept as PNGs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "support/files.h"
#include "support/shell.h"
#include "title/title_run.h"

namespace fs = std::filesystem;
using zarn::test::read_text;
using zarn::test::TempDir;

namespace {

const std::string TITLE = TITLE_KELVARA_EXE;
const std::string CONFIG = std::string(TITLE_DIR) + "/test-title.toml";
const std::string OUTPUT = TEST_OUTPUT_DIR;

// A windowed run with the overlay's script.
zarn::test::TitleRun run_title(const fs::path& folder, const std::string& script,
                               std::vector<std::string> args) {
    args.insert(args.begin(), {"--rtc-seed", "7", "--no-audio", "--window", "--validation"});
    return zarn::test::run_kelvara_title(TITLE, CONFIG, folder, {"KELVARA_OVERLAY_KEYS=" + script}, args);
}

size_t count_colour(const zarn::png::Image& image, uint32_t rgb) {
    size_t n = 0;
    for (uint32_t pixel : image.rgba) n += (pixel & 0xFFFFFFu) == rgb;
    return n;
}

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16;
}

TEST(TitleOverlay, HudEditorOutlinesTheTitlesHudAt16By9) {
    TempDir dir("title-overlay");
    // From frame 60 on the title renders its scene (the CPU-drawn card
    // before it has a size of its own); the shot waits until the editor
    // has outlined a rendered frame, and the run until the shot is written.
    const std::string shot = OUTPUT + "/title_hud_editor_16x9.png";
    fs::remove(shot);
    const zarn::test::TitleRun run =
        run_title(dir.path(), "@60,f2,shot:" + shot, {"--aspect", "16:9", "--max-frames", "61"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("overlay: HUD editor opened by F2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("overlay: script finished at frame "), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("Validation"), std::string::npos) << run.err;
    ASSERT_NE(run.out.find("overlay: wrote " + shot + " ("), std::string::npos) << run.out << run.err;
    zarn::png::Image image;
    std::string error;
    ASSERT_TRUE(zarn::png::read_file(shot, image, &error)) << error;
    ASSERT_NEAR(double(image.width) / double(image.height), 16.0 / 9.0, 0.01) << run.out;
    // The score panel's outline in the left anchor's blue, the two pieces at
    // the top right in the right anchor's red: the borders are opaque.
    EXPECT_GT(count_colour(image, rgb(0x4a, 0xa3, 0xff)), image.width / 20);
    EXPECT_GT(count_colour(image, rgb(0xff, 0x6b, 0x6b)), image.width / 20);
    // The blue outline lies in the picture's top left quarter.
    size_t top_left = 0;
    for (uint32_t y = 0; y < image.height / 4; ++y) {
        for (uint32_t x = 0; x < image.width / 4; ++x)
            top_left += (image.rgba[size_t(y) * image.width + x] & 0xFFFFFFu) == rgb(0x4a, 0xa3, 0xff);
    }
    EXPECT_GT(top_left, image.width / 20);
}

// The size a "wrote" line gives for a shot; empty when there is none.
std::string shot_size(const std::string& out, const std::string& shot) {
    const std::string line = "overlay: wrote " + shot + " (";
    const size_t at = out.find(line);
    if (at == std::string::npos) return "";
    const size_t end = out.find(')', at);
    return out.substr(at + line.size(), end - at - line.size());
}

TEST(TitleOverlay, EscapeOpensTheMenuOverTheGameWhichTakesItsSettings) {
    TempDir dir("title-menu");
    const std::string menu = OUTPUT + "/title_menu_16x9.png";
    const std::string applied = OUTPUT + "/title_menu_applied.png";
    for (const std::string& shot : {menu, applied}) fs::remove(shot);
    // Each step waits until what the one before it did has gone through
    // (its events handled, a new tab's page built and shown, Apply's task
    // run by the game, a shot written), so the script needs no pauses; it
    // starts once the title renders its scene, and the run lasts until the
    // script is done.
    const std::string script = "@60,esc,shot:" + menu +
                               ",click:tab-graphics,click:o-scale-1,click:tab-sound,click:volume-slider,"
                               "click:btn-apply,shot:" +
                               applied + ",esc";
    const zarn::test::TitleRun run =
        run_title(dir.path(), script, {"--aspect", "16:9", "--max-frames", "61"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("Validation"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("overlay: opened by Escape\noverlay: open\n"), std::string::npos) << run.out;
    // The menu over the game: the panel in the middle, the game's picture
    // (its HUD pieces) beside it at the top corners.
    EXPECT_NE(shot_size(run.out, menu), "") << run.out;
    zarn::png::Image image;
    std::string error;
    ASSERT_TRUE(zarn::png::read_file(menu, image, &error)) << error;
    auto at = [&](uint32_t x, uint32_t y) { return image.rgba[size_t(y) * image.width + x] & 0xFFFFFFu; };
    EXPECT_NE(at(image.width / 2, image.height / 2), at(8, image.height / 2)) << "panel and game differ";

    // Apply: the store and its file take the settings, the running game the
    // scale (the next frames are rendered at 1x) and the volume.
    const size_t apply = run.out.find("kelvara: applied in game: ");
    ASSERT_NE(apply, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("window: render target now 853x480", apply), std::string::npos) << run.out;
    EXPECT_NE(shot_size(run.out, applied), "") << run.out;
    const std::string settings = read_text(dir / "settings.ini");
    EXPECT_NE(settings.find("scale = 1\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("volume = 50\n"), std::string::npos) << settings;

    // Escape closes the menu, the script is done and the run ends at its
    // frame limit, which waited for it.
    const size_t closed = run.out.find("overlay: closed\n");
    ASSERT_NE(closed, std::string::npos) << run.out;
    const size_t finished = run.out.find("overlay: script finished at frame ", closed);
    ASSERT_NE(finished, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stop: frame limit\n", finished), std::string::npos) << run.out;
}

}  // namespace
