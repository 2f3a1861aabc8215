// The window under Xvfb on lavapipe with the validation layer (its
// synchronisation checks included): opening, the event pump, full screen
// under a window manager, frames in every present mode, the kept copy of a
// presented image against the picture drawn, a resize, and frames whose
// submission fails or never finishes.
#include "engine/render/vk/window.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/host/platform/x11_connection.h"
#include "engine/host/platform/x11_errors.h"
#include "support/alloc_counter.h"
#include "support/patience.h"
#include "support/switches.h"
#include "window_fixture.h"
#include "x_request.h"

namespace zarn::render::vk {
namespace {

using test::rgba;

// Red, green, blue and white quarters, each with a ramp, so that swapped
// channels, a mirrored picture or a shifted one all show.
std::vector<uint32_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint32_t> p(uint64_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t ramp = (x + 2 * y) & 0x3F;
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            uint32_t r = ramp, g = ramp, b = ramp;
            if (!right && !bottom) r = 255 - ramp;
            if (right && !bottom) g = 255 - ramp;
            if (!right && bottom) b = 255 - ramp;
            if (right && bottom) r = g = b = 255 - ramp;
            p[uint64_t{y} * w + x] = rgba(r, g, b, 255);
        }
    }
    return p;
}

std::vector<uint8_t> rgb_of(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> out;
    out.reserve(pixels.size() * 3);
    for (uint32_t p : pixels) {
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(test::channel(p, i)));
    }
    return out;
}

void keep_rgb_png(const std::string& name, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    std::vector<uint32_t> pixels(uint64_t{w} * h);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = rgba(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255);
    test::keep_png(std::string(VK_TEST_OUTPUT_DIR) + "/" + name, pixels, w, h);
}

// Where the first difference lies, for a failure message.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                             uint32_t width) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            const size_t pixel = i / 3;
            return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
                   ") channel " + std::to_string(i % 3) + ": " + std::to_string(got[i]) + " for " +
                   std::to_string(want[i]);
        }
    }
    return "none";
}

TEST_F(WindowTest, PumpMovesEventsPushedFromAnotherThreadWithCopiesOfTheirStrings) {
    ASSERT_NO_FATAL_FAILURE(open());
    window->threaded = true;
    const Uint32 user_type = SDL_RegisterEvents(1);
    ASSERT_NE(user_type, 0u);
    // SDL hands these strings over as they are; the queue must copy them.
    char text[] = "t\xC3\xA9xt";
    char file[] = "/tmp/dropped file.gdi";
    std::thread game([&] {
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.text = text;
        EXPECT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
        e = {};
        e.type = SDL_EVENT_DROP_FILE;
        e.drop.data = file;
        EXPECT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
        e = {};
        e.type = user_type;
        e.user.code = 42;
        EXPECT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    });
    game.join();

    auto queued = [&](Uint32 type) -> const SDL_Event* {
        for (const SDL_Event& e : window->event_queue->events) {
            if (e.type == type) return &e;
        }
        return nullptr;
    };
    ASSERT_TRUE(pump_until([&] { return queued(user_type) != nullptr; }));
    std::memset(text, 'x', sizeof text - 1);
    std::memset(file, 'x', sizeof file - 1);
    // Later polls free SDL's own strings; these stay.
    for (int i = 0; i < 5; ++i) window->pump(1);

    const SDL_Event* typed = queued(SDL_EVENT_TEXT_INPUT);
    const SDL_Event* dropped = queued(SDL_EVENT_DROP_FILE);
    ASSERT_TRUE(typed && dropped);
    EXPECT_NE(typed->text.text, text);
    EXPECT_STREQ(typed->text.text, "t\xC3\xA9xt");
    EXPECT_STREQ(dropped->drop.data, "/tmp/dropped file.gdi");
    EXPECT_EQ(dropped->drop.source, nullptr);
    EXPECT_EQ(queued(user_type)->user.code, 42);

    // The polling side takes the whole queue and the strings with it.
    EXPECT_TRUE(window->poll());
    EXPECT_TRUE(window->event_queue->events.empty());
    EXPECT_TRUE(window->event_queue->strings.empty());
}

