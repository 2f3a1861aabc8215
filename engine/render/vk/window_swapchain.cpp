// The window's frame machinery: the presentable images (a Vulkan swapchain,
// or the DXGI presenter's two shared images), the render pass, depth buffer
// and framebuffers every presented frame is drawn in, two frames in flight,
// and the copy of a presented image kept for screenshots.
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "engine/render/vk/dxgi_policy.h"
#include "engine/render/vk/dxgi_presenter.h"
#include "engine/render/vk/pipeline_objects.h"
#include "engine/render/vk/window.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// On failure the handle is set to null, because Vulkan leaves the output undefined then.
// frame_not_submitted depends on this helper writing straight into the slot of a fence it has just
// destroyed.
bool make_fence(VkDevice device, VkFence& fence) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    info.flags = VK_FENCE_CREATE_SIGNALED_BIT;  // a frame not yet submitted is done
    if (vkCreateFence(device, &info, nullptr, &fence) == VK_SUCCESS) return true;
    fence = VK_NULL_HANDLE;
    return false;
}

bool make_semaphore(VkDevice device, VkSemaphore& semaphore) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (vkCreateSemaphore(device, &info, nullptr, &semaphore) == VK_SUCCESS) return true;
    semaphore = VK_NULL_HANDLE;
    return false;
}

// Ends the run by exception, for results after which the frame loop cannot go on. A lost device
// gets its own wording, while other results are reported by number.
[[noreturn]] void fail_run(const char* what, VkResult result) {
    char text[160];
    if (result == VK_ERROR_DEVICE_LOST) {
        std::snprintf(text, sizeof text, "swapchain: the Vulkan device was lost (%s)", what);
    } else {
        std::snprintf(text, sizeof text, "swapchain: %s failed (%d)", what, static_cast<int>(result));
    }
    throw std::runtime_error(text);
}

}  // namespace

