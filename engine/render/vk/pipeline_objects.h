// What the video output's draws build their graphics pipelines from: shader
// modules from embedded SPIR-V, the one-sampler descriptor set layout, a
// pipeline layout of one set and one push-constant block, a render pass of
// one subpass into one colour attachment (with a depth-stencil one or none),
// and a graphics pipeline of one colour attachment with dynamic viewport and
// scissor. The tests and benchmarks that draw make theirs the same way.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace zarn::render::vk {

// Null when there are no words or the device refuses them.
VkShaderModule make_shader_module(VkDevice device, const uint32_t* words, size_t bytes);
// A set layout with one combined image sampler, at binding 0, for fragment shaders. Null on failure.
VkDescriptorSetLayout make_sampler_set_layout(VkDevice device);
// One set and push_bytes of push constants for the vertex and fragment
// stages. Null on failure.
VkPipelineLayout make_pipeline_layout(VkDevice device, VkDescriptorSetLayout set_layout, uint32_t push_bytes);

// What differs between the render passes: both attachments are single
// sampled and cleared at the start, the colour kept and the depth dropped at
// the end. depth_format VK_FORMAT_UNDEFINED makes a pass without depth.
struct RenderPassState {
    VkFormat colour_format = VK_FORMAT_UNDEFINED;
    VkImageLayout colour_final_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    bool clear_stencil = false;  // else the stencil's contents are left undefined
    const VkSubpassDependency* dependencies = nullptr;
    uint32_t dependency_count = 0;
};
// Null on failure.
VkRenderPass make_render_pass(VkDevice device, const RenderPassState& state);

// What differs between the pipelines: everything else is filled, single
// sampled, counter-clockwise front faces, one viewport and one scissor as
// dynamic state, subpass 0.
struct GraphicsPipelineState {
    VkShaderModule vertex = VK_NULL_HANDLE;  // both with the entry point "main"
    VkShaderModule fragment = VK_NULL_HANDLE;
    const VkPipelineVertexInputStateCreateInfo* vertex_input = nullptr;  // null: no vertex input
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkCullModeFlags cull = VK_CULL_MODE_NONE;
    VkPipelineDepthStencilStateCreateInfo depth_stencil{};  // its sType is filled in
    VkPipelineColorBlendAttachmentState blend{};            // the one colour attachment's
};
// Null on failure.
VkPipeline make_graphics_pipeline(VkDevice device, VkPipelineCache cache, VkPipelineLayout layout,
                                  VkRenderPass pass, const GraphicsPipelineState& state);

}  // namespace zarn::render::vk
