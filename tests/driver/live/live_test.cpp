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
#include <climits>
#include <filesystem>
#include <limits>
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
#include "live_fixture.h"
#include "support/files.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "support/switches.h"
#include "support/patience.h"

namespace fs = std::filesystem;

namespace {

using namespace zarn::test::live;
using zarn::test::PpmImage;
using zarn::test::read_ppm;

TEST(LiveSizes, TheTargetWidensByTheAspectAndTheWindowIs720High) {
    struct Case {
        uint32_t scale;
        float aspect;
        uint32_t width, height;
        int window;
    };
    // The height is 480 times the scale. An aspect of 0, a negative one or NaN gives the plain 4:3
    // width, 640 times the scale; otherwise the width is height times aspect, rounded: 960 * 16 /
    // 9 = 1706.67 gives 1707. The window ignores the scale and is 720 * aspect wide, so 16:9 gives
    // 1280 and 4:3 gives 960. Widths too large for their type stop at its maximum instead of
    // wrapping.
    const Case cases[] = {
        {1, 0.0f, 640, 480, 960},
        {2, 0.0f, 1280, 960, 960},
        {3, -1.0f, 1920, 1440, 960},
        {4, 0.0f, 2560, 1920, 960},
        {8, 0.0f, 5120, 3840, 960},
        {1, 16.0f / 9, 853, 480, 1280},
        {2, 16.0f / 9, 1707, 960, 1280},
        {1, 1.7778f, 853, 480, 1280},
        {1, 21.0f / 9, 1120, 480, 1680},
        {4, 32.0f / 9, 6827, 1920, 2560},
        // Aspects asked for from outside: the widest there is, or none.
        {1, 1e30f, UINT32_MAX, 480, INT_MAX},
        {1, std::numeric_limits<float>::infinity(), UINT32_MAX, 480, INT_MAX},
        {1, std::numeric_limits<float>::quiet_NaN(), 640, 480, 960},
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
    // Runs are half-open byte ranges over pages of 4096 bytes: pages 0 to 3 give 0 to 16384, and
    // page 10 alone gives 40960 to 45056. Pages 62 to 65 and 127 to 128 lie across the border
    // between two 64-bit words of the map and must still come as one run. Page 2047 is the last,
    // so its run has to be closed at 0x800000 with no clear bit after it.
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 2, 3, 10}, {{0, 16384}, {40960, 45056}}},
        {{2040, 2041, 2042, 2043, 2044, 2045, 2046, 2047}, {{2040 * 4096, 0x800000}}},
        {{62, 63, 64, 65, 127, 128}, {{62 * 4096, 66 * 4096}, {127 * 4096, 129 * 4096}}},
        {{2047}, {{2047 * 4096, 0x800000}}},
    };
    for (const Case& c : cases) {
        uint64_t map[zarn::mem::VRAM_PAGES / 64] = {};
        // The page number picks the word with its upper bits and the bit with its low six: page 65
        // is bit 1 of word 1.
        for (uint32_t p : c.pages) map[p >> 6] |= uint64_t{1} << (p & 63);
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for_each_dirty_run(map, [&](uint32_t begin, uint32_t end) { runs.emplace_back(begin, end); });
        EXPECT_EQ(runs, c.runs);
    }
    // With every bit set there is no clear bit to end a run, neither inside a word nor at a word's
    // border, so the whole 8 MiB must come back in a single call.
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
        // The new window is built over the same memory and PowerVR core as the old one. Both
        // arguments are read from the old object before the assignment destroys it.
        live = std::make_unique<Live>(*live->memory, *live->pvr);
        // create() reports the device, the drawing size and the way of presenting on standard
        // output, so the capture surrounds just that call.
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

