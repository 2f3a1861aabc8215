// The render target of the display-list renderer: fixed-size colour and depth
// images with their render pass and framebuffer, a command buffer and fence,
// and a host-visible buffer to read the finished frame's pixels back into.
// At most one frame is in flight; the next render waits for
// it.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "engine/pvr/display_list.h"
#include "engine/render/vk/buffers.h"

namespace zarn::render::vk {

struct Context;
struct FrameParams;
class Renderer;

class OffscreenTarget {
public:
    // How long a frame may take before the target gives up waiting for it.
    static constexpr uint64_t FENCE_TIMEOUT_NS = 1'000'000'000;

    // Set by the owner before a render: copy every frame into the readback
    // buffer (true), or leave the colour image to be sampled in place.
    bool readback = false;
    uint64_t frames = 0;  // frames submitted since construction
    Context* context = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    Image colour;  // R8G8B8A8_UNORM
    Image depth;   // with a stencil when the device offers one
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;  // signalled when a submitted frame finishes
    HostBuffer readback_buffer;      // R, G, B, A per pixel, rows tightly packed, top row first
    bool pixels_valid = false;       // the buffer holds the last frame, and it has finished
    // The fence has not been seen signalled since the last submission: the
    // GPU may still use the command buffer and everything it names.
    bool in_flight = false;
    bool copied = false;  // the last frame was recorded with its copy into the buffer
    std::string error;
    // A frame was submitted since create (the readback buffer may hold it).
    bool has_frame = false;
    // The texture cache's frame when the last submission was recorded: its
    // textures must outlive that submission.
    uint64_t texture_frame = 0;
    // Waits for the fence; a test may put a fence that never signals in time
    // in its place.
    VkResult (*wait_for_fence)(VkDevice device, VkFence fence, uint64_t timeout_ns) = wait_for_fence_default;

    OffscreenTarget() = default;
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // Replaces whatever the target held.
    bool create(Context& context, uint32_t width, uint32_t height);
    // Records the renderer's prepare and draw of the list and submits them.
    bool render(Renderer& renderer, const pvr::DisplayList& list, const FrameParams& frame);
    // The last frame's pixels once it has finished, copying them out first
    // when it was rendered without readback; null when there are none.
    const uint8_t* pixels();
    // The one-off copy of the last frame into the readback buffer, waited for.
    bool read_back();
    // For the texture cache's wait_for_frames, when more than one target
    // renders with one renderer: returns once the frame in flight has
    // finished, when it was recorded in cache frame `frame` or earlier.
    void wait_for_texture_frames(uint64_t frame);
    void destroy();

    static VkResult wait_for_fence_default(VkDevice device, VkFence fence, uint64_t timeout_ns);

private:
    // Waits for the frame in flight, if any; false (with the error text) when
    // it did not finish in time, and the target stays in flight.
    bool finish_frame();
    // Waits for the frame in flight however long it takes: for a frame that
    // does not finish in time, until the whole device is idle.
    void settle();
    // Submits the recorded command buffer with the fence.
    bool submit();
    void record_copy();
};

}  // namespace zarn::render::vk
