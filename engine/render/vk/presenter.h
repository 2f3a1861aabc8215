// Draws one picture into the window's frame, either sampling another image
// directly (draw_view) or copying a CPU picture into the presenter's own image
// first (upload, then draw). It is fitted to the target keeping its aspect and
// box-filtered when drawn smaller than its size. In overlay mode it covers the
// whole target and is blended with premultiplied alpha.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/render/vk/buffers.h"

namespace zarn::render::vk {

struct Context;

// The presentation shaders' push constants.
struct PresentPush {
    float scale[2];   // half-size of the drawn picture in device coordinates
    float offset[2];  // its centre
    float texel[2];   // 1 / picture width, 1 / picture height
    float ratio[2];   // picture pixels per target pixel, per axis
    float mode[2];    // x: 1 in overlay mode
};
static_assert(sizeof(PresentPush) == 40, "the shaders read 40 bytes of push constants");

class Presenter {
public:
    // What a frame in flight may still be reading is never rewritten while
    // it is in flight: each frame in flight has its own copy of the image,
    // the staging buffer and both descriptor sets. An upload goes to the copy
    // that the last frame did not show, so the owner uploads at most once per
    // presenter per frame; a draw_view of a new view likewise rewrites the
    // set that the last draw_view did not use.
    struct Frame {
        VkImage image = VK_NULL_HANDLE;  // R8G8B8A8_UNORM, transfer destination and sampled
        VkDeviceMemory image_memory = VK_NULL_HANDLE;
        VkImageView image_view = VK_NULL_HANDLE;
        VkDescriptorSet image_set = VK_NULL_HANDLE;
        HostBuffer staging;  // stages the CPU picture for the copy into image
        uint32_t image_width = 0;
        uint32_t image_height = 0;
        bool uploaded = false;                      // holds a picture, in the shader-read-only layout
        VkDescriptorSet view_set = VK_NULL_HANDLE;  // the set of draw_view
        VkImageView view_in_set = VK_NULL_HANDLE;   // the view written into view_set
    };
    static constexpr uint32_t max_frames_in_flight = 3;

    // Set before create.
    uint8_t linear = 0;             // sampler filter: 0 nearest, 1 linear
    uint8_t blend = 0;              // overlay mode
    uint32_t frames_in_flight = 2;  // 1 to max_frames_in_flight

    // How the picture is fitted, read at every draw: fit_mode 0 fits inside
    // the target (bars), 1 fills it (cropping), anything else stretches;
    // fit_aspect is the picture aspect to fit with, the picture's own when not
    // above 0. Both point at zeros until the owner points them elsewhere.
    const uint8_t* fit_mode;
    const float* fit_aspect;

    Context* context = nullptr;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkShaderModule vertex_module = VK_NULL_HANDLE;
    VkShaderModule fragment_module = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;  // binding 0: a combined image sampler
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    Frame frames[max_frames_in_flight];
    uint32_t shown = 0;       // the frame copy that draw shows: the last upload's
    uint32_t view_frame = 0;  // the frame copy of the last draw_view
    std::string error;        // the last failure

    Presenter();
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    bool create(Context& context, VkRenderPass render_pass);
    // Outside a render pass. rgba: width x height pixels of bytes R, G, B, A,
    // top row first. before_copy, when set, may draw into the staging copy
    // before the GPU copy is recorded.
    bool upload(VkCommandBuffer command_buffer, const uint32_t* rgba, uint32_t width, uint32_t height,
                const std::function<void(uint32_t* pixels, uint32_t width, uint32_t height)>& before_copy);
    // Inside the target's render pass, viewport and scissor set to the whole
    // target. draw shows the last upload; false before there is one.
    bool draw(VkCommandBuffer command_buffer, VkExtent2D target);
    // view: an image of width x height in the shader-read-only layout.
    bool draw_view(VkCommandBuffer command_buffer, VkImageView view, uint32_t width, uint32_t height,
                   VkExtent2D target);
    // The steps the calls above share.
    bool ensure_image(Frame& frame, uint32_t width, uint32_t height);
    bool record(VkCommandBuffer command_buffer, VkDescriptorSet set, uint32_t width, uint32_t height,
                VkExtent2D target);
    // The push constants record uses for a width x height picture.
    PresentPush push_constants(uint32_t width, uint32_t height, VkExtent2D target) const;
    void destroy();

private:
    void drop_image(Frame& frame);
    uint32_t copies = 1;  // frame copies made by create
};

}  // namespace zarn::render::vk