// The presenter reads the fit that the first extension setting one hands it.
TEST_F(LiveTest, ThePictureIsFittedAsTheExtensionThatSetsTheFitSays) {
    // It hands out the addresses of its own members, so comparing pointers below shows that the
    // presenter refers to these very variables and would follow a later change of them.
    struct Fitting : zarn::host::Extension {
        const char* name() override { return "fitting"; }
        zarn::host::PictureFit picture_fit() override { return {&mode, &aspect}; }
        uint8_t mode = 1;
        float aspect = 2.0f;
    } fitting;
    PausingExtension no_fit;
    // The extension without a fit is registered first, so the search has to pass over it to reach
    // the second. Both objects are declared after the extensions they register, and so leave the
    // list before those are destroyed.
    const Registered first(no_fit), second(fitting);
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(live->presenter.fit_mode, &fitting.mode);
    EXPECT_EQ(live->presenter.fit_aspect, &fitting.aspect);
}

TEST_F(LiveTest, NothingIsPresentedBeforeTheFirstFrameAndTheRenderIsShownWhereItWasDrawn) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A true result means that the window is still open, not that a picture was shown: the
    // presented count stays 0.
    EXPECT_TRUE(present());
    EXPECT_FALSE(live->have_frame);
    EXPECT_EQ(live->presented, 0u);

    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    EXPECT_EQ(live->renders_drawn, 1u);
    EXPECT_EQ(live->last_target_address, FB_0);
    EXPECT_EQ(live->target_addresses, std::vector<uint32_t>{FB_0});
    // The display's address equals the address just rendered to, so the render target itself is
    // shown and no frame is read from video memory.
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
        // FB_0 is already in the list from the first render, so i = 1 to 7 fill it up to eight
        // entries and i = 8 brings the ninth address, 0x280000.
        render_to(FB_0 + i * 0x10000);
        live->render(Words().quad(0, 0, 640, 480, 0xFF00FF00).done());
    }
    EXPECT_EQ(live->target_addresses.size(), 8u);
    EXPECT_EQ(live->target_addresses.back(), FB_0 + 7 * 0x10000);
    // The address of the latest render is kept apart from the list, so it moves on even when the
    // list is full.
    EXPECT_EQ(live->last_target_address, FB_0 + 8 * 0x10000);
}

TEST_F(LiveTest, AFrameTheCpuWritesWhereARenderWasIsShownFromVideoMemory) {
    ASSERT_NO_FATAL_FAILURE(open());
    // done() returns a copy with the end of the list added, so this one object can supply the same
    // words for several renders.
    const Words red = Words().quad(0, 0, 640, 480, 0xFFFF0000);
    show(FB_0);
    render_to(FB_0);
    live->render(red.done());
    ASSERT_TRUE(present());
    ASSERT_TRUE(live->showing_render);

    // A movie frame drawn by the CPU into the framebuffer once rendered.
    cpu_fill(FB_0, 0x07E0);
    // The CPU's writes mark the framebuffer's pages dirty. This present has to notice them and
    // drop FB_0 from the rendered addresses; otherwise the old red render would still be shown.
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(live->vram_frames, 1u);
    ASSERT_EQ(live->vram_pixels.size(), 640u * 480);
    // This is the pixel at the centre, x 320 and y 240. Pure green 0x07E0 has all six green bits
    // set, 63 << 10, which gives 0xFF00FC00.
    EXPECT_EQ(live->vram_pixels[640 * 240 + 320], rgba_of_565(0x07E0));
    EXPECT_TRUE(live->target_addresses.empty());

    // Rendered into again, it is the render's once more.
    live->render(red.done());
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);

    // Written by the CPU while the game renders elsewhere: the render into the
    // other framebuffer consumes the dirty pages, and still forgets the first.
    render_to(FB_1);
    // This render leaves both FB_0 and FB_1 in the list of rendered addresses. After the CPU's
    // fill, the next render must take out FB_0 alone, although its own target is FB_1. If it
    // cleared the dirty pages without doing so, the present would show a stale render for FB_0.
    live->render(red.done());
    cpu_fill(FB_0, 0x001F);
    live->render(red.done());
    EXPECT_EQ(live->target_addresses, std::vector<uint32_t>{FB_1});
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->showing_render);
    // Blue 0x001F has its five bits moved to bit 19, so the expected pixel is 0xFFF80000.
    EXPECT_EQ(live->vram_pixels[0], rgba_of_565(0x001F));
    // One frame came from video memory in the first part of the test and one now; the presents
    // that showed the render did not count.
    EXPECT_EQ(live->vram_frames, 2u);
}

