// An offscreen colour target for drawing tests and benchmarks: an RGBA8 image
// with a render pass and framebuffer, and a buffer it is read back into.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/render/vk/buffers.h"
#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"

namespace zarn::test {

// An RGBA8 colour target with its render pass (cleared, then kept in the
// transfer-source layout) and a buffer it is read back into.
struct ColourTarget {
    render::vk::Image image;
    render::vk::HostBuffer readback;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkExtent2D extent{};
    VkDevice device = VK_NULL_HANDLE;

    bool create(const render::vk::Context& context, VkExtent2D size) {
        device = context.device;
        extent = size;
        if (!image.create(context, VK_FORMAT_R8G8B8A8_UNORM, size,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                              VK_IMAGE_USAGE_SAMPLED_BIT,
                          VK_IMAGE_ASPECT_COLOR_BIT)) {
            return false;
        }
        if (!readback.ensure(context, uint64_t{size.width} * size.height * 4,
                             VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
            return false;
        }
        // Earlier transfers (the read-back of the previous frame) finish
        // before the attachment is cleared; the copy after waits for the
        // attachment's writes.
        VkSubpassDependency deps[2]{};
        deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        deps[0].dstSubpass = 0;
        deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        deps[0].srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
        deps[1].srcSubpass = 0;
        deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        render::vk::RenderPassState pass;
        pass.colour_format = VK_FORMAT_R8G8B8A8_UNORM;
        pass.colour_final_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        pass.dependencies = deps;
        pass.dependency_count = 2;
        render_pass = render::vk::make_render_pass(device, pass);
        if (!render_pass) return false;
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = render_pass;
        fb.attachmentCount = 1;
        fb.pAttachments = &image.view;
        fb.width = size.width;
        fb.height = size.height;
        fb.layers = 1;
        return vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) == VK_SUCCESS;
    }

    // Begins the render pass cleared to `clear` (0-1 per channel), with
    // viewport and scissor over the whole target.
    void begin(VkCommandBuffer cb, const float (&clear)[4]) const {
        VkClearValue value{};
        for (int i = 0; i < 4; ++i) value.color.float32[i] = clear[i];
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = render_pass;
        begin.framebuffer = framebuffer;
        begin.renderArea = {{0, 0}, extent};
        begin.clearValueCount = 1;
        begin.pClearValues = &value;
        vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
        VkViewport viewport{0, 0, float(extent.width), float(extent.height), 0, 1};
        VkRect2D scissor{{0, 0}, extent};
        vkCmdSetViewport(cb, 0, 1, &viewport);
        vkCmdSetScissor(cb, 0, 1, &scissor);
    }
    // Ends the render pass and, with read_back, copies the picture into the
    // read-back buffer.
    void end(VkCommandBuffer cb, bool read_back = true) const {
        vkCmdEndRenderPass(cb);
        if (!read_back) return;
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {extent.width, extent.height, 1};
        vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                               &region);
        VkMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0,
                             nullptr, 0, nullptr);
    }
    // The read-back pixel at (x, y): bytes R, G, B, A from the low end.
    uint32_t pixel(uint32_t x, uint32_t y) const {
        uint32_t p;
        std::memcpy(&p, readback.mapped + (uint64_t{y} * extent.width + x) * 4, 4);
        return p;
    }
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out(uint64_t{extent.width} * extent.height);
        std::memcpy(out.data(), readback.mapped, out.size() * 4);
        return out;
    }
    void destroy() {
        if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
        if (render_pass) vkDestroyRenderPass(device, render_pass, nullptr);
        framebuffer = VK_NULL_HANDLE;
        render_pass = VK_NULL_HANDLE;
        image.reset();
        readback.reset();
    }
};

}  // namespace zarn::test
