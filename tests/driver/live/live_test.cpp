// The live window in this process, on Xvfb through lavapipe with the
// validation layer: a machine's video memory and PowerVR registers set by
// hand, renders of display lists built here, presents, and the window's keys
// sent as real X input with xdotool.
#include "driver/live/live.h"

#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/live/dirty_runs.h"
#include "engine/host/extension.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/render/vk/renderer_fixture.h"
#include "engine/render/vk/vk_test.h"
#include "engine/render/vk/window_fixture.h"
#include "engine/system.h"
#include "support/files.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "support/switches.h"

namespace fs = std::filesystem;

namespace {

using zarn::test::PpmImage;
using zarn::test::read_ppm;

constexpr uint32_t FB_0 = 0x200000;
constexpr uint32_t FB_1 = 0x300000;
constexpr uint32_t VRAM64 = 0xA4000000;  // the 64-bit path, in the store's order

// Parameter words of the tile accelerator.
constexpr uint32_t PARAM_POLYGON = 0x80000000u;
constexpr uint32_t PARAM_VERTEX = 0xE0000000u;
constexpr uint32_t END_OF_STRIP = 0x10000000u;
constexpr uint32_t PCW_TEXTURED = 0x08u;
constexpr uint32_t ISP_DEPTH_ALWAYS = 7u << 29;
constexpr uint32_t ISP_TEXTURED = 1u << 25;
constexpr uint32_t TSP_SRC_ONE_NO_FOG = 1u << 29 | 2u << 22;  // 8 x 8 texels
constexpr uint32_t TCW_565 = 1u << 27;

uint32_t bits(float f) {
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
uint32_t rgba_of_565(uint32_t v) {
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
    // The CPU fills a framebuffer with one RGB565 colour, through the memory map.
    void cpu_fill(uint32_t address, uint16_t colour) {
        for (uint32_t i = 0; i < 640 * 480 * 2; i += 4)
            system_->memory.write32(VRAM64 + address + i, colour | uint32_t{colour} << 16);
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

TEST(LiveSizes, TheTargetWidensByTheAspectAndTheWindowIs720High) {
    struct Case {
        uint32_t scale;
        float aspect;
        uint32_t width, height;
        int window;
    };
    const Case cases[] = {
        {1, 0.0f, 640, 480, 960},         {2, 0.0f, 1280, 960, 960},    {3, -1.0f, 1920, 1440, 960},
        {4, 0.0f, 2560, 1920, 960},       {8, 0.0f, 5120, 3840, 960},   {1, 16.0f / 9, 853, 480, 1280},
        {2, 16.0f / 9, 1707, 960, 1280},  {1, 1.7778f, 853, 480, 1280}, {1, 21.0f / 9, 1120, 480, 1680},
        {4, 32.0f / 9, 6827, 1920, 2560},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_width(c.scale, c.aspect), c.width) << c.scale << " " << c.aspect;
        EXPECT_EQ(target_height(c.scale), c.height) << c.scale;
        EXPECT_EQ(window_width(c.aspect), c.window) << c.aspect;
    }
}

TEST(LiveSizes, DirtyPagesComeInMaximalRuns) {
    struct Case {
        std::vector<uint32_t> pages;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    };
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 2, 3, 10}, {{0, 16384}, {40960, 45056}}},
        {{2040, 2041, 2042, 2043, 2044, 2045, 2046, 2047}, {{2040 * 4096, 0x800000}}},
        {{62, 63, 64, 65, 127, 128}, {{62 * 4096, 66 * 4096}, {127 * 4096, 129 * 4096}}},
        {{2047}, {{2047 * 4096, 0x800000}}},
    };
    for (const Case& c : cases) {
        uint64_t map[zarn::mem::VRAM_PAGES / 64] = {};
        for (uint32_t p : c.pages) map[p >> 6] |= uint64_t{1} << (p & 63);
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for_each_dirty_run(map, [&](uint32_t begin, uint32_t end) { runs.emplace_back(begin, end); });
        EXPECT_EQ(runs, c.runs);
    }
    uint64_t all[zarn::mem::VRAM_PAGES / 64];
    std::fill(std::begin(all), std::end(all), ~uint64_t{0});
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for_each_dirty_run(all, [&](uint32_t begin, uint32_t end) { runs.emplace_back(begin, end); });
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x800000}}));
}

