/*
 * Turns a parsed display list into Vulkan commands in two recorded phases. prepare runs outside
 * the render pass, asks the texture cache once per distinct texture key and leaves a key-sorted
 * table. draw then converts the vertices into one ring buffer, gathers in-range strips into a
 * single entry array and walks it, looking textures up in that table and rebinding only state that
 * changed. The free functions before the class methods are pure translations from header words and
 * console coordinates to keys, flags and rectangles. init must succeed before either phase, and
 * destroy undoes it, even after init stopped halfway.
 */
#include "engine/render/vk/renderer.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"
#include "engine/render/vk/shaders/geometry_frag.h"
#include "engine/render/vk/shaders/geometry_vert.h"
#include "engine/render/vk/shaders/modvol_frag.h"
#include "engine/render/vk/shaders/modvol_vert.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// Byte b of a packed colour as 0-1.
struct ByteToFloat {
    // Entry i is i / 255, so 0 gives 0.0, 128 about 0.502 and 255 exactly 1.0.
    float table[256];
    ByteToFloat() {
        for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
    }
};
const ByteToFloat byte_to_float;

// The lowest byte goes to out[0]: 0xFF804020 gives about 0.125, 0.251, 0.502 and 1.0. The caller
// provides room for four floats.
void unpack_rgba(uint32_t rgba_bytes, float* out) {
    for (int i = 0; i < 4; ++i) out[i] = byte_to_float.table[(rgba_bytes >> (8 * i)) & 0xFF];
}

// A scissor edge: pixels from the left or top, within 0 and `limit`; NaN
// counts as 0.
float clamp_edge(float v, float limit) {
    // The negated test is what catches NaN, since every comparison with it is false. Written as v
    // <= 0, NaN would pass through std::min and reach the float-to-integer casts in clip_scissor,
    // which are undefined for it.
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, limit);
}

// Vulkan's C structs have no operator==; draw uses this to leave out scissor commands that would
// change nothing.
bool same_rect(const VkRect2D& a, const VkRect2D& b) {
    return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width &&
           a.extent.height == b.extent.height;
}

// The enum's value doubles as the index into DisplayList::lists.
constexpr uint32_t list_index(pvr::ListType type) {
    return static_cast<uint32_t>(type);
}

}  // namespace

// Opaque strips keep their own compare mode and write depth unless the header forbids it;
// punch-through strips have both forced; translucent ones do not write depth. Example: an opaque
// strip with isp 0xC8000000 and tsp 0x20000000 has compare 6, write bit 8, culling 1 << 4 and
// source blend 1 << 6, which makes 0x5E.
PipelineKey strip_pipeline_key(const pvr::Strip& strip, bool translucent, bool punch_through, bool autosort,
                               bool modvols_enabled) {
    // The shift leaves just the top three bits, which are used unchanged as a VkCompareOp.
    const uint32_t isp_compare = strip.isp >> ISP_DEPTH_COMPARE_SHIFT;
    uint32_t compare = isp_compare;
    uint32_t write = 0;
    if (punch_through) {
        // Depth is 1/w, so a greater value is nearer and this passes what is nearer or equal.
        compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
        write = PipelineKey::DEPTH_WRITE;
    } else if (translucent) {
        // Without autosort the strip's own compare mode stands.
        if (autosort) compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
    } else if (!(strip.isp & ISP_NO_DEPTH_WRITE)) {
        write = PipelineKey::DEPTH_WRITE;
    }
    uint32_t v = compare | write;
    v |= ((strip.isp >> ISP_CULL_SHIFT) & 3) << PipelineKey::CULL_SHIFT;
    v |= ((strip.tsp >> TSP_SRC_BLEND_SHIFT) & 7) << PipelineKey::SRC_BLEND_SHIFT;
    v |= ((strip.tsp >> TSP_DST_BLEND_SHIFT) & 7) << PipelineKey::DST_BLEND_SHIFT;
    if (translucent) v |= PipelineKey::BLEND;
    // Translucent strips get no mark because the volumes are drawn before them.
    if (!translucent && modvols_enabled && (strip.pcw & PCW_MODVOL)) v |= PipelineKey::MODVOL_MARK;
    return PipelineKey{v};
}

