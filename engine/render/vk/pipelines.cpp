// The renderer's graphics pipelines: one per geometry pipeline key and one
// per modifier-volume pass and culling mode, made on first use.
#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"
#include "engine/render/vk/renderer.h"

namespace zarn::render::vk {

namespace {

// The PowerVR's blend codes, tsp bits 29-31 (source) and 26-28 (destination).
constexpr VkBlendFactor SOURCE_FACTORS[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
};
// Codes 2 and 3 differ from the source table: each side's factor is the other side's colour. For
// example, a tsp word of 0x94000000 has source code 4 and destination code 5, giving source x
// alpha + destination x (1 - alpha), the usual translucency.
constexpr VkBlendFactor DESTINATION_FACTORS[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
};

// A blend state starts with an empty write mask, which writes no colour at all, so a pipeline that
// should draw must set this.
constexpr VkColorComponentFlags ALL_CHANNELS =
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

// The ISP culling modes: 2 culls counter-clockwise (front) faces, 3
// clockwise ones; 0 and 1 cull nothing.
VkCullModeFlags cull_mode(uint32_t cull) {
    // Front means counter-clockwise here because make_graphics_pipeline fixes that winding;
    // changing it there would swap modes 2 and 3.
    return cull == 2 ? VK_CULL_MODE_FRONT_BIT : cull == 3 ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
}

// The stencil bits of a pixel.
constexpr uint32_t STENCIL_IN_GROUP = 0x02;  // inside the volume group being resolved
// This has to stay the lower of the two volume bits: pass 2 of modvol_pipeline compares with "1 <=
// value", which holds when either bit is set only because of that order.
constexpr uint32_t STENCIL_SHADED = 0x01;    // inside the shaded region so far
constexpr uint32_t STENCIL_MODVOL_MARK = 0x80;

// The fail operation serves both a failed stencil test and a failed depth test. Under an ALWAYS
// comparison only the depth test can trigger it; with the depth test off only the stencil
// comparison can.
VkStencilOpState stencil(VkCompareOp compare, uint32_t compare_mask, uint32_t reference, uint32_t write_mask,
                         VkStencilOp pass, VkStencilOp fail) {
    VkStencilOpState s{};
    s.failOp = fail;
    s.passOp = pass;
    s.depthFailOp = fail;
    s.compareOp = compare;
    s.compareMask = compare_mask;
    s.writeMask = write_mask;
    s.reference = reference;
    return s;
}

}  // namespace

// A pipeline already in the map is returned at once; otherwise the key is translated into state,
// built and stored. A failure sets error and is not stored, so the next call with the same key
// tries again. Without a context a key not yet in the map gives null and leaves error alone.
VkPipeline Renderer::pipeline(const PipelineKey& key) {
    auto found = pipelines.find(key);
    if (found != pipelines.end()) return found->second;
    if (!context) return VK_NULL_HANDLE;

    // The attributes below are packed floats: 3, 2, 4, 4 and 1 of them, starting at bytes 0, 12,
    // 20, 36 and 52 and ending at 56. A vertex therefore needs at least 14 floats, and a change to
    // its layout must change the offsets and the shader inputs together.
    VkVertexInputBindingDescription binding{0, GEOMETRY_VERTEX_FLOATS * sizeof(float),
                                            VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attributes[5] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 20}, {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36},
        {4, 0, VK_FORMAT_R32_SFLOAT, 52},
    };
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 5;
    vertex_input.pVertexAttributeDescriptions = attributes;

    const bool blend = key.value & PipelineKey::BLEND;
    GraphicsPipelineState state;
    state.vertex = vertex_module;
    state.fragment = fragment_module;
    state.vertex_input = &vertex_input;
    state.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    state.cull = cull_mode(key.cull());
    VkPipelineDepthStencilStateCreateInfo& ds = state.depth_stencil;
    ds.depthTestEnable = VK_TRUE;
    ds.depthWriteEnable = (key.value & PipelineKey::DEPTH_WRITE) ? VK_TRUE : VK_FALSE;
    // The key's number is used directly as a VkCompareOp, so it must already be in Vulkan's
    // numbering.
    ds.depthCompareOp = static_cast<VkCompareOp>(key.depth_compare());
    // Opaque and punch-through surfaces leave in stencil bit 7 whether the
    // nearest of them accepts modifier volumes.
    if (!blend && modvols_enabled) {
        ds.stencilTestEnable = VK_TRUE;
        const uint32_t mark = (key.value & PipelineKey::MODVOL_MARK) ? STENCIL_MODVOL_MARK : 0;
        // REPLACE writes 0x80 or 0 under a write mask of 0x80, so the volume bits below are
        // untouched. A nearer surface without the mark erases the mark of the one behind it, and a
        // surface that fails the depth test changes nothing.
        ds.front = stencil(VK_COMPARE_OP_ALWAYS, 0, mark, STENCIL_MODVOL_MARK, VK_STENCIL_OP_REPLACE,
                           VK_STENCIL_OP_KEEP);
        ds.back = ds.front;
    }
    state.blend.colorWriteMask = ALL_CHANNELS;
    if (blend) {
        state.blend.blendEnable = VK_TRUE;
        // The tables have eight entries, so both codes must lie in 0 to 7.
        state.blend.srcColorBlendFactor = SOURCE_FACTORS[key.src_blend()];
        state.blend.dstColorBlendFactor = DESTINATION_FACTORS[key.dst_blend()];
        state.blend.colorBlendOp = VK_BLEND_OP_ADD;
        // The alpha channel reuses the colour factors; Vulkan reads a colour factor in the alpha
        // equation as that colour's alpha.
        state.blend.srcAlphaBlendFactor = state.blend.srcColorBlendFactor;
        state.blend.dstAlphaBlendFactor = state.blend.dstColorBlendFactor;
        state.blend.alphaBlendOp = VK_BLEND_OP_ADD;
    }

