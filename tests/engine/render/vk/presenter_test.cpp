// The presenter on lavapipe: pictures drawn into a colour target are read back
// and compared with what the test works out for every pixel (fitting, box
// filter, overlay blending), and frames in flight are checked to keep the
// pictures they were recorded with.
#include "engine/render/vk/presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vk_test.h"

namespace zarn::render::vk {
namespace {

using test::channel;
using test::ColourTarget;
using test::rgba;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[uint64_t{y} * width + x]; }
};

// Every texel different; alpha varies so that opaque output shows.
Picture gradient(uint32_t w, uint32_t h, uint32_t seed = 0) {
    Picture p{w, h, std::vector<uint32_t>(uint64_t{w} * h)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            p.pixels[uint64_t{y} * w + x] = rgba((x * 37 + seed * 11) & 0xFF, (y * 53 + seed * 29) & 0xFF,
                                                 (x * 7 + y * 13 + seed) & 0xFF, (x * 5 + y * 3 + 64) & 0xFF);
        }
    }
    return p;
}

Picture checkerboard(uint32_t w, uint32_t h) {
    Picture p{w, h, std::vector<uint32_t>(uint64_t{w} * h)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            p.pixels[uint64_t{y} * w + x] = (x + y) & 1 ? rgba(255, 255, 255, 255) : rgba(0, 0, 0, 255);
        }
    }
    return p;
}

uint32_t to_byte(float v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The picture coordinate (0-1) of a target pixel's centre, for a picture
// drawn with half-size `scale` about the centre.
float picture_coordinate(uint32_t pixel, uint32_t size, float scale) {
    const float ndc = (static_cast<float>(pixel) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f;
    return (ndc / scale + 1.0f) * 0.5f;
}

// What one tap of nearest sampling shows at each pixel: the picture where its
// rectangle covers the pixel's centre, `clear` elsewhere; opaque unless
// keep_alpha.
Picture expected_nearest(const Picture& p, VkExtent2D target, float sx, float sy, uint32_t clear,
                         bool keep_alpha) {
    Picture out{target.width, target.height, std::vector<uint32_t>(uint64_t{target.width} * target.height)};
    for (uint32_t y = 0; y < target.height; ++y) {
        for (uint32_t x = 0; x < target.width; ++x) {
            const float u = picture_coordinate(x, target.width, sx);
            const float v = picture_coordinate(y, target.height, sy);
            uint32_t value = clear;
            if (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) {
                const uint32_t tx = std::min(static_cast<uint32_t>(u * p.width), p.width - 1);
                const uint32_t ty = std::min(static_cast<uint32_t>(v * p.height), p.height - 1);
                value = p.at(tx, ty);
                if (!keep_alpha) value |= 0xFF000000u;
            }
            out.pixels[uint64_t{y} * target.width + x] = value;
        }
    }
    return out;
}

// Compares channel by channel within `tolerance`; reports the first misses.
void expect_pixels(const std::vector<uint32_t>& got, const Picture& want, int tolerance,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.pixels.size()) << what;
    int misses = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            const int d = static_cast<int>(channel(got[i], c)) - static_cast<int>(channel(want.pixels[i], c));
            if (std::abs(d) > tolerance) {
                if (++misses <= 5) {
                    ADD_FAILURE() << what << ": pixel (" << i % want.width << ", " << i / want.width
                                  << ") channel " << c << " is " << channel(got[i], c) << ", expected "
                                  << channel(want.pixels[i], c);
                }
                break;
            }
        }
    }
    EXPECT_EQ(misses, 0) << what << ": pixels that differ";
}

std::string output_path(const std::string& name) {
    return std::string(VK_TEST_OUTPUT_DIR) + "/" + name + ".png";
}