TEST_F(LiveTest, OpensItsWindowAndTargetAtTheScaleAndAspectGiven) {
    struct Case {
        uint32_t scale;
        float aspect;
        uint32_t width, height;
        int window;
    };
    for (const Case& c :
         {Case{1, 0.0f, 640, 480, 960}, Case{2, 0.0f, 1280, 960, 960}, Case{3, 0.0f, 1920, 1440, 960},
          Case{4, 0.0f, 2560, 1920, 960}, Case{2, 16.0f / 9, 1707, 960, 1280}}) {
        live = std::make_unique<Live>(*live->memory, *live->pvr);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(live->create(c.scale, true, "live test", c.aspect, false)) << live->error;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(live->target.width, c.width);
        EXPECT_EQ(live->target.height, c.height);
        int w = 0, h = 0;
        SDL_GetWindowSize(live->window.window, &w, &h);
        EXPECT_EQ(w, c.window) << c.scale << " " << c.aspect;
        EXPECT_EQ(h, 720);
        EXPECT_NE(out.find("window: " + live->window.context.device_name + ", drawing at " +
                           std::to_string(c.width) + "x" + std::to_string(c.height) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("window: presenting through Vulkan swapchain\n"), std::string::npos) << out;
    }
}

TEST_F(LiveTest, NothingIsPresentedBeforeTheFirstFrameAndTheRenderIsShownWhereItWasDrawn) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(present());
    EXPECT_FALSE(live->have_frame);
    EXPECT_EQ(live->presented, 0u);

    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    EXPECT_EQ(live->renders_drawn, 1u);
    EXPECT_EQ(live->last_target_address, FB_0);
    EXPECT_EQ(live->target_addresses, std::vector<uint32_t>{FB_0});
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);
    EXPECT_EQ(live->presented, 1u);
    EXPECT_EQ(live->vram_frames, 0u);
    EXPECT_EQ(live->shown.width, 640u);

    // The display shows another framebuffer: read out of video memory.
    show(FB_1);
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(live->vram_frames, 1u);
    // Nine addresses: the ninth is not kept.
    for (uint32_t i = 1; i <= 8; ++i) {
        render_to(FB_0 + i * 0x10000);
        live->render(Words().quad(0, 0, 640, 480, 0xFF00FF00).done());
    }
    EXPECT_EQ(live->target_addresses.size(), 8u);
    EXPECT_EQ(live->target_addresses.back(), FB_0 + 7 * 0x10000);
    EXPECT_EQ(live->last_target_address, FB_0 + 8 * 0x10000);
}

TEST_F(LiveTest, AFrameTheCpuWritesWhereARenderWasIsShownFromVideoMemory) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Words red = Words().quad(0, 0, 640, 480, 0xFFFF0000);
    show(FB_0);
    render_to(FB_0);
    live->render(red.done());
    ASSERT_TRUE(present());
    ASSERT_TRUE(live->showing_render);

    // A movie frame drawn by the CPU into the framebuffer once rendered.
    cpu_fill(FB_0, 0x07E0);
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(live->vram_frames, 1u);
    ASSERT_EQ(live->vram_pixels.size(), 640u * 480);
    EXPECT_EQ(live->vram_pixels[640 * 240 + 320], rgba_of_565(0x07E0));
    EXPECT_TRUE(live->target_addresses.empty());

    // Rendered into again, it is the render's once more.
    live->render(red.done());
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);

    // Written by the CPU while the game renders elsewhere: the render into the
    // other framebuffer consumes the dirty pages, and still forgets the first.
    render_to(FB_1);
    live->render(red.done());
    cpu_fill(FB_0, 0x001F);
    live->render(red.done());
    EXPECT_EQ(live->target_addresses, std::vector<uint32_t>{FB_1});
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(live->vram_pixels[0], rgba_of_565(0x001F));
    EXPECT_EQ(live->vram_frames, 2u);
}

