// The launcher's disc state through the menu, over the test title's own
// images and configuration (its boot file's digest is the one expected): the
// saved disc checked on a worker thread, picks that pass and are saved,
// picks that are refused with their dialogs, and a pick that lands while the
// saved disc's check is still pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "menu_session.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using menu_test::MenuSession;

// Follows a disc image from the settings or a pick to the menu's verdict, and from there to the
// start button, the disc line and the dialogs. A test prepares the store and chooses a
// configuration, opens the menu, and may hand paths to disc_chosen followed by an update, since
// the page shows a change only after one. The saved disc has to be in the store before the menu
// opens, because that is when its check begins. In these tests that check has been collected by
// the time open returns.
const fs::path TITLE = TITLE_DIR;
const fs::path CONFIG = TITLE / "test-title.toml";
const fs::path GDI = TITLE / "test-title.gdi";

// The boot file's digest that the build wrote into the title's configuration.
std::string title_digest() {
    const std::string text = zarn::test::read_text(CONFIG);
    // The searched text, up to and including the opening quote, is 17 characters long, so "at"
    // lands on the first digit. The key must be written with exactly this spacing. A SHA-1 in
    // hexadecimal is 40 digits.
    const size_t at = text.find("sha1_1st_read = \"") + 17;
    return text.substr(at, 40);
}