TEST_F(LiveTest, GuestWritesDropTheTexturesOfThePagesTheyDirtied) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The display is left unset, since the test looks at the texture counters and presents
    // nothing.
    render_to(FB_0);
    // 8 x 8 RGB565 textures of 128 bytes in pages 3, 5 and 10.
    const std::vector<uint32_t> words = Words()
                                            .quad(0, 0, 100, 100, 0xFFFFFFFF, 0x3000)
                                            .quad(100, 0, 200, 100, 0xFFFFFFFF, 0x5000)
                                            .quad(200, 0, 300, 100, 0xFFFFFFFF, 0xA000)
                                            .done();
    // The counters run on from the start of the test, so the numbers expected below are totals: 3
    // textures at first, then 2 more.
    const zarn::render::vk::TextureCache& cache = live->renderer.texture_cache;
    live->render(words);
    ASSERT_EQ(cache.decoded, 3u);
    zarn::mem::ConsoleMemory& memory = system().memory;
    // Pages 0-3 and 10: two runs, two textures.
    for (uint32_t page : {0u, 1u, 2u, 3u, 10u}) memory.write32(VRAM64 + page * 4096 + 64, 0x12345678);
    // Each write lands 64 bytes into its page, inside the 128 bytes of a texture that starts
    // there. Pages 0 to 2 hold no texture but join page 3 in one run; page 10 is a run of its own.
    // The texture in page 5 is untouched and has to survive.
    EXPECT_TRUE(memory.vram_dirty_any);
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);
    EXPECT_EQ(cache.overwritten, 2u);
    EXPECT_EQ(cache.decoded, 5u) << "the two dropped ones are made again";
    EXPECT_FALSE(memory.vram_dirty_any);
    // The summary flag and the page bits have to be cleared together: a bit left behind would
    // count as a guest write again at the next one that sets the flag.
    for (uint64_t word : memory.vram_dirty) EXPECT_EQ(word, 0u);

    // A render with no guest write in between drops nothing.
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);

    // With the switch the pages are consumed all the same, and nothing goes.
    zarn::test::ScopedSwitch keep("ZARN_NO_VRAM_INVALIDATE", "");
    memory.write32(VRAM64 + 0x5000, 0);
    // The write went to the texture in page 5, which the earlier part of the test left alone, so a
    // drop here would raise both counters to 3.
    live->render(words);
    EXPECT_EQ(live->textures_dropped, 2u);
    EXPECT_EQ(cache.overwritten, 2u);
    EXPECT_FALSE(memory.vram_dirty_any);
    for (uint64_t word : memory.vram_dirty) EXPECT_EQ(word, 0u);
}

TEST_F(LiveTest, WriteBackStoresTheRenderInItsFramebuffer) {
    // Both flags are set before open() creates the target: one asks for the copy into video
    // memory, the other for pixels of the target that the CPU can read.
    live->framebuffer_writeback = true;
    live->target.readback = true;
    ASSERT_NO_FATAL_FAILURE(open());
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFFFF0000).done());
    EXPECT_EQ(live->written_back, 1u);
    // The pixel at x 100, y 100 is at byte 2 * (640 * 100 + 100) = 128200 of the framebuffer. Full
    // red 0xFF keeps its upper five bits, 31 << 11, which is 0xF800.
    EXPECT_EQ(system().memory.read16(VRAM32 + FB_0 + 2 * (640 * 100 + 100)), 0xF800);
    // Written back by the render, not by the guest: still the render's.
    ASSERT_TRUE(present());
    // If the copy into the framebuffer counted as a guest write, this present would take the
    // picture from video memory, as it does after a fill by the CPU.
    EXPECT_TRUE(live->showing_render);
}

