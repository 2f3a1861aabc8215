/*
 * Draws one picture, scaled to a target, as a single triangle without vertex buffers. The picture
 * is either pixels that upload copies into an image owned here, which draw then shows, or a view
 * lent by the caller to draw_view. After a successful create, upload must be recorded outside a
 * render pass and the draws inside one, with viewport and scissor already set by the caller.
 * Images, staging buffers and descriptor sets exist once per frame copy, and shown and view_frame
 * say which copy was used last, so that new contents go to another one when there are several.
 */
#include "engine/render/vk/presenter.h"

#include <algorithm>

#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"
#include "engine/render/vk/shaders/present_frag.h"
#include "engine/render/vk/shaders/present_vert.h"

namespace zarn::render::vk {

namespace {

// What the presenter fits with until its owner points it elsewhere: fit
// inside, at the picture's own aspect.
constexpr uint8_t default_fit_mode = 0;
// A value that is not above zero makes push_constants compute the aspect from the picture's width
// and height.
constexpr float default_fit_aspect = 0.0f;

// Four bytes per pixel, which the byte count in upload relies on. Being UNORM, the values are
// sampled without any sRGB conversion.
constexpr VkFormat image_format = VK_FORMAT_R8G8B8A8_UNORM;

// The layout written here is a promise: the image must be in SHADER_READ_ONLY_OPTIMAL when it is
// sampled. The last barrier in upload brings the presenter's own images there; a view given to
// draw_view must arrive in it. The set must not be in use by unfinished GPU work when it is
// rewritten.
void write_set(VkDevice device, VkDescriptorSet set, VkSampler sampler, VkImageView view) {
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

}  // namespace

// The fit settings are read through pointers on each draw, so a change at the owner's side shows
// at once. The defaults have static lifetime; whatever replaces them must outlive its use by the
// presenter.
Presenter::Presenter() : fit_mode(&default_fit_mode), fit_aspect(&default_fit_aspect) {}

// The cleanup reads the device through the context, so the context must still exist here unless
// destroy was called earlier.
Presenter::~Presenter() {
    destroy();
}

// Objects are built in the order they depend on each other. A failure returns with the earlier
// ones still in the members, and destroy releases them; the context is stored first so that it
// can. Call destroy before creating again, since the handles are overwritten.
bool Presenter::create(Context& owner, VkRenderPass pass) {
    context = &owner;
    render_pass = pass;
    const VkDevice device = owner.device;
    // The count is at least 1, because it is used as a divisor when the copies are rotated: a
    // setting of 0 becomes 1, and one above the maximum is cut to it.
    copies = std::clamp<uint32_t>(frames_in_flight, 1, max_frames_in_flight);
    const uint32_t n = copies;

    set_layout = make_sampler_set_layout(device);
    if (!set_layout) {
        error = "vkCreateDescriptorSetLayout failed for the presenter";
        return false;
    }

    // Two sets (own image, draw_view) per frame copy.
    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * n};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // With two copies this makes four sets of one sampler each. The pool is not created for
    // freeing single sets, so they live until the pool is destroyed.
    pool_info.maxSets = 2 * n;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &descriptor_pool) != VK_SUCCESS) {
        descriptor_pool = VK_NULL_HANDLE;
        error = "vkCreateDescriptorPool failed for the presenter";
        return false;
    }

    VkDescriptorSetAllocateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    set_info.descriptorPool = descriptor_pool;
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &set_layout;
    for (uint32_t f = 0; f < n; ++f) {
        // Both handles are cleared even if the first allocation worked; that set still belongs to
        // the pool and goes with it.
        if (vkAllocateDescriptorSets(device, &set_info, &frames[f].image_set) != VK_SUCCESS ||
            vkAllocateDescriptorSets(device, &set_info, &frames[f].view_set) != VK_SUCCESS) {
            frames[f].image_set = VK_NULL_HANDLE;
            frames[f].view_set = VK_NULL_HANDLE;
            error = "vkAllocateDescriptorSets failed for the presenter";
            return false;
        }
    }

    VkSamplerCreateInfo sampler_info{};
    sampler_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler_info.magFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    sampler_info.minFilter = sampler_info.magFilter;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Without clamping the default is to repeat, and linear filtering at an edge would mix in
    // pixels from the opposite side.
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.minLod = 0.0f;
    sampler_info.maxLod = 1000.0f;
    if (vkCreateSampler(device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        error = "vkCreateSampler failed for the presenter";
        return false;
    }

    pipeline_layout = make_pipeline_layout(device, set_layout, sizeof(PresentPush));
    if (!pipeline_layout) {
        error = "vkCreatePipelineLayout failed for the presenter";
        return false;
    }

    // sizeof gives the length in bytes, as make_shader_module expects, because these are arrays
    // and not pointers. Both are tried before the check; if just one loads, destroy releases it.
    vertex_module = make_shader_module(device, shaders::present_vert, sizeof shaders::present_vert);
    fragment_module = make_shader_module(device, shaders::present_frag, sizeof shaders::present_frag);
    if (!vertex_module || !fragment_module) {
        error = "the presentation shaders would not load";
        return false;
    }

    // The defaults left in place suit a lone triangle: a triangle list, no vertex input, no
    // culling, and no depth or stencil test.
    GraphicsPipelineState state;
    state.vertex = vertex_module;
    state.fragment = fragment_module;
    // Premultiplied alpha: colour and alpha alike are source + destination
    // x (1 - source alpha).
    VkPipelineColorBlendAttachmentState& attachment = state.blend;
    // For example, a source colour of 0.25, already multiplied by its alpha of 0.5, over 0.8 gives
    // 0.25 + 0.8 x 0.5 = 0.65. With blending off the factors are ignored and the picture
    // overwrites the target.
    attachment.blendEnable = blend ? VK_TRUE : VK_FALSE;
    attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    pipeline = make_graphics_pipeline(device, VK_NULL_HANDLE, pipeline_layout, render_pass, state);
    if (!pipeline) {
        error = "vkCreateGraphicsPipelines failed for the presenter";
        return false;
    }
    return true;
}

