// What the Vulkan tests share: a context on lavapipe with the validation
// layer, standard error watched for the context's "vulkan: " messages, a
// one-shot command buffer, and a colour target that is read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/png/png.h"
#include "engine/render/vk/buffers.h"
#include "engine/render/vk/context.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/vk_target.h"

namespace zarn::test {

// Copies everything written to standard error (fd 2) through to where it went
// before, and keeps a copy to look at. text() holds everything written before
// it was called.
class StderrTee {
public:
    StderrTee() {
        std::fflush(stderr);
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        saved_ = dup(2);
        dup2(ends[1], 2);
        close(ends[1]);
        read_end_ = ends[0];
        fcntl(read_end_, F_SETFL, fcntl(read_end_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] {
            for (;;) {
                pollfd ready{read_end_, POLLIN, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
                std::lock_guard<std::mutex> lock(mutex_);
                if (!drain()) return;
            }
        });
    }
    ~StderrTee() { stop(); }
    StderrTee(const StderrTee&) = delete;
    StderrTee& operator=(const StderrTee&) = delete;

    // Restores standard error; what was written until then is in text().
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);  // closes the pipe's last write end: the reader sees its end
        reader_.join();
        close(read_end_);
        close(saved_);
        saved_ = -1;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (saved_ >= 0 && !ended_) drain();
        return text_;
    }

private:
    // Under the mutex: moves what the pipe holds now into the copy and
    // through. False once the pipe has ended.
    bool drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(read_end_, buf, sizeof buf);
            if (n == 0) {
                ended_ = true;
                return false;
            }
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = write(saved_, buf + done, static_cast<size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
            text_.append(buf, static_cast<size_t>(n));
        }
    }

    int saved_ = -1;
    int read_end_ = -1;
    bool ended_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
};

// The context's reports in text, one per line, without the prefix.
inline std::vector<std::string> vulkan_messages(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find("vulkan: ", at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
        }
        at += 8;
    }
    return out;
}

// Fails the running test for each "vulkan: " message in text that contains
// none of `expected`, and for each expected text that no message contains.
inline void check_vulkan_messages(const std::string& text, const std::vector<std::string>& expected) {
    const std::vector<std::string> messages = vulkan_messages(text);
    for (const std::string& m : messages) {
        bool wanted = false;
        for (const std::string& e : expected) wanted = wanted || m.find(e) != std::string::npos;
        if (!wanted) ADD_FAILURE() << "validation: " << m;
    }
    for (const std::string& e : expected) {
        bool seen = false;
        for (const std::string& m : messages) seen = seen || m.find(e) != std::string::npos;
        EXPECT_TRUE(seen) << "expected a validation message containing: " << e;
    }
}

// A headless window's instance extensions: a surface is possible, none is made.
inline const std::vector<const char*> headless_extensions{"VK_KHR_surface"};

// A fixture whose test fails on any message of the validation layer, from the
// context's creation to its destruction.
class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override {
        tee_.emplace();
        ASSERT_TRUE(context.create_instance(headless_extensions, true)) << context.error;
        ASSERT_NE(context.debug_messenger, VK_NULL_HANDLE)
            << "the validation layer is missing: run scripts/setup.sh";
        VkCommandPoolCreateInfo pool_info{};
        pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = context.queue_family;
        ASSERT_EQ(vkCreateCommandPool(context.device, &pool_info, nullptr, &pool), VK_SUCCESS);
    }
    void TearDown() override {
        release();
        if (pool) vkDestroyCommandPool(context.device, pool, nullptr);
        context.destroy();
        tee_->stop();
        check_vulkan_messages(tee_->text(), expected_messages);
    }
    // Objects of the test that must go before the context.
    virtual void release() {}

    VkCommandBuffer begin_commands() {
        VkCommandBufferAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        info.commandPool = pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateCommandBuffers(context.device, &info, &cb), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &begin);
        return cb;
    }
    // Submits, waits for the queue and frees the command buffer.
    void finish_commands(VkCommandBuffer cb) {
        ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        ASSERT_EQ(vkQueueSubmit(context.queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        vkQueueWaitIdle(context.queue);
        vkFreeCommandBuffers(context.device, pool, 1, &cb);
    }

    render::vk::Context context;
    VkCommandPool pool = VK_NULL_HANDLE;
    // Messages a test provokes on purpose (each must appear; others fail).
    std::vector<std::string> expected_messages;

private:
    std::optional<StderrTee> tee_;
};

// Keeps an RGBA picture as a PNG for a person to look at.
inline void keep_png(const std::string& path, const std::vector<uint32_t>& rgba, uint32_t width,
                     uint32_t height) {
    EXPECT_TRUE(png::write_file(path, rgba.data(), width, height)) << "could not write " << path;
}

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
inline uint32_t channel(uint32_t pixel, int i) {
    return (pixel >> (8 * i)) & 0xFF;
}

}  // namespace zarn::test