// Example: tsp 0x4000C0 on a textured strip with no other bits set has shading 3, the textured
// flag 4 and vertex fog 1 << 7, which makes 0x87.
uint32_t strip_flags(const pvr::Strip& strip, bool punch_through, bool textured, bool no_fog) {
    uint32_t flags = 0;
    if (textured) {
        flags = ((strip.tsp >> TSP_SHADING_SHIFT) & FLAG_SHADING_MASK) | FLAG_TEXTURED;
        if (strip.tsp & TSP_IGNORE_TEXTURE_ALPHA) flags |= FLAG_IGNORE_TEXTURE_ALPHA;
    }
    // This goes by the header's textured bit, not by the argument, so a strip whose texture could
    // not be had still adds its offset colour.
    if ((strip.pcw & pvr::PCW_OFFSET) && (strip.pcw & pvr::PCW_TEXTURED)) flags |= FLAG_OFFSET;
    if (punch_through) flags |= FLAG_ALPHA_TEST;
    if (strip.tsp & TSP_USE_ALPHA) flags |= FLAG_USE_ALPHA;
    const uint32_t fog = no_fog ? FOG_NONE : (strip.tsp >> TSP_FOG_SHIFT) & 3;
    return flags | fog << FLAG_FOG_SHIFT;
}

// A coordinate c maps to c * scale + offset. With x = 320 and width = 320 the scale is 1/160 and
// the offset -3, so 320 lands on -1 and 640 on 1. Width and height must not be 0.
GeometryPush frame_push(const FrameParams& frame) {
    GeometryPush push{};
    push.scale[0] = 2.0f / frame.width;
    push.scale[1] = 2.0f / frame.height;
    push.offset[0] = -1.0f - 2.0f * frame.x / frame.width;
    push.offset[1] = -1.0f - 2.0f * frame.y / frame.height;
    return push;
}