TEST_F(WindowTest, QuitEventEndsTheRunAtTheNextPoll) {
    ASSERT_NO_FATAL_FAILURE(open());
    window->threaded = true;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    std::thread game([&] { SDL_PushEvent(&quit); });
    game.join();
    ASSERT_TRUE(pump_until([&] { return !window->event_queue->events.empty(); }));
    EXPECT_FALSE(window->poll());
    EXPECT_FALSE(window->running);
}

// A request the X server refuses, as when SDL asks about a frame window the
// window manager has just destroyed: reported, and the program goes on
// (Xlib's default would end the process with status 1).
TEST_F(WindowTest, ARefusedXRequestIsReportedAndTheProgramGoesOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    void* display = SDL_GetPointerProperty(SDL_GetWindowProperties(window->window),
                                           SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    ASSERT_NE(display, nullptr) << "the window is not on X11";
    const uint64_t before = host::platform::x_errors_seen();
    test::ask_where_no_window_is(display);
    EXPECT_EQ(host::platform::x_errors_seen(), before + 1);
    EXPECT_TRUE(test::repeat_until(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
        [&] {
            return output().find("window: the X server refused a request (BadWindow") != std::string::npos;
        }))
        << output();
    // The window still works.
    EXPECT_TRUE(window->poll());
}

// lavapipe sends every presented image down the display connection when the
// X server has no direct rendering, as Xvfb has none: the connection's send
// buffer is widened as far as the kernel lets it, so that a frame is written
// at once rather than while the server reads it.
TEST_F(WindowTest, TheDisplayConnectionHoldsWholeFrames) {
    int limit = 0;
    std::ifstream("/proc/sys/net/core/wmem_max") >> limit;
    if (limit <= 0) GTEST_SKIP() << "the kernel's send buffer limit cannot be read";
    ASSERT_NO_FATAL_FAILURE(open());
    void* display = SDL_GetPointerProperty(SDL_GetWindowProperties(window->window),
                                           SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    ASSERT_NE(display, nullptr) << "the window is not on X11";
    EXPECT_EQ(host::platform::x_send_buffer_bytes(display),
              2 * std::min(limit, host::platform::X_SEND_BUFFER_WANTED));
    // Widening it again, as a window opened again on the connection does, changes nothing.
    host::platform::widen_x_send_buffer(display);
    EXPECT_EQ(host::platform::x_send_buffer_bytes(display),
              2 * std::min(limit, host::platform::X_SEND_BUFFER_WANTED));
    EXPECT_EQ(host::platform::x_send_buffer_bytes(nullptr), 0);
}

TEST_F(WindowTest, FullScreenFromTheGameThreadIsFlaggedAtOnceAndDoneByTheMainThread) {
    // SDL asks the window manager what it supports when video starts.
    WindowManager manager;
    ASSERT_NO_FATAL_FAILURE(open());
    window->threaded = true;
    std::thread game([&] { window->set_fullscreen(true); });
    game.join();
    // Before the main thread has run the posted call.
    EXPECT_TRUE(window->fullscreen);
    EXPECT_FALSE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN);

    ASSERT_TRUE(
        pump_until([&] { return (SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN) != 0; }));
    ASSERT_TRUE(reaches_size(1280, 1024));
    // The next frame is drawn at the new size.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(window->extent.width, 1280u);
    EXPECT_EQ(window->extent.height, 1024u);

    // On the main thread the call is made there and then.
    window->set_fullscreen(false);
    EXPECT_FALSE(window->fullscreen);
}

TEST_F(WindowTest, PresentPathDxgiWithoutAWindowHandlePresentsThroughVulkan) {
    const std::string line = "window: not presenting through DXGI: no HWND\n";
    for (int path : {0, 1, 2}) {
        const size_t before = output().size();
        ASSERT_NO_FATAL_FAILURE(open(0, path));
        EXPECT_EQ(output().find(line, before) != std::string::npos, path == 2) << "present path " << path;
        EXPECT_EQ(window->dxgi, nullptr);
        EXPECT_EQ(presenter_name(*window), "Vulkan swapchain");
        EXPECT_TRUE(frame());
        int64_t vblank = 7, period = 9;
        EXPECT_FALSE(composition_timing(*window, vblank, period));
        EXPECT_EQ(vblank, 7);
        EXPECT_EQ(period, 9);
        EXPECT_GE(window->refresh_rate(), 0.0f);
        close();
    }
}

TEST_F(WindowTest, FramesInEveryPresentModeAndTheKeptImageIsThePictureDrawn) {
    const std::vector<uint32_t> picture = pattern(picture_width, picture_height);
    const std::vector<uint8_t> want = rgb_of(picture);
    const char* const warning = "present mode not available on this surface; using vsync\n";
    const struct {
        int mode;
        VkPresentModeKHR vulkan;
        const char* name;
    } modes[] = {{0, VK_PRESENT_MODE_FIFO_KHR, "fifo"},
                 {1, VK_PRESENT_MODE_MAILBOX_KHR, "mailbox"},
                 {2, VK_PRESENT_MODE_IMMEDIATE_KHR, "immediate"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const size_t before = output().size();
        ASSERT_NO_FATAL_FAILURE(open(m.mode));
        uint32_t count = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(window->context.physical_device, window->surface, &count,
                                                  nullptr);
        std::vector<VkPresentModeKHR> offered(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(window->context.physical_device, window->surface, &count,
                                                  offered.data());
        const bool available = std::find(offered.begin(), offered.end(), m.vulkan) != offered.end();
        EXPECT_EQ(output().find(warning, before) != std::string::npos, !available);

        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(window->read_presented(rgb, w, h)) << "nothing was kept yet";
        int presented = 0;
        for (int i = 0; i < 120; ++i) presented += frame(i == 100, &picture);
        EXPECT_EQ(presented, 120);
        ASSERT_TRUE(window->read_presented(rgb, w, h)) << window->error;
        ASSERT_EQ(w, picture_width);
        ASSERT_EQ(h, picture_height);
        EXPECT_TRUE(rgb == want) << "first difference: " << first_difference(rgb, want, w);
        keep_rgb_png(std::string("window_") + m.name + ".png", rgb, w, h);
        close();
    }
}

TEST_F(WindowTest, AResizedWindowGetsANewSwapchainBeforeTheNextFrame) {
    test::ScopedSwitch trace("ZARN_SWAPCHAIN_TRACE", "");
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_NE(output().find("swapchain: 320x240 (window 320x240)\n"), std::string::npos);
    EXPECT_TRUE(frame());
    ASSERT_TRUE(SDL_SetWindowSize(window->window, 400, 300)) << SDL_GetError();
    SDL_SyncWindow(window->window);
    ASSERT_TRUE(reaches_size(400, 300));

    const std::vector<uint32_t> picture = pattern(400, 300);
    // begin_frame rebuilds without answering false.
    EXPECT_TRUE(frame(true, &picture, 400, 300));
    EXPECT_EQ(window->extent.width, 400u);
    EXPECT_EQ(window->extent.height, 300u);
    EXPECT_NE(output().find("swapchain: 400x300 (window 400x300)\n"), std::string::npos);
    std::vector<uint8_t> rgb;
    uint32_t read_width = 0, read_height = 0;
    ASSERT_TRUE(window->read_presented(rgb, read_width, read_height)) << window->error;
    EXPECT_EQ(read_width, 400u);
    EXPECT_EQ(read_height, 300u);
    const std::vector<uint8_t> want = rgb_of(picture);
    EXPECT_TRUE(rgb == want) << "first difference: " << first_difference(rgb, want, 400);
    keep_rgb_png("window_resized.png", rgb, 400, 300);
}

VkResult VKAPI_CALL submit_out_of_memory(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

VkResult VKAPI_CALL submit_device_lost(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
}

// Runs the work but never signals the frame's fence: a GPU that stops
// answering, as far as the window can tell.
VkResult VKAPI_CALL submit_without_fence(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                         VkFence) {
    return vkQueueSubmit(queue, count, submits, VK_NULL_HANDLE);
}

TEST_F(WindowTest, AFailedSubmitIsReportedAndTheWindowGoesOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame());
    window->queue_submit = submit_out_of_memory;
    EXPECT_FALSE(frame(true));
    EXPECT_EQ(window->error.rfind("swapchain: vkQueueSubmit failed (-2)", 0), 0u) << window->error;
    EXPECT_NE(output().find("swapchain: vkQueueSubmit failed (-2)"), std::string::npos);
    window->queue_submit = vkQueueSubmit;
    // No frame waits for the one that never ran; the copy asked for in the
    // failed frame comes with the next one.
    int presented = 0;
    for (int i = 0; i < 6; ++i) presented += frame();
    EXPECT_GE(presented, 5);
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(window->read_presented(rgb, w, h)) << window->error;
}

TEST_F(WindowTest, ALostDeviceEndsTheRunWithASwapchainMessage) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(frame());
    window->queue_submit = submit_device_lost;
    try {
        frame();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "swapchain: the Vulkan device was lost (vkQueueSubmit)");
    }
}

TEST_F(WindowTest, AFrameThatNeverFinishesEndsTheRunInsteadOfHanging) {
    ASSERT_NO_FATAL_FAILURE(open());
    window->frame_timeout_ns = 200'000'000;
    EXPECT_TRUE(frame());
    window->queue_submit = submit_without_fence;
    EXPECT_TRUE(frame());  // frame 2, in the second slot
    window->queue_submit = vkQueueSubmit;
    EXPECT_TRUE(frame());  // frame 3, in the first slot again
    const auto start = std::chrono::steady_clock::now();
    try {
        frame();  // waits for frame 2
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "swapchain: frame 2 did not finish within 0.2 s");
    }
    // It waited out the limit first: the fault is not reported early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// The validation layer allocates for its own bookkeeping at every call, so
// this one runs without it.
TEST_F(WindowTest, SteadyFramesAllocateNothing) {
    ASSERT_NO_FATAL_FAILURE(open(2, 0, false));
    for (int i = 0; i < 10; ++i) frame(i == 5);
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(window->read_presented(rgb, w, h));
    const uint64_t before = test::thread_heap_allocations();
    int presented = 0;
    for (int i = 0; i < 60; ++i) {
        presented += frame(i % 20 == 0);
        if (i % 20 == 1) window->read_presented(rgb, w, h);
    }
    EXPECT_EQ(test::thread_heap_allocations() - before, 0u);
    EXPECT_EQ(presented, 60);
}

TEST(PresentedPixels, AreConvertedByTheFormatChosen) {
    // One pixel as stored: bytes 10, 20, 30, 40.
    const uint8_t stored[8] = {10, 20, 30, 40, 1, 2, 3, 4};
    const struct {
        VkFormat format;
        bool known;
        uint8_t rgb[6];
    } cases[] = {
        {VK_FORMAT_B8G8R8A8_UNORM, true, {30, 20, 10, 3, 2, 1}},
        {VK_FORMAT_B8G8R8A8_SRGB, true, {30, 20, 10, 3, 2, 1}},
        {VK_FORMAT_R8G8B8A8_UNORM, true, {10, 20, 30, 1, 2, 3}},
        {VK_FORMAT_R8G8B8A8_SRGB, true, {10, 20, 30, 1, 2, 3}},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> rgb;
        ASSERT_EQ(presented_rgb(c.format, stored, 2, 1, rgb), c.known) << c.format;
        if (c.known) {
            EXPECT_EQ(rgb, std::vector<uint8_t>(c.rgb, c.rgb + 6)) << c.format;
        }
    }
}

}  // namespace
}  // namespace zarn::render::vk
