// What the window tests share: a window opened on Xvfb through lavapipe
// with the validation layer, standard error watched for its messages, frames
// recorded as the live window records them, and openbox for the tests that
// need a window manager.
#pragma once

#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/vk/presenter.h"
#include "engine/render/vk/window.h"
#include "support/patience.h"
#include "vk_test.h"

namespace zarn::render::vk {

constexpr uint32_t picture_width = 320;
constexpr uint32_t picture_height = 240;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { tee_.emplace(); }
    void TearDown() override {
        close();
        tee_->stop();
        test::check_vulkan_messages(tee_->text(), expected_messages);
    }

    void open(int present_mode = 0, int present_path = 0, bool validation = true) {
        window = std::make_unique<Window>();
        window->present_mode = present_mode;
        window->present_path = present_path;
        ASSERT_TRUE(window->open("window test", int(picture_width), int(picture_height), validation))
            << window->error;
        if (validation) {
            ASSERT_NE(window->context.debug_messenger, VK_NULL_HANDLE)
                << "the validation layer is missing: run scripts/setup.sh";
        }
        ASSERT_NE(window->swapchain, VK_NULL_HANDLE);
        presenter.frames_in_flight = Window::frames_in_flight;
        ASSERT_TRUE(presenter.create(window->context, window->render_pass)) << presenter.error;
    }
    void close() {
        presenter.destroy();
        window.reset();
    }

    // One frame as the live window records it: the picture uploaded, the
    // render pass on the image's framebuffer with the picture drawn into it.
    // False when the frame was skipped or not presented; the swapchain is
    // then rebuilt, as the live window does.
    bool frame(bool keep = false, const std::vector<uint32_t>* picture = nullptr,
               uint32_t width = picture_width, uint32_t height = picture_height) {
        uint32_t image = 0;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        if (!window->begin_frame(image, cb)) {
            EXPECT_TRUE(window->recreate_swapchain()) << window->error;
            return false;
        }
        if (picture) {
            EXPECT_TRUE(presenter.upload(cb, picture->data(), width, height, {}));
        }
        VkClearValue clear[2]{};
        clear[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        clear[1].depthStencil = {0.0f, 0};
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = window->render_pass;
        begin.framebuffer = window->framebuffers[image];
        begin.renderArea = {{0, 0}, window->extent};
        begin.clearValueCount = 2;
        begin.pClearValues = clear;
        vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
        if (picture) {
            const VkViewport viewport{0, 0, float(window->extent.width), float(window->extent.height), 0, 1};
            const VkRect2D scissor{{0, 0}, window->extent};
            vkCmdSetViewport(cb, 0, 1, &viewport);
            vkCmdSetScissor(cb, 0, 1, &scissor);
            EXPECT_TRUE(presenter.draw(cb, window->extent));
        }
        vkCmdEndRenderPass(cb);
        if (keep) window->keep_presented();
        if (window->end_frame(image)) return true;
        EXPECT_TRUE(window->recreate_swapchain()) << window->error;
        return false;
    }

    std::string output() { return tee_->text(); }

    // Pumps the window's events until done() holds; false when it never did.
    template <typename Done>
    bool pump_until(Done done) {
        return test::repeat_until([&] { window->pump(5); }, done);
    }

    // Pumps until the window's drawable size is width x height.
    ::testing::AssertionResult reaches_size(int width, int height) {
        int w = 0, h = 0;
        if (pump_until([&] {
                SDL_GetWindowSizeInPixels(window->window, &w, &h);
                return w == width && h == height;
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the window stayed " << w << "x" << h;
    }

    std::unique_ptr<Window> window;
    Presenter presenter;
    std::vector<std::string> expected_messages;

private:
    std::optional<test::StderrTee> tee_;
};

// Openbox in this test's X server, until the end of the test.
class WindowManager {
public:
    WindowManager() {
        int status = 0;
        test::run("command -v openbox >/dev/null", &status);
        if (status != 0) {
            ADD_FAILURE() << "openbox is missing: run scripts/setup.sh";
            return;
        }
        const std::string ready = (dir_ / "ready").string();
        const std::string pid =
            test::run("openbox --sm-disable --startup " + test::quote("touch " + test::quote(ready)) +
                      " >/dev/null 2>&1 & echo $!");
        pid_ = std::stoi(pid);
        if (!test::repeat_until([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
                                [&] { return std::filesystem::exists(ready); }))
            ADD_FAILURE() << "openbox did not start";
    }
    ~WindowManager() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    test::TempDir dir_{"zarn-openbox"};
    pid_t pid_ = -1;
};

}  // namespace zarn::render::vk