// Example: a 640-wide frame starting at 0 on a 1280-wide target doubles x, so a clip from 32 to 64
// becomes offset 64, extent 64. Clamping both edges keeps the offset non-negative and the
// rectangle inside the target, as Vulkan demands of a scissor.
VkRect2D clip_scissor(const pvr::ClipRect& clip, const FrameParams& frame, VkExtent2D target) {
    const float tw = static_cast<float>(target.width), th = static_cast<float>(target.height);
    const float sx = tw / frame.width, sy = th / frame.height;
    const float x0 = clamp_edge((clip.x0 - frame.x) * sx, tw);
    const float y0 = clamp_edge((clip.y0 - frame.y) * sy, th);
    const float x1 = clamp_edge((clip.x1 - frame.x) * sx, tw);
    const float y1 = clamp_edge((clip.y1 - frame.y) * sy, th);
    VkRect2D r{};
    r.offset = {static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
    // An inverted clip, or one wholly outside the target, ends as an empty rectangle; a negative
    // difference could not be cast to unsigned.
    r.extent = {static_cast<uint32_t>(std::max(x1 - x0, 0.0f)),
                static_cast<uint32_t>(std::max(y1 - y0, 0.0f))};
    return r;
}

Renderer::~Renderer() {
    destroy();
}

bool Renderer::init(Context& owner, VkRenderPass pass) {
    // Stored before anything can fail, because destroy does nothing without a context and would
    // leave the objects of a failed init behind.
    context = &owner;
    render_pass = pass;
    const VkDevice device = owner.device;
    vertex_module = make_shader_module(device, shaders::geometry_vert, sizeof shaders::geometry_vert);
    fragment_module = make_shader_module(device, shaders::geometry_frag, sizeof shaders::geometry_frag);
    modvol_vertex_module = make_shader_module(device, shaders::modvol_vert, sizeof shaders::modvol_vert);
    modvol_fragment_module = make_shader_module(device, shaders::modvol_frag, sizeof shaders::modvol_frag);
    // The volumes are optional: without a stencil format or their shaders, init still succeeds and
    // strips are not marked for them.
    modvols_enabled = has_stencil(pick_depth_format(owner.physical_device)) && modvol_vertex_module &&
                      modvol_fragment_module;
    if (!vertex_module || !fragment_module) {
        error = "failed to create the geometry shader modules";
        return false;
    }

    // The set layout comes first because both the texture cache and the pipeline layout are built
    // from it.
    set_layout = make_sampler_set_layout(device);
    if (!set_layout) {
        error = "vkCreateDescriptorSetLayout failed";
        return false;
    }
    if (!texture_cache.init(owner, set_layout)) {
        error = texture_cache.error;
        return false;
    }
    pipeline_layout = make_pipeline_layout(device, set_layout, sizeof(GeometryPush));
    if (!pipeline_layout) {
        error = "vkCreatePipelineLayout failed";
        return false;
    }
    return true;
}

void Renderer::set_vram(const uint8_t* vram, size_t size, const uint32_t* palette_ram,
                        uint32_t palette_format) {
    texture_cache.set_vram(vram, size, palette_ram, palette_format);
    // The answers belong to the previous memory; until the next prepare, textured strips find no
    // set and draw with the white texture.
    frame_textures.clear();
}

// Sorting brings strips with the same key together, so each group costs one lookup, and the
// results come out in ascending key order, as the binary search in frame_texture requires.
void Renderer::prepare(VkCommandBuffer command_buffer, const pvr::DisplayList& list) {
    frame_textures.clear();
    white_set = texture_cache.white_texture(command_buffer);

    // Every textured strip by key, in list order within a key; storage is
    // kept from frame to frame.
    texture_uses.clear();
    // Numbers the textured strips across all lists. std::sort is not stable, so this tie-break is
    // what makes the last element of a group the last one in list order.
    uint32_t order = 0;
    for (const std::vector<pvr::Strip>& strips : list.lists) {
        for (const pvr::Strip& s : strips) {
            if (s.pcw & pvr::PCW_TEXTURED)
                texture_uses.push_back({strip_texture_key(s.tcw, s.tsp), order++, &s});
        }
    }
    std::sort(texture_uses.begin(), texture_uses.end(), [](const TextureUse& a, const TextureUse& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    for (size_t i = 0; i < texture_uses.size();) {
        const uint64_t key = texture_uses[i].key;
        bool outside = false;
        size_t end = i;
        for (; end < texture_uses.size() && texture_uses[end].key == key; ++end) {
            // One strip sampling outside is enough for the whole group, as all its strips share
            // one set; after that the test is skipped.
            if (!outside) outside = list.samples_outside(*texture_uses[end].strip);
        }
        // The words of the last strip: the key leaves out bits the lookup
        // does not need.
        const pvr::Strip& last = *texture_uses[end - 1].strip;
        frame_textures.push_back({key, texture_cache.lookup(command_buffer, last.tcw, last.tsp, outside)});
        i = end;
    }
}

// The index moves on even when the allocation fails. Four buffers take turns, so a fill leaves the
// data of the previous three fills untouched for frames the GPU may still be reading.
VkBuffer Renderer::fill_ring(VkCommandBuffer cb, HostBuffer (&ring)[4], uint32_t& next,
                             const std::vector<float>& data) {
    HostBuffer& buffer = ring[next];
    next = (next + 1) & 3;
    const uint64_t bytes = data.size() * sizeof(float);
    if (!buffer.ensure(*context, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) return VK_NULL_HANDLE;
    buffer.write(data.data(), bytes, 0);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &buffer.buffer, &zero);
    return buffer.buffer;
}

// A binary search that relies on the order prepare leaves. The key must be made by
// strip_texture_key from the same tcw and tsp words.
VkDescriptorSet Renderer::frame_texture(uint64_t key) const {
    auto it = std::lower_bound(frame_textures.begin(), frame_textures.end(), key,
                               [](const FrameTexture& t, uint64_t k) { return t.key < k; });
    return it != frame_textures.end() && it->key == key ? it->set : VK_NULL_HANDLE;
}

// The entries point into the list's own strips, so the list must stay unchanged until draw has
// finished with them.
void Renderer::collect_strips(const pvr::DisplayList& list, std::vector<DrawEntry>& out, pvr::ListType type,
                              bool translucent, bool punch_through) {
    const uint64_t vertex_count = list.vertices.size();
    for (const pvr::Strip& s : list.lists[list_index(type)]) {
        // Adding in 64 bits keeps a huge first from wrapping around to a small sum that would pass
        // the test.
        if (uint64_t{s.first} + s.count > vertex_count) {
            ++strips_out_of_range;
            continue;
        }
        // The smallest 1/w is that of the farthest vertex. std::min keeps its first argument when
        // the second is NaN, so the key is never NaN and the sort's ordering stays valid. A strip
        // without vertices keeps 1e30.
        float depth = 1e30f;
        for (uint32_t i = 0; i < s.count; ++i) depth = std::min(depth, list.vertices[s.first + i].z);
        out.push_back({&s, depth, translucent, punch_through});
    }
}

void Renderer::draw(VkCommandBuffer cb, const pvr::DisplayList& list, const FrameParams& frame,
                    VkExtent2D target) {
    if (list.vertices.empty() || !context) return;

    // The fog factor is stored per vertex, so it has to be known before conversion whether a strip
    // in any list uses either table mode; if none does, the lookup is saved for every vertex.
    bool table_fog = false;
    for (const std::vector<pvr::Strip>& strips : list.lists) {
        for (const pvr::Strip& s : strips) {
            const uint32_t fog = (s.tsp >> TSP_FOG_SHIFT) & 3;
            table_fog = table_fog || fog == FOG_TABLE || fog == FOG_TABLE_MODE_2;
        }
    }

    // The whole vertex array is converted in its original order, so a strip's first index serves
    // directly as the first vertex of its draw call.
    gpu_vertices.resize(list.vertices.size() * GEOMETRY_VERTEX_FLOATS);
    float* out = gpu_vertices.data();
    for (const pvr::Vertex& v : list.vertices) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
        out[3] = v.u;
        out[4] = v.v;
        // Packed ARGB to R, G, B, A.
        const uint32_t base = (v.colour >> 16 & 0xFF) | (v.colour & 0xFF00) | (v.colour & 0xFF) << 16 |
                              (v.colour & 0xFF000000u);
        // Swaps bytes 0 and 2: 0xFF102030 becomes 0xFF302010, whose lowest byte is red, as
        // unpack_rgba expects.
        const uint32_t offset = (v.offset >> 16 & 0xFF) | (v.offset & 0xFF00) | (v.offset & 0xFF) << 16 |
                                (v.offset & 0xFF000000u);
        unpack_rgba(base, out + 5);
        unpack_rgba(offset, out + 9);
        // Fog is looked up by the vertex's 1/w. This is the last of the 14 floats, after the
        // colours at 5 to 8 and 9 to 12.
        out[13] = table_fog ? frame.fog.lookup(v.z) : 0.0f;
        out += GEOMETRY_VERTEX_FLOATS;
    }

    const VkBuffer vertex_buffer = fill_ring(cb, vertex_buffers, vertex_ring, gpu_vertices);
    if (!vertex_buffer) return;

    GeometryPush push = frame_push(frame);
    unpack_rgba(frame.fog.vertex_colour, push.vertex_fog_colour);
    unpack_rgba(frame.fog.table_colour, push.table_fog_colour);
    push.alpha_ref = frame.alpha_ref;
    const bool no_fog = switches::no_fog();

    entries.clear();
    collect_strips(list, entries, pvr::ListType::opaque, false, false);
    collect_strips(list, entries, pvr::ListType::punch_through, false, true);
    // Marks where the volumes go in and where sorting starts; the entries before it keep their
    // list order.
    const size_t first_translucent = entries.size();
    collect_strips(list, entries, pvr::ListType::translucent, true, false);
    // Far to near; equal depths keep their list order, which is the order
    // of the strips in memory.
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first_translucent), entries.end(),
              [](const DrawEntry& a, const DrawEntry& b) {
                  // Depth is 1/w, so ascending order is far to near: 0.01 is drawn before 0.5.
                  return a.depth != b.depth ? a.depth < b.depth
                                            : std::less<const pvr::Strip*>()(a.strip, b.strip);
              });

    const bool tile_clip = !switches::no_tile_clip();
    const VkRect2D whole{{0, 0}, target};
    // Mirrors the scissor in the command buffer. It starts as the whole target because the caller
    // must have set that; otherwise the first set_scissor(whole) would wrongly be left out.
    VkRect2D scissor = whole;
    VkPipeline bound = VK_NULL_HANDLE;
    PipelineKey bound_key{};
    VkDescriptorSet bound_set = VK_NULL_HANDLE;
    const auto set_scissor = [&](const VkRect2D& r) {
        if (same_rect(r, scissor)) return;
        scissor = r;
        vkCmdSetScissor(cb, 0, 1, &scissor);
    };

    for (size_t i = 0; i < entries.size(); ++i) {
        const DrawEntry& e = entries[i];
        const pvr::Strip& s = *e.strip;
        // Tested before anything can skip the strip, so a failed pipeline or missing texture set
        // cannot lose the volumes.
        if (i == first_translucent) {
            // The strip before may have left its tile clip in force, which would cut the volumes.
            set_scissor(whole);
            draw_modvols(cb, list, frame, vertex_buffer);
            // draw_modvols binds pipelines of its own, so the next strip has to bind again even if
            // its key equals the last one.
            bound = VK_NULL_HANDLE;
        }
        const PipelineKey key =
            strip_pipeline_key(s, e.translucent, e.punch_through, frame.autosort, modvols_enabled);
        // The null test is needed besides the key, because the initial key 0 is also a value a
        // strip can have.
        if (!bound || !(key == bound_key)) {
            const VkPipeline p = pipeline(key);
            // Skips only this strip; bound and bound_key still describe what the command buffer
            // holds.
            if (!p) continue;
            if (p != bound) vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            bound = p;
            bound_key = key;
        }

        VkDescriptorSet set =
            (s.pcw & pvr::PCW_TEXTURED) ? frame_texture(strip_texture_key(s.tcw, s.tsp)) : VK_NULL_HANDLE;
        const bool textured = set != VK_NULL_HANDLE;
        // A strip whose texture is missing is drawn untextured, with its flags saying so.
        if (!textured) set = white_set;
        if (set && set != bound_set) {
            vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0,
                                    nullptr);
            bound_set = set;
        }
        // The shader samples binding 0 whatever the flags say: without any
        // set to bind (no white texture), the strip cannot be drawn.
        if (!bound_set) continue;

        // Assigned afresh for each strip, which also clears the outside-clip bit of the one
        // before; its old clip_rect then no longer matters.
        push.flags = static_cast<int32_t>(strip_flags(s, e.punch_through, textured, no_fog));
        if (tile_clip && s.clip_mode == 2) {
            set_scissor(clip_scissor(s.clip_rect, frame, target));
        } else if (tile_clip && s.clip_mode == 3) {
            // A scissor can only keep what is inside it. To keep the outside, the whole target
            // stays open and the rectangle goes to the shader in target pixels.
            set_scissor(whole);
            const VkRect2D r = clip_scissor(s.clip_rect, frame, target);
            push.flags |= FLAG_OUTSIDE_CLIP;
            push.clip_rect[0] = static_cast<float>(r.offset.x);
            push.clip_rect[1] = static_cast<float>(r.offset.y);
            push.clip_rect[2] = static_cast<float>(r.offset.x + static_cast<int32_t>(r.extent.width));
            push.clip_rect[3] = static_cast<float>(r.offset.y + static_cast<int32_t>(r.extent.height));
        } else {
            set_scissor(whole);
        }
        vkCmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof push, &push);
        vkCmdDraw(cb, s.count, 1, s.first, 0);
    }

    // Set without comparing, so the volumes below and whatever the caller records next start from
    // the full target.
    scissor = whole;
    vkCmdSetScissor(cb, 0, 1, &scissor);
    // With no translucent strips the loop never reaches first_translucent, so the volumes are
    // drawn here instead; either way they are drawn once.
    if (first_translucent == entries.size()) draw_modvols(cb, list, frame, vertex_buffer);
}