// Makes the objects that outlive a swapchain: destroy_swapchain leaves them alone, so a resize
// does not rebuild them. On failure it returns false with error set, and what was made so far
// stays in the members.
bool Window::create_frame_objects() {
    const VkDevice device = context.device;
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // begin_frame resets one slot's command buffer at a time, which a pool permits only with this
    // flag.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = context.queue_family;
    if (vkCreateCommandPool(device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
        command_pool = VK_NULL_HANDLE;
        error = "swapchain: vkCreateCommandPool failed";
        return false;
    }
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = command_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = frames_in_flight;
    command_buffers.assign(frames_in_flight, VK_NULL_HANDLE);
    if (vkAllocateCommandBuffers(device, &allocate, command_buffers.data()) != VK_SUCCESS) {
        command_buffers.clear();
        error = "swapchain: vkAllocateCommandBuffers failed";
        return false;
    }
    // A semaphore enters the list only once it exists, so the lists never hold a handle from a
    // failed creation.
    auto add_semaphore = [&](std::vector<VkSemaphore>& list) {
        VkSemaphore semaphore;
        if (!make_semaphore(device, semaphore)) {
            error = "swapchain: vkCreateSemaphore failed";
            return false;
        }
        list.push_back(semaphore);
        return true;
    };
    // These are picked by image index in end_frame, not by frame slot. A frame's fence says
    // nothing about when the presentation has finished waiting on its semaphore, but getting the
    // same image again does.
    for (uint32_t i = 0; i < render_finished_count; ++i) {
        if (!add_semaphore(render_finished)) return false;
    }
    // A fence and an image_available semaphore belong to a frame slot, so both lists are indexed
    // by frame.
    for (uint32_t f = 0; f < frames_in_flight; ++f) {
        VkFence fence;
        if (!make_fence(device, fence)) {
            error = "swapchain: vkCreateFence failed";
            return false;
        }
        fences.push_back(fence);
        if (!add_semaphore(image_available)) return false;
    }
    return true;
}

// Without a window the size is 0x0. The clamp to 0 keeps a negative size from turning into a huge
// unsigned one.
VkExtent2D Window::size_in_pixels() const {
    int width = 0;
    int height = 0;
    if (window) SDL_GetWindowSizeInPixels(window, &width, &height);
    return {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
}

// Success does not mean there is something to draw into: a window without area, such as a
// minimised one, also returns true but leaves images empty and swapchain null. begin_frame then
// returns false until the window has a size again. The members must be empty on entry, so
// destroy_swapchain comes first when there was an earlier swapchain.
bool Window::create_swapchain() {
    if (dxgi) {
        extent = size_in_pixels();
        if (extent.width < 1 || extent.height < 1) return true;
        format = VK_FORMAT_B8G8R8A8_UNORM;
        std::string reason;
        if (!dxgi->resize(extent.width, extent.height, reason)) {
            error = reason;
            return false;
        }
        images = dxgi->images;
        if (switches::swapchain_trace())
            std::fprintf(stderr, "swapchain: DXGI %ux%u\n", extent.width, extent.height);
        return create_framebuffers(static_cast<uint32_t>(images.size()));
    }
    uint32_t image_count = 0;
    if (!create_vulkan_swapchain(image_count)) return false;
    // A null swapchain after success means the surface had no area, so there are no images to
    // build framebuffers for.
    if (!swapchain) return true;
    return create_framebuffers(image_count);
}

// Mode 0 is vsync, 1 asks for mailbox and other values ask for immediate. FIFO is the fallback
// because Vulkan requires it of a surface that can present at all, so it needs no query.
VkPresentModeKHR Window::choose_present_mode() {
    if (present_mode == 0) return VK_PRESENT_MODE_FIFO_KHR;
    const VkPresentModeKHR wanted =
        present_mode == 1 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (count)
        vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count, modes.data());
    // The second call may return fewer modes than the first counted, so the list is cut to what
    // was really written.
    modes.resize(count);
    if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
    std::fprintf(stderr, "present mode not available on this surface; using vsync\n");
    return VK_PRESENT_MODE_FIFO_KHR;
}

bool Window::create_vulkan_swapchain(uint32_t& image_count) {
    const VkPhysicalDevice physical = context.physical_device;
    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &capabilities);
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    if (count) vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data());
    formats.resize(count);

    // The preferred pair wins wherever it stands in the list. Otherwise the first listed format is
    // taken, and the initial value survives only if the surface reported none.
    VkSurfaceFormatKHR chosen{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    if (!formats.empty()) chosen = formats[0];
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            chosen = f;
    }
    format = chosen.format;

    const VkExtent2D window_size = size_in_pixels();
    extent = capabilities.currentExtent;
    // This special width means that the surface has no size of its own and takes that of the
    // swapchain, so the window's pixel size is used within the surface's limits.
    if (extent.width == 0xFFFFFFFFu) {
        extent.width = std::clamp(window_size.width, capabilities.minImageExtent.width,
                                  capabilities.maxImageExtent.width);
        extent.height = std::clamp(window_size.height, capabilities.minImageExtent.height,
                                   capabilities.maxImageExtent.height);
    }
    if (extent.width == 0 || extent.height == 0) return true;
    if (switches::swapchain_trace()) {
        std::fprintf(stderr, "swapchain: %ux%u (window %dx%d)\n", extent.width, extent.height,
                     static_cast<int>(window_size.width), static_cast<int>(window_size.height));
    }

    // One image above the minimum, so that acquiring need not wait on the driver as often. A
    // maximum of 0 means no limit: a minimum of 2 gives 3 images with maximum 0, but 2 with
    // maximum 2.
    uint32_t wanted_images = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0) wanted_images = std::min(wanted_images, capabilities.maxImageCount);

    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    info.minImageCount = wanted_images;
    info.imageFormat = chosen.format;
    info.imageColorSpace = chosen.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Transfer source: the kept copies of presented images.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // Rendering and presenting both go through context.queue, so the images never change queue
    // family.
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = choose_present_mode();
    info.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(context.device, &info, nullptr, &swapchain) != VK_SUCCESS) {
        swapchain = VK_NULL_HANDLE;
        error = "vkCreateSwapchainKHR failed";
        return false;
    }
    // The driver may create more images than were asked for, so the real count is queried and
    // handed on.
    count = 0;
    vkGetSwapchainImagesKHR(context.device, swapchain, &count, nullptr);
    images.assign(count, VK_NULL_HANDLE);
    if (count) vkGetSwapchainImagesKHR(context.device, swapchain, &count, images.data());
    images.resize(count);
    image_count = count;
    return true;
}