TEST_F(LiveTest, GuestWritesDropTheTexturesOfThePagesTheyDirtied) {
    ASSERT_NO_FATAL_FAILURE(open());
    render_to(FB_0);
    // 8 x 8 RGB565 textures of 128 bytes in pages 3, 5 and 10.
    const std::vector<uint32_t> words = Words()
                                            .quad(0, 0, 100, 100, 0xFFFFFFFF, 0x3000)
                                            .quad(100, 0, 200, 100, 0xFFFFFFFF, 0x5000)
                                            .quad(200, 0, 300, 100, 0xFFFFFFFF, 0xA000)
                                            .done();
    const zarn::render::vk::TextureCache& cache = live->renderer.texture_cache;
    live->render(words);
    ASSERT_EQ(cache.decoded, 3u);
    zarn::mem::ConsoleMemory& memory = system().memory;
    // Pages 0-3 and 10: two runs, two textures.
    for (uint32_t page : {0u, 1u, 2u, 3u, 10u}) memory.write32(VRAM64 + page * 4096 + 64, 0x12345678);
    EXPECT_TRUE(memory.vram_dirty_any);
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);
    EXPECT_EQ(cache.overwritten, 2u);
    EXPECT_EQ(cache.decoded, 5u) << "the two dropped ones are made again";
    EXPECT_FALSE(memory.vram_dirty_any);
    for (uint64_t word : memory.vram_dirty) EXPECT_EQ(word, 0u);

    // A render with no guest write in between drops nothing.
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);

    // With the switch the pages are consumed all the same, and nothing goes.
    zarn::test::ScopedSwitch keep("ZARN_NO_VRAM_INVALIDATE", "");
    memory.write32(VRAM64 + 0x5000, 0);
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);
    EXPECT_EQ(cache.overwritten, 2u);
    EXPECT_FALSE(memory.vram_dirty_any);
    for (uint64_t word : memory.vram_dirty) EXPECT_EQ(word, 0u);
}

TEST_F(LiveTest, WriteBackStoresTheRenderInItsFramebuffer) {
    live->framebuffer_writeback = true;
    live->target.readback = true;
    ASSERT_NO_FATAL_FAILURE(open());
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    EXPECT_EQ(live->written_back, 1u);
    const uint8_t* vram = system().memory.vram.get();
    EXPECT_EQ(vram[FB_0 + 2 * (640 * 100 + 100)] | vram[FB_0 + 2 * (640 * 100 + 100) + 1] << 8, 0xF800);
    // Written back by the render, not by the guest: still the render's.
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);
}

TEST_F(LiveTest, ANewScaleOrAspectRebuildsTheTargetsAndAFailedRebuildIsNeverShown) {
    live->interpolate = true;
    ASSERT_NO_FATAL_FAILURE(open());
    show(FB_0);
    render_to(FB_0);
    const std::vector<uint32_t> red = Words().quad(0, 0, 640, 480, 0xFFFF0000).done();
    live->render(red);
    ASSERT_TRUE(present());
    ASSERT_TRUE(live->showing_render);

    testing::internal::CaptureStdout();
    live->requested_scale = 2;
    ASSERT_TRUE(present());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "window: render target now 1280x960 (aspect 0.000)\n");
    EXPECT_EQ(live->blend_target.width, 1280u);
    EXPECT_FALSE(live->have_previous_list);
    // Until a render is drawn at the new size the frame comes from video memory.
    EXPECT_FALSE(live->showing_render);
    live->render(red);
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);
    EXPECT_EQ(live->shown.width, 1280u);

    testing::internal::CaptureStdout();
    live->requested_aspect = 16.0f / 9;
    ASSERT_TRUE(present());
    live->requested_aspect = 16.0f / 9 + 0.004f;  // within 0.005: nothing
    ASSERT_TRUE(present());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "window: render target now 1707x960 (aspect 1.778)\n");

    // Wider than any image the device makes.
    testing::internal::CaptureStdout();
    live->requested_aspect = 100.0f;
    ASSERT_TRUE(present());
    const uint64_t drawn = live->renders_drawn;
    live->render(red);
    live->render(red);
    ASSERT_TRUE(present());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(live->renders_drawn, drawn);
    EXPECT_FALSE(live->showing_render);
    const std::string text = output();
    const size_t rebuild = text.find("window: cannot rebuild the render target: an offscreen target of ");
    ASSERT_NE(rebuild, std::string::npos) << text;
    EXPECT_NE(text.find("x960 is larger than the device's images", rebuild), std::string::npos) << text;
    const size_t first = text.find("render: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("render: ", first + 1), std::string::npos) << "only the first failure is told";

    // A size that can be made again.
    live->requested_aspect = 4.0f / 3;
    ASSERT_TRUE(present());
    live->render(red);
    live->render(red);
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);
    EXPECT_EQ(live->shown.width, 1280u);
    EXPECT_TRUE(live->blend_ready || live->blends_presented > 0);
}

