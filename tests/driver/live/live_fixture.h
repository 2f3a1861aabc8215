// The live window's test fixtures: a machine whose video memory and
// PowerVR registers a test sets by hand, render words built here, the window
// opened on this test's X server with the validation layer, and X input sent
// with xdotool.
#pragma once

#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/live/live.h"
#include "driver/live/pace.h"
#include "driver/startup.h"
#include "engine/host/extension.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/render/vk/renderer_fixture.h"
#include "engine/render/vk/vk_test.h"
#include "engine/system.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/switches.h"
#include "support/patience.h"

namespace zarn::test::live {

namespace fs = std::filesystem;

constexpr uint32_t FB_0 = 0x200000;
constexpr uint32_t FB_1 = 0x300000;
constexpr uint32_t VRAM64 = 0xA4000000;  // the 64-bit path, in the store's order
constexpr uint32_t VRAM32 = 0xA5000000;  // the 32-bit path, framebuffers' view

// Parameter words of the tile accelerator.
constexpr uint32_t PARAM_POLYGON = 0x80000000u;
constexpr uint32_t PARAM_VERTEX = 0xE0000000u;
constexpr uint32_t END_OF_STRIP = 0x10000000u;
constexpr uint32_t PCW_TEXTURED = 0x08u;
constexpr uint32_t ISP_DEPTH_ALWAYS = 7u << 29;
constexpr uint32_t ISP_TEXTURED = 1u << 25;
constexpr uint32_t TSP_SRC_ONE_NO_FOG = 1u << 29 | 2u << 22;  // 8 x 8 texels
constexpr uint32_t TCW_565 = 1u << 27;

inline uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// One render's words: opaque quads, then the end of the list.
class Words {
public:
    // colour: A << 24 | R << 16 | G << 8 | B; a texture address makes the
    // quad textured with the 8 x 8 RGB565 texture there.
    Words& quad(float x0, float y0, float x1, float y1, uint32_t colour,
                std::optional<uint32_t> texture = {}) {
        const bool textured = texture.has_value();
        words_.insert(words_.end(), {PARAM_POLYGON | (textured ? PCW_TEXTURED : 0),
                                     ISP_DEPTH_ALWAYS | (textured ? ISP_TEXTURED : 0), TSP_SRC_ONE_NO_FOG,
                                     textured ? TCW_565 | (*texture >> 3) : 0, 0, 0, 0, 0});
        const float xs[2] = {x0, x1}, ys[2] = {y0, y1};
        for (uint32_t i = 0; i < 4; ++i) {
            words_.insert(words_.end(),
                          {PARAM_VERTEX | (i == 3 ? END_OF_STRIP : 0), bits(xs[i & 1]), bits(ys[i >> 1]),
                           bits(1.0f), bits(float(i & 1)), bits(float(i >> 1)), colour, 0});
        }
        return *this;
    }
    std::vector<uint32_t> done() const {
        std::vector<uint32_t> w = words_;
        w.insert(w.end(), 8, 0u);  // end of list
        return w;
    }

private:
    std::vector<uint32_t> words_;
};

// The pixel an RGB565 framebuffer shows for a colour: the low bits of each
// channel are FB_R_CTRL's concatenation bits, 0 here.
inline uint32_t rgba_of_565(uint32_t v) {
    return (v >> 11 & 31) << 3 | (v >> 5 & 63) << 10 | (v & 31) << 19 | 0xFF000000u;
}

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        tee_.emplace();
        // The pipeline cache file and the per-user folder stay out of the user's home.
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        system_ = std::make_unique<zarn::System>();
        core_ = std::make_unique<zarn::pvr::Core>(system_->scheduler, system_->holly_intc, system_->spg,
                                                  system_->memory);
        live = std::make_unique<Live>(system_->memory, *core_);
    }
    void TearDown() override {
        live.reset();
        if (cwd_) fs::current_path(*cwd_);
        tee_->stop();
        zarn::test::check_vulkan_messages(tee_->text(), expected_messages);
    }

    // Opens the window, with the validation layer, and moves into a folder of
    // the test's own for what the window writes.
    void open(uint32_t scale = 1, float aspect = 0.0f) {
        ASSERT_TRUE(live->create(scale, true, "live test", aspect, false)) << live->error;
        ASSERT_NE(live->window.context.debug_messenger, VK_NULL_HANDLE)
            << "the validation layer is missing: run scripts/setup.sh";
        // Lavapipe compiles a pipeline at its first draw: no time limit.
        live->target.wait_for_fence = zarn::test::wait_without_limit;
        live->blend_target.wait_for_fence = zarn::test::wait_without_limit;
        cwd_ = fs::current_path();
        fs::current_path(out_.path());
    }

    uint32_t& reg(uint32_t offset) { return core_->regs[offset / 4]; }
    // The display shows, and renders go to, 640 x 480 RGB565 framebuffers.
    void show(uint32_t address) {
        reg(zarn::pvr::PVR_FB_R_CTRL) = 1 | 1 << 2 | zarn::pvr::PVR_FB_R_CTRL_27MHZ;
        reg(zarn::pvr::PVR_FB_R_SIZE) = 319 | 479 << 10 | 1 << 20;
        reg(zarn::pvr::PVR_FB_R_SOF1) = address;
    }
    void display_off() { reg(zarn::pvr::PVR_FB_R_CTRL) &= ~1u; }
    void render_to(uint32_t address) {
        reg(zarn::pvr::PVR_FB_W_CTRL) = 1;
        reg(zarn::pvr::PVR_FB_W_SOF1) = address;
    }
    // The CPU fills a framebuffer with one RGB565 colour through the 32-bit
    // path, as a game draws frames of its own.
    void cpu_fill(uint32_t address, uint16_t colour) {
        for (uint32_t i = 0; i < 640 * 480 * 2; i += 4)
            system_->memory.write32(VRAM32 + address + i, colour | uint32_t{colour} << 16);
    }

    bool present() {
        ++frame_;
        return live->present(frame_, frame_ * 3'333'333);
    }

    fs::path file(const std::string& name) const { return out_.path() / name; }
    std::string output() { return tee_->text(); }

    std::unique_ptr<Live> live;
    std::vector<std::string> expected_messages;
    zarn::test::ScopedSwitch no_pipeline_cache_{"ZARN_NO_PIPELINE_CACHE", "1"};