// Builds what depends on the extent and format: one depth buffer shared by all framebuffers, the
// render pass, then a view and a framebuffer for each image. A failure returns at once, leaving
// the finished objects in the members, where destroy_swapchain finds them.
bool Window::create_framebuffers(uint32_t image_count) {
    const VkDevice device = context.device;
    depth_format = pick_depth_format(context.physical_device);
    if (depth_format == VK_FORMAT_UNDEFINED) {
        error = "no supported depth format";
        return false;
    }
    const bool stencil = has_stencil(depth_format);
    if (!depth.create(context, depth_format, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                      VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0))) {
        error = "could not create the depth buffer";
        return false;
    }

    // The colour output stage is also where end_frame's submission waits for the acquired image.
    // Naming it as the source makes the pass's colour work, including a layout change at its
    // start, come after that wait.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.srcAccessMask = 0;
    dependency.dstAccessMask =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    RenderPassState pass;
    pass.colour_format = format;
    // Direct3D copies the DXGI presenter's images itself.
    pass.colour_final_layout = dxgi ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    pass.depth_format = depth_format;
    // Nothing drawn in the window reads the stencil, but clearing it with
    // the depth lets a software driver fill the whole attachment rather than
    // read and mask every pixel of a combined format each frame.
    pass.clear_stencil = stencil;
    pass.dependencies = &dependency;
    pass.dependency_count = 1;
    render_pass = make_render_pass(device, pass);
    if (!render_pass) {
        error = "swapchain: vkCreateRenderPass failed";
        return false;
    }

    // image_count must not exceed images.size(); both callers pass exactly that size.
    for (uint32_t i = 0; i < image_count; ++i) {
        VkImageViewCreateInfo view_info{};
        view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view_info.image = images[i];
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = format;
        view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        if (vkCreateImageView(device, &view_info, nullptr, &view) != VK_SUCCESS) {
            error = "swapchain: vkCreateImageView failed";
            return false;
        }
        // Stored before the framebuffer is made, so that a failure there does not lose the view.
        image_views.push_back(view);
        // The order must match the render pass's attachments: colour first, then depth.
        const VkImageView views[2] = {view, depth.view};
        VkFramebufferCreateInfo framebuffer_info{};
        framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebuffer_info.renderPass = render_pass;
        framebuffer_info.attachmentCount = 2;
        framebuffer_info.pAttachments = views;
        framebuffer_info.width = extent.width;
        framebuffer_info.height = extent.height;
        framebuffer_info.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer) != VK_SUCCESS) {
            error = "swapchain: vkCreateFramebuffer failed";
            return false;
        }
        framebuffers.push_back(framebuffer);
    }
    return true;
}

// Tears down what create_swapchain built, users before the things they use: framebuffers, then
// views, then the depth buffer, and the swapchain near the end. Command buffers, fences,
// semaphores and the kept copy stay, so read_presented still works after a resize. Calling it on
// an already empty window does no harm, since the lists are empty and the handles are null.
void Window::destroy_swapchain() {
    const VkDevice device = context.device;
    if (!device) return;
    vkDeviceWaitIdle(device);
    // With the device idle all submitted frames are done, so later calls to wait_frame return
    // without asking a fence.
    frames_finished = frames_submitted;
    for (VkFramebuffer framebuffer : framebuffers) vkDestroyFramebuffer(device, framebuffer, nullptr);
    for (VkImageView view : image_views) vkDestroyImageView(device, view, nullptr);
    framebuffers.clear();
    image_views.clear();
    // These handles are only borrowed: the swapchain or the DXGI presenter owns the images and
    // frees them below.
    images.clear();
    depth.reset();
    if (render_pass) vkDestroyRenderPass(device, render_pass, nullptr);
    render_pass = VK_NULL_HANDLE;
    if (swapchain) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    if (dxgi) dxgi->release_images();
}