class PresenterTest : public test::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        if (HasFatalFailure()) return;
        // Both offscreen targets of the frames in flight; their render passes
        // are compatible, so one pipeline draws into either.
        ASSERT_TRUE(targets[0].create(context, {320, 180}));
        ASSERT_TRUE(targets[1].create(context, {320, 180}));
    }
    void release() override {
        presenter.destroy();
        for (ColourTarget& t : targets) t.destroy();
        for (render::vk::Image& v : views) v.reset();
        for (VkEvent e : event_pool) {
            if (e) vkDestroyEvent(context.device, e, nullptr);
        }
    }

    void remake_target(int i, VkExtent2D size) {
        targets[i].destroy();
        ASSERT_TRUE(targets[i].create(context, size));
    }

    // The fit as its owner keeps it; the presenter is pointed at these by the tests that fit.
    uint8_t fit_mode = 0;
    float fit_aspect = 0.0f;

    bool make_presenter(uint8_t blend = 0) {
        presenter.blend = blend;
        const bool ok = presenter.create(context, targets[0].render_pass);
        EXPECT_TRUE(ok) << presenter.error;
        return ok;
    }

    // One frame: an upload when a picture is given, then a draw into target i
    // (draw_view when view is given), submitted and waited for.
    std::vector<uint32_t> frame(const Picture* picture, int i = 0, VkImageView view = VK_NULL_HANDLE,
                                uint32_t view_width = 0, uint32_t view_height = 0, bool* drawn = nullptr) {
        VkCommandBuffer cb = begin_commands();
        if (picture) {
            EXPECT_TRUE(presenter.upload(cb, picture->pixels.data(), picture->width, picture->height, {}))
                << presenter.error;
        }
        targets[i].begin(cb, clear_colour);
        const bool ok = view ? presenter.draw_view(cb, view, view_width, view_height, targets[i].extent)
                             : presenter.draw(cb, targets[i].extent);
        if (drawn) *drawn = ok;
        targets[i].end(cb);
        finish_commands(cb);
        return targets[i].pixels();
    }

    // A sampled image holding the picture, in the shader-read-only layout.
    VkImageView make_view(int i, const Picture& p) {
        render::vk::HostBuffer staging;
        EXPECT_TRUE(staging.ensure(context, p.pixels.size() * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
        staging.write(p.pixels.data(), p.pixels.size() * 4, 0);
        EXPECT_TRUE(views[i].create(context, VK_FORMAT_R8G8B8A8_UNORM, {p.width, p.height},
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT));
        VkCommandBuffer cb = begin_commands();
        image_barrier(cb, views[i].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {p.width, p.height, 1};
        vkCmdCopyBufferToImage(cb, staging.buffer, views[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        image_barrier(cb, views[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        finish_commands(cb);
        return views[i].view;
    }

    uint32_t clear_pixel() const {
        return rgba(to_byte(clear_colour[0]), to_byte(clear_colour[1]), to_byte(clear_colour[2]),
                    to_byte(clear_colour[3]));
    }

    // What the target is cleared to before each draw.
    float clear_colour[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    Presenter presenter;
    ColourTarget targets[2];
    render::vk::Image views[3];
    VkEvent event_pool[16]{};
};

TEST_F(PresenterTest, NothingIsDrawnBeforeAPictureArrives) {
    ASSERT_TRUE(make_presenter());
    const Picture p = gradient(16, 12);
    VkCommandBuffer cb = begin_commands();
    EXPECT_FALSE(presenter.upload(cb, p.pixels.data(), 0, 12, {}));
    EXPECT_FALSE(presenter.upload(cb, p.pixels.data(), 16, 0, {}));
    EXPECT_FALSE(presenter.upload(cb, nullptr, 16, 12, {}));
    targets[0].begin(cb, clear_colour);
    EXPECT_FALSE(presenter.draw(cb, targets[0].extent));
    EXPECT_FALSE(presenter.draw_view(cb, VK_NULL_HANDLE, 16, 12, targets[0].extent));
    targets[0].end(cb);
    finish_commands(cb);
    expect_pixels(targets[0].pixels(), Picture{320, 180, std::vector<uint32_t>(320 * 180, clear_pixel())}, 0,
                  "only the clear colour");

    // A refused upload of the picture's size keeps the last picture.
    frame(&p);
    bool drawn = false;
    VkCommandBuffer again = begin_commands();
    EXPECT_FALSE(presenter.upload(again, nullptr, 16, 12, {}));
    targets[0].begin(again, clear_colour);
    drawn = presenter.draw(again, targets[0].extent);
    targets[0].end(again);
    finish_commands(again);
    EXPECT_TRUE(drawn);
    expect_pixels(targets[0].pixels(),
                  expected_nearest(p, targets[0].extent, 0.75f, 1.0f, clear_pixel(), false), 0,
                  "the last picture");
}

TEST_F(PresenterTest, CheckerboardDrawnAtHalfSizeIsUniformGrey) {
    remake_target(0, {640, 480});
    ASSERT_TRUE(make_presenter());
    const Picture board = checkerboard(1280, 960);
    const PresentPush push = presenter.push_constants(1280, 960, {640, 480});
    EXPECT_FLOAT_EQ(push.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(push.scale[1], 1.0f);
    EXPECT_FLOAT_EQ(push.ratio[0], 2.0f);
    EXPECT_FLOAT_EQ(push.ratio[1], 2.0f);
    EXPECT_FLOAT_EQ(push.texel[0], 1.0f / 1280);
    EXPECT_FLOAT_EQ(push.texel[1], 1.0f / 960);

    const std::vector<uint32_t> got = frame(&board);
    test::keep_png(output_path("presenter-checkerboard-640x480"), got, 640, 480);
    // Each 2 x 2 box holds two black and two white texels.
    uint32_t lowest = 255, highest = 0;
    for (uint32_t p : got) {
        for (int c = 0; c < 3; ++c) {
            lowest = std::min(lowest, channel(p, c));
            highest = std::max(highest, channel(p, c));
        }
        ASSERT_EQ(channel(p, 3), 255u);
    }
    EXPECT_GE(lowest, 127u);
    EXPECT_LE(highest, 128u);
}

TEST_F(PresenterTest, FitModesAndAspectComeFromTheFramework) {
    presenter.fit_mode = &fit_mode;
    presenter.fit_aspect = &fit_aspect;
    ASSERT_TRUE(make_presenter());
    const Picture p = gradient(16, 12);  // 4:3
    struct Case {
        const char* name;
        uint8_t mode;
        float aspect;
        VkExtent2D target;
        float sx, sy;
    };
    const Case cases[] = {
        {"fit-16x9", 0, 0.0f, {320, 180}, 0.75f, 1.0f},         // bars left and right
        {"fill-16x9", 1, 0.0f, {320, 180}, 1.0f, 4.0f / 3.0f},  // top and bottom cropped
        {"stretch-16x9", 2, 0.0f, {320, 180}, 1.0f, 1.0f},
        {"stretch-any-other-mode", 200, 0.0f, {320, 180}, 1.0f, 1.0f},
        {"fit-as-2to1-in-4x3", 0, 2.0f, {320, 240}, 1.0f, 2.0f / 3.0f},  // bars above and below
        {"fit-4x3-in-narrow", 0, -1.0f, {192, 320}, 1.0f, 0.45f},        // the picture's own aspect
        {"fill-4x3-in-narrow", 1, 0.0f, {192, 320}, 1.0f / 0.45f, 1.0f},
    };
    for (const Case& c : cases) {
        fit_mode = c.mode;
        fit_aspect = c.aspect;
        const PresentPush push = presenter.push_constants(p.width, p.height, c.target);
        EXPECT_NEAR(push.scale[0], c.sx, 1e-5) << c.name;
        EXPECT_NEAR(push.scale[1], c.sy, 1e-5) << c.name;
        EXPECT_NEAR(push.ratio[0], p.width / (c.target.width * c.sx), 1e-5) << c.name;
        EXPECT_NEAR(push.ratio[1], p.height / (c.target.height * c.sy), 1e-5) << c.name;
        EXPECT_EQ(push.mode[0], 0.0f);

        remake_target(0, c.target);
        const std::vector<uint32_t> got = frame(&p);
        test::keep_png(output_path(std::string("presenter-") + c.name), got, c.target.width, c.target.height);
        expect_pixels(got, expected_nearest(p, c.target, c.sx, c.sy, clear_pixel(), false), 0, c.name);
    }

    // Until the owner points them elsewhere a presenter fits inside at the
    // picture's own aspect.
    Presenter fresh;
    EXPECT_EQ(*fresh.fit_mode, 0);
    EXPECT_EQ(*fresh.fit_aspect, 0.0f);
    const PresentPush push = fresh.push_constants(16, 12, {320, 180});
    EXPECT_FLOAT_EQ(push.scale[0], 0.75f);
    EXPECT_FLOAT_EQ(push.scale[1], 1.0f);
}

TEST_F(PresenterTest, BoxFilterAveragesUpToFourByFourTexels) {
    remake_target(0, {40, 30});
    ASSERT_TRUE(make_presenter());
    // Picture pixels per window pixel, and so the taps per axis; the sample
    // positions of these ratios never fall on a texel edge.
    for (float ratio : {1.0f, 1.5f, 3.0f, 8.0f}) {
        const Picture p = gradient(static_cast<uint32_t>(40 * ratio), static_cast<uint32_t>(30 * ratio));
        const int taps = std::clamp(static_cast<int>(std::ceil(ratio - 0.05f)), 1, 4);
        Picture want{40, 30, std::vector<uint32_t>(40 * 30)};
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = 0; x < 40; ++x) {
                float sum[4] = {};
                for (int j = 0; j < taps; ++j) {
                    for (int i = 0; i < taps; ++i) {
                        const float tx = (x + 0.5f) * ratio - (taps - 1) * 0.5f + i;
                        const float ty = (y + 0.5f) * ratio - (taps - 1) * 0.5f + j;
                        const uint32_t px = std::clamp<int>(static_cast<int>(std::floor(tx)), 0, p.width - 1);
                        const uint32_t py =
                            std::clamp<int>(static_cast<int>(std::floor(ty)), 0, p.height - 1);
                        for (int c = 0; c < 4; ++c) sum[c] += channel(p.at(px, py), c) / 255.0f;
                    }
                }
                const float n = static_cast<float>(taps * taps);
                want.pixels[y * 40 + x] =
                    rgba(to_byte(sum[0] / n), to_byte(sum[1] / n), to_byte(sum[2] / n), 255);
            }
        }
        expect_pixels(frame(&p), want, 1, "ratio " + std::to_string(ratio));
    }
}

TEST_F(PresenterTest, OverlayCoversTheTargetAndKeepsThePicturesAlpha) {
    presenter.fit_mode = &fit_mode;
    fit_mode = 0;  // ignored in overlay mode, as is the aspect
    ASSERT_TRUE(make_presenter(1));
    // Drawn over a transparent target, the result's alpha is the picture's.
    clear_colour[3] = 0.0f;
    // A premultiplied picture: no channel above its alpha.
    Picture p = gradient(16, 12);
    for (uint32_t& px : p.pixels) {
        const uint32_t a = channel(px, 3);
        px = rgba(channel(px, 0) * a / 255, channel(px, 1) * a / 255, channel(px, 2) * a / 255, a);
    }
    const PresentPush push = presenter.push_constants(16, 12, targets[0].extent);
    EXPECT_EQ(push.scale[0], 1.0f);
    EXPECT_EQ(push.scale[1], 1.0f);
    EXPECT_EQ(push.mode[0], 1.0f);

    const std::vector<uint32_t> got = frame(&p);
    test::keep_png(output_path("presenter-overlay"), got, 320, 180);
    Picture want = expected_nearest(p, targets[0].extent, 1.0f, 1.0f, clear_pixel(), true);
    for (uint32_t& px : want.pixels) {
        const float keep = 1.0f - channel(px, 3) / 255.0f;
        uint32_t out[4];
        for (int c = 0; c < 4; ++c) {
            out[c] = to_byte(channel(px, c) / 255.0f + clear_colour[c] * keep);
        }
        px = rgba(out[0], out[1], out[2], out[3]);
    }
    expect_pixels(got, want, 1, "overlay");
}

TEST_F(PresenterTest, UploadsAlternateFrameCopiesAndReuseTheirImages) {
    ASSERT_TRUE(make_presenter());
    const Picture a = gradient(16, 12, 1), b = gradient(16, 12, 2), c = gradient(16, 12, 3);
    const auto want = [&](const Picture& p) {
        return expected_nearest(p, targets[0].extent, 0.75f, 1.0f, clear_pixel(), false);
    };
    expect_pixels(frame(&a), want(a), 0, "first upload");
    const uint32_t first = presenter.shown;
    const VkImage first_image = presenter.frames[first].image;
    expect_pixels(frame(&b), want(b), 0, "second upload");
    EXPECT_NE(presenter.shown, first);
    // The third upload goes back to the first copy and keeps its image; its
    // barrier starts from the shader-read-only layout (the validation layer
    // checks the layout it names).
    ASSERT_TRUE(presenter.frames[first].uploaded);
    expect_pixels(frame(&c), want(c), 0, "third upload");
    EXPECT_EQ(presenter.shown, first);
    EXPECT_EQ(presenter.frames[first].image, first_image);

    // The staging copy can be drawn into before it reaches the GPU.
    VkCommandBuffer cb = begin_commands();
    ASSERT_TRUE(presenter.upload(cb, a.pixels.data(), 16, 12, [](uint32_t* pixels, uint32_t w, uint32_t h) {
        for (uint32_t i = 0; i < w * h; ++i) pixels[i] = rgba(255, 0, 0, 255);
    }));
    targets[0].begin(cb, clear_colour);
    ASSERT_TRUE(presenter.draw(cb, targets[0].extent));
    targets[0].end(cb);
    finish_commands(cb);
    expect_pixels(targets[0].pixels(),
                  want(Picture{16, 12, std::vector<uint32_t>(16 * 12, rgba(255, 0, 0, 255))}), 0,
                  "drawn over before the copy");

    // A new size makes that copy's image again.
    const Picture big = gradient(24, 18, 4);
    expect_pixels(frame(&big), want(big), 0, "new size");
    EXPECT_EQ(presenter.frames[presenter.shown].image_width, 24u);
}

TEST_F(PresenterTest, DrawViewSamplesAnotherImageInPlace) {
    ASSERT_TRUE(make_presenter());
    const Picture p = gradient(16, 12, 5), q = gradient(48, 36, 6);
    const VkImageView pv = make_view(0, p), qv = make_view(1, q);
    for (int round = 0; round < 2; ++round) {
        expect_pixels(frame(nullptr, 0, pv, 16, 12),
                      expected_nearest(p, targets[0].extent, 0.75f, 1.0f, clear_pixel(), false), 0,
                      "first view");
        expect_pixels(frame(nullptr, 0, qv, 48, 36),
                      expected_nearest(q, targets[0].extent, 0.75f, 1.0f, clear_pixel(), false), 0,
                      "second view");
    }
    bool drawn = true;
    frame(nullptr, 0, pv, 0, 12, &drawn);
    EXPECT_FALSE(drawn) << "a picture without pixels";
}

// Frames recorded the way the window records them, two in flight: before
// frame n is recorded only frame n - 2 is known to be finished. Each frame is
// held on the GPU by an event until the frame two later is about to be
// recorded, so the GPU lags as far as it may. Answers each frame's picture.
struct FlightFrame {
    const Picture* upload;  // or null
    int view = -1;          // index into the views, or -1 for draw
    const Picture* shows;   // what the frame must show
};

class FramesInFlightTest : public PresenterTest {
protected:
    std::vector<std::vector<uint32_t>> fly(const std::vector<FlightFrame>& frames,
                                           const Picture* const view_pictures[]) {
        VkEventCreateInfo event_info{};
        event_info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
        for (VkEvent& e : event_pool)
            EXPECT_EQ(vkCreateEvent(context.device, &event_info, nullptr, &e), VK_SUCCESS);
        std::vector<VkImageView> view_handles;
        for (int i = 0; i < 3; ++i) view_handles.push_back(make_view(i, *view_pictures[i]));
        remake_target(0, {32, 24});
        remake_target(1, {32, 24});
        fit_mode = 2;
        presenter.fit_mode = &fit_mode;

        struct Slot {
            VkCommandBuffer cb = VK_NULL_HANDLE;
            VkFence fence = VK_NULL_HANDLE;
            int frame = -1;
        } slots[2];
        std::vector<std::vector<uint32_t>> shown(frames.size());
        const auto retire = [&](Slot& s) {
            if (s.frame < 0) return;
            vkSetEvent(context.device, event_pool[s.frame]);
            EXPECT_EQ(vkWaitForFences(context.device, 1, &s.fence, VK_TRUE, 5'000'000'000ull), VK_SUCCESS);
            shown[s.frame] = targets[s.frame % 2].pixels();
            vkFreeCommandBuffers(context.device, pool, 1, &s.cb);
            vkDestroyFence(context.device, s.fence, nullptr);
            s = Slot{};
        };
        for (size_t n = 0; n < frames.size(); ++n) {
            Slot& s = slots[n % 2];
            retire(s);
            s.frame = static_cast<int>(n);
            s.cb = begin_commands();
            VkFenceCreateInfo fence_info{};
            fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            vkCreateFence(context.device, &fence_info, nullptr, &s.fence);
            vkCmdWaitEvents(s.cb, 1, &event_pool[n], VK_PIPELINE_STAGE_HOST_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                            nullptr, 0, nullptr, 0, nullptr);
            const FlightFrame& f = frames[n];
            if (f.upload) {
                EXPECT_TRUE(
                    presenter.upload(s.cb, f.upload->pixels.data(), f.upload->width, f.upload->height, {}))
                    << presenter.error;
            }
            ColourTarget& target = targets[n % 2];
            target.begin(s.cb, clear_colour);
            if (f.view >= 0) {
                EXPECT_TRUE(presenter.draw_view(s.cb, view_handles[f.view], view_pictures[f.view]->width,
                                                view_pictures[f.view]->height, target.extent));
            } else {
                EXPECT_TRUE(presenter.draw(s.cb, target.extent));
            }
            target.end(s.cb);
            vkEndCommandBuffer(s.cb);
            VkSubmitInfo submit{};
            submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &s.cb;
            EXPECT_EQ(vkQueueSubmit(context.queue, 1, &submit, s.fence), VK_SUCCESS);
        }
        for (size_t n = frames.size(); n < frames.size() + 2; ++n) retire(slots[n % 2]);
        return shown;
    }
};

TEST_F(FramesInFlightTest, EachFrameKeepsThePictureItWasRecordedWith) {
    ASSERT_TRUE(make_presenter());
    const Picture a = gradient(16, 12, 1), b = gradient(16, 12, 2), c = gradient(20, 15, 3),
                  d = gradient(16, 12, 4);
    const Picture v0 = gradient(16, 12, 10), v1 = gradient(24, 18, 11), v2 = gradient(16, 12, 12);
    const Picture* const view_pictures[] = {&v0, &v1, &v2};
    const std::vector<FlightFrame> frames = {
        {&a, -1, &a},      {&b, -1, &b},      {&c, -1, &c},  // a new size while the last frame is in flight
        {nullptr, 0, &v0}, {nullptr, 1, &v1}, {nullptr, 0, &v0},
        {nullptr, 2, &v2}, {nullptr, 1, &v1},  // views that are new to the sets
        {&d, -1, &d},      {nullptr, -1, &d},
    };
    const std::vector<std::vector<uint32_t>> shown = fly(frames, view_pictures);
    for (size_t n = 0; n < frames.size(); ++n) {
        expect_pixels(shown[n],
                      expected_nearest(*frames[n].shows, {32, 24}, 1.0f, 1.0f, clear_pixel(), false), 0,
                      "frame " + std::to_string(n));
    }
}

// The same frames through a presenter with one copy of everything: the frame
// in flight reads what the next frame wrote, and the validation layer objects
// to the set rewritten under it. This is what the frame copies prevent.
TEST_F(FramesInFlightTest, OneCopyForTwoFramesInFlightShowsTheNextFramesPicture) {
    presenter.frames_in_flight = 1;
    ASSERT_TRUE(make_presenter());
    expected_messages = {"VUID-vkUpdateDescriptorSets-None-03047"};
    const Picture a = gradient(16, 12, 1), b = gradient(16, 12, 2);
    const Picture v0 = gradient(16, 12, 10), v1 = gradient(16, 12, 11), v2 = gradient(16, 12, 12);
    const Picture* const view_pictures[] = {&v0, &v1, &v2};
    const std::vector<std::vector<uint32_t>> shown =
        fly({{&a, -1, &a}, {&b, -1, &b}, {nullptr, 0, &v0}, {nullptr, 1, &v1}}, view_pictures);
    const Picture want_b = expected_nearest(b, {32, 24}, 1.0f, 1.0f, clear_pixel(), false);
    EXPECT_TRUE(shown[0] == want_b.pixels) << "the first frame should have copied the second frame's staging";
    const Picture want_v1 = expected_nearest(v1, {32, 24}, 1.0f, 1.0f, clear_pixel(), false);
    EXPECT_TRUE(shown[2] == want_v1.pixels) << "the third frame should have sampled the fourth frame's view";
}

}  // namespace
}  // namespace zarn::render::vk