void Renderer::destroy() {
    // Makes a second call harmless, such as the destructor's after an explicit destroy.
    if (!context || !context->device) {
        context = nullptr;
        return;
    }
    const VkDevice device = context->device;
    // Submitted command buffers may still use these objects, and Vulkan forbids destroying them
    // until that work is done.
    vkDeviceWaitIdle(device);
    // Has to run while the cache handle and the pipeline map still exist.
    save_pipeline_cache();
    if (pipeline_cache) vkDestroyPipelineCache(device, pipeline_cache, nullptr);
    pipeline_cache = VK_NULL_HANDLE;
    for (auto& [key, p] : pipelines) vkDestroyPipeline(device, p, nullptr);
    pipelines.clear();
    for (VkPipeline& p : modvol_pipelines) {
        if (p) vkDestroyPipeline(device, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    for (HostBuffer& b : modvol_buffers) b.reset();
    if (modvol_vertex_module) vkDestroyShaderModule(device, modvol_vertex_module, nullptr);
    if (modvol_fragment_module) vkDestroyShaderModule(device, modvol_fragment_module, nullptr);
    modvol_vertex_module = modvol_fragment_module = VK_NULL_HANDLE;
    // Goes before the set layout it was initialised with; the sets held in frame_textures and
    // white_set came from it and are dropped with it.
    texture_cache.destroy();
    frame_textures.clear();
    white_set = VK_NULL_HANDLE;
    if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    set_layout = VK_NULL_HANDLE;
    for (HostBuffer& b : vertex_buffers) b.reset();
    if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    pipeline_layout = VK_NULL_HANDLE;
    if (vertex_module) vkDestroyShaderModule(device, vertex_module, nullptr);
    if (fragment_module) vkDestroyShaderModule(device, fragment_module, nullptr);
    vertex_module = fragment_module = VK_NULL_HANDLE;
    context = nullptr;
}

}  // namespace zarn::render::vk