bool Window::recreate_swapchain() {
    // The old swapchain has to go first, because the new one is created without naming an old one
    // and a surface cannot serve two live swapchains.
    destroy_swapchain();
    return create_swapchain();
}

// Blocks until the last frame submitted from this slot is done. Frames are numbered by submission,
// so the comparison skips the fence when a later wait has already proved the frame finished. If
// the slot holds frame 7 and frames_finished is 5, the wait raises it to 7, which covers frame 6
// in the other slot too. A timeout or an error throws.
void Window::wait_frame(uint32_t slot) {
    if (fence_frame[slot] <= frames_finished) return;
    const VkResult result = vkWaitForFences(context.device, 1, &fences[slot], VK_TRUE, frame_timeout_ns);
    if (result == VK_TIMEOUT) {
        char text[160];
        std::snprintf(text, sizeof text, "swapchain: frame %llu did not finish within %.1f s",
                      static_cast<unsigned long long>(fence_frame[slot]), double(frame_timeout_ns) / 1e9);
        throw std::runtime_error(text);
    }
    if (result != VK_SUCCESS) fail_run("vkWaitForFences", result);
    // Submissions to one queue finish in order: every earlier frame is done too.
    frames_finished = std::max(frames_finished, fence_frame[slot]);
}

// Opens a frame: follows a changed window size, waits for the slot, gets an image and starts the
// slot's command buffer. False means that no recording was started, so end_frame must not follow.
// On true, the caller records its drawing and passes the same image to end_frame.
bool Window::begin_frame(uint32_t& image, VkCommandBuffer& command_buffer) {
    if (!swapchain && (!dxgi || images.empty())) return false;
    const VkExtent2D size = size_in_pixels();
    // A window without area keeps its old swapchain, so minimising does not cause a rebuild.
    if (size.width > 0 && size.height > 0 && (size.width != extent.width || size.height != extent.height)) {
        destroy_swapchain();
        create_swapchain();
        if (!swapchain && (!dxgi || images.empty())) return false;
    }

    // Must come before the acquisition and the reset below: until the slot's last frame is done,
    // the GPU may still be using its command buffer and its semaphore.
    wait_frame(frame);

    if (dxgi) {
        // The presenter's images go with the frame slots one to one, so the wait above has also
        // ended the last drawing into this image.
        image = frame;
    } else {
        const VkResult acquired = vkAcquireNextImageKHR(context.device, swapchain, UINT64_MAX,
                                                        image_available[frame], VK_NULL_HANDLE, &image);
        if (acquired == VK_ERROR_OUT_OF_DATE_KHR) return false;
        // A suboptimal result still delivers an image and signals the semaphore, so the frame
        // carries on as usual.
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
            error = "vkAcquireNextImageKHR failed";
            return false;
        }
    }

    // Reset only after the early returns, since from here on a submission has to signal the fence
    // again. If that submission fails, frame_not_submitted replaces it.
    vkResetFences(context.device, 1, &fences[frame]);
    command_buffer = command_buffers[frame];
    vkResetCommandBuffer(command_buffer, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(command_buffer, &begin);
    return true;
}

// Only sets a request, which end_frame carries out. It stays set until a frame with the copy has
// really been submitted, so a dropped frame or a missing buffer passes it on to the next one.
void Window::keep_presented() {
    keep_wanted = true;
}

