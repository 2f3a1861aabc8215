// The test title's framework build with its launcher, in child processes in
// an X server of the test's own, on lavapipe: scripted launchers that start
// the title in a window with the verified disc, quit, or apply some settings
// and drop the rest; and the screenshot run through the program's option
// (the screens kept beside the test as PNGs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "support/files.h"
#include "support/shell.h"
#include "title/title_run.h"

namespace fs = std::filesystem;
using zarn::test::read_text;
using zarn::test::TempDir;
using zarn::test::TitleRun;

namespace {

const std::string TITLE = TITLE_KELVARA_EXE;
const std::string CONFIG = std::string(TITLE_DIR) + "/test-title.toml";
const std::string DISC = std::string(TITLE_DIR) + "/test-title.gdi";

// The title in folder (also its per-user folders) with a launcher script,
// the title's configuration and settings.ini in folder named.
TitleRun run_title(const fs::path& folder, const std::string& keys, std::vector<std::string> args) {
    args.insert(args.begin(), "--no-audio");
    return zarn::test::run_kelvara_title(TITLE, CONFIG, folder, {"KELVARA_LAUNCHER_KEYS=" + keys}, args);
}

// Started bare, as a player starts it: its settings from KELVARA_SETTINGS,
// its configuration the one beside it.
TitleRun run_bare(const fs::path& folder, const std::string& keys) {
    return zarn::test::run_title_in(
        folder, TITLE, {},
        {"KELVARA_LAUNCHER_KEYS=" + keys, "KELVARA_SETTINGS=" + (folder / "settings.ini").string()});
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct TitleLauncher : ::testing::Test {
    TempDir dir{"title-launcher"};
    void SetUp() override {
        std::ofstream(dir / "settings.ini", std::ios::binary) << "disc = " << DISC << "\n";
    }
};

TEST_F(TitleLauncher, StartGamePlaysTheVerifiedDiscInAWindow) {
    const TitleRun run = run_title(dir.path(), "enter", {"--launcher", "--max-frames", "20"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "launcher: start game\n")) << run.out;
    EXPECT_TRUE(has(run.out, "launcher: key enter        -> launcher, focus l-start\n")) << run.out;
    EXPECT_TRUE(has(run.out, "window: presenting")) << run.out;
    EXPECT_TRUE(has(run.out, "stop: frame limit\n")) << run.out;
    EXPECT_LT(run.out.find("launcher: start game"), run.out.find("window: "));
}

TEST_F(TitleLauncher, StartedBareItOpensTheLauncherWithTheTitlesConfiguration) {
    // Change disc, below Quit, is there only when the disc passed the check
    // against the configuration's digest.
    const TitleRun run = run_bare(dir.path(), "down,down,down,down,down,up,enter");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "launcher: key down         -> launcher, focus l-change\n")) << run.out;
    EXPECT_TRUE(has(run.out, "launcher: key enter        -> launcher, focus l-quit\n")) << run.out;
    EXPECT_FALSE(has(run.out, "window: ")) << run.out;
}

TEST_F(TitleLauncher, QuitEndsBeforeTheGame) {
    const TitleRun run =
        run_title(dir.path(), "down,down,down,down,enter", {"--launcher", "--max-frames", "20"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "launcher: key enter        -> launcher, focus l-quit\n")) << run.out;
    EXPECT_FALSE(has(run.out, "window: ")) << run.out;
    EXPECT_FALSE(has(run.out, "stop: ")) << run.out;
}

TEST_F(TitleLauncher, AppliedSettingsAreKeptAndTheRestDropped) {
    const TitleRun run = run_title(
        dir.path(),
        "click:l-settings,click:o-fps-60,click:btn-apply,click:o-frame_timing-exact,esc,click:l-start",
        {"--launcher", "--max-frames", "10"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "launcher: apply: Applied (" + (dir / "settings.ini").string() + ")\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "launcher: start game\n")) << run.out;
    const std::string settings = read_text(dir / "settings.ini");
    EXPECT_TRUE(has(settings, "\nfps = 60\n")) << settings;
    EXPECT_FALSE(has(settings, "frame_timing")) << settings;
    EXPECT_TRUE(has(settings, "disc = " + DISC + "\n")) << settings;
}

TEST_F(TitleLauncher, TheScreenshotRunWritesEveryScreen) {
    const fs::path shots = fs::path(TEST_OUTPUT_DIR) / "launcher";
    fs::create_directories(shots);
    const TitleRun run = run_title(dir.path(), "", {"--launcher-screenshot", (shots / "title.png").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* screen : {"launcher", "settings-general", "settings-controls", "settings-graphics",
                               "settings-sound", "settings-mods"}) {
        const fs::path file = shots / (std::string("title-") + screen + ".png");
        EXPECT_TRUE(has(run.out, "launcher: wrote " + file.string() + "\n")) << run.out;
        zarn::png::Image image;
        std::string error;
        EXPECT_TRUE(zarn::png::read_file(file, image, &error)) << file << ": " << error;
        EXPECT_EQ(image.width, 1280u);
        EXPECT_EQ(image.height, 720u);
    }
    EXPECT_FALSE(has(run.out, "window: ")) << "a screenshot run ends the program";
}

}  // namespace
