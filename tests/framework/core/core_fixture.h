// What the framework core's tests share: a frontend in place of the real
// one (a launcher that answers as told and an overlay that counts what it is
// asked), a port that records its hooks' calls, and a fixture that gives each
// test a fresh settings store, aspect state, frontend hooks and switches.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/host/frontend_hooks.h"
#include "framework/aspect.h"
#include "framework/core.h"
#include "framework/fit.h"
#include "framework/frontend/launcher.h"
#include "framework/frontend/overlay.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "support/shell.h"
#include "support/switches.h"

namespace kelvara::test {

class FakeOverlay : public frontend::Overlay {
public:
    bool handle(const SDL_Event&) override {
        ++handled;
        return consume;
    }
    bool open() const override { return is_open; }
    void run_tasks() override { ++task_runs; }
    const uint32_t* latest_image(unsigned width, unsigned height, bool* pending) override {
        image_asked = {width, height};
        *pending = true;
        return &pixel;
    }
    void composite(uint32_t*, unsigned width, unsigned height, unsigned window_width,
                   unsigned window_height) override {
        composited = {width, height, window_width, window_height};
    }
    void set_frame(uint64_t frame) override { frames.push_back(frame); }
    bool script_busy() const override { return false; }

    bool consume = true;
    bool is_open = false;
    int handled = 0;
    int task_runs = 0;
    uint32_t pixel = 0x12345678;
    std::vector<unsigned> image_asked;
    std::vector<unsigned> composited;
    std::vector<uint64_t> frames;
};

struct FakeFrontend {
    int launcher_answer = frontend::LAUNCHER_FAILED;
    std::string launcher_error = "the launcher is not built yet";
    int launcher_runs = 0;
    frontend::LauncherOptions launcher_options;
    bool overlay_available = false;
    int overlays_made = 0;
    FakeOverlay* overlay = nullptr;  // the last one made (owned by the core)
    frontend::OverlayHooks overlay_hooks;
};
FakeFrontend& fake_frontend();

// What the test port's hooks saw.
struct PortCalls {
    std::vector<float> aspects;
    int frames = 0;
    int starts = 0;
};
PortCalls& port_calls();

// Widens (records the aspect), renders wide, at most 32:9, its HUD corrected.
extern const PortDescriptor TEST_PORT;
// The same without widescreen support.
extern const PortDescriptor NARROW_PORT;

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A file in the test's folder.
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const std::string& text) const;

    zarn::test::TempDir dir{"kelvara-core"};
    zarn::test::ScopedSwitch config_home{"XDG_CONFIG_HOME", dir.path().c_str()};
    zarn::test::ScopedSwitch no_launcher{"KELVARA_NO_LAUNCHER", nullptr};
    zarn::test::ScopedSwitch settings_file{"KELVARA_SETTINGS", nullptr};
    zarn::test::ScopedSwitch no_overlay{"KELVARA_NO_OVERLAY", nullptr};
    zarn::test::ScopedSwitch no_hud_fix{"KELVARA_NO_HUD_FIX", nullptr};
    zarn::test::ScopedSwitch no_sharp_2d{"KELVARA_NO_SHARP_2D", nullptr};
};

}  // namespace kelvara::test
