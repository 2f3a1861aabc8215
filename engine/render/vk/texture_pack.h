// Texture packs and texture dumps. A texture is known by a 64-bit key: XXH64
// (seed 0) streamed over its description, its video-memory bytes and, when
// paletted, the colours it uses from the palette. A pack is a folder tree
// of PNG files named "..._<key in 16 hex digits>.png" that replace the
// textures with those keys; a dump folder receives each distinct texture
// once, under a name a pack accepts unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/png/png.h"
#include "engine/pvr/texture.h"

namespace zarn::render::vk {

// The key stream of a texture (all values little-endian): "DCTX", version 1,
// width, height and flags (format, twiddled, VQ, mipmapped, stride-select),
// then the codebook and index bytes of a VQ texture or the texel bytes of the
// largest level, then for palette formats the colour of every palette index
// the texels use, in ascending order. Empty when the texture has no key: the
// reserved format, bytes past vram_size, or a palette format without palette.
std::vector<uint8_t> texture_hash_stream(const pvr::TextureInfo& info, const uint8_t* vram, size_t vram_size,
                                         const uint32_t* palette);

// XXH64 of the key stream; false (key untouched) when the stream is empty.
bool texture_key(const pvr::TextureInfo& info, const uint8_t* vram, size_t vram_size, const uint32_t* palette,
                 uint64_t* key);

// "vq" for VQ textures, the pixel format's name, "mm" for mipmapped ones:
// "vq565mm", "pal8".
std::string texture_kind(const pvr::TextureInfo& info);

// The dump file name: width x height, kind and key, "64x64_vq565mm_0000000000001234.png".
std::string dump_name(const pvr::TextureInfo& info, uint64_t key);

// A pack file name: anything, '_', 16 hexadecimal digits, ".png" in any case.
bool parse_pack_name(const std::string& name, uint64_t* key);

struct TexturePack {
    // The most pixels one replacement may have: 8192 x 8192, eight times the
    // console's largest texture (1024 x 1024) on each side, 256 MiB of RGBA.
    // Loading one at the bound takes about 1 GiB at its peak (the file, its
    // inflated rows and the pixels), and uploading it as much again.
    static constexpr uint64_t MAX_PIXELS = uint64_t{8192} * 8192;
    // The largest pack file read: an image at the pixel bound stored with no
    // compression at all is just over 4 bytes a pixel.
    static constexpr size_t MAX_FILE_BYTES = size_t{5} * MAX_PIXELS;

    struct LoadedImage {
        bool failed = false;
        png::Image image;  // empty when failed
    };

    uint32_t replaced = 0;               // textures filled from a pack image (the texture cache counts them)
    uint32_t failed = 0;                 // pack files that failed to read or decode
    uint32_t dumped = 0;                 // dump files written
    double hash_ms = 0;                  // computing keys (added by the texture cache)
    double load_ms = 0;                  // reading pack files, successful or not
    double dump_ms = 0;                  // writing dumps
    uint64_t hashed = 0;                 // keys computed (added by the texture cache)
    uint64_t cache_budget = 0x40000000;  // cap on the bytes of pack pixels held in memory
    // The device's largest image side (0: no limit), set by the texture
    // cache: a larger replacement could never be uploaded.
    uint32_t max_side = 0;
    // The pack index: the one file that supplies each key.
    std::unordered_map<uint64_t, std::filesystem::path> files;
    // Every key fetched so far whose outcome is kept.
    std::unordered_map<uint64_t, std::unique_ptr<LoadedImage>> loaded;
    uint64_t cached_bytes = 0;       // pixel bytes held in loaded
    png::Image scratch;              // the image handed out for a file beyond the budget
    std::filesystem::path dump_dir;  // empty: no dumps
    // Keys already dumped: written this run, or present in the dump folder when it was chosen.
    std::unordered_set<uint64_t> dumped_keys;

    // Indexes the PNG files of the folder tree; the first file met for a key
    // wins. Adds to the index. On failure error receives the reason.
    bool load(const std::filesystem::path& folder, std::string* error);
    // Creates the folder when needed and notes the keys already dumped there.
    bool set_dump_dir(const std::filesystem::path& folder, std::string* error);
    // The replacement for the key, or null. Pack files are read at their
    // first use; the image stays valid until the next fetch when it came
    // through the scratch image, otherwise as long as the pack.
    const png::Image* fetch(const pvr::TextureInfo& info, uint64_t key);
    // Writes the decoded texture into the dump folder, once per key.
    void dump(const pvr::TextureInfo& info, uint64_t key, const std::vector<uint32_t>& pixels);

private:
    // Reads and decodes one pack file within the bounds above; false with
    // the reason in message.
    bool read_replacement(const std::filesystem::path& path, png::Image& image, std::string& message) const;
};

}  // namespace zarn::render::vk