TEST_F(LiveTest, NoCopyReadsMorePixelsThanTheFrameItCameFrom) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    // A frame of 640 x 480 from video memory, then the 1280 x 960 render.
    show(FB_1);
    cpu_fill(FB_1, 0x07E0);
    ASSERT_TRUE(present());
    ASSERT_EQ(live->vram_pixels.size(), 640u * 480);
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    ASSERT_TRUE(present());
    ASSERT_TRUE(live->showing_render);
    EXPECT_EQ(live->shown.width, 1280u);

    // The display goes off: the older, smaller frame is not read as the
    // larger one, neither by the presenter nor by a screenshot.
    display_off();
    live->screenshot_frames = {live->presented + 1};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(out, "");
    EXPECT_NE(output().find("cannot write screenshot-000.ppm\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file("screenshot-000.ppm")));
}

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

    // Presents until done() or about three seconds passed.
    template <typename Done>
    bool present_until(Done done) {
        for (int i = 0; i < 1000; ++i) {
            if (!present()) return done();
            if (done()) return true;
            SDL_Delay(3);
        }
        return false;
    }
    // A key goes down, is seen in one present, and goes up again.
    void press(const std::string& key, unsigned ui_key) {
        xdotool("keydown " + key);
        EXPECT_TRUE(present_until([&] { return live->window.ui_key_pressed(ui_key); })) << key;
        xdotool("keyup " + key);
        EXPECT_TRUE(present_until([&] { return !live->window.ui_key_held(ui_key); })) << key;
    }
};

