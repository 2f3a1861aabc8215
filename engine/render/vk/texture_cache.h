// The textures of display-list strips as Vulkan images: decoded from video
// memory (or taken from a replacement pack) at first use, uploaded through a
// ring of staging buffers, bound to a descriptor set each, and kept until the
// game overwrites their video memory or they go unused long enough to be
// evicted. Palette textures are keyed by the palette banks they read as well,
// so a palette change makes new textures instead of rewriting old ones.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/pvr/texture.h"
#include "engine/render/vk/buffers.h"
#include "engine/render/vk/texture_pack.h"

namespace zarn::render::vk {

struct Context;

// One texture of the cache. Any handle may be null: an entry stays even when
// making its texture failed, so the same words are not decoded again.
struct CachedTexture {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;  // owned by the cache's sampler map
    VkDescriptorSet set = VK_NULL_HANDLE;
    HostBuffer staging;  // only for an upload that did not fit the staging ring
    pvr::TextureInfo info;
    uint64_t last_used = 0;  // frame of the last lookup that answered it
};

// A texture whose video memory was overwritten, kept until the frames that
// may still sample it are done.
struct RetiredTexture {
    uint64_t frame = 0;  // when it was retired
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    HostBuffer staging;
    pvr::TextureInfo info;

    RetiredTexture() = default;
    RetiredTexture(uint64_t frame, CachedTexture& from);  // takes from's resources
    RetiredTexture(RetiredTexture&& other) noexcept;
    RetiredTexture& operator=(RetiredTexture&& other) noexcept;
};

// What a lookup key's texture words say, worked out once per key.
struct TextureSummary {
    bool ok = false;          // the words decode
    bool palettised = false;  // ok and a pal4 or pal8 texture
    uint32_t palette_base = 0;
    uint32_t palette_entries = 0;  // 16 for pal4, else 256
};

class TextureCache {
public:
    // The texture cache's limits.
    static constexpr uint32_t descriptor_sets = 2048;    // the pool's size
    static constexpr size_t evict_above = 1535;          // entries that start an eviction
    static constexpr size_t evict_down_to = 1024;        // entries an eviction leaves
    static constexpr uint64_t retire_frames = 4;         // retired for more than this many frames: destroyed
    static constexpr uint32_t staging_slots = 4;         // one per frame in turn
    static constexpr uint64_t staging_bytes = 0x800000;  // 8 MiB each
    static constexpr size_t remembered_ranges = 64;      // written-back ranges kept
    static constexpr uint32_t mip_chain_dumps = 64;      // ZARN_DUMP_MIPS chains per process

    struct Range {
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    uint32_t evicted = 0;                                    // textures evicted as least recently used
    uint32_t decoded = 0;                                    // textures made and bound to a descriptor set
    uint32_t failed = 0;                                     // lookups that produced no texture
    uint32_t hits = 0;                                       // lookups answered from the map
    uint64_t decode_ns = 0;                                  // decoding largest levels
    uint64_t upload_ns = 0;                                  // recording uploads
    uint32_t overwritten = 0;                                // textures retired by invalidate
    std::unordered_map<uint64_t, TextureSummary> summaries;  // by lookup key, for the whole run
    std::array<uint64_t, 64> bank_hashes{};                  // one per 16-entry bank of the converted palette
    uint64_t frame = 1;                                      // + 1 per begin_frame
    HostBuffer staging[staging_slots];                       // the staging ring, made on first use
    std::vector<RetiredTexture> retired;
    uint32_t staging_slot = 0;  // the present frame's ring slot
    uint64_t staging_used = 0;  // bytes used in that slot
    Context* context = nullptr;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::unordered_map<uint64_t, CachedTexture> textures;  // by lookup key
    std::unordered_map<uint32_t, VkSampler> samplers;      // by sampler key, never evicted
    CachedTexture white;                                   // 1 x 1 opaque white
    const uint8_t* vram = nullptr;
    size_t vram_size = 0;
    std::array<uint32_t, pvr::PALETTE_ENTRIES> palette{};  // the palette RAM as RGBA
    std::string error;                                     // the last failure
    TexturePack pack;
    std::vector<Range> remembered;  // video memory written back by renders

