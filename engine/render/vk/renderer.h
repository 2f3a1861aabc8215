// The display-list renderer: draws one render's display list into the render
// pass of an offscreen target. Opaque strips first, then punch-through, then
// the modifier volumes (stencil passes that darken what lies inside them),
// then the translucent strips back to front. A strip draws with the pipeline
// for its fixed-function state, a texture from the texture cache, its push
// constants, and its user tile clip as the scissor.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/pvr/display_list.h"
#include "engine/pvr/fog.h"
#include "engine/render/vk/buffers.h"
#include "engine/render/vk/texture_cache.h"

namespace zarn::render::vk {

struct Context;

// What a render needs beyond its display list; the owner fills it from the
// PowerVR registers.
struct FrameParams {
    // The area, in console coordinates, that the target shows.
    float x = 0.0f;
    float y = 0.0f;
    float width = 640.0f;
    float height = 480.0f;
    float alpha_ref = 1.0f / 255.0f;  // punch-through alpha reference, 0-1
    float shadow_scale = 0.5f;        // colour factor inside modifier volumes, 0-1
    bool autosort = true;             // the hardware sorts translucent polygons
    pvr::FogParams fog;
};

// The fixed-function state of a strip in 14 bits; higher bits are ignored.
struct PipelineKey {
    static constexpr uint32_t MASK = 0x3FFF;
    static constexpr uint32_t DEPTH_COMPARE_MASK = 0x7;  // bits 0-2: a VkCompareOp
    static constexpr uint32_t DEPTH_WRITE = 1u << 3;
    static constexpr uint32_t CULL_SHIFT = 4;  // bits 4-5: the ISP culling mode
    static constexpr uint32_t SRC_BLEND_SHIFT = 6;
    static constexpr uint32_t DST_BLEND_SHIFT = 9;
    static constexpr uint32_t BLEND = 1u << 12;
    static constexpr uint32_t MODVOL_MARK = 1u << 13;  // sets stencil bit 7: volumes may shade it

    uint32_t value = 0;

    bool operator==(const PipelineKey& other) const { return ((value ^ other.value) & MASK) == 0; }
    uint32_t depth_compare() const { return value & DEPTH_COMPARE_MASK; }
    uint32_t cull() const { return (value >> CULL_SHIFT) & 3; }
    uint32_t src_blend() const { return (value >> SRC_BLEND_SHIFT) & 7; }
    uint32_t dst_blend() const { return (value >> DST_BLEND_SHIFT) & 7; }
};
// The key's 14 bits are its own hash.
struct PipelineKeyHash {
    size_t operator()(const PipelineKey& key) const { return key.value & PipelineKey::MASK; }
};

// The words of the polygon headers that the renderer reads.
constexpr uint32_t ISP_DEPTH_COMPARE_SHIFT = 29;  // bits 29-31; also a volume's instruction
constexpr uint32_t ISP_CULL_SHIFT = 27;           // bits 27-28
constexpr uint32_t ISP_NO_DEPTH_WRITE = 1u << 26;
constexpr uint32_t TSP_SRC_BLEND_SHIFT = 29;  // bits 29-31
constexpr uint32_t TSP_DST_BLEND_SHIFT = 26;  // bits 26-28
constexpr uint32_t TSP_FOG_SHIFT = 22;        // bits 22-23
constexpr uint32_t TSP_USE_ALPHA = 1u << 20;
constexpr uint32_t TSP_IGNORE_TEXTURE_ALPHA = 1u << 19;
constexpr uint32_t TSP_SHADING_SHIFT = 6;  // bits 6-7
constexpr uint32_t PCW_MODVOL = 1u << 7;   // the polygon accepts modifier volumes

// Fog modes, tsp bits 22-23.
constexpr uint32_t FOG_TABLE = 0;
constexpr uint32_t FOG_VERTEX = 1;
constexpr uint32_t FOG_NONE = 2;
constexpr uint32_t FOG_TABLE_MODE_2 = 3;

// The geometry shaders' flags word.
constexpr uint32_t FLAG_SHADING_MASK = 0x3;  // 0-3: decal, modulate, decal alpha, modulate alpha
constexpr uint32_t FLAG_TEXTURED = 0x4;
constexpr uint32_t FLAG_IGNORE_TEXTURE_ALPHA = 0x8;
constexpr uint32_t FLAG_OFFSET = 0x10;
constexpr uint32_t FLAG_ALPHA_TEST = 0x20;
constexpr uint32_t FLAG_USE_ALPHA = 0x40;
constexpr uint32_t FLAG_FOG_SHIFT = 7;  // bits 7-8: the fog mode
constexpr uint32_t FLAG_OUTSIDE_CLIP = 0x200;

// The push constants of the geometry and modifier-volume shaders.
struct GeometryPush {
    float scale[2];
    float offset[2];
    int32_t flags;
    float alpha_ref;  // 1 - shadow scale for the modifier volumes
    float padding[2];
    float vertex_fog_colour[4];
    float table_fog_colour[4];
    float clip_rect[4];  // x0, y0, x1, y1 in target pixels, with FLAG_OUTSIDE_CLIP
};
static_assert(sizeof(GeometryPush) == 80, "the shaders read 80 bytes of push constants");
static_assert(offsetof(GeometryPush, flags) == 16 && offsetof(GeometryPush, vertex_fog_colour) == 32);

// Floats per vertex in the vertex buffer: x, y, 1/w, u, v, base colour,
// offset colour, table-fog factor.
constexpr uint32_t GEOMETRY_VERTEX_FLOATS = 14;
// Modifier-volume pipelines: five passes by four culling modes.
constexpr uint32_t MODVOL_PASSES = 5;

// One strip to draw; depth is its sort key.
struct DrawEntry {
    const pvr::Strip* strip;
    float depth;
    bool translucent;
    bool punch_through;
};

// A strip's pipeline key, as the draw builds it for a strip of the opaque,
// punch-through or translucent list.
PipelineKey strip_pipeline_key(const pvr::Strip& strip, bool translucent, bool punch_through, bool autosort,
                               bool modvols_enabled);
// The flags word of a strip without the clip bit: textured says whether its
// texture is bound.
uint32_t strip_flags(const pvr::Strip& strip, bool punch_through, bool textured, bool no_fog);
// The key under which a strip's texture is looked up once per frame.
constexpr uint64_t strip_texture_key(uint32_t tcw, uint32_t tsp) {
    return uint64_t{tcw} << 32 | (tsp & 0x3F) | uint64_t{(tsp >> 8) & 0x7FF} << 7;
}
// The push constants' scale and offset that map the frame's rectangle of
// console coordinates onto the target; the rest 0.
GeometryPush frame_push(const FrameParams& frame);
// A user tile clip in target pixels, for a target of `target` showing the
// frame's rectangle of console coordinates.
VkRect2D clip_scissor(const pvr::ClipRect& clip, const FrameParams& frame, VkExtent2D target);

// The pipeline cache file beside the bindings file: "pipeline_cache.bin" in
// the folder of bindings_file (its text up to its last slash or backslash);
// empty when that text names no folder or ZARN_NO_PIPELINE_CACHE is set.
std::string pipeline_cache_file(const std::string& bindings_file);

class Renderer {
public:
    // A texture key of this frame and what the cache answered for it (null:
    // its strips are drawn untextured).
    struct FrameTexture {
        uint64_t key;
        VkDescriptorSet set;
    };