// The GPU must have finished with the image. Zero sizes make ensure_image build a new one, and
// clearing uploaded makes draw refuse the frame and the next upload start from an undefined
// layout.
void Presenter::drop_image(Frame& frame) {
    vk::release_image(context->device, frame.image, frame.image_memory, frame.image_view);
    frame.uploaded = false;
    frame.image_width = 0;
    frame.image_height = 0;
}

// An image of the right size is reused with its contents and descriptor set; any other is released
// first. The new size is recorded only after everything has worked, so after a failure the sizes
// stay zero and the next call tries again.
bool Presenter::ensure_image(Frame& frame, uint32_t width, uint32_t height) {
    if (frame.image && frame.image_width == width && frame.image_height == height) return true;
    if (context->device) drop_image(frame);
    const ImageStep step = make_image(
        *context, image_format, {width, height}, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT, frame.image, frame.image_memory, frame.image_view);
    switch (step) {
        case ImageStep::done:
            break;
        case ImageStep::image:
            error = "vkCreateImage failed for the presenter";
            return false;
        case ImageStep::memory_type:
            error = "no device-local memory for the presenter's image";
            return false;
        case ImageStep::memory:
            error = "vkAllocateMemory failed for the presenter's image";
            return false;
        case ImageStep::view:
            error = "vkCreateImageView failed for the presenter";
            return false;
    }
    // The set still refers to the view just released, so it has to be pointed at the new one
    // before the frame is drawn.
    write_set(context->device, frame.image_set, sampler, frame.image_view);
    frame.image_width = width;
    frame.image_height = height;
    return true;
}