    // Descriptor-set allocations refused because the pool was exhausted. The
    // texture keeps its image, and a later hit tries the allocation again.
    uint32_t pool_exhausted = 0;
    // Waits until every submitted command buffer that was recorded in cache
    // frame `frame` or earlier has finished; set by an owner with more than
    // one command buffer in flight. The owner notes `frame` when it records
    // a command buffer that samples the cache's textures. It is called before
    // the cache destroys a texture, or rewrites a staging slot, that such a
    // command buffer may still read. A fence covers every submission queued
    // before its own, so an owner whose every frame first waits for the
    // previous frame of one target that renders each frame, and submits that
    // target last, never needs it; it matters when a command buffer that is
    // then left unwaited (an interpolation target that skips frames) was
    // submitted after that target's, or when a wait gave up.
    std::function<void(uint64_t frame)> wait_for_frames;

    TextureCache();
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // set_layout: binding 0, one combined image sampler.
    bool init(Context& context, VkDescriptorSetLayout set_layout);
    // Keeps the video memory and converts the palette (palette_ram may be
    // null: the palette stays); empties the cache.
    void set_vram(const uint8_t* vram, size_t size, const uint32_t* palette_ram, uint32_t palette_format);
    // Once per render, before any lookup.
    void begin_frame();
    // Whether the converted palette changed.
    bool update_palette(const uint32_t* palette_ram, uint32_t palette_format);
    // Retires the textures overlapping [begin, end); remember marks the range
    // as written back by a render. Answers the number retired.
    uint32_t invalidate(uint32_t begin, uint32_t end, bool remember);
    // The descriptor set of a strip's texture, or null (draw with the white
    // texture). Uploads are recorded into command_buffer, outside any render
    // pass.
    VkDescriptorSet lookup(VkCommandBuffer command_buffer, uint32_t tcw, uint32_t tsp, bool samples_outside);
    // Built the first time it is asked for; null if building fails.
    VkDescriptorSet white_texture(VkCommandBuffer command_buffer);
    // The sampler for a strip's filter, mip bias and clamp and flip bits;
    // null when it cannot be made.
    VkSampler sampler(uint32_t tsp, bool samples_outside);
    // Makes texture's image with level 0 of width x height pixels and
    // mip_count smaller levels (each half the size of the one before), and
    // records their upload. False on failure; what was made stays in texture.
    bool upload(VkCommandBuffer command_buffer, CachedTexture& texture, const uint32_t* pixels,
                uint32_t width, uint32_t height, const std::vector<uint32_t>* mip_levels, size_t mip_count);
    // Waits for the device, then destroys every texture.
    void clear();
    // Destroys the retired textures old enough (all with force).
    void release_retired(bool force);
    void destroy_texture(CachedTexture& texture);
    // Everything made with the device; nothing without one.
    void destroy();

private:
    // The lookup key of a strip's texture before the palette is folded in.
    static uint64_t lookup_key(uint32_t tcw, uint32_t tsp, bool samples_outside);
    const TextureSummary& summary(uint64_t key, uint32_t tcw, uint32_t tsp);
    uint64_t palette_key(const TextureSummary& summary) const;
    void hash_banks();
    // Allocates and writes texture's set; false when the pool refuses.
    bool bind_set(CachedTexture& texture);
    // Makes a texture at a miss; its entry is already in the map.
    VkDescriptorSet make(VkCommandBuffer command_buffer, CachedTexture& texture, uint32_t tsp,
                         bool samples_outside);
    bool overlaps_remembered(uint32_t begin, uint32_t end) const;
    void dump_mip_chain(const pvr::TextureInfo& info, size_t mip_count) const;
    // Calls wait_for_frames for `through` unless it already covered it.
    void wait_for(uint64_t through);
    // release_retired; device_idle: nothing can be in flight, no wait.
    void release(bool force, bool device_idle);

    std::vector<uint32_t> pixels_;                               // the largest level of a miss
    std::vector<std::vector<uint32_t>> mip_levels_;              // its smaller levels (some may be stale)
    std::vector<std::pair<uint64_t, uint64_t>> eviction_order_;  // (last_used, key)
    uint64_t slot_frame_[staging_slots] = {};                    // frame that last wrote each ring slot
    uint64_t waited_through_ = 0;                                // frames wait_for_frames has covered
};

}  // namespace zarn::render::vk