    uint32_t prepared = 0;        // pipelines made from the pipeline cache file's keys
    uint32_t pipeline_count = 0;  // geometry pipelines made
    std::array<VkPipeline, MODVOL_PASSES * 4> modvol_pipelines{};  // by pass x 4 + culling mode
    VkShaderModule modvol_vertex_module = VK_NULL_HANDLE;
    VkShaderModule modvol_fragment_module = VK_NULL_HANDLE;
    bool modvols_enabled = false;
    HostBuffer modvol_buffers[4];
    uint32_t modvol_ring = 0;
    std::vector<float> modvol_vertices;
    std::vector<pvr::ModvolTriangle> modvol_triangles;
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    std::string pipeline_cache_path;
    Context* context = nullptr;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkShaderModule vertex_module = VK_NULL_HANDLE;
    VkShaderModule fragment_module = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    std::unordered_map<PipelineKey, VkPipeline, PipelineKeyHash> pipelines;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    TextureCache texture_cache;
    std::vector<FrameTexture> frame_textures;  // sorted by key
    VkDescriptorSet white_set = VK_NULL_HANDLE;
    HostBuffer vertex_buffers[4];
    uint32_t vertex_ring = 0;
    std::vector<float> gpu_vertices;
    std::string error;
    // Strips whose vertices run past the display list's vertex array (an
    // extension's edit gone wrong): never drawn, counted since init.
    uint64_t strips_out_of_range = 0;

    Renderer() = default;
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool init(Context& context, VkRenderPass render_pass);
    void set_vram(const uint8_t* vram, size_t size, const uint32_t* palette_ram, uint32_t palette_format);
    // Records the frame's texture uploads; outside any render pass.
    void prepare(VkCommandBuffer command_buffer, const pvr::DisplayList& list);
    // Inside the offscreen target's render pass, viewport and scissor set to
    // the whole target, after prepare of the same list in the same command
    // buffer.
    void draw(VkCommandBuffer command_buffer, const pvr::DisplayList& list, const FrameParams& frame,
              VkExtent2D target);

    // The geometry pipeline for key, built the first time it is asked for;
    // null if building fails.
    VkPipeline pipeline(const PipelineKey& key);
    // The volumes of the opaque-mod list, between the opaque and punch-through
    // strips and the translucent ones; binds geometry_vertices again after.
    void draw_modvols(VkCommandBuffer command_buffer, const pvr::DisplayList& list, const FrameParams& frame,
                      VkBuffer geometry_vertices);
    // The pipeline of a modifier-volume pass (0-4) and culling mode (0-3).
    VkPipeline modvol_pipeline(uint32_t pass, uint32_t cull);

    // Reads the pipeline cache file and makes every pipeline it lists; an
    // empty path uses no file.
    void load_pipeline_cache(const std::string& path);
    void save_pipeline_cache();

    // One entry per strip of the list whose vertices lie inside the vertex
    // array; the others are counted in strips_out_of_range.
    void collect_strips(const pvr::DisplayList& list, std::vector<DrawEntry>& entries, pvr::ListType type,
                        bool translucent, bool punch_through);
    void destroy();

private:
    // Takes the ring's next buffer, fills it with data and binds it as vertex
    // binding 0; null when it cannot be had.
    VkBuffer fill_ring(VkCommandBuffer command_buffer, HostBuffer (&ring)[4], uint32_t& next,
                       const std::vector<float>& data);
    // The set of a texture key this frame; null when it has none.
    VkDescriptorSet frame_texture(uint64_t key) const;

    // A textured strip as prepare gathers them: by key, then in list order.
    struct TextureUse {
        uint64_t key;
        uint32_t order;
        const pvr::Strip* strip;
    };
    std::vector<TextureUse> texture_uses;
    std::vector<DrawEntry> entries;
};

}  // namespace zarn::render::vk