TEST_F(LiveTest, ANewScaleOrAspectRebuildsTheTargetsAndAFailedRebuildIsNeverShown) {
    // With interpolation on there is a second target for blended frames, which has to be rebuilt
    // along with the main one.
    live->interpolate = true;
    ASSERT_NO_FATAL_FAILURE(open());
    show(FB_0);
    render_to(FB_0);
    const std::vector<uint32_t> red = Words().quad(0, 0, 640, 480, 0xFFFF0000).done();
    live->render(red);
    ASSERT_TRUE(present());
    ASSERT_TRUE(live->showing_render);

    testing::internal::CaptureStdout();
    // A request is a plain field that the next present compares with the current size; the rebuild
    // happens in that present, not in the assignment.
    live->requested_scale = 2;
    ASSERT_TRUE(present());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "window: render target now 1280x960 (aspect 0.000)\n");
    EXPECT_EQ(live->blend_target.width, 1280u);
    // The list kept from before the rebuild is forgotten, so no blend is made from it at the new
    // size.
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
    // The whole output is compared, so the second present, whose aspect differs by just 0.004,
    // must have printed nothing. The width is 960 * 16 / 9 = 1706.67, rounded to 1707.
    EXPECT_EQ(out, "window: render target now 1707x960 (aspect 1.778)\n");

    // Wider than any image the device makes.
    testing::internal::CaptureStdout();
    // At scale 2 this asks for 960 * 100 = 96000 pixels across.
    live->requested_aspect = 100.0f;
    ASSERT_TRUE(present());
    // The count is taken after the failed rebuild. Both renders below have no target to draw in,
    // so it must stay the same, while the present still succeeds with a frame from video memory.
    const uint64_t drawn = live->renders_drawn;
    live->render(red);
    live->render(red);
    ASSERT_TRUE(present());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(live->renders_drawn, drawn);
    EXPECT_FALSE(live->showing_render);
    const std::string text = output();
    // The message is matched in two parts, since the width in it is not checked; the second search
    // starts at the first match so that both belong to the same message.
    const size_t rebuild = text.find("window: cannot rebuild the render target: an offscreen target of ");
    ASSERT_NE(rebuild, std::string::npos) << text;
    EXPECT_NE(text.find("x960 is larger than the device's images", rebuild), std::string::npos) << text;
    const size_t first = text.find("render: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("render: ", first + 1), std::string::npos) << "only the first failure is told";

    // A size that can be made again.
    live->requested_aspect = 4.0f / 3;
    // The present has to come before the renders because it rebuilds the targets: 960 * 4 / 3 is
    // 1280 again. Two renders then follow, so that interpolation has a previous list to blend
    // with.
    ASSERT_TRUE(present());
    live->render(red);
    live->render(red);
    ASSERT_TRUE(present());
    EXPECT_TRUE(live->showing_render);
    EXPECT_EQ(live->shown.width, 1280u);
    // The blend may still be waiting or may have been presented already, and either one shows that
    // interpolation works again after the failure.
    EXPECT_TRUE(live->blend_ready || live->blends_presented > 0);
}

