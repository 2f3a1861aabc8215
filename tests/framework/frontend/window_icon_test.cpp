// The port's icon on a real window of an X server, read back with xprop:
// set on the main thread directly, posted there from another thread, and
// the cases that do nothing or fail.
#include "framework/frontend/window_icon.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/png/png.h"
#include "framework/port_descriptor.h"
#include "support/shell.h"

namespace {

using kelvara::frontend::apply_window_icon;

class WindowIcon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError() << " (run under tests/support/with_xvfb.sh)";
        window = SDL_CreateWindow("icon", 64, 48, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        kelvara::set_window_icon(nullptr, 0);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // The icon property of the X window as xprop prints it, from its width on.
    std::string x_icon() {
        SDL_SyncWindow(window);
        const auto xid =
            SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
        const std::string out = zarn::test::run("xprop -id " + std::to_string(xid) +
                                                " -notype -f _NET_WM_ICON 32x ' = $0+\\n' _NET_WM_ICON");
        const size_t eq = out.find("= ");
        return eq == std::string::npos ? out.substr(0, out.find('\n')) : out.substr(eq + 2, 40);
    }
    static std::vector<uint8_t> icon_png(uint32_t w, uint32_t h, uint32_t first) {
        std::vector<uint32_t> pixels(size_t(w) * h, 0xFF0000FFu);  // opaque red
        pixels[0] = first;
        return zarn::png::encode(pixels.data(), w, h);
    }
    SDL_Window* window = nullptr;
};

TEST_F(WindowIcon, NothingWithoutAWindowOrAnIcon) {
    testing::internal::CaptureStdout();
    apply_window_icon(nullptr);
    apply_window_icon(window);  // no icon registered
    const std::vector<uint8_t> png = icon_png(2, 2, 0);
    kelvara::set_window_icon(png.data(), 0);  // registered without bytes
    apply_window_icon(window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(x_icon(), "_NET_WM_ICON:  not found.");
}

TEST_F(WindowIcon, TheDecodedIconReachesTheWindow) {
    // Bytes R, G, B, A = 0x11, 0x22, 0x33, 0xFF; X keeps icons as ARGB words.
    const std::vector<uint8_t> png = icon_png(4, 2, 0xFF332211u);
    kelvara::set_window_icon(png.data(), png.size());
    testing::internal::CaptureStdout();
    apply_window_icon(window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(x_icon().substr(0, 32), "0x4, 0x2, 0xff112233, 0xffff0000");
}

TEST_F(WindowIcon, FromAnotherThreadItIsSetAtTheMainThreadsNextPump) {
    const std::vector<uint8_t> png = icon_png(3, 1, 0xFF000000u);
    kelvara::set_window_icon(png.data(), png.size());
    std::thread([this] { apply_window_icon(window); }).join();
    EXPECT_EQ(x_icon(), "_NET_WM_ICON:  not found.");
    SDL_PumpEvents();
    EXPECT_EQ(x_icon().substr(0, 32), "0x3, 0x1, 0xff000000, 0xffff0000");
}

TEST_F(WindowIcon, AnIconThatDoesNotDecodeIsReported) {
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    kelvara::set_window_icon(junk, sizeof junk);
    testing::internal::CaptureStdout();
    apply_window_icon(window);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("kelvara: window icon: PNG: png: ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