// Adds the copy at the end of the frame's commands, so the render pass must have ended and left
// the image in its final layout. False means no copy was recorded, and end_frame goes on to
// present the frame without it.
bool Window::record_kept_copy(VkCommandBuffer command_buffer, uint32_t image) {
    // Four bytes a pixel, widened before multiplying: 1920x1080 needs 8,294,400 bytes.
    const uint64_t bytes = uint64_t{extent.width} * extent.height * 4;
    // A buffer that must grow may still be written by the frame that kept
    // the last copy.
    if (kept.size < bytes) {
        if (kept_frame > frames_finished) wait_frame(kept_slot);
        kept_frame = 0;  // the copy it holds goes with it
    }
    if (!kept.ensure(context, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        std::fprintf(stderr, "swapchain: no buffer for a copy of the presented image\n");
        kept_frame = 0;
        return false;
    }
    // Must agree with colour_final_layout in create_framebuffers, because the first barrier names
    // it as the layout the image is in.
    const VkImageLayout layout = dxgi ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;

    VkBufferMemoryBarrier buffer{};
    buffer.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    buffer.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    buffer.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    buffer.buffer = kept.buffer;
    buffer.offset = 0;
    buffer.size = VK_WHOLE_SIZE;
    VkImageMemoryBarrier colour{};
    colour.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    colour.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    colour.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    colour.image = images[image];
    colour.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

    // After the frame's drawing (and an earlier copy into the same buffer).
    buffer.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    buffer.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    colour.oldLayout = layout;
    colour.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    colour.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    colour.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(command_buffer,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1, &buffer, 1, &colour);

    // Row length and image height stay 0, which packs the rows tightly. presented_rgb relies on
    // that when it steps through the pixels without a row pitch.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    vkCmdCopyImageToBuffer(command_buffer, images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kept.buffer,
                           1, &region);

    // The image goes back to the layout it is presented in; the copy becomes
    // readable by the host once the frame's fence has signalled.
    buffer.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    buffer.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    colour.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    colour.newLayout = layout;
    colour.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // No access is named for the image, because the presentation that follows takes care of its
    // own visibility.
    colour.dstAccessMask = 0;
    vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 1,
                         &buffer, 1, &colour);
    return true;
}

// Drops the current frame and makes its slot usable again. It returns false for end_frame to pass
// on, or throws if the device is lost or the slot cannot be restored. The frame index does not
// move, so the next begin_frame uses the same slot.
bool Window::frame_not_submitted(VkResult result) {
    if (result == VK_ERROR_DEVICE_LOST) fail_run("vkQueueSubmit", result);
    char text[200];
    std::snprintf(
        text, sizeof text,
        "swapchain: vkQueueSubmit failed (%d); the frame was dropped and its fence and semaphore made anew",
        static_cast<int>(result));
    error = text;
    std::fprintf(stderr, "%s\n", text);
    // The fence was reset for a submission that never happened, and the
    // semaphore may hold the acquisition's signal that nothing waited for.
    const VkDevice device = context.device;
    // The old fence and semaphore may be destroyed only when no work on the device still uses
    // them.
    const VkResult idle = vkDeviceWaitIdle(device);
    if (idle != VK_SUCCESS) fail_run("vkDeviceWaitIdle", idle);
    frames_finished = frames_submitted;
    vkDestroyFence(device, fences[frame], nullptr);
    vkDestroySemaphore(device, image_available[frame], nullptr);
    const bool fence_made = make_fence(device, fences[frame]);
    const bool semaphore_made = make_semaphore(device, image_available[frame]);
    if (!fence_made || !semaphore_made) {
        throw std::runtime_error("swapchain: could not make a frame's fence and semaphore anew");
    }
    // Frame 0 stands for nothing submitted, so wait_frame will not wait on this slot's new fence.
    fence_frame[frame] = 0;
    return false;
}

