/*
 * Turns the texture words of a draw into a Vulkan descriptor set, decoding and uploading on a miss
 * and answering from a map afterwards. lookup builds a key, mixes in palette bank hashes for
 * palettised textures, and on a miss goes through make, upload, sampler and bind_set. Command
 * buffers may still read what was handed out, so invalidate only moves entries to a retired list,
 * which begin_frame releases some frames later. The frame counter ties this together: it stamps
 * uses, retirements and staging writes. init and set_vram come before the first lookup, and
 * begin_frame before each frame's lookups.
 */
#include "engine/render/vk/texture_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "engine/host/platform/clock.h"
#include "engine/png/png.h"
#include "engine/render/vk/context.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// Four bytes a texel, which the size sums in upload count on. UNORM hands the shader the stored
// values with no sRGB conversion.
constexpr VkFormat texture_format = VK_FORMAT_R8G8B8A8_UNORM;

// Mip levels an image may have; a 1024-texel side halving down to 8 uses eight.
constexpr size_t max_levels = 16;

// tsp word fields the cache reads.
constexpr uint32_t TSP_SIZE_BITS = 0x3F;  // bits 0-5: texture size
// Bit 12 lies inside this range though sampler does not read it, so words that differ only there
// get separate entries.
constexpr uint32_t TSP_LOOKUP_SHIFT = 8;  // bits 8-18: mip bias, filter, clamp, flip
constexpr uint32_t TSP_LOOKUP_MASK = 0x7FF;
constexpr uint32_t TSP_MIPMAP_D_ADJUST_SHIFT = 8;  // bits 8-11
constexpr uint32_t TSP_FILTER_SHIFT = 13;          // bits 13-14: point, bilinear, trilinear A/B
constexpr uint32_t TSP_SAMPLER_SHIFT = 13;         // bits 13-18: filter, clamp and flip
constexpr uint32_t TSP_CLAMP_V = 1u << 15;
constexpr uint32_t TSP_CLAMP_U = 1u << 16;
constexpr uint32_t TSP_FLIP_V = 1u << 17;
constexpr uint32_t TSP_FLIP_U = 1u << 18;

// The 64-bit FNV offset basis and prime. The hashes here mix in a whole palette entry or bank hash
// per step instead of a byte.
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
constexpr uint64_t PALETTE_KEY_SEED = 0x9E3779B97F4A7C15ull;
// The palette part of a key leaves the size bits and the samples-outside bit alone.
constexpr uint64_t PALETTE_KEY_MASK = ~uint64_t{0x7F};

// A pal4 texture reads 16 entries, one bank; a pal8 texture reads 256, sixteen banks.
constexpr uint32_t BANK_ENTRIES = 16;

// Mip chains written for ZARN_DUMP_MIPS in this process.
std::atomic<uint32_t> mip_chains_dumped{0};

// Rounds up to a multiple of 16: 1 gives 16, 16 stays, 17 gives 32. Copy offsets must be multiples
// of the 4-byte texel, which this covers.
uint64_t align16(uint64_t v) {
    return (v + 15) & ~uint64_t{15};
}

// Hands a buffer's objects to another HostBuffer, leaving `from` empty
// without releasing anything.
void take_buffer(HostBuffer& to, HostBuffer& from) {
    // Whatever `to` held has to go first, or its handles would be overwritten and leak.
    to.reset();
    to.device = from.device;
    to.buffer = from.buffer;
    to.memory = from.memory;
    to.mapped = from.mapped;
    to.size = from.size;
    from.buffer = VK_NULL_HANDLE;
    from.memory = VK_NULL_HANDLE;
    from.mapped = nullptr;
    from.size = 0;
}

// Destroys at once, so the caller must know that no command buffer still reads these objects. A
// null pool skips freeing the set, for a caller about to destroy the whole pool.
void release_texture(VkDevice device, VkDescriptorPool pool, VkDescriptorSet& set, VkImageView& view,
                     VkImage& image, VkDeviceMemory& memory, HostBuffer& staging) {
    if (device && set && pool) vkFreeDescriptorSets(device, pool, 1, &set);
    set = VK_NULL_HANDLE;
    release_image(device, image, memory, view);
    staging.reset();
}