    const VkPipeline made =
        make_graphics_pipeline(context->device, pipeline_cache, pipeline_layout, render_pass, state);
    if (!made) {
        error = "vkCreateGraphicsPipelines failed";
        return VK_NULL_HANDLE;
    }
    pipelines.emplace(key, made);
    pipeline_count = static_cast<uint32_t>(pipelines.size());
    return made;
}

// Each pass has four slots, one per culling mode: pass 2 with mode 3 uses slot 11. Modes 0 and 1
// give the same state but fill separate slots. A slot whose creation failed stays null, so the
// next request tries again.
VkPipeline Renderer::modvol_pipeline(uint32_t pass, uint32_t cull) {
    if (pass >= MODVOL_PASSES || cull > 3 || !context) return VK_NULL_HANDLE;
    VkPipeline& slot = modvol_pipelines[pass * 4 + cull];
    if (slot) return slot;

    VkVertexInputBindingDescription binding{0, 3 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 1;
    vertex_input.pVertexAttributeDescriptions = &attribute;

    GraphicsPipelineState state;
    state.vertex = modvol_vertex_module;
    state.fragment = modvol_fragment_module;
    state.vertex_input = &vertex_input;
    state.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    state.cull = cull_mode(cull);
    VkPipelineDepthStencilStateCreateInfo& ds = state.depth_stencil;
    ds.stencilTestEnable = VK_TRUE;
    // Passes 0 and 1 count the faces nearer than the surface into bit 1;
    // 2 and 3 fold a closed group into bit 0 (inside: OR, outside: AND NOT);
    // 4 darkens pixels whose bits 7 and 0 are set and zeroes bits 0-1.
    switch (pass) {
        // INVERT flips only bit 1, so the bit holds the parity of the faces in front of the
        // surface. One face in front leaves it set, meaning the surface is inside the volume; two
        // faces, in and out again, leave it clear.
        case 0:
            ds.depthTestEnable = VK_TRUE;
            ds.front = stencil(VK_COMPARE_OP_ALWAYS, 0, STENCIL_IN_GROUP, STENCIL_IN_GROUP,
                               VK_STENCIL_OP_INVERT, VK_STENCIL_OP_KEEP);
            break;
        // REPLACE sets bit 1 for a face that passes, however many there are, so one face in front
        // is enough where pass 0 would need an odd number.
        case 1:
            ds.depthTestEnable = VK_TRUE;
            ds.front = stencil(VK_COMPARE_OP_ALWAYS, STENCIL_IN_GROUP, STENCIL_IN_GROUP, STENCIL_IN_GROUP,
                               VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP);
            break;
        // Vulkan compares the reference with the stored value: 1 <= stored holds for 1, 2 and 3,
        // which all become 1, while 0 stays 0. That is the OR, and it also clears bit 1 for the
        // next group.
        case 2:
            ds.front = stencil(VK_COMPARE_OP_LESS_OR_EQUAL, STENCIL_IN_GROUP | STENCIL_SHADED, STENCIL_SHADED,
                               STENCIL_IN_GROUP | STENCIL_SHADED, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_ZERO);
            break;
        // Only a stored 1, shaded and outside this group, is kept; 0, 2 and 3 become 0, so bit 1
        // is again clear afterwards.
        case 3:
            ds.front = stencil(VK_COMPARE_OP_EQUAL, STENCIL_IN_GROUP | STENCIL_SHADED, STENCIL_SHADED,
                               STENCIL_IN_GROUP | STENCIL_SHADED, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_ZERO);
            break;
        // A stored 0x81 passes, is darkened and becomes 0x80, so a second triangle over the same
        // pixel fails and cannot darken it twice. A stored 0x01 fails and becomes 0x00. The write
        // mask leaves bit 7 standing in both cases.
        default:
            ds.front = stencil(VK_COMPARE_OP_EQUAL, STENCIL_MODVOL_MARK | STENCIL_SHADED,
                               STENCIL_MODVOL_MARK | STENCIL_SHADED, STENCIL_IN_GROUP | STENCIL_SHADED,
                               VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO);
            break;
    }
    ds.back = ds.front;
    ds.depthWriteEnable = VK_FALSE;
    // A larger depth value is nearer the viewer here, so GREATER passes the faces in front of the
    // stored surface. Volume faces write no depth, or they would hide one another from the count.
    ds.depthCompareOp = ds.depthTestEnable ? VK_COMPARE_OP_GREATER : VK_COMPARE_OP_ALWAYS;
    // With a shadow scale of 0.75 the alpha is 0.25, and black x 0.25 + colour x 0.75 gives three
    // quarters of the colour. The other passes keep an empty write mask and so change only the
    // stencil.
    if (pass == 4) {
        // The shader's black at alpha 1 - shadow scale leaves the colour
        // times the shadow scale.
        state.blend.blendEnable = VK_TRUE;
        state.blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        state.blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        state.blend.colorBlendOp = VK_BLEND_OP_ADD;
        state.blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        state.blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        state.blend.alphaBlendOp = VK_BLEND_OP_ADD;
        state.blend.colorWriteMask = ALL_CHANNELS;
    }

    slot = make_graphics_pipeline(context->device, pipeline_cache, pipeline_layout, render_pass, state);
    if (!slot) error = "vkCreateGraphicsPipelines failed (modifier volume)";
    return slot;
}

}  // namespace zarn::render::vk