private:
    zarn::test::TempDir data_{"live-data"};
    zarn::test::TempDir out_{"live-out"};
    std::optional<fs::path> cwd_;
    std::optional<zarn::test::StderrTee> tee_;
    std::unique_ptr<zarn::System> system_;
    std::unique_ptr<zarn::pvr::Core> core_;
    uint64_t frame_ = 0;

protected:
    zarn::System& system() { return *system_; }
};

class LiveKeysTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        int status = 0;
        zarn::test::run("command -v xdotool >/dev/null", &status);
        ASSERT_EQ(status, 0) << "xdotool is missing: run scripts/setup.sh";
    }
    // The window opened with a frame to show, the pointer in it and the
    // keyboard's focus on it.
    void open_with_frame() {
        ASSERT_NO_FATAL_FAILURE(open());
        show(FB_0);
        render_to(FB_0);
        live->render(Words().quad(0, 0, 640, 480, 0xFF203040).quad(200, 150, 440, 330, 0xFFFF8000).done());
        const std::string xid = std::to_string(SDL_GetNumberProperty(
            SDL_GetWindowProperties(live->window.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        ASSERT_NE(xid, "0");
        ASSERT_TRUE(present_until([&] {
            return (SDL_GetWindowFlags(live->window.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        })) << "the window never had the input focus";
        xdotool("mousemove --window " + xid + " 40 40");
    }
    void xdotool(const std::string& arguments) { zarn::test::run("xdotool " + arguments); }

    // Presents until done() holds or the window was closed; false when it
    // never held.
    template <typename Done>
    bool present_until(Done done) {
        bool open = present();
        zarn::test::repeat_until(
            [&] {
                // Time for the X server's events to come in.
                SDL_Delay(3);
                open = present();
            },
            [&] { return !open || done(); });
        return done();
    }
    // A key held down until a present saw it pressed and a later one still
    // held, then let go until a present saw it up.
    void press(const std::string& key, unsigned ui_key) {
        xdotool("keydown " + key);
        uint64_t pressed_at = 0;
        EXPECT_TRUE(present_until([&] {
            if (pressed_at == 0 && live->window.ui_key_pressed(ui_key)) pressed_at = live->window.polls;
            return pressed_at != 0 && live->window.polls > pressed_at && live->window.ui_key_held(ui_key);
        })) << key;
        xdotool("keyup " + key);
        EXPECT_TRUE(present_until([&] { return !live->window.ui_key_held(ui_key); })) << key;
    }
};

// The Maple bus of a run with port A's controller, and a pad reader over it
// for `live`, stamped by `now`.
struct MaplePorts {
    MaplePorts(zarn::System& system, Live& live, std::function<int64_t()> now)
        : bus(system.scheduler, system.holly_intc, system.memory) {
        auto controller = std::make_unique<zarn::maple::Controller>();
        port_a = controller.get();
        bus.attach(0, std::move(controller));
        reader.live = &live;
        reader.presses = &presses;
        reader.controller = port_a;
        reader.maple = &bus;
        reader.rumble = &rumble;
        reader.ports[0] = port_a;
        reader.now = std::move(now);
    }
    zarn::maple::Bus bus;
    zarn::maple::Controller* port_a = nullptr;
    std::vector<PressEvent> presses;
    RumbleFunction rumble;
    PadReader reader;
};

// An extension that holds the guest for a number of passes of the pause loop.
class PausingExtension : public zarn::host::Extension {
public:
    const char* name() override { return "pausing"; }
    bool paused() override { return passes_left > 0; }
    void tick_paused() override {
        if (passes_left > 0) --passes_left;
        ++ticks;
    }
    int passes_left = 0;
    int ticks = 0;
};

// Registers an extension for the life of this object.
class Registered {
public:
    explicit Registered(zarn::host::Extension& extension) : extension_(&extension) {
        zarn::host::extensions().push_back(extension_);
    }
    ~Registered() {
        std::vector<zarn::host::Extension*>& all = zarn::host::extensions();
        all.erase(std::remove(all.begin(), all.end(), extension_), all.end());
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    zarn::host::Extension* extension_;
};

// An overlay extension as the port framework's would be: an image of the
// window's size, or (without one) drawing into a copy of the frame.
class TestOverlay : public zarn::host::Extension {
public:
    const char* name() override { return "test overlay"; }
    bool wants_overlay() override { return true; }
    bool overlay_active() override { return active; }
    const uint32_t* window_overlay(unsigned width, unsigned height, bool* pending) override {
        if (!with_image) return nullptr;
        image.assign(size_t{width} * height, 0);
        // An opaque white square at the top left, clear elsewhere.
        for (unsigned y = 0; y < 100; ++y)
            for (unsigned x = 0; x < 100; ++x) image[size_t{y} * width + x] = 0xFFFFFFFFu;
        *pending = true;
        return image.data();
    }
    void draw_overlay(uint32_t* pixels, unsigned width, unsigned height, unsigned, unsigned) override {
        for (unsigned y = 0; y < 50 && y < height; ++y)
            for (unsigned x = 0; x < 50 && x < width; ++x) pixels[size_t{y} * width + x] = 0xFF0000FFu;
        ++drawn;
    }
    bool active = true;
    bool with_image = false;
    int drawn = 0;
    std::vector<uint32_t> image;
};

}  // namespace zarn::test::live
