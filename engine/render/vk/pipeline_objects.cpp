/*
 * Each function here fills a Vulkan create-info on the stack, calls the driver and returns the raw
 * handle, or VK_NULL_HANDLE when the call fails. Nothing is kept between calls, so the caller owns
 * every handle and must destroy it. The results build on each other: a set layout goes into a
 * pipeline layout, and that layout, a render pass and two shader modules go into a graphics
 * pipeline. The create-infos point at locals and at the caller's state, which need to live only
 * until the driver call returns.
 */
#include "engine/render/vk/pipeline_objects.h"

namespace zarn::render::vk {

VkShaderModule make_shader_module(VkDevice device, const uint32_t* words, size_t bytes) {
    // The size is in bytes although the pointer is to words: ten words are passed as 40. Vulkan
    // wants codeSize above zero and a multiple of 4, so the empty case is answered before the
    // driver sees it.
    if (bytes == 0) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = bytes;
    info.pCode = words;
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

VkDescriptorSetLayout make_sampler_set_layout(VkDevice device) {
    VkDescriptorSetLayoutBinding binding{};
    // This number has to match the binding the fragment shader declares and the dstBinding used
    // when a set of this layout is written.
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = 1;
    info.pBindings = &binding;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

VkPipelineLayout make_pipeline_layout(VkDevice device, VkDescriptorSetLayout set_layout,
                                      uint32_t push_bytes) {
    // The single range starts at offset 0 and is visible to both stages, so a vkCmdPushConstants
    // call on this layout must name both stage flags. Vulkan requires push_bytes to be a non-zero
    // multiple of 4.
    VkPushConstantRange push_range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = 1;
    info.pSetLayouts = &set_layout;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push_range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

VkRenderPass make_render_pass(VkDevice device, const RenderPassState& state) {
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = state.colour_format;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents may be thrown away because the load operation clears the image anyway; a
    // pass that had to keep them would need the real layout here.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Vulkan does not accept UNDEFINED as a final layout, so the caller has to replace the default
    // in RenderPassState.
    attachments[0].finalLayout = state.colour_final_layout;
    attachments[1].format = state.depth_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Stencil operations that invert or compare stored bits need a known starting value, so a pass
    // that runs them sets clear_stencil.
    attachments[1].stencilLoadOp =
        state.clear_stencil ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    // The second description is filled in either way; this flag decides whether Vulkan reads it,
    // through the attachment count and the subpass's depth pointer. The two must agree, as a
    // reference to index 1 with a count of 1 would be invalid.
    const bool with_depth = state.depth_format != VK_FORMAT_UNDEFINED;
    const VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_ref;
    subpass.pDepthStencilAttachment = with_depth ? &depth_ref : nullptr;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = with_depth ? 2 : 1;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    // With a count of zero Vulkan supplies its own implicit dependencies to and from outside the
    // pass.
    info.dependencyCount = state.dependency_count;
    info.pDependencies = state.dependencies;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// The cache may be VK_NULL_HANDLE, which just means nothing is reused. The pipeline works in any
// render pass compatible with the one given. The shader modules are read only during creation, so
// the caller may destroy them afterwards.
VkPipeline make_graphics_pipeline(VkDevice device, VkPipelineCache cache, VkPipelineLayout layout,
                                  VkRenderPass pass, const GraphicsPipelineState& state) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = state.vertex;
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = state.fragment;
    stages[1].pName = "main";

    // This stands in when the caller gives no vertex input: it has no bindings or attributes, so
    // the vertex shader has to derive its positions itself, for example from the vertex index.
    VkPipelineVertexInputStateCreateInfo no_vertex_input{};
    no_vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = state.topology;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are given but the arrays stay null, which is allowed because both are dynamic.
    // The command buffer must therefore set a viewport and a scissor before drawing.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = state.cull;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // A zero left by the initialiser would be invalid: without the wide-lines feature Vulkan
    // accepts only 1.0, even if no lines are drawn.
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // The caller's state is const, so its sType is filled in on a copy. Fields left at zero mean
    // no depth test, no depth write and no stencil test.
    VkPipelineDepthStencilStateCreateInfo depth_stencil = state.depth_stencil;
    depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    VkPipelineColorBlendStateCreateInfo colour{};
    colour.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // This must equal the colour attachment count of the subpass, which is 1 in make_render_pass.
    colour.attachmentCount = 1;
    colour.pAttachments = &state.blend;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = state.vertex_input ? state.vertex_input : &no_vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth_stencil;
    info.pColorBlendState = &colour;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    info.renderPass = pass;
    info.subpass = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(device, cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

}  // namespace zarn::render::vk