// Pixels go from rgba into the staging buffer on the CPU at once; the copy from there into the
// image is only recorded, and runs when the command buffer does. The staging buffer must therefore
// stay unchanged until that work is finished.
bool Presenter::upload(VkCommandBuffer command_buffer, const uint32_t* rgba, uint32_t width, uint32_t height,
                       const std::function<void(uint32_t*, uint32_t, uint32_t)>& before_copy) {
    if (width == 0 || height == 0 || !rgba || !context) return false;
    // The copy the last frame did not show: only frames older than that may
    // have read it, and those are finished before this frame is recorded.
    const uint32_t target = (shown + 1) % copies;
    Frame& frame = frames[target];
    const Frame& previous = frames[shown];
    // This is worked out before ensure_image runs: with a single copy, frame and previous are the
    // same object, and replacing its image would reset the sizes compared here.
    const bool same_size =
        previous.uploaded && previous.image_width == width && previous.image_height == height;
    // A failure keeps the previous picture for draw when the size is the
    // same; a picture of a new size that did not arrive leaves nothing to draw.
    auto fail = [&] {
        // Moving shown to a frame marked as not uploaded is what makes draw return false, so an
        // old picture of another size is not shown in its place.
        if (!same_size) {
            frame.uploaded = false;
            shown = target;
        }
        return false;
    };
    if (!ensure_image(frame, width, height)) return fail();
    // Widening the first factor keeps the whole product in 64 bits; 640 x 480 pixels need
    // 1,228,800 bytes.
    const uint64_t bytes = uint64_t{width} * height * 4;
    if (!frame.staging.ensure(*context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        error = "could not allocate the presenter's staging buffer";
        return fail();
    }
    frame.staging.write(rgba, bytes, 0);
    // The callback edits the staging copy, so its changes reach the image while the caller's
    // pixels stay as they were.
    if (before_copy) before_copy(reinterpret_cast<uint32_t*>(frame.staging.mapped), width, height);

    // An image shown before must wait for earlier fragment shader reads before it is overwritten.
    // A new one has no reads to wait for, and its undefined contents can be discarded because the
    // copy covers the whole image.
    if (frame.uploaded) {
        image_barrier(command_buffer, frame.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
    } else {
        image_barrier(command_buffer, frame.image, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
    // The zero row length and image height mean tightly packed rows, so rgba must hold exactly
    // width pixels per row without padding.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(command_buffer, frame.staging.buffer, frame.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // This makes the copied pixels visible to the fragment shader and returns the image to the
    // layout its descriptor names.
    image_barrier(command_buffer, frame.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    frame.uploaded = true;
    shown = target;
    return true;
}

// Without a new upload this repeats the last picture, so it can be called for every frame.
bool Presenter::draw(VkCommandBuffer command_buffer, VkExtent2D target) {
    const Frame& frame = frames[shown];
    if (!frame.uploaded) return false;
    return record(command_buffer, frame.image_set, frame.image_width, frame.image_height, target);
}

// The view stays the caller's and must live until the GPU has finished with the commands recorded
// here.
bool Presenter::draw_view(VkCommandBuffer command_buffer, VkImageView view, uint32_t width, uint32_t height,
                          VkExtent2D target) {
    // The set is null until create has allocated it, so this also turns away a call made before
    // create.
    if (!view || !frames[view_frame].view_set || width == 0 || height == 0) return false;
    const uint32_t n = copies;
    // A set that already holds the view is used as it is; otherwise the set
    // the last draw_view did not use is rewritten.
    uint32_t use = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = (view_frame + i) % n;
        if (frames[f].view_in_set == view) {
            use = f;
            break;
        }
    }
    if (use == n) {
        // With two sets, view A in set 0 and a new view B, B is written to set 1. Views that
        // alternate are then found again and cost no rewrite. Taking the next set avoids touching
        // the one used by the last draw_view, which the GPU may still be reading.
        use = (view_frame + 1) % n;
        write_set(context->device, frames[use].view_set, sampler, view);
        frames[use].view_in_set = view;
    }
    view_frame = use;
    return record(command_buffer, frames[use].view_set, width, height, target);
}

// The sizes are divisors here, so none may be zero; record checks that before calling.
PresentPush Presenter::push_constants(uint32_t width, uint32_t height, VkExtent2D target) const {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float tw = static_cast<float>(target.width);
    const float th = static_cast<float>(target.height);
    float picture_aspect = blend ? 0.0f : *fit_aspect;
    // Written as a negation so that a NaN also falls back to the picture's own shape, which
    // assumes square pixels.
    if (!(picture_aspect > 0.0f)) picture_aspect = w / h;
    const float target_aspect = tw / th;
    // Mode 2, like any value other than 0 and 1, matches neither branch below and leaves both
    // scales at 1, stretching the picture over the target. A blended picture always does so,
    // whatever the fit settings say.
    const uint8_t mode = blend ? 2 : *fit_mode;

    PresentPush push{};
    push.scale[0] = 1.0f;
    push.scale[1] = 1.0f;
    // Fit inside: a 4:3 picture on a 1920 x 1080 target gets a horizontal scale of 1.333 / 1.778 =
    // 0.75, so it is 1440 wide with bars at the sides.
    if (mode == 0) {
        if (target_aspect > picture_aspect) {
            push.scale[0] = picture_aspect / target_aspect;
        } else {
            push.scale[1] = target_aspect / picture_aspect;
        }
    } else if (mode == 1) {
        // Fill: the same picture gets a vertical scale of 1.778 / 1.333 = 1.333, so it is 1440
        // high and its excess falls outside the 1080 rows.
        if (target_aspect > picture_aspect) {
            push.scale[1] = target_aspect / picture_aspect;
        } else {
            push.scale[0] = picture_aspect / target_aspect;
        }
    }
    push.texel[0] = 1.0f / w;
    push.texel[1] = 1.0f / h;
    const float across = tw * push.scale[0];
    const float down = th * push.scale[1];
    // Picture pixels per target pixel: 640 across 1440 gives about 0.44, an enlargement, while a
    // value above 1 means the picture is shrunk.
    push.ratio[0] = across > 0.0f ? w / across : 1.0f;
    push.ratio[1] = down > 0.0f ? h / down : 1.0f;
    push.mode[0] = blend ? 1.0f : 0.0f;
    return push;
}

// Both draw paths end here. A false return means nothing was recorded, and error is not set.
bool Presenter::record(VkCommandBuffer command_buffer, VkDescriptorSet set, uint32_t width, uint32_t height,
                       VkExtent2D target) {
    // A picture without pixels has no aspect and no texel size.
    if (!pipeline || target.width == 0 || target.height == 0 || width == 0 || height == 0) return false;
    const PresentPush push = push_constants(width, height, target);
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0,
                            nullptr);
    // The stage flags and size must match the push-constant range that create gave the pipeline
    // layout.
    vkCmdPushConstants(command_buffer, pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    vkCmdDraw(command_buffer, 3, 1, 0, 0);
    return true;
}

// It may be called at any time and more than once: with no context left it only resets the
// indices. Waiting for the device comes first because submitted frames may still use any of these
// objects.
void Presenter::destroy() {
    if (context && context->device) {
        const VkDevice device = context->device;
        vkDeviceWaitIdle(device);
        for (Frame& frame : frames) {
            drop_image(frame);
            frame.staging.reset();
        }
        if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
        if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
        if (vertex_module) vkDestroyShaderModule(device, vertex_module, nullptr);
        if (fragment_module) vkDestroyShaderModule(device, fragment_module, nullptr);
        if (sampler) vkDestroySampler(device, sampler, nullptr);
        // Destroying the pool frees its sets too, so further down their handles are only cleared.
        if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
        if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
        pipeline = VK_NULL_HANDLE;
        pipeline_layout = VK_NULL_HANDLE;
        vertex_module = VK_NULL_HANDLE;
        fragment_module = VK_NULL_HANDLE;
        sampler = VK_NULL_HANDLE;
        descriptor_pool = VK_NULL_HANDLE;
        set_layout = VK_NULL_HANDLE;
        for (Frame& frame : frames) {
            frame.image_set = VK_NULL_HANDLE;
            frame.view_set = VK_NULL_HANDLE;
            // Left in place, this would make draw_view take a fresh set from a later create for
            // one that already holds the view, and bind it unwritten.
            frame.view_in_set = VK_NULL_HANDLE;
        }
    }
    shown = 0;
    view_frame = 0;
    // From here on upload returns false, and a second destroy finds nothing to release.
    context = nullptr;
}

}  // namespace zarn::render::vk
