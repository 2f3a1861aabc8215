// The live window's frontend hooks, its event listener for overlay
// extensions, and its reading and writing of the bindings file: what each
// hook stores (NaN from an extension included), which overlay takes an
// event, the file read with its errors, and the file replaced whole or left
// as it was.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine/host/frontend_hooks.h"
#include "engine/render/vk/bindings.h"
#include "live_fixture.h"

namespace {

using namespace zarn::test::live;
namespace vk = zarn::render::vk;
namespace fs = std::filesystem;

class FrontendTest : public LiveTest {
protected:
    void TearDown() override {
        // The table is the process's: the next test starts with it empty.
        zarn::host::frontend_hooks() = zarn::host::FrontendHooks{};
        LiveTest::TearDown();
    }
    zarn::host::FrontendHooks& hooks() { return zarn::host::frontend_hooks(); }

    int volume = 100;
    bool soft_clip = false;
};

TEST_F(FrontendTest, EachHookStoresItsValueClampedAndNanAsZero) {
    install_frontend_hooks(*live, volume, soft_clip);
    // Before the window has a swapchain its aspect is 0.
    EXPECT_EQ(hooks().window_aspect(), 0.0f);

    const struct {
        float value;
        float rumble;
        int volume;
    } fractions[] = {{1.7f, 1.0f, 100},     {-0.2f, 0.0f, 0},         {0.994f, 0.994f, 99},
                     {0.995f, 0.995f, 100}, {std::nanf(""), 0.0f, 0}, {0.5f, 0.5f, 50}};
    for (const auto& f : fractions) {
        hooks().set_rumble(f.value);
        EXPECT_EQ(live->window.rumble_strength, f.rumble) << f.value;
        hooks().set_volume(f.value);
        EXPECT_EQ(volume, f.volume) << f.value;
    }
    for (const auto& [asked, stored] : {std::pair{0u, 1u}, {12u, 8u}, {3u, 3u}}) {
        hooks().set_scale(asked);
        EXPECT_EQ(live->requested_scale, stored) << asked;
    }
    hooks().set_render_aspect(16.0f / 9);
    EXPECT_EQ(live->requested_aspect, 16.0f / 9);
    hooks().set_render_aspect(std::nanf(""));
    EXPECT_EQ(live->requested_aspect, 0.0f) << "a NaN aspect is no request";
    hooks().set_soft_clip(true);
    EXPECT_TRUE(soft_clip);
    live->bindings_path = "/some/bindings.txt";
    EXPECT_EQ(hooks().bindings_file(), "/some/bindings.txt");
    EXPECT_FALSE(hooks().fullscreen());

    // The aim: the same value clears nothing, a new one clears the mouse stick.
    vk::Window& window = live->window;
    window.mouse_stick_x = 0.5f;
    window.aim_motion_x = 3.0f;
    hooks().set_aim_wanted(true);
    EXPECT_EQ(window.mouse_stick_x, 0.5f);
    EXPECT_EQ(hooks().aim_input().mouse_dx, 3.0f);
    window.aim_motion_x = 3.0f;
    hooks().set_aim_wanted(false);
    EXPECT_FALSE(window.mouse_steers_stick);
    EXPECT_EQ(window.mouse_stick_x, 0.0f);
    EXPECT_EQ(window.aim_motion_x, 0.0f);

    // The binding screen opens once, as F1 opens it.
    window.escape_quits = true;
    hooks().open_bindings();
    EXPECT_TRUE(live->binding_screen.visible);
    EXPECT_FALSE(window.escape_quits);
    live->bindings_dirty = true;
    live->binding_screen.row = 7;
    hooks().open_bindings();
    EXPECT_TRUE(live->bindings_dirty) << "opening it again changes nothing";
    EXPECT_EQ(live->binding_screen.row, 7);
}

TEST_F(FrontendTest, ExitGameClosesTheWindowAndTheAspectIsTheSwapchains) {
    ASSERT_NO_FATAL_FAILURE(open());
    install_frontend_hooks(*live, volume, soft_clip);
    EXPECT_FLOAT_EQ(hooks().window_aspect(), 960.0f / 720.0f);
    EXPECT_TRUE(present());
    hooks().exit_game();
    EXPECT_FALSE(present());
}

// An overlay that takes the events it is told to.
class Taker : public zarn::host::Extension {
public:
    const char* name() override { return "taker"; }
    bool handle_event(const SDL_Event*) override {
        ++offered;
        return takes;
    }
    bool takes = false;
    int offered = 0;
};

TEST_F(FrontendTest, TheFirstOverlayThatTakesAnEventHasItUnlessTheBindingScreenIsOpen) {
    Taker first, second, third;
    live->overlays = {&first, &second, &third};
    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    EXPECT_FALSE(route_overlay_event(*live, &event));
    EXPECT_EQ(first.offered + second.offered + third.offered, 3);
    second.takes = third.takes = true;
    EXPECT_TRUE(route_overlay_event(*live, &event));
    EXPECT_EQ(second.offered, 2);
    EXPECT_EQ(third.offered, 1) << "the first taker wins";
    live->binding_screen.visible = true;
    EXPECT_FALSE(route_overlay_event(*live, &event));
    EXPECT_EQ(first.offered, 2);
}

class BindingsFileTest : public LiveTest {
protected:
    // The screen closes after a change to control a (the keyboard's first).
    void close_after_change(const std::string& key) {
        live->open_binding_screen();
        live->binding_screen.edit.keyboard[0] = {vk::BindingKind::key, key, 1};
        live->bindings_dirty = true;
        live->save_bindings();
    }
    std::string saved(const std::string& key) {
        vk::Bindings b = live->window.bindings;
        b.keyboard[0] = {vk::BindingKind::key, key, 1};
        return vk::format_bindings(b);
    }
    zarn::test::TempDir dir{"bindings-file"};
};

TEST_F(BindingsFileTest, TheFileIsReadWithItsErrorsAndAMissingOneGivesTheDefaults) {
    // Missing, unreadable (a folder) or no path at all: the defaults, silently.
    for (const fs::path& path : {dir.path() / "missing.txt", dir.path(), fs::path()}) {
        live->bindings_path = path.string();
        live->window.bindings.deadzone = 55;
        testing::internal::CaptureStdout();
        live->load_bindings();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
        EXPECT_EQ(live->window.bindings, vk::default_bindings()) << path;
    }
    const fs::path file = dir.path() / "bindings.txt";
    zarn::test::write_file(file, "deadzone = 35\nnonsense\n[keyboard]\na = key:K\n");
    live->bindings_path = file.string();
    testing::internal::CaptureStdout();
    live->load_bindings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bindings: " + file.string() + "\n");
    EXPECT_NE(output().find(file.string() + ":\nline 2: not a setting\n"), std::string::npos) << output();
    EXPECT_EQ(live->window.bindings.deadzone, 35);
    EXPECT_EQ(live->window.bindings.keyboard[0], (vk::Binding{vk::BindingKind::key, "K", 1}));
}

TEST_F(BindingsFileTest, ChangesAreSavedWholeWhenTheScreenClosesAndNothingElseIs) {
    const fs::path file = dir.path() / "bindings.txt";
    live->bindings_path = file.string();
    // Closed without a change: nothing written.
    live->open_binding_screen();
    live->save_bindings();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(live->await_escape_release);

    testing::internal::CaptureStdout();
    close_after_change("K");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bindings saved to " + file.string() + "\n");
    EXPECT_EQ(zarn::test::read_text(file), saved("K"));
    EXPECT_FALSE(live->bindings_dirty);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(
        fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Read back by the next load; a file's own permissions are kept.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    live->load_bindings();
    EXPECT_EQ(live->window.bindings.keyboard[0].name, "K");
    testing::internal::CaptureStdout();
    close_after_change("L");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(zarn::test::read_text(file), saved("L"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Through a link, the file it names is replaced and the link stays.
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(file, link);
    live->bindings_path = link.string();
    testing::internal::CaptureStdout();
    close_after_change("M");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(zarn::test::read_text(file), saved("M"));

    // No file: the change lasts for the run.
    live->bindings_path.clear();
    testing::internal::CaptureStdout();
    close_after_change("N");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bindings changed for this run only: no file to save them in\n");
}

TEST_F(BindingsFileTest, AFailedSaveSaysSoAndLosesNothing) {
    // A folder in the file's place: it and what it holds stay.
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    zarn::test::write_file(folder / "kept.txt", "kept");
    live->bindings_path = folder.string();
    testing::internal::CaptureStdout();
    close_after_change("K");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(output().find("cannot write the bindings to " + folder.string() + "\n"), std::string::npos)
        << output();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(zarn::test::read_text(folder / "kept.txt"), "kept");

    // A write that cannot finish (here: the temporary's place is taken by a
    // folder that is not ours to remove) leaves the old file whole.
    const fs::path file = dir.path() / "bindings.txt";
    zarn::test::write_file(file, "deadzone = 30\n");
    fs::create_directories(file.string() + ".tmp/inside");
    live->bindings_path = file.string();
    testing::internal::CaptureStdout();
    close_after_change("K");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(output().find("cannot write the bindings to " + file.string() + "\n"), std::string::npos);
    EXPECT_EQ(zarn::test::read_text(file), "deadzone = 30\n");
    // The change still holds for the run.
    EXPECT_EQ(live->binding_screen.edit.keyboard[0].name, "K");
}

}  // namespace