double ms(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

}  // namespace

// Nulls the handles in `from`, so its map entry can be erased without anything having two owners.
// The sampler is merely copied, since it belongs to the samplers map.
RetiredTexture::RetiredTexture(uint64_t retired_at, CachedTexture& from)
    : frame(retired_at),
      image(from.image),
      memory(from.memory),
      view(from.view),
      sampler(from.sampler),
      set(from.set),
      info(from.info) {
    take_buffer(staging, from.staging);
    from.image = VK_NULL_HANDLE;
    from.memory = VK_NULL_HANDLE;
    from.view = VK_NULL_HANDLE;
    from.set = VK_NULL_HANDLE;
}

// The member initialisers have already made this object empty, so the assignment has nothing to
// overwrite.
RetiredTexture::RetiredTexture(RetiredTexture&& other) noexcept {
    *this = std::move(other);
}

// Overwrites the image, memory, view and set handles without destroying them; only the staging
// buffer is reset. The target must therefore be empty already, as it is in release, the place that
// assigns over an element.
RetiredTexture& RetiredTexture::operator=(RetiredTexture&& other) noexcept {
    if (this == &other) return *this;
    frame = other.frame;
    image = std::exchange(other.image, VK_NULL_HANDLE);
    memory = std::exchange(other.memory, VK_NULL_HANDLE);
    view = std::exchange(other.view, VK_NULL_HANDLE);
    sampler = std::exchange(other.sampler, VK_NULL_HANDLE);
    set = std::exchange(other.set, VK_NULL_HANDLE);
    take_buffer(staging, other.staging);
    info = other.info;
    return *this;
}

TextureCache::TextureCache() = default;

TextureCache::~TextureCache() {
    destroy();
}

// Keeps a pointer to the context, which must stay valid until destroy has run.
bool TextureCache::init(Context& owner, VkDescriptorSetLayout layout) {
    context = &owner;
    set_layout = layout;
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, descriptor_sets};
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Without this flag sets could not be freed one at a time, as eviction and retirement do.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = descriptor_sets;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(owner.device, &info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        error = "vkCreateDescriptorPool failed";
        return false;
    }
    return true;
}

// The memory is not copied: later misses decode from this pointer, so it must stay valid.
void TextureCache::set_vram(const uint8_t* memory, size_t size, const uint32_t* palette_ram,
                            uint32_t palette_format) {
    vram = memory;
    vram_size = size;
    if (palette_ram) pvr::convert_palette(palette_ram, palette_format, palette.data());
    hash_banks();
    clear();
}

// Has to run after every palette change, because palette_key sees only these hashes. Bank 2, for
// example, covers entries 32 to 47.
void TextureCache::hash_banks() {
    for (uint32_t bank = 0; bank < bank_hashes.size(); ++bank) {
        uint64_t h = FNV_OFFSET;
        for (uint32_t i = 0; i < BANK_ENTRIES; ++i) h = (h ^ palette[bank * BANK_ENTRIES + i]) * FNV_PRIME;
        bank_hashes[bank] = h;
    }
}

// Compares the converted colours, so a palette write that changes none of them keeps every key.
// After a real change the old textures stay under their old keys and are found again if the old
// colours return.
bool TextureCache::update_palette(const uint32_t* palette_ram, uint32_t palette_format) {
    if (!palette_ram) return false;
    std::array<uint32_t, pvr::PALETTE_ENTRIES> converted = palette;
    pvr::convert_palette(palette_ram, palette_format, converted.data());
    if (std::memcmp(converted.data(), palette.data(), sizeof converted) == 0) return false;
    palette = converted;
    hash_banks();
    return true;
}