TEST_F(LiveKeysTest, F12AndF11WriteScreenshotsAndCapturesNumberedApart) {
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    testing::internal::CaptureStdout();
    press("F12", UI_F12);
    press("F11", UI_F11);
    press("F12", UI_F12);
    const std::string out = testing::internal::GetCapturedStdout();

    const PpmImage first = read_ppm(file("screenshot-000.ppm"));
    ASSERT_EQ(first.width, 640u);
    ASSERT_EQ(first.height, 480u);
    EXPECT_EQ(first.at(10, 10), 0xFF403020u);
    EXPECT_EQ(first.at(320, 240), 0xFF0080FFu);
    EXPECT_EQ(read_ppm(file("screenshot-001.ppm")).pixels, first.pixels);
    EXPECT_EQ(read_ppm(file("capture-000.ppm")).pixels, first.pixels);
    EXPECT_EQ(fs::file_size(file("capture-000.vram")), 8'388'608u);
    EXPECT_EQ(fs::file_size(file("capture-000.vram.regs")), 8192u);
    EXPECT_EQ(zarn::test::read_bytes(file("capture-000.vram.regs"))[zarn::pvr::PVR_FB_W_SOF1 + 2], 0x20);
    const std::vector<uint8_t> ta = zarn::test::read_bytes(file("capture-000.ta"));
    ASSERT_EQ(ta.size(), live->last_words.size() * 4);
    EXPECT_EQ(std::memcmp(ta.data(), live->last_words.data(), ta.size()), 0);
    const std::string summary = zarn::test::read_text(file("capture-000.txt"));
    EXPECT_NE(summary.find("renders 1, backgrounds "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\ndisplay: 640x480 RGB565 at 0x200000, stride +0\nsource: the renderer\n"
                           "parameter words: 88\n"),
              std::string::npos)
        << summary;

    const size_t shot = out.find("wrote screenshot-000.ppm: presented frame ");
    const size_t capture = out.find("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame ");
    const size_t second = out.find("wrote screenshot-001.ppm: presented frame ");
    EXPECT_NE(shot, std::string::npos) << out;
    EXPECT_NE(capture, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_TRUE(shot < capture && capture < second) << out;
}

TEST_F(LiveKeysTest, TheFrameRateLineIsInScreenshotsOfThePresentedImageOnly) {
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    // The frame drawn straight from the target, fitted to the 960 x 720
    // window: the quad at the middle, the background at the corner.
    live->screenshot_presented = true;
    live->screenshot_frames = {live->presented + 1};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    testing::internal::GetCapturedStdout();
    const PpmImage direct = read_ppm(file("screenshot-000.ppm"));
    ASSERT_EQ(direct.width, 960u);
    EXPECT_EQ(direct.at(480, 360), 0xFF0080FFu);
    EXPECT_EQ(direct.at(20, 20), 0xFF403020u);
    live->screenshot_presented = false;

    press("F10", UI_F10);
    ASSERT_TRUE(live->show_fps);
    // White glyph pixels in the frame-rate line's corner.
    const auto white_in_corner = [](const PpmImage& image) {
        int white = 0;
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 300; ++x) white += image.at(x, y) == 0xFFFFFFFFu;
        return white;
    };
    testing::internal::CaptureStdout();
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    live->screenshot_presented = true;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    testing::internal::GetCapturedStdout();

    const PpmImage frame = read_ppm(file("screenshot-001.ppm"));
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(white_in_corner(frame), 0);
    const PpmImage presented = read_ppm(file("screenshot-002.ppm"));
    EXPECT_EQ(presented.width, live->window.extent.width);
    EXPECT_EQ(presented.height, live->window.extent.height);
    EXPECT_GT(white_in_corner(presented), 100);
    EXPECT_EQ(presented.at(480, 360), 0xFF0080FFu) << "the frame under the line is the same";
    zarn::test::keep_png(std::string(VK_TEST_OUTPUT_DIR) + "/live-frame-rate-line.png", presented.pixels,
                         presented.width, presented.height);

    // Off again: the presented image has no line either.
    press("F10", UI_F10);
    EXPECT_FALSE(live->show_fps);
    testing::internal::CaptureStdout();
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(white_in_corner(read_ppm(file("screenshot-003.ppm"))), 0);
}

TEST_F(LiveKeysTest, EscapeClosesTheWindowButFirstTheBindingScreenAndOnlyOnceReleased) {
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    press("F1", UI_F1);
    ASSERT_TRUE(live->binding_screen.visible);
    EXPECT_FALSE(live->window.escape_quits);
    // Escape closes the screen; held on, it does not close the window.
    xdotool("keydown Escape");
    ASSERT_TRUE(present_until([&] { return !live->binding_screen.visible; }));
    EXPECT_TRUE(live->await_escape_release);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(present());
    xdotool("keyup Escape");
    ASSERT_TRUE(present_until([&] { return !live->await_escape_release; }));
    EXPECT_TRUE(live->window.escape_quits);

    xdotool("keydown Escape");
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        closed = !present();
        SDL_Delay(3);
    }
    xdotool("keyup Escape");
    EXPECT_TRUE(closed);
}