// Closes the frame in a fixed order: the optional copy, the end of recording, the submission, the
// bookkeeping and then the presentation. The result tells whether the image was shown; a false one
// may follow a frame that was submitted.
bool Window::end_frame(uint32_t image) {
    const VkCommandBuffer command_buffer = command_buffers[frame];
    const bool keeping = keep_wanted && record_kept_copy(command_buffer, image);
    const VkResult ended = vkEndCommandBuffer(command_buffer);
    if (ended != VK_SUCCESS) return frame_not_submitted(ended);

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command_buffer;
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    const VkSemaphore finished = render_finished[image % render_finished_count];
    if (dxgi) {
        // The presenter supplies its own synchronisation through the extension chain, so the
        // swapchain semaphores are not used on this path.
        submit.pNext = dxgi->render_sync(image);
    } else {
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &image_available[frame];
        submit.pWaitDstStageMask = &wait_stage;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &finished;
    }
    const VkResult submitted = queue_submit(context.queue, 1, &submit, fences[frame]);
    if (submitted != VK_SUCCESS) return frame_not_submitted(submitted);
    // Counted only after a successful submission, so a dropped frame uses up no number and
    // wait_frame never expects one that was not submitted.
    fence_frame[frame] = ++frames_submitted;
    if (keeping) {
        keep_wanted = false;
        kept_frame = frames_submitted;
        kept_slot = frame;
        // Extent and format are saved with the copy, because the swapchain may be rebuilt with
        // others before read_presented runs.
        kept_extent = extent;
        kept_format = format;
    }

    bool shown;
    if (dxgi) {
        // Mode 2 goes before the switch. For the other modes the switch alone decides between
        // latest and vsync.
        const int mode = present_mode == 2         ? DxgiPresentPolicy::immediate
                         : switches::dxgi_latest() ? DxgiPresentPolicy::latest
                                                   : DxgiPresentPolicy::vsync;
        shown = dxgi->present(image, mode);
    } else {
        VkPresentInfoKHR present{};
        present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &finished;
        present.swapchainCount = 1;
        present.pSwapchains = &swapchain;
        present.pImageIndices = &image;
        shown = vkQueuePresentKHR(context.queue, &present) == VK_SUCCESS;
    }
    presented = image;
    // The slot advances even if presenting failed, because its submission is under way and owns
    // the fence.
    frame = (frame + 1) % frames_in_flight;
    return shown;
}

// Converts the last kept copy to RGB, blocking if its frame is still running. The copy is not used
// up: repeated calls return the same picture until a newer one is kept.
bool Window::read_presented(std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height) {
    if (kept_frame == 0 || !kept.mapped) {
        error = "swapchain: no presented image was kept (keep_presented comes before end_frame)";
        return false;
    }
    // If the slot has been reused since, begin_frame has already waited for the kept frame, so
    // this test skips the wait.
    if (kept_frame > frames_finished) wait_frame(kept_slot);
    width = kept_extent.width;
    height = kept_extent.height;
    if (!presented_rgb(kept_format, kept.mapped, width, height, rgb)) {
        error = "swapchain: presented images of format " + std::to_string(static_cast<int>(kept_format)) +
                " cannot be read back";
        return false;
    }
    return true;
}

// Turns tightly packed four-byte pixels into three-byte RGB and drops the alpha. The sRGB and
// UNORM variants share a case because the bytes are only reordered, not converted. An unknown
// format returns false and leaves rgb untouched.
bool presented_rgb(VkFormat format, const uint8_t* pixels, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& rgb) {
    int red;
    int blue;
    switch (format) {
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
            red = 2;
            blue = 0;
            break;
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
            red = 0;
            blue = 2;
            break;
        default:
            return false;
    }
    const uint64_t count = uint64_t{width} * height;
    rgb.resize(count * 3);
    for (uint64_t i = 0; i < count; ++i) {
        // For a BGRA pixel with the bytes 10, 20, 30, 255, red is 2 and blue is 0, so 30, 20, 10
        // is written.
        const uint8_t* p = pixels + i * 4;
        rgb[i * 3] = p[red];
        rgb[i * 3 + 1] = p[1];
        rgb[i * 3 + 2] = p[blue];
    }
    return true;
}

}  // namespace zarn::render::vk