// One high-water mark is enough because a wait covers all earlier frames: after waiting through
// 12, a request for 10 returns at once. Without a callback nothing waits and the mark does not
// move.
void TextureCache::wait_for(uint64_t through) {
    if (!wait_for_frames || through <= waited_through_) return;
    wait_for_frames(through);
    waited_through_ = through;
}

void TextureCache::begin_frame() {
    // Counted up first, so the ages below are measured against the frame about to be recorded.
    ++frame;
    // A slot comes round again after four calls. Resetting the offset does not make it free to
    // write: upload waits for its earlier readers before the first write.
    staging_slot = (staging_slot + 1) % staging_slots;
    staging_used = 0;
    release_retired(false);

    // The two limits are apart so that eviction comes in batches: nothing happens up to 1535
    // entries, and at 1536 up to 512 go together.
    if (textures.size() <= evict_above || !context || !context->device) return;
    eviction_order_.clear();
    for (const auto& [key, texture] : textures) eviction_order_.emplace_back(texture.last_used, key);
    // Pairs sort by last use first, so the least recently used come first and equal ages fall back
    // to the key.
    std::sort(eviction_order_.begin(), eviction_order_.end());
    // Textures of this frame and the last one are kept: their command
    // buffers may not even be submitted yet.
    size_t count = 0;
    uint64_t newest_use = 0;
    for (size_t left = textures.size(); count < eviction_order_.size() && left > evict_down_to; --left) {
        const uint64_t used = eviction_order_[count].first;
        // In frame 10, a last use in 8 may go but 9 and 10 may not. The list is sorted, so
        // everything after this is recent too, and the map can stay above evict_down_to.
        if (used + 1 >= frame) break;
        newest_use = std::max(newest_use, used);
        ++count;
    }
    if (count == 0) return;
    // Eviction destroys at once; a frame still in flight that sampled one of
    // these textures is waited for first.
    wait_for(newest_use);
    for (size_t i = 0; i < count; ++i) {
        // The key is certain to be found: the list was built from this map in this call, and each
        // key is erased once.
        const auto entry = textures.find(eviction_order_[i].second);
        destroy_texture(entry->second);
        textures.erase(entry);
        ++evicted;
    }
}

void TextureCache::release_retired(bool force) {
    release(force, false);
}

// The first pass finds the newest retirement among the due textures, so that one wait covers them
// all; the second releases them and closes the gaps.
void TextureCache::release(bool force, bool device_idle) {
    // With retire_frames at 4, a texture retired in frame 10 is released in frame 15 at the
    // earliest, unless forced.
    const auto due = [&](const RetiredTexture& t) { return force || t.frame + retire_frames < frame; };
    uint64_t newest = 0;
    bool any = false;
    for (const RetiredTexture& t : retired) {
        if (!due(t)) continue;
        any = true;
        newest = std::max(newest, t.frame);
    }
    if (!any) return;
    if (!device_idle) wait_for(newest);
    const VkDevice device = context ? context->device : VK_NULL_HANDLE;
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i) {
        RetiredTexture& t = retired[i];
        if (due(t)) {
            release_texture(device, pool, t.set, t.view, t.image, t.memory, t.staging);
        } else {
            // Slot `kept` was released or moved from earlier in this loop, so overwriting it loses
            // no handle.
            if (kept != i) retired[kept] = std::move(t);
            ++kept;
        }
    }
    retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(kept), retired.end());
}