TEST_F(LiveTest, NoCopyReadsMorePixelsThanTheFrameItCameFrom) {
    // Scale 2 makes the render 1280 x 960, four times the pixels of a 640 x 480 frame from video
    // memory. The test needs these two sizes to differ.
    ASSERT_NO_FATAL_FAILURE(open(2));
    // A frame of 640 x 480 from video memory, then the 1280 x 960 render.
    show(FB_1);
    cpu_fill(FB_1, 0x07E0);
    ASSERT_TRUE(present());
    // This buffer of 307200 pixels is left over when the render is shown next. Reading it at the
    // render's size would take 1228800 pixels and run far past its end.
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
    // The entries count presented frames, so one more than the current count names the very next
    // present.
    live->screenshot_frames = {live->presented + 1};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(live->showing_render);
    EXPECT_EQ(out, "");
    // With no pixels that match the frame's size the screenshot is refused: the error names the
    // file, standard output stays empty and no file is left behind.
    EXPECT_NE(output().find("cannot write screenshot-000.ppm\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file("screenshot-000.ppm")));
}

TEST_F(LiveKeysTest, F12AndF11WriteScreenshotsAndCapturesNumberedApart) {
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    testing::internal::CaptureStdout();
    // Each press goes through to the key's release, so the next one is a new press. The two kinds
    // of output have counters of their own: the second F12 gives screenshot 001 although a capture
    // came in between.
    press("F12", UI_F12);
    press("F11", UI_F11);
    press("F12", UI_F12);
    const std::string out = testing::internal::GetCapturedStdout();

    const PpmImage first = read_ppm(file("screenshot-000.ppm"));
    ASSERT_EQ(first.width, 640u);
    ASSERT_EQ(first.height, 480u);
    // The image's pixels hold red in the lowest byte, while the render words hold it in bits 16 to
    // 23: the background 0xFF203040 reads back as 0xFF403020, and the quad's 0xFFFF8000 as
    // 0xFF0080FF.
    EXPECT_EQ(first.at(10, 10), 0xFF403020u);
    EXPECT_EQ(first.at(320, 240), 0xFF0080FFu);
    EXPECT_EQ(read_ppm(file("screenshot-001.ppm")).pixels, first.pixels);
    EXPECT_EQ(read_ppm(file("capture-000.ppm")).pixels, first.pixels);
    EXPECT_EQ(fs::file_size(file("capture-000.vram")), 8'388'608u);
    EXPECT_EQ(fs::file_size(file("capture-000.vram.regs")), 8192u);
    // The registers are stored with the low byte first, so byte 2 of the address 0x200000 is 0x20.
    EXPECT_EQ(zarn::test::read_bytes(file("capture-000.vram.regs"))[zarn::pvr::PVR_FB_W_SOF1 + 2], 0x20);
    const std::vector<uint8_t> ta = zarn::test::read_bytes(file("capture-000.ta"));
    // Two quads of 8 + 4 * 8 = 40 words and the 8 zero words of the end make 88 words, the number
    // the summary gives, or 352 bytes.
    ASSERT_EQ(ta.size(), live->last_words.size() * 4);
    EXPECT_EQ(std::memcmp(ta.data(), live->last_words.data(), ta.size()), 0);
    const std::string summary = zarn::test::read_text(file("capture-000.txt"));
    EXPECT_NE(summary.find("renders 1, backgrounds "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\ndisplay: 640x480 RGB565 at 0x200000, stride +0\nsource: the renderer\n"
                           "parameter words: 88\n"),
              std::string::npos)
        << summary;

    // The frame numbers after these texts depend on how many presents the key presses took, so
    // just the texts and their order are checked.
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
    // The window is 1.5 times the frame in both directions, so x 480, y 360 is the frame's 320,
    // 240 inside the quad, and 20, 20 falls near 13, 13 on the background.
    EXPECT_EQ(direct.at(480, 360), 0xFF0080FFu);
    EXPECT_EQ(direct.at(20, 20), 0xFF403020u);
    live->screenshot_presented = false;

    press("F10", UI_F10);
    ASSERT_TRUE(live->show_fps);
    // White glyph pixels in the frame-rate line's corner.
    const auto white_in_corner = [](const PpmImage& image) {
        int white = 0;
        // Neither colour of the scene is white, so a white pixel in these 300 x 40 can come only
        // from the text.
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 300; ++x) white += image.at(x, y) == 0xFFFFFFFFu;
        return white;
    };
    testing::internal::CaptureStdout();
    // The line is on, but screenshot_presented is off: this shot holds the frame before the text
    // goes over it. The next one has the switch on and takes the window's image with the text.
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
    // screenshot_presented is still on from the shot before, so this is the window's image again
    // and would hold the line if it were still drawn.
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(white_in_corner(read_ppm(file("screenshot-003.ppm"))), 0);
}

TEST_F(LiveKeysTest, EscapeClosesTheWindowButFirstTheBindingScreenAndOnlyOnceReleased) {
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    press("F1", UI_F1);
    ASSERT_TRUE(live->binding_screen.visible);
    // While the binding screen is up the window must not treat Escape as a request to quit, or the
    // key that closes the screen would end the run too.
    EXPECT_FALSE(live->window.escape_quits);
    // Escape closes the screen; held on, it does not close the window.
    xdotool("keydown Escape");
    ASSERT_TRUE(present_until([&] { return !live->binding_screen.visible; }));
    EXPECT_TRUE(live->await_escape_release);
    // The key is still down during these presents. Without the wait for its release, the window
    // would take the held key as a request to quit and a present would return false.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(present());
    xdotool("keyup Escape");
    ASSERT_TRUE(present_until([&] { return !live->await_escape_release; }));
    EXPECT_TRUE(live->window.escape_quits);

    xdotool("keydown Escape");
    bool closed = false;
    // Here the present that returns false is the success. The delay gives the X server's events
    // time to arrive and is left out once the window is closed.
    EXPECT_TRUE(zarn::test::repeat_until(
        [&] {
            closed = !present();
            if (!closed) SDL_Delay(3);
        },
        [&] { return closed; }))
        << "the window was not closed";
    // The X server keeps the key down until told otherwise, even with the window gone, and the
    // tests that follow use the same keyboard.
    xdotool("keyup Escape");
}

TEST_F(LiveKeysTest, AltEnterSwitchesToFullScreenAndBack) {
    // Switching to full screen under X goes through a window manager, so one has to be running
    // before the window opens.
    zarn::render::vk::WindowManager manager;
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    const auto full_screen = [&] {
        return (SDL_GetWindowFlags(live->window.window) & SDL_WINDOW_FULLSCREEN) != 0;
    };
    // Each press is held until the window has asked for the switch.
    xdotool("keydown alt+Return");
    ASSERT_TRUE(present_until([&] { return live->window.fullscreen; }));
    xdotool("keyup alt+Return");
    // The switch is asynchronous: the window's flag and the size of the images it presents change
    // at different times, so the test waits for both. The test's screen is 1280 x 1024.
    ASSERT_TRUE(present_until([&] { return full_screen() && live->window.extent.width == 1280; }));
    EXPECT_TRUE(live->window.fullscreen);
    EXPECT_EQ(live->window.extent.height, 1024u);
    const uint64_t before = live->presented;
    // Three more frames must get through, which shows that presenting goes on at the new size and
    // does not stop after the switch.
    ASSERT_TRUE(present_until([&] { return live->presented >= before + 3; }));

    xdotool("keydown alt+Return");
    ASSERT_TRUE(present_until([&] { return !live->window.fullscreen; }));
    xdotool("keyup alt+Return");
    ASSERT_TRUE(present_until([&] { return !full_screen() && live->window.extent.width == 960; }));
    EXPECT_FALSE(live->window.fullscreen);
}

// What a script that types into the run's window waits for: one line, at the
// first frame presented while the window is shown with the keyboard focus.
TEST_F(LiveKeysTest, TheRunsWindowSaysOnceWhenItTakesInput) {
    const std::string READY = "window: ready for input\n";
    const auto count = [&](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find(READY); at != std::string::npos; at = out.find(READY, at + 1)) ++n;
        return n;
    };
    // Only the run driver's window says it.
    testing::internal::CaptureStdout();
    // The helper returns once the window has the input focus, so the condition for the message is
    // met; it stays out because report_ready is not set.
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    ASSERT_TRUE(present());
    EXPECT_EQ(count(testing::internal::GetCapturedStdout()), 0u);

    // Hidden, it takes no input and says nothing; shown again, it says so once.
    live->report_ready = true;
    SDL_HideWindow(live->window.window);
    testing::internal::CaptureStdout();
    // Hiding takes effect when the X server's events have come in, so the presents are repeated
    // until the window knows that it takes no input.
    ASSERT_TRUE(present_until([&] { return !live->window.takes_input(); }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(present());
    EXPECT_EQ(count(testing::internal::GetCapturedStdout()), 0u);
    SDL_ShowWindow(live->window.window);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present_until([&] { return live->ready_reported; }));
    EXPECT_TRUE(live->window.takes_input());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(present());
    // Comparing the whole output proves that the three presents after the report did not repeat
    // the line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), READY);
}

TEST_F(LiveKeysTest, FullScreenWhenAskedAtCreation) {
    zarn::render::vk::WindowManager manager;
    // The fixture's open() asks for a window that is not full screen, so this test calls create()
    // itself with the last argument true.
    ASSERT_TRUE(live->create(1, true, "live test", 0.0f, true)) << live->error;
    show(FB_0);
    render_to(FB_0);
    live->render(Words().quad(0, 0, 640, 480, 0xFF203040).done());
    ASSERT_TRUE(present_until(
        [&] { return live->window.extent.width == 1280 && live->window.extent.height == 1024; }));
    EXPECT_TRUE(live->window.fullscreen);
}

TEST_F(LiveKeysTest, AnActiveOverlayIsDrawnOverThePresentedFrameOnlyAndTakesTheInput) {
    TestOverlay overlay;
    live->overlays = {&overlay};
    ASSERT_NO_FATAL_FAILURE(open_with_frame());
    // The overlay was listed and active before the window opened, so the presents made while
    // waiting for the focus have already suspended the input.
    EXPECT_TRUE(live->window.input_suspended);
    // F1 belongs to the overlay.
    press("F1", UI_F1);
    // press() still sees F1 go down and up, because the window follows its own keys while input is
    // suspended; what must not happen is that the key opens the binding screen, as it does without
    // an overlay.
    EXPECT_FALSE(live->binding_screen.visible);

    // Drawn by the extension into a copy of the frame.
    testing::internal::CaptureStdout();
    // Shot 000 is of the window's image, with the overlay in it. Shot 001 is of the frame itself
    // and has to be free of it, which shows that the extension drew into a copy.
    live->screenshot_presented = true;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    live->screenshot_presented = false;
    live->screenshot_frames = {live->presented + 1};
    ASSERT_TRUE(present());
    // An image of the window's size over the frame.
    overlay.with_image = true;
    // With an image on offer the overlay is laid over the frame at the window's size, and
    // draw_overlay() is no longer the way it gets there. Its clear part must let the frame
    // through, which the check at the centre of the window shows.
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
    // The suspension is worked out again in a present, so it takes this one to give the input
    // back.
    ASSERT_TRUE(present());
    EXPECT_FALSE(live->window.input_suspended);
}

TEST_F(LiveTest, ScriptedFramesWriteTheirFilesAndSayWhatCouldNotBeWritten) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A frame the CPU drew, before any render.
    show(FB_1);
    cpu_fill(FB_1, 0xF800);
    // A capture is named by guest frame and a screenshot by presented frame. The fixture numbers
    // guest frames from 1, and this first present shows a picture, so both counts are 1 here.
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
    // Red 0xF800 has its five bits moved to bit 3 of the lowest byte, so the expected pixel is
    // 0xFF0000F8.
    EXPECT_EQ(read_ppm(file("screenshot-000.ppm")).at(5, 5), rgba_of_565(0xF800));

    // Files that cannot be made are named, and nothing is said to be written.
    fs::create_directory(file("screenshot-001.ppm"));
    // A directory in the file's place makes opening it for writing fail, whatever rights the user
    // running the test has.
    fs::create_directory(file("capture-001.vram"));
    // The screenshot of presented frame 2 was asked for in the list above, so the next present
    // attempts both outputs and both have to fail.
    live->capture_frame = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    const std::string err = output();
    EXPECT_NE(err.find("cannot write screenshot-001.ppm\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot write capture-001.vram\n"), std::string::npos) << err;
    // One file that cannot be made does not stop the others of the same capture, though the line
    // that reports a capture is left out.
    EXPECT_TRUE(fs::exists(file("capture-001.ppm")));
    EXPECT_TRUE(fs::exists(file("capture-001.txt")));

    // A link planted where an output goes is never written through: it is
    // named as a file that cannot be written, and what it points at is kept.
    zarn::test::write_file(file("victim"), "precious");
    // Failed outputs used up their number, so the next ones are 002. The parameter words have no
    // link here, since without a render no such file is written.
    const std::vector<std::string> planted = {"screenshot-002.ppm", "capture-002.ppm", "capture-002.vram",
                                              "capture-002.vram.regs", "capture-002.txt"};
    for (const std::string& name : planted) fs::create_symlink(file("victim"), file(name));
    live->screenshot_frames = {3};
    live->capture_frame = 3;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(present());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string links = output();
    for (const std::string& name : planted) {
        EXPECT_NE(links.find("cannot write " + name + "\n"), std::string::npos) << name << "\n" << links;
        // The link must still be there as well: it is neither followed nor replaced by a new file.
        EXPECT_TRUE(fs::is_symlink(file(name))) << name;
    }
    EXPECT_EQ(zarn::test::read_text(file("victim")), "precious");
}

}  // namespace