TEST_F(LiveKeysTest, AltEnterSwitchesToFullScreenAndBack) {
    zarn::render::vk::WindowManager manager;
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    const auto full_screen = [&] {
        return (SDL_GetWindowFlags(live->window.window) & SDL_WINDOW_FULLSCREEN) != 0;
    };
    xdotool("keydown alt+Return");
    xdotool("keyup alt+Return");
    ASSERT_TRUE(present_until([&] { return full_screen() && live->window.extent.width == 1280; }));
    EXPECT_TRUE(live->window.fullscreen);
    EXPECT_EQ(live->window.extent.height, 1024u);
    const uint64_t before = live->presented;
    ASSERT_TRUE(present_until([&] { return live->presented >= before + 3; }));

    xdotool("keydown alt+Return");
    xdotool("keyup alt+Return");
    ASSERT_TRUE(present_until([&] { return !full_screen() && live->window.extent.width == 960; }));
    EXPECT_FALSE(live->window.fullscreen);
}

TEST_F(LiveKeysTest, FullScreenWhenAskedAtCreation) {
    zarn::render::vk::WindowManager manager;
    ASSERT_TRUE(live->create(1, true, "live test", 0.0f, true)) << live->error;
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFF203040).done());
    ASSERT_TRUE(present_until(
        [&] { return live->window.extent.width == 1280 && live->window.extent.height == 1024; }));
    EXPECT_TRUE(live->window.fullscreen);
}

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

TEST_F(LiveKeysTest, AnActiveOverlayIsDrawnOverThePresentedFrameOnlyAndTakesTheInput) {
    TestOverlay overlay;
    live->overlays = {&overlay};
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    EXPECT_TRUE(live->window.input_suspended);
    // F1 belongs to the overlay.
    press("F1", UI_F1);
    EXPECT_FALSE(live->binding_screen.visible);

    // Drawn by the extension into a copy of the frame.
    testing::internal::CaptureStdout();
    live->screenshot_presented = true;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    live->screenshot_presented = false;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    // An image of the window's size over the frame.
    overlay.with_image = true;
    live->screenshot_presented = true;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    testing::internal::GetCapturedStdout();
    EXPECT_GT(overlay.drawn, 0);
    EXPECT_EQ(read_ppm(file("screenshot-000.ppm")).at(10, 10), 0xFF0000FFu);
    EXPECT_EQ(read_ppm(file("screenshot-001.ppm")).at(10, 10), 0xFF403020u) << "the frame's own pixels";
    const PpmImage over = read_ppm(file("screenshot-002.ppm"));
    EXPECT_EQ(over.at(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(over.at(480, 360), 0xFF0080FFu);

    overlay.active = false;
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->window.input_suspended);
}

TEST_F(LiveTest, ScriptedFramesWriteTheirFilesAndSayWhatCouldNotBeWritten) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A frame the CPU drew, before any render.
    show(FB_1);
    cpu_fill(FB_1, 0xF800);
    live->capture_frame = 1;
    live->screenshot_frames = {1, 2};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "wrote screenshot-000.ppm: presented frame 1, guest frame 1\n"
              "captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 1\n");
    EXPECT_FALSE(fs::exists(file("capture-000.ta"))) << "no render came yet";
    const std::string summary = zarn::test::read_text(file("capture-000.txt"));
    EXPECT_EQ(summary,
              "guest frame 1, presented frame 1\n"
              "renders 0, backgrounds 0, written back 0\n"
              "textures: 0 decoded, 0 failed, 0 overwritten\n"
              "display: 640x480 RGB565 at 0x300000, stride +0\n"
              "source: video memory\n"
              "parameter words: 0\n");
    EXPECT_EQ(read_ppm(file("screenshot-000.ppm")).at(5, 5), rgba_of_565(0xF800));

    // Files that cannot be made are named, and nothing is said to be written.
    fs::create_directory(file("screenshot-001.ppm"));
    fs::create_directory(file("capture-001.vram"));
    live->capture_frame = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    const std::string err = output();
    EXPECT_NE(err.find("cannot write screenshot-001.ppm\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot write capture-001.vram\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(file("capture-001.ppm")));
    EXPECT_TRUE(fs::exists(file("capture-001.txt")));
}

}  // namespace