class MenuDiscTest : public MenuSession {
protected:
    // The title's configuration with another expected digest.
    fs::path wrong_config() {
        std::string text = zarn::test::read_text(CONFIG);
        const size_t at = text.find("sha1_1st_read = \"") + 17;
        // Only the digest changes and its length stays 40, so the configuration still reads
        // normally and the disc is refused for what it is.
        text.replace(at, 40, std::string(40, '0'));
        const fs::path path = home / "wrong.toml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string pick(const std::string& path) {
        testing::internal::CaptureStdout();
        // An empty path stands for a dialog that was cancelled. The update that follows brings the
        // page in line before a test reads it.
        menu->disc_chosen(path);
        menu->update();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(MenuDiscTest, TheSavedDiscIsCheckedOnAWorkerAndCollectedByUpdate) {
    store.set("disc", GDI.string());
    open(MenuMode::launcher, nullptr, CONFIG);
    EXPECT_FALSE(menu->check_running);
    EXPECT_EQ(menu->disc_check.status, DiscCheck::verified);
    EXPECT_TRUE(menu->can_start());
    EXPECT_EQ(inner("l-start"), "Start Game");
    EXPECT_EQ(inner("l-disc"), "\u2713  test-title.gdi  \u2014  verified");
    EXPECT_NE(menu->element("l-change"), nullptr);
    EXPECT_EQ(inner("l-title"), "Krellmark test title");
    EXPECT_EQ(inner("l-sub"), "USA");
    // Start: the act, Return on the first item, and the pad's Start button.
    key(SDLK_RETURN);
    pad(SDL_GAMEPAD_BUTTON_START);
    // One start from Return and one from the pad's button; the callback only counts, so the menu
    // stays open for the keys that follow.
    EXPECT_EQ(calls.start, 2);
    // Down from Quit reaches Change disc, whose Return opens the dialog.
    keys({SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN});
    EXPECT_EQ(focus(), "l-change");
    key(SDLK_RETURN);
    EXPECT_EQ(calls.pick, 1);
    EXPECT_EQ(inner("l-disc"), "Choose your disc image\u2026");
}

TEST_F(MenuDiscTest, WithoutASavedDiscNothingIsChecked) {
    open(MenuMode::launcher, nullptr, CONFIG);
    // A future without a shared state shows that no worker was ever started.
    EXPECT_FALSE(menu->check_result.valid());
    EXPECT_EQ(menu->disc_check.status, DiscCheck::unchecked);
    EXPECT_FALSE(menu->can_start());
    EXPECT_EQ(inner("l-start"), "Load Game");
}

TEST_F(MenuDiscTest, APassingPickIsSavedAtOnce) {
    open(MenuMode::launcher, nullptr, CONFIG);
    // Picking the same image twice has to give the same line twice: the second pick is not passed
    // over because the disc is already set.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pick(GDI.string()), "launcher: disc loaded: " + GDI.string() + "\n");
    }
    EXPECT_FALSE(menu->modal_open);
    EXPECT_EQ(focus(), "l-start");
    EXPECT_EQ(inner("l-start"), "Start Game");
    kelvara::Settings saved;
    saved.load((home / "settings.ini").string());
    EXPECT_EQ(saved.get("disc", ""), GDI.string());
    // The other formats of the same disc pass too.
    for (const char* other : {"test-title.cue", "test-title.chd"}) {
        pick((TITLE / other).string());
        EXPECT_EQ(menu->disc_check.status, DiscCheck::verified) << other;
    }
}

TEST_F(MenuDiscTest, RefusedPicksExplainAndKeepTheSavedDisc) {
    store.set("disc", GDI.string());
    open(MenuMode::launcher, nullptr, wrong_config());
    EXPECT_EQ(menu->disc_check.status, DiscCheck::mismatch);
    EXPECT_EQ(inner("l-disc"), "\u2717  test-title.gdi  \u2014  wrong release or revision");

    EXPECT_EQ(pick(GDI.string()), "launcher: disc refused: Wrong release or revision\n");
    ASSERT_TRUE(menu->modal_open);
    EXPECT_EQ(
        menu->modal.text,
        "test-title.gdi is a different release or revision of Krellmark test title. This port is built for "
        "one exact version and cannot run another.");
    // The disc's own digest stands first and the configuration's second, joined by the markup the
    // dialog shows.
    EXPECT_EQ(menu->modal.hash,
              "disc&#160;&#160;" + title_digest() + "<br/>expected&#160;&#160;" + std::string(40, '0'));
    EXPECT_EQ(focus(), "modal-ok");
    key(SDLK_RETURN);
    EXPECT_FALSE(menu->modal_open);
    EXPECT_EQ(focus(), "l-start");

    // A folder with an image's extension exists on disk but is not a file, and it is reported like
    // a missing one.
    fs::create_directory(home / "folder.gdi");
    EXPECT_EQ(pick((home / "folder.gdi").string()), "launcher: disc refused: Cannot read this image\n");
    EXPECT_EQ(menu->modal.title, "Cannot read this image");
    EXPECT_EQ(menu->modal.text,
              "folder.gdi: file not found. Choose a .cue, .gdi or .chd dump of your own disc.");
    EXPECT_EQ(menu->modal.hash, "");
    key(SDLK_ESCAPE);
    EXPECT_EQ(focus(), "l-start");
    EXPECT_EQ(store.get("disc", ""), GDI.string());
    // The line still speaks of the saved disc: an unreadable pick replaces neither the setting nor
    // the verdict on it.
    EXPECT_EQ(inner("l-disc"), "\u2717  test-title.gdi  \u2014  wrong release or revision");
}

TEST_F(MenuDiscTest, ACancelledDialogOnlyStopsWaiting) {
    open(MenuMode::launcher, nullptr, CONFIG);
    menu->act("load", nullptr);
    menu->update();
    EXPECT_EQ(inner("l-disc"), "Choose your disc image\u2026");
    EXPECT_EQ(pick(""), "");
    EXPECT_FALSE(menu->picking_disc);
    EXPECT_FALSE(menu->modal_open);
    EXPECT_EQ(store.get("disc", "unset"), "unset");
    EXPECT_EQ(inner("l-disc"), "Load Game: choose an image of your own disc (.cue, .gdi or .chd)");
}

TEST_F(MenuDiscTest, WithoutAConfigurationDiscsCheckButNothingStarts) {
    store.set("disc", GDI.string());
    open(MenuMode::launcher);
    // The image itself can be read, but without a configuration there is no digest to compare it
    // with, so the verdict stays short of verified and the game cannot start.
    EXPECT_EQ(menu->disc_check.status, DiscCheck::unverified);
    EXPECT_FALSE(menu->can_start());
    EXPECT_EQ(inner("l-start"), "Load Game");
    EXPECT_EQ(inner("l-disc").rfind("\u2717  This build cannot start: ", 0), 0u);
}

TEST_F(MenuDiscTest, APickDecidesOverAPendingCheckOfTheSavedDisc) {
    open(MenuMode::launcher, nullptr, CONFIG);
    // The saved disc's check, still pending, would say the disc is unreadable.
    std::promise<DiscCheck> late;
    // Swaps in a future that the test itself completes, so the old check can be held back until
    // after the pick.
    menu->check_result = late.get_future();
    menu->check_running = true;
    // The promise is still unset here, so this returns only because the pick does not wait for the
    // older check.
    pick(GDI.string());
    DiscCheck stale;
    stale.status = DiscCheck::unreadable;
    stale.path = "/old/disc.gdi";
    late.set_value(stale);
    // This update collects the late answer, which clears check_running, yet drops its content: the
    // status and path remain those of the pick.
    menu->update();
    EXPECT_FALSE(menu->check_running);
    EXPECT_EQ(menu->disc_check.status, DiscCheck::verified);
    EXPECT_EQ(menu->disc_check.path, GDI.string());
    EXPECT_TRUE(menu->can_start());
}

TEST_F(MenuDiscTest, VerifyNowSettlesTheState) {
    store.set("disc", GDI.string());
    MenuConfig c;
    c.settings = &store;
    c.config_path = CONFIG.string();
    c.exe_dir = menu_test::build_exe_dir();
    // Built by hand instead of through open, so the check is still unsettled when verify_now is
    // called.
    menu = std::make_unique<MenuUi>(c, MenuMode::launcher, callbacks());
    std::string error;
    ASSERT_TRUE(menu->load_documents(context, error));
    menu->verify_now();
    EXPECT_FALSE(menu->check_running);
    EXPECT_EQ(menu->disc_check.status, DiscCheck::verified);
    // The verdict is known but not yet on the page; the next update has to rebuild it.
    EXPECT_TRUE(menu->dirty);
}

}  // namespace
