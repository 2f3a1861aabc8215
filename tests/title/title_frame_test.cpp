// The test title's frame drawn by the renderer on lavapipe, from a capture of
// one of its renders with the video memory and registers of that instant,
// kept as title-frame.png, and probed against the title's scene
// (title_probes.h).
#include "title_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/vk/offscreen_target.h"
#include "engine/render/vk/renderer.h"
#include "engine/render/vk/renderer_fixture.h"
#include "title_probes.h"

namespace {

using zarn::render::vk::OffscreenTarget;
using zarn::render::vk::Renderer;
const std::string DIR = TITLE_DIR;

// The capture is a child run of the title, so the whole suite shares one through the static
// members, while each test builds its own target and renderer from it.
class TitleFrameTest : public zarn::test::VulkanTest {
protected:
    static void SetUpTestSuite() {
        dir = new zarn::test::TempDir("title-frame");
        frame = new zarn::test::TitleFrame;
        // Only the outcome is stored here; SetUp asserts on it, so a failed capture fails each
        // test with the run's output as its message.
        captured = zarn::test::capture_title_frame(TITLE_EXE, DIR + "/test-title.toml", dir->path().string(),
                                                   60, *frame, *capture_error);
    }
    static void TearDownTestSuite() {
        // The capture was read into memory, so nothing in frame needs the folder, which goes with
        // dir.
        delete frame;
        delete dir;
    }
    void SetUp() override {
        VulkanTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the setup would carry on after it.
        if (HasFatalFailure()) return;
        // Must come before any use of the frame: after a failed capture regs may be empty, and
        // palette_ram() indexes into it.
        ASSERT_TRUE(captured) << *capture_error;
        ASSERT_GE(frame->scene_frame, 0) << "the capture shows no frame of the title's scene";
        ASSERT_TRUE(target.create(context, 640, 480)) << target.error;
        target.readback = true;
        // The first frame compiles its pipelines' shaders: no time limit here.
        target.wait_for_fence = zarn::test::wait_without_limit;
        // The renderer is initialised against the target's render pass, so the target has to be
        // created first.
        ASSERT_TRUE(renderer.init(context, target.render_pass)) << renderer.error;
        renderer.set_vram(frame->vram.data(), frame->vram.size(), frame->palette_ram(),
                          frame->palette_format());
    }
    void release() override {
        // Reverse order of SetUp: the renderer goes before the target whose render pass it was
        // given.
        renderer.destroy();
        target.destroy();
    }

    static zarn::test::TempDir* dir;
    static zarn::test::TitleFrame* frame;
    static bool captured;
    static std::string* capture_error;

    OffscreenTarget target;
    Renderer renderer;
};

zarn::test::TempDir* TitleFrameTest::dir = nullptr;
zarn::test::TitleFrame* TitleFrameTest::frame = nullptr;
bool TitleFrameTest::captured = false;
// Allocated at start-up because SetUpTestSuite dereferences it to pass the string by reference.
std::string* TitleFrameTest::capture_error = new std::string;

TEST_F(TitleFrameTest, TheTitlesFrameIsDrawnAsItsSceneSays) {
    renderer.texture_cache.begin_frame();
    renderer.texture_cache.update_palette(frame->palette_ram(), frame->palette_format());
    ASSERT_TRUE(target.render(renderer, frame->list, frame->params)) << target.error;
    const uint8_t* bytes = target.pixels();
    ASSERT_NE(bytes, nullptr) << target.error;
    std::vector<uint32_t> picture(640 * 480);
    // Copies 640 * 480 * 4 = 1228800 bytes, so the size here must match the target made in SetUp.
    std::memcpy(picture.data(), bytes, picture.size() * 4);
    std::vector<uint32_t> shown = picture;
    // Only the copy for the PNG is made opaque; the probes read the alpha as drawn.
    for (uint32_t& p : shown) p |= 0xFF000000u;
    zarn::test::keep_png(std::string(VK_TEST_OUTPUT_DIR) + "/title-frame.png", shown, 640, 480);
    // Coordinates are cut down to whole pixels: (10.7, 2.3) reads index 2 * 640 + 10 = 1290.
    // Nothing checks the range, so x must stay below 640 and y below 480.
    const auto at = [&](float x, float y) {
        return picture[static_cast<uint32_t>(y) * 640 + static_cast<uint32_t>(x)];
    };

    EXPECT_EQ(renderer.texture_cache.failed, 0u);
    EXPECT_EQ(renderer.texture_cache.decoded, 3u);
    zarn::test::expect_title_picture(at, frame->scene_frame, frame->params.shadow_scale, DIR);
}

}  // namespace