// Scans the whole map, since keys are not ordered by address. The range is half-open, and an empty
// or reversed one retires nothing.
uint32_t TextureCache::invalidate(uint32_t begin, uint32_t end, bool remember) {
    if (!context || !context->device || begin >= end) return 0;
    // The ranges serve only to keep rendered images out of replacement and dumping, so none are
    // noted without a pack or dump folder. Once 64 are held, further ones are not added.
    if (remember && (!pack.files.empty() || !pack.dump_dir.empty()) &&
        remembered.size() < remembered_ranges) {
        const bool known = std::any_of(remembered.begin(), remembered.end(),
                                       [&](const Range& r) { return r.begin == begin && r.end == end; });
        if (!known) remembered.push_back({begin, end});
    }
    uint32_t count = 0;
    for (auto it = textures.begin(); it != textures.end();) {
        const pvr::TextureInfo& info = it->second.info;
        const uint64_t size = pvr::texture_size(info);
        // Touching is not overlapping: a texture at 0x1000 of 0x800 bytes is left alone by a range
        // beginning at 0x1800. The size is 64-bit, so the sum cannot wrap.
        if (size != 0 && info.address < end && begin < info.address + size) {
            // Retired, not destroyed, because a command buffer of this frame may already sample
            // it. A failed entry with a size goes the same way, which lets its words be tried
            // again.
            retired.emplace_back(frame, it->second);
            it = textures.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    overwritten += count;
    return count;
}

// Layout: tcw in bits 32-63, the size in 0-5, samples_outside in 6, and tsp bits 8-18 moved to
// 7-17. The low filter bit, tsp bit 13, thus lands in key bit 12.
uint64_t TextureCache::lookup_key(uint32_t tcw, uint32_t tsp, bool samples_outside) {
    return uint64_t{tcw} << 32 | (tsp & TSP_SIZE_BITS) | uint64_t{samples_outside} << 6 |
           uint64_t{(tsp >> TSP_LOOKUP_SHIFT) & TSP_LOOKUP_MASK} << 7;
}

// Depends on the words alone, never on memory or palette, so entries outlive clear. The returned
// reference stays good while the map grows, as unordered_map does not move its elements.
const TextureSummary& TextureCache::summary(uint64_t key, uint32_t tcw, uint32_t tsp) {
    const auto known = summaries.find(key);
    if (known != summaries.end()) return known->second;
    pvr::TextureInfo info;
    TextureSummary s;
    s.ok = pvr::decode_texture_info(tcw, tsp, 0, info);
    s.palettised = s.ok && (info.format == pvr::TEX_PAL4 || info.format == pvr::TEX_PAL8);
    s.palette_base = info.palette_base;
    s.palette_entries = info.format == pvr::TEX_PAL4 ? 16 : 256;
    return summaries.emplace(key, s).first->second;
}

// Folds in the hashes of just the banks the texture reads. A pal4 base of 32 gives bank 2 alone; a
// pal8 base of 256 gives banks 16 to 31. A span reaching the palette's end stops at the last bank.
uint64_t TextureCache::palette_key(const TextureSummary& s) const {
    const uint32_t first = s.palette_base / BANK_ENTRIES;
    const uint32_t last = s.palette_base + s.palette_entries;
    const uint32_t end = last < pvr::PALETTE_ENTRIES ? last / BANK_ENTRIES : uint32_t(bank_hashes.size());
    uint64_t h = PALETTE_KEY_SEED;
    for (uint32_t bank = first; bank < end; ++bank) h = (h ^ bank_hashes[bank]) * FNV_PRIME;
    return h & PALETTE_KEY_MASK;
}

// Needs the view and sampler in place. On refusal the set stays null, which is what later calls
// test before asking again.
bool TextureCache::bind_set(CachedTexture& texture) {
    if (!pool || !set_layout) return false;
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &set_layout;
    if (vkAllocateDescriptorSets(context->device, &info, &texture.set) != VK_SUCCESS) {
        texture.set = VK_NULL_HANDLE;
        return false;
    }
    // The layout must match the one upload's last barrier leaves the image in.
    VkDescriptorImageInfo image{texture.sampler, texture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = texture.set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
    return true;
}

VkDescriptorSet TextureCache::lookup(VkCommandBuffer command_buffer, uint32_t tcw, uint32_t tsp,
                                     bool samples_outside) {
    if (!vram || !context) return VK_NULL_HANDLE;
    uint64_t key = lookup_key(tcw, tsp, samples_outside);
    const TextureSummary& s = summary(key, tcw, tsp);
    if (s.palettised) key ^= palette_key(s);

    // The entry goes in before anything is made, so a failure is remembered as well. The reference
    // stays valid through make, which does not touch this map.
    const auto [entry, made] = textures.try_emplace(key);
    CachedTexture& texture = entry->second;
    texture.last_used = frame;
    if (!made) {
        // Failed entries count as hits too, and answer their null set.
        ++hits;
        // A texture that was made while the pool was exhausted only lacks its set.
        if (!texture.set && texture.view && texture.sampler) {
            if (bind_set(texture)) {
                // make returned before counting this texture, so it is counted once it has its
                // set.
                ++decoded;
            } else {
                ++pool_exhausted;
            }
        }
        return texture.set;
    }
    // The words do not decode; the empty entry stays and answers null from now on.
    if (!pvr::decode_texture_info(tcw, tsp, 0, texture.info)) {
        ++failed;
        return VK_NULL_HANDLE;
    }
    return make(command_buffer, texture, tsp, samples_outside);
}

bool TextureCache::overlaps_remembered(uint32_t begin, uint32_t end) const {
    return std::any_of(remembered.begin(), remembered.end(),
                       [&](const Range& r) { return begin < r.end && r.begin < end; });
}

// Runs in stages: pack key, decode, smaller levels, upload, sampler, set. A failing stage answers
// null and leaves what was already made in the entry, to be released with it.
VkDescriptorSet TextureCache::make(VkCommandBuffer command_buffer, CachedTexture& texture, uint32_t tsp,
                                   bool samples_outside) {
    const pvr::TextureInfo& info = texture.info;

    // Replacement and dumping, for textures a render did not write.
    const png::Image* replacement = nullptr;
    bool eligible = false;
    uint64_t pack_key = 0;
    const uint64_t size = pvr::texture_size(info);
    // Summed in 64 bits and capped, since a wrapped end would be a small number and miss the
    // overlap test.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(info.address + size, UINT32_MAX));
    if ((!pack.files.empty() || !pack.dump_dir.empty()) && !overlaps_remembered(info.address, end)) {
        const uint64_t start = host::platform::now_ns();
        eligible = texture_key(info, vram, vram_size, palette.data(), &pack_key);
        pack.hash_ms += ms(host::platform::now_ns() - start);
        if (eligible) {
            ++pack.hashed;
            // The pack refuses what this device could not hold.
            pack.max_side = context->max_image_dimension_2d;
            if (!pack.files.empty()) replacement = pack.fetch(info, pack_key);
        }
    }

    // With a replacement found, the game's own pixels are needed only for dumping.
    if (!replacement || !pack.dump_dir.empty()) {
        const uint64_t start = host::platform::now_ns();
        const bool ok = pvr::decode_texture(info, vram, vram_size, palette.data(), pixels_);
        const uint64_t took = host::platform::now_ns() - start;
        decode_ns += took;
        const double slow = switches::tex_slow_ms();
        // A negative threshold turns the report off.
        if (slow >= 0 && ms(took) > slow) {
            std::fprintf(stderr, "texture decode %.2f ms: %s\n", ms(took),
                         pvr::describe_texture(info).c_str());
        }
        if (!ok) {
            ++failed;
            return VK_NULL_HANDLE;
        }
        if (eligible) pack.dump(info, pack_key, pixels_);
    }

    // The smaller levels, halving down to 8 x 8.
    size_t mip_count = 0;
    if (!replacement && info.mipmapped && !switches::no_mipmaps()) {
        // A width of 64 gives levels of 32, 16 and 8; 1024 gives seven, down to 8. The sides come
        // from the width alone, which relies on mipmapped textures being square, as upload halves
        // width and height separately.
        for (uint32_t w = info.width; w >= 16 && mip_count + 1 < max_levels;) {
            const uint32_t previous = w;
            w /= 2;
            pvr::TextureInfo level = info;
            level.width = w;
            level.height = w;
            if (mip_levels_.size() <= mip_count) mip_levels_.emplace_back();
            // A level that does not decode ends the chain, and the larger ones before it are still
            // used. mip_count marks how many of the reused buffers belong to this texture.
            if (!pvr::decode_texture(level, vram, vram_size, palette.data(), mip_levels_[mip_count])) break;
            ++mip_count;
            if (previous < 32) break;
        }
        dump_mip_chain(info, mip_count);
    }

    const uint64_t start = host::platform::now_ns();
    const bool uploaded = replacement ? upload(command_buffer, texture, replacement->rgba.data(),
                                               replacement->width, replacement->height, nullptr, 0)
                                      : upload(command_buffer, texture, pixels_.data(), info.width,
                                               info.height, mip_levels_.data(), mip_count);
    // Includes the copy into staging memory and any wait for its slot, not just the recording.
    upload_ns += host::platform::now_ns() - start;
    if (!uploaded) {
        ++failed;
        return VK_NULL_HANDLE;
    }
    if (replacement) ++pack.replaced;

    // Without a sampler the strip is drawn as untextured: the image is kept
    // and the entry answers null like any texture that could not be made.
    texture.sampler = sampler(tsp, samples_outside);
    if (!texture.sampler) {
        ++failed;
        return VK_NULL_HANDLE;
    }
    if (!bind_set(texture)) {
        // The image, view and sampler are kept, so a later hit needs only the set.
        ++failed;
        ++pool_exhausted;
        error = "the descriptor pool is exhausted";
        return VK_NULL_HANDLE;
    }
    ++decoded;
    return texture.set;
}

// Must run straight after decoding, while pixels_ and mip_levels_ still hold this texture. A
// 256-wide one at 012340 gives 012340_l0_256.png, then 012340_l1_128.png.
void TextureCache::dump_mip_chain(const pvr::TextureInfo& info, size_t mip_count) const {
    const char* folder = switches::dump_mips();
    if (!folder || mip_chains_dumped.load() >= mip_chain_dumps) return;
    ++mip_chains_dumped;
    const std::filesystem::path dir(folder);
    char name[64];
    std::snprintf(name, sizeof name, "%06x_l0_%u.png", info.address, info.width);
    png::write_file(dir / name, pixels_.data(), info.width, info.height);
    for (size_t i = 1; i <= mip_count; ++i) {
        const uint32_t w = info.width >> i;
        std::snprintf(name, sizeof name, "%06x_l%zu_%u.png", info.address, i, w);
        png::write_file(dir / name, mip_levels_[i - 1].data(), w, w);
    }
}

bool TextureCache::upload(VkCommandBuffer command_buffer, CachedTexture& texture, const uint32_t* pixels,
                          uint32_t width, uint32_t height, const std::vector<uint32_t>* mip_levels,
                          size_t mip_count) {
    if (!context || !pixels || width == 0 || height == 0) return false;
    // Without level data there is only level 0, whatever count was passed.
    if (!mip_levels) mip_count = 0;
    const uint32_t levels = static_cast<uint32_t>(1 + std::min(mip_count, max_levels - 1));
    VkBufferImageCopy regions[max_levels]{};
    uint64_t total = 0;
    // Offsets start out relative to this texture's data. A 16 x 16 level takes 1024 bytes, so the
    // 8 x 8 one begins at 1024 and the total is 1280.
    for (uint32_t i = 0; i < levels; ++i) {
        const uint32_t w = std::max(width >> i, 1u), h = std::max(height >> i, 1u);
        regions[i].bufferOffset = total;
        regions[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
        regions[i].imageExtent = {w, h, 1};
        total += align16(uint64_t{w} * h * 4);
    }

    // The frame's ring slot when the levels fit in what is left of it,
    // otherwise a buffer of the texture's own.
    HostBuffer* buffer = nullptr;
    uint64_t base = 0;
    const uint64_t start = align16(staging_used);
    // A 1024 x 1024 texture with eight levels takes 5592320 bytes: the first in a frame fits the 8
    // MiB slot, a second gets its own buffer.
    if (start + total <= staging_bytes) {
        HostBuffer& slot = staging[staging_slot];
        if (slot.ensure(*context, staging_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) && slot.mapped) {
            // The slot was last filled four frames ago; a frame still reading it finishes first.
            if (slot_frame_[staging_slot] != frame) {
                // Once per frame, before the slot's first write. A slot never written has frame 0,
                // for which wait_for returns at once.
                wait_for(slot_frame_[staging_slot]);
                slot_frame_[staging_slot] = frame;
            }
            buffer = &slot;
            base = start;
            staging_used = start + total;
        }
    }
    if (!buffer) {
        // The copy runs only when the command buffer executes, so this buffer stays with the
        // texture and is not freed on return.
        if (!texture.staging.ensure(*context, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
        buffer = &texture.staging;
    }
    for (uint32_t i = 0; i < levels; ++i) {
        const VkExtent3D& e = regions[i].imageExtent;
        const uint32_t* level = i == 0 ? pixels : mip_levels[i - 1].data();
        buffer->write(level, uint64_t{e.width} * e.height * 4, base + regions[i].bufferOffset);
        // Moved from relative to absolute only after the write above, which adds base itself.
        regions[i].bufferOffset += base;
    }

    const VkDevice device = context->device;
    VkImageCreateInfo image_info{};
    image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = texture_format;
    image_info.extent = {width, height, 1};
    image_info.mipLevels = levels;
    image_info.arrayLayers = 1;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
    image_info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &image_info, nullptr, &texture.image) != VK_SUCCESS) {
        // From here on a failure leaves the objects already made in texture, and failed handles
        // are nulled so that release does not destroy garbage.
        texture.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(device, texture.image, &needs);
    const int type =
        find_memory_type(context->physical_device, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return false;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    if (vkAllocateMemory(device, &alloc, nullptr, &texture.memory) != VK_SUCCESS) {
        texture.memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(device, texture.image, texture.memory, 0) != VK_SUCCESS) return false;

    // The old contents are undefined, which lets the driver discard them; the copy below fills
    // every level.
    image_barrier(command_buffer, texture.image, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, levels);
    vkCmdCopyBufferToImage(command_buffer, buffer->buffer, texture.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, levels, regions);
    // Makes the copied texels visible to fragment shaders in this command buffer and those
    // submitted after it.
    image_barrier(command_buffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, levels);

    VkImageViewCreateInfo view_info{};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = texture.image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = texture_format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    // The copy is already recorded by now, so on failure the image must stay alive and is left in
    // texture.
    if (vkCreateImageView(device, &view_info, nullptr, &texture.view) != VK_SUCCESS) {
        texture.view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Kept outside the map, so neither eviction, invalidate nor clear touches it; it lasts until
// destroy.
VkDescriptorSet TextureCache::white_texture(VkCommandBuffer command_buffer) {
    if (white.set) return white.set;
    if (!context) return VK_NULL_HANDLE;
    // The view is the last thing upload makes, so having one means the upload was recorded in
    // full.
    if (!white.view) {
        // An image made by a failed upload may already be in the command
        // buffer: it is kept, and the white texture stays unavailable.
        if (white.image) return VK_NULL_HANDLE;
        white.info = pvr::TextureInfo{};
        white.info.width = 1;
        white.info.height = 1;
        const uint32_t opaque_white = 0xFFFFFFFFu;
        if (!upload(command_buffer, white, &opaque_white, 1, 1, nullptr, 0)) return VK_NULL_HANDLE;
    }
    if (!white.sampler) white.sampler = sampler(0, false);
    if (!white.sampler) return VK_NULL_HANDLE;
    // Like any texture's, a set the pool refused is asked for again next time.
    if (!bind_set(white)) {
        ++pool_exhausted;
        error = "the descriptor pool is exhausted";
    }
    return white.set;
}

// Samplers are shared by all textures with the same key: tsp bits 13-18 in 0-5, samples_outside in
// 6, D-adjust in 7-10. A failure is not stored, so the next call tries again.
VkSampler TextureCache::sampler(uint32_t tsp, bool samples_outside) {
    const uint32_t key = uint32_t{samples_outside} << 6 | ((tsp >> TSP_SAMPLER_SHIFT) & 0x3F) |
                         ((tsp >> TSP_MIPMAP_D_ADJUST_SHIFT) & 0xF) << 7;
    const auto known = samplers.find(key);
    if (known != samplers.end()) return known->second;
    if (!context || !context->device) return VK_NULL_HANDLE;

    const uint32_t filter = (tsp >> TSP_FILTER_SHIFT) & 3;
    const auto address = [&](uint32_t clamp, uint32_t flip) {
        // Clamping wins over flipping. It is also used when the strip stays inside the texture,
        // since repeating would let linear filtering blend in the opposite edge.
        if (!samples_outside || (tsp & clamp)) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        return (tsp & flip) ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    };
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = filter != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = info.magFilter;
    // Filter 0 is nearest, 1 is linear within one level, 2 and 3 also blend between levels.
    info.mipmapMode = filter >= 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // The D-adjust field sharpens the mip choice: 1 by four levels, 2 by two, 3 by one.
    switch ((tsp >> TSP_MIPMAP_D_ADJUST_SHIFT) & 0xF) {
        case 1:
            info.mipLodBias = -4.0f;
            break;
        case 2:
            info.mipLodBias = -2.0f;
            break;
        case 3:
            info.mipLodBias = -1.0f;
            break;
        // Every other value, 0 and 4 to 15, leaves the level choice unbiased.
        default:
            info.mipLodBias = 0.0f;
    }
    info.minLod = 0.0f;
    // Far above any real level count, so the image's own levels set the limit and one sampler
    // suits them all.
    info.maxLod = 1000.0f;
    info.addressModeU = address(TSP_CLAMP_U, TSP_FLIP_U);
    info.addressModeV = address(TSP_CLAMP_V, TSP_FLIP_V);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler made = VK_NULL_HANDLE;
    if (vkCreateSampler(context->device, &info, nullptr, &made) != VK_SUCCESS) return VK_NULL_HANDLE;
    samplers.emplace(key, made);
    return made;
}

// Destroys without waiting: begin_frame and clear wait first, and any other caller has to do the
// same.
void TextureCache::destroy_texture(CachedTexture& texture) {
    release_texture(context ? context->device : VK_NULL_HANDLE, pool, texture.set, texture.view,
                    texture.image, texture.memory, texture.staging);
}

void TextureCache::clear() {
    if (context && context->device) {
        vkDeviceWaitIdle(context->device);
        for (auto& [key, texture] : textures) destroy_texture(texture);
    }
    textures.clear();
    // The device was idled above, so the retired textures go whatever their age and without the
    // owner's callback.
    release(true, true);
}

// Does nothing before init or on a second call, so the destructor may follow an explicit destroy.
void TextureCache::destroy() {
    if (!context || !context->device) return;
    const VkDevice device = context->device;
    // Comes first: its wait also covers the white texture, staging slots and samplers released
    // below, and it frees sets back to a pool that must still exist.
    clear();
    VkDescriptorSet no_set = VK_NULL_HANDLE;  // the white texture's set goes with the pool
    release_texture(device, VK_NULL_HANDLE, no_set, white.view, white.image, white.memory, white.staging);
    white.set = VK_NULL_HANDLE;
    // Only forgotten here; the samplers loop below destroys it.
    white.sampler = VK_NULL_HANDLE;
    for (HostBuffer& slot : staging) slot.reset();
    for (auto& [key, made] : samplers) vkDestroySampler(device, made, nullptr);
    samplers.clear();
    if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
    pool = VK_NULL_HANDLE;
    // Cleared last, since clear reads the device through it; null marks the cache as destroyed.
    context = nullptr;
}

}  // namespace zarn::render::vk
