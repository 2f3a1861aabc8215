/*
 * Renders a display list into an image of its own and makes the result available to the CPU or to
 * a shader. There is one command buffer and one fence, so a new recording starts after
 * finish_frame has seen the previous submission end. With `readback` set, render copies the image
 * into the readback buffer in the same submission; otherwise it leaves the image ready for
 * sampling, and pixels fetches it later through read_back. in_flight, has_frame, copied and
 * pixels_valid record how far the latest frame has come.
 */
#include "engine/render/vk/offscreen_target.h"

#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"
#include "engine/render/vk/renderer.h"

namespace zarn::render::vk {

namespace {

// Four bytes per pixel, which the size of the readback buffer in create relies on.
constexpr VkFormat COLOUR_FORMAT = VK_FORMAT_R8G8B8A8_UNORM;
constexpr const char* TIMEOUT_TEXT = "the GPU did not finish the frame within a second";

// The command buffer must not be pending on the GPU, so callers go through finish_frame first.
bool begin_one_time(VkCommandBuffer cb) {
    vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    return vkBeginCommandBuffer(cb, &begin) == VK_SUCCESS;
}

}  // namespace

// A timeout comes back as VK_TIMEOUT, which is not a negative error code, so the result has to be
// compared with VK_SUCCESS.
VkResult OffscreenTarget::wait_for_fence_default(VkDevice device, VkFence f, uint64_t timeout_ns) {
    return vkWaitForFences(device, 1, &f, VK_TRUE, timeout_ns);
}

OffscreenTarget::~OffscreenTarget() {
    destroy();
}

// Starts with destroy, so it can be called again for a new size. `context` is set before the first
// step that can fail, which lets destroy free whatever a failed create leaves behind.
bool OffscreenTarget::create(Context& owner, uint32_t w, uint32_t h) {
    destroy();
    context = &owner;
    width = w;
    height = h;
    if (w == 0 || h == 0) {
        error = "an offscreen target needs a non-empty size";
        return false;
    }
    // A size asked for at run time (a scale or aspect from the frontend) may
    // be more than the device can make.
    if (w > owner.max_image_dimension_2d || h > owner.max_image_dimension_2d) {
        error = "an offscreen target of " + std::to_string(w) + "x" + std::to_string(h) +
                " is larger than the device's images (" + std::to_string(owner.max_image_dimension_2d) + ")";
        return false;
    }
    const VkDevice device = owner.device;
    const VkExtent2D extent{w, h};
    if (!colour.create(owner, COLOUR_FORMAT, extent,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT)) {
        error = "could not create the offscreen colour attachment";
        return false;
    }
    const VkFormat depth_format = pick_depth_format(owner.physical_device);
    // The view may name the stencil aspect only when the chosen format has one.
    const VkImageAspectFlags depth_aspect =
        VK_IMAGE_ASPECT_DEPTH_BIT | (has_stencil(depth_format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    if (depth_format == VK_FORMAT_UNDEFINED ||
        !depth.create(owner, depth_format, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                      depth_aspect)) {
        error = "could not create the offscreen depth attachment";
        return false;
    }

    // The copy into the readback buffer waits for the frame's colour writes.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = 0;
    // An external destination makes this cover commands recorded after the render pass, which is
    // where record_copy puts the copy.
    dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    RenderPassState pass;
    pass.colour_format = COLOUR_FORMAT;
    // The render pass itself moves the image to this layout, so record_copy needs no barrier
    // before it, and the sampling path in render starts from the same layout.
    pass.colour_final_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    pass.depth_format = depth_format;
    pass.clear_stencil = true;
    pass.dependencies = &dependency;
    pass.dependency_count = 1;
    render_pass = make_render_pass(device, pass);
    if (!render_pass) {
        error = "vkCreateRenderPass failed for the offscreen target";
        return false;
    }

    // Colour is attachment 0 and depth attachment 1; the clear values in render follow the same
    // order.
    const VkImageView views[2] = {colour.view, depth.view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = w;
    fb.height = h;
    fb.layers = 1;
    if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        error = "vkCreateFramebuffer failed for the offscreen target";
        return false;
    }

    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets begin_one_time reset the command buffer by itself; without the flag only the whole pool
    // could be reset.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = owner.queue_family;
    if (vkCreateCommandPool(device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
        command_pool = VK_NULL_HANDLE;
        error = "vkCreateCommandPool failed for the offscreen target";
        return false;
    }
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = command_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &alloc, &command_buffer) != VK_SUCCESS) {
        command_buffer = VK_NULL_HANDLE;
        error = "vkAllocateCommandBuffers failed for the offscreen target";
        return false;
    }
    // Created unsignalled. A wait before the first submit would run into the timeout, which is why
    // finish_frame looks at in_flight first.
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (vkCreateFence(device, &fence_info, nullptr, &fence) != VK_SUCCESS) {
        fence = VK_NULL_HANDLE;
        error = "vkCreateFence failed for the offscreen target";
        return false;
    }
    // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
    if (!readback_buffer.ensure(owner, uint64_t{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        error = "could not allocate the readback buffer";
        return false;
    }
    return true;
}

// True when nothing is running on the GPU any more. After a timeout in_flight stays set, so the
// next call waits for the same frame again.
bool OffscreenTarget::finish_frame() {
    if (!in_flight) return true;
    if (wait_for_fence(context->device, fence, FENCE_TIMEOUT_NS) != VK_SUCCESS) {
        error = TIMEOUT_TEXT;
        return false;
    }
    in_flight = false;
    return true;
}

// For callers that cannot go on with a frame still running. When the fence wait fails it waits for
// the whole device, and then clears in_flight whatever that wait returned.
void OffscreenTarget::settle() {
    if (finish_frame()) return;
    vkDeviceWaitIdle(context->device);
    in_flight = false;
}

void OffscreenTarget::wait_for_texture_frames(uint64_t frame) {
    // Waits if the running frame was recorded at or before the given texture cache frame. With
    // texture_frame 7, a call with 7 or 9 waits and one with 6 returns at once.
    if (context && in_flight && texture_frame <= frame) settle();
}

bool OffscreenTarget::submit() {
    // A fence may be reset only when no submission is using it, so finish_frame must have
    // succeeded before. If the submit then fails, in_flight stays false and nobody waits for a
    // fence that will not signal.
    vkResetFences(context->device, 1, &fence);
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &command_buffer;
    if (vkQueueSubmit(context->queue, 1, &info, fence) != VK_SUCCESS) return false;
    in_flight = true;
    return true;
}

// To be recorded outside a render pass, with the image in the transfer source layout.
void OffscreenTarget::record_copy() {
    VkBufferImageCopy region{};
    // The row length left at 0 means tightly packed rows, so pixel (x, y) starts at byte (y *
    // width + x) * 4.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(command_buffer, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback_buffer.buffer, 1, &region);
    // The CPU reads the buffer once the fence has signalled.
    VkMemoryBarrier host{};
    // The fence tells when the copy is done, but the barrier is needed to make its writes visible
    // to reads by the CPU.
    host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &host, 0, nullptr, 0, nullptr);
}

bool OffscreenTarget::render(Renderer& renderer, const pvr::DisplayList& list, const FrameParams& frame) {
    if (!context || !command_buffer) return false;
    // A frame still on the GPU keeps its command buffer: nothing is reset
    // until its fence has signalled.
    if (!finish_frame()) return false;
    // Cleared before recording, because the old image is about to be overwritten. If a later step
    // fails, pixels answers null instead of an earlier frame.
    pixels_valid = false;
    has_frame = false;
    if (!begin_one_time(command_buffer)) {
        error = "vkBeginCommandBuffer failed";
        return false;
    }

    // Noted for wait_for_texture_frames, which compares it while this frame is in flight.
    texture_frame = renderer.texture_cache.frame;
    // Comes before the render pass begins, because Vulkan does not allow transfer commands inside
    // one.
    renderer.prepare(command_buffer, list);
    // The colour attachment is not written until the uploads just recorded,
    // the previous frame's copy and the presenter's reads of that frame
    // are done.
    vkCmdPipelineBarrier(
        command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);

    // Depth 0 is the far end: nearer fragments have larger depths.
    VkClearValue clear[2]{};
    clear[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    clear[1].depthStencil = {0.0f, 0};
    const VkExtent2D extent{width, height};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = render_pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, extent};
    begin.clearValueCount = 2;
    begin.pClearValues = clear;
    vkCmdBeginRenderPass(command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetViewport(command_buffer, 0, 1, &viewport);
    vkCmdSetScissor(command_buffer, 0, 1, &scissor);
    renderer.draw(command_buffer, list, frame, extent);
    vkCmdEndRenderPass(command_buffer);

    // With a readback the image stays in the transfer source layout; without one it is moved to
    // the layout for sampling. read_back counts on the second case.
    if (readback) {
        record_copy();
    } else {
        image_barrier(command_buffer, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
    if (vkEndCommandBuffer(command_buffer) != VK_SUCCESS) {
        error = "vkEndCommandBuffer failed";
        return false;
    }
    if (!submit()) {
        error = "vkQueueSubmit failed";
        return false;
    }
    // Remembers what this frame did, as `readback` may be changed before pixels asks for the
    // result.
    copied = readback;
    has_frame = true;
    ++frames;
    return true;
}

// The pointer leads into the mapped buffer, whose contents the next copy overwrites. A null after
// a timeout is not final: the frame is kept and a later call tries again.
const uint8_t* OffscreenTarget::pixels() {
    if (pixels_valid) return readback_buffer.mapped;
    if (!has_frame) return nullptr;
    if (copied) {
        if (!finish_frame()) return nullptr;
    } else if (!read_back()) {
        return nullptr;
    }
    pixels_valid = true;
    return readback_buffer.mapped;
}

// Uses the frame's own command buffer a second time, so the frame has to be finished before the
// copy can be recorded.
bool OffscreenTarget::read_back() {
    if (!command_buffer || !has_frame) return false;
    if (!finish_frame()) return false;
    // A frame recorded with its copy is in the buffer already.
    if (copied) return true;
    if (!begin_one_time(command_buffer)) return false;
    // Sampled in place until now: taken to the transfer layout for the copy
    // and back, so direct presentation can go on sampling it.
    image_barrier(command_buffer, colour.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                  VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    record_copy();
    image_barrier(command_buffer, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (vkEndCommandBuffer(command_buffer) != VK_SUCCESS) return false;
    if (!submit()) return false;
    // On a timeout the copy stays in flight: the next render or read waits
    // for it before touching the command buffer.
    return finish_frame();
}

// May be called more than once, or on a target that was never created: the handles are cleared,
// and with `context` null the Vulkan part is skipped.
void OffscreenTarget::destroy() {
    if (context && context->device) {
        const VkDevice device = context->device;
        // Nothing the GPU may still use is released.
        settle();
        if (fence) vkDestroyFence(device, fence, nullptr);
        // Destroying the pool frees its command buffer, which is why command_buffer is merely set
        // to null below.
        if (command_pool) vkDestroyCommandPool(device, command_pool, nullptr);
        if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
        if (render_pass) vkDestroyRenderPass(device, render_pass, nullptr);
    }
    fence = VK_NULL_HANDLE;
    command_pool = VK_NULL_HANDLE;
    command_buffer = VK_NULL_HANDLE;
    framebuffer = VK_NULL_HANDLE;
    render_pass = VK_NULL_HANDLE;
    readback_buffer.reset();
    colour.reset();
    depth.reset();
    pixels_valid = false;
    in_flight = false;
    has_frame = false;
    // Last, and it also turns render and wait_for_texture_frames into calls that do nothing until
    // the next create.
    context = nullptr;
}

}  // namespace zarn::render::vk
