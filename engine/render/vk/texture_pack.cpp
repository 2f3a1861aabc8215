/*
 * Turns a texture's description and bytes into a 64-bit key, then uses that key to find a
 * replacement image or to write the texture out once. texture_key hashes what texture_hash_stream
 * builds; parse_pack_name gets the same key back out of a file name, including the names dump_name
 * makes. load and set_dump_dir fill the tables that fetch and dump consult, so they have to run
 * first. fetch reads a file when its key is first asked for and remembers the image or the
 * failure, with cache_budget capping the images. The tables and counters are changed without a
 * lock.
 */
#include "engine/render/vk/texture_pack.h"

#include <xxhash.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "engine/host/platform/clock.h"
#include "engine/host/platform/files.h"

namespace zarn::render::vk {

namespace fs = std::filesystem;

namespace {

// Hashed into each key, so raising it changes every key and existing packs and dumps no longer
// match.
constexpr uint32_t STREAM_VERSION = 1;

// Shifts the bytes out lowest first, so keys do not depend on the host's byte order: 0x11223344 is
// stored as 44 33 22 11.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Returns -1 for anything but a hexadecimal digit, which parse_pack_name takes as a rejection.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds ASCII letters only, independent of the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

double ms_since(uint64_t start_ns) {
    return static_cast<double>(host::platform::now_ns() - start_ns) / 1e6;
}

}  // namespace

std::vector<uint8_t> texture_hash_stream(const pvr::TextureInfo& info, const uint8_t* vram, size_t vram_size,
                                         const uint32_t* palette) {
    std::vector<uint8_t> stream;
    if (!vram || info.format == pvr::TEX_RESERVED) return stream;
    const bool pal4 = info.format == pvr::TEX_PAL4, pal8 = info.format == pvr::TEX_PAL8;
    // A VQ texture in a palette format passes without a palette: its branch returns before any
    // colour is read.
    if (!info.vq && (pal4 || pal8) && !palette) return stream;

    // Sizes and offsets are held in 64 bits so that the comparisons with vram_size are made on
    // sums that have not wrapped at 32 bits.
    const uint64_t n = uint64_t(info.width) * info.height;
    const uint64_t offset = pvr::largest_level_offset(info);
    uint64_t first = 0, bytes = 0;  // the stretch of video memory the stream holds
    if (info.vq) {
        first = info.address;
        // One index byte stands for a 2x2 block of texels: a 64x64 texture has 32 * 32 = 1024 of
        // them.
        const uint64_t index_bytes = uint64_t(info.width / 2) * (info.height / 2);
        if (first + pvr::VQ_CODEBOOK_BYTES > vram_size) return stream;
        if (first + pvr::VQ_CODEBOOK_BYTES + offset + index_bytes > vram_size) return stream;
        bytes = pvr::VQ_CODEBOOK_BYTES + offset + index_bytes;
    } else {
        first = info.address + offset;
        // One byte a texel for pal8, half a byte for pal4, two bytes for the rest: 64x64 takes
        // 4096, 2048 or 8192 bytes.
        bytes = pal8 ? n : pal4 ? n / 2 : 2 * n;
        if (first + bytes > vram_size) return stream;
    }

    // Bits 0-2 hold the format and bits 3-6 one property each. Format value 1 with twiddled, VQ
    // and mipmapped set gives 1 + 8 + 16 + 32 = 57. Moving a bit changes the keys of the textures
    // that set it.
    const uint32_t flags = (info.format & 7) | (info.twiddled ? 1u << 3 : 0) | (info.vq ? 1u << 4 : 0) |
                           (info.mipmapped ? 1u << 5 : 0) | (info.stride_select ? 1u << 6 : 0);
    // An upper bound: 20 bytes of header (the tag and four 32-bit values), the texture data, and
    // room for a full palette of 256 or 16 colours at 4 bytes each.
    stream.reserve(20 + bytes + (info.vq ? 0 : pal8 ? 1024 : pal4 ? 64 : 0));
    stream.insert(stream.end(), {'D', 'C', 'T', 'X'});
    put_le32(stream, STREAM_VERSION);
    put_le32(stream, info.width);
    put_le32(stream, info.height);
    put_le32(stream, flags);
    if (info.vq) {
        // The codebook, then the largest level's index bytes (the smaller
        // levels' bytes between them are left out).
        stream.insert(stream.end(), vram + first, vram + first + pvr::VQ_CODEBOOK_BYTES);
        const uint8_t* indices = vram + first + pvr::VQ_CODEBOOK_BYTES + offset;
        // The subtraction gives index_bytes back: bytes also counts the codebook and the skipped
        // smaller levels.
        stream.insert(stream.end(), indices, indices + (bytes - pvr::VQ_CODEBOOK_BYTES - offset));
        return stream;
    }
    const uint8_t* texels = vram + first;
    stream.insert(stream.end(), texels, texels + bytes);
    if (pal4 || pal8) {
        // Marks the palette indices that occur in the texels. Colours the texture does not use
        // stay out of the stream, so changing them leaves the key alone.
        bool used[256] = {};
        for (uint64_t i = 0; i < bytes; ++i) {
            if (pal8) {
                used[texels[i]] = true;
            } else {
                // Each byte packs two pal4 texels, one in the low four bits and one in the high
                // four.
                used[texels[i] & 15] = used[texels[i] >> 4] = true;
            }
        }
        // Walks the indices in ascending order, not in texel order. With palette_base 16 and
        // texels using 5 and 2, entries 18 and 21 are written, in that order.
        for (uint32_t index = 0; index < 256; ++index) {
            if (!used[index]) continue;
            const uint32_t entry = info.palette_base + index;
            // An entry past the end of the palette is written as 0 instead of being read, so each
            // used index still adds four bytes.
            put_le32(stream, entry < pvr::PALETTE_ENTRIES ? palette[entry] : 0);
        }
    }
    return stream;
}

bool texture_key(const pvr::TextureInfo& info, const uint8_t* vram, size_t vram_size, const uint32_t* palette,
                 uint64_t* key) {
    const std::vector<uint8_t> stream = texture_hash_stream(info, vram, vram_size, palette);
    if (stream.empty()) return false;
    *key = XXH64(stream.data(), stream.size(), 0);
    return true;
}

std::string texture_kind(const pvr::TextureInfo& info) {
    // The mask keeps the index into the name table within 0-7.
    return std::string(info.vq ? "vq" : "") + pvr::PIXEL_FORMAT_NAMES[info.format & 7] +
           (info.mipmapped ? "mm" : "");
}

std::string dump_name(const pvr::TextureInfo& info, uint64_t key) {
    char name[96];
    // The key is zero-padded to 16 digits because parse_pack_name counts back a fixed length from
    // the end of the name.
    std::snprintf(name, sizeof name, "%ux%u_%s_%016llx.png", info.width, info.height,
                  texture_kind(info).c_str(), static_cast<unsigned long long>(key));
    return name;
}

// Works from the end of the name, so the part before the last 21 characters is free and may be
// empty. "64x64_vq565mm_0000000000001234.png" has 34 characters: the underscore is expected at 13
// and the key is 0x1234. On false the key is left untouched.
bool parse_pack_name(const std::string& name, uint64_t* key) {
    constexpr size_t TAIL = 21;  // '_', 16 digits, ".png"
    if (name.size() < TAIL) return false;
    const size_t at = name.size() - TAIL;
    const char* png = ".png";
    for (size_t i = 0; i < 4; ++i) {
        if (lower(name[name.size() - 4 + i]) != png[i]) return false;
    }
    if (name[at] != '_') return false;
    uint64_t value = 0;
    for (size_t i = at + 1; i < at + 17; ++i) {
        const int d = hex_digit(name[i]);
        if (d < 0) return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    *key = value;
    return true;
}

bool TexturePack::load(const fs::path& folder, std::string* error) {
    const auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return fail("not a directory: " + folder.string());
    // Skipping what cannot be entered would also pass over the folder itself
    // when it cannot be listed: that is an error, not an empty pack.
    fs::directory_iterator probe(folder, ec);
    if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());

    size_t repeats = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read is skipped without ending
        // the walk.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;  // a symlink to a file is taken as that file
        uint64_t key;
        if (!parse_pack_name(it->path().filename().string(), &key)) continue;
        // emplace leaves an existing entry alone, which is how the first file wins, also across
        // several calls of load.
        if (!files.emplace(key, it->path()).second) ++repeats;
    }
    // A failed increment ends the loop just as the end of the tree does; ec tells the two apart.
    // Files indexed before the failure stay in the index.
    if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
    if (repeats > 0)
        std::fprintf(stderr, "texture pack: %zu files repeat a hash already in the pack; ignored\n", repeats);
    return true;
}

bool TexturePack::set_dump_dir(const fs::path& folder, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // judged by the test below
    // Asks for the state that matters, so a folder that already existed passes as well as one just
    // created.
    if (!fs::is_directory(folder, ec) || ec) {
        if (error) *error = "cannot create " + folder.string();
        return false;
    }
    dump_dir = folder;
    // Textures dumped by earlier runs are not written again.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        uint64_t key;
        if (parse_pack_name(it->path().filename().string(), &key)) dumped_keys.insert(key);
    }
    return true;
}

bool TexturePack::read_replacement(const fs::path& path, png::Image& image, std::string& message) const {
    namespace platform = host::platform;
    // Whatever one replacement needs and cannot get is that replacement's
    // failure, never the run's.
    try {
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        // size is passed so that the too_large message can name the file's size.
        switch (platform::read_bounded_file(path.string(), MAX_FILE_BYTES, bytes, &size)) {
            case platform::BoundedRead::read:
                break;
            case platform::BoundedRead::unreadable:
                message = "png: cannot open the file";
                return false;
            case platform::BoundedRead::too_large:
                message = platform::size_over_limit(size, MAX_FILE_BYTES);
                return false;
        }
        if (!png::decode(bytes.data(), bytes.size(), image, &message, MAX_PIXELS)) return false;
    } catch (const std::bad_alloc&) {
        image = png::Image{};
        message = "not enough memory to load it";
        return false;
    }
    // A separate test from the pixel bound: with max_side 4096, an 8192x64 image is well within
    // MAX_PIXELS and still refused.
    if (max_side != 0 && (image.width > max_side || image.height > max_side)) {
        // Built before the image is reset, because it reads the image's sides.
        message = std::to_string(image.width) + "x" + std::to_string(image.height) +
                  " is larger than this GPU allows (" + std::to_string(max_side) + ")";
        image = png::Image{};
        return false;
    }
    return true;
}

const png::Image* TexturePack::fetch(const pvr::TextureInfo& info, uint64_t key) {
    const auto file = files.find(key);
    if (file == files.end()) return nullptr;
    // A remembered failure returns null here, so a broken file is read and reported once, not at
    // every use.
    if (const auto known = loaded.find(key); known != loaded.end()) {
        return known->second->failed ? nullptr : &known->second->image;
    }

    const uint64_t start = host::platform::now_ns();
    png::Image image;
    std::string message;
    const bool ok = read_replacement(file->second, image, message);
    load_ms += ms_since(start);
    if (!ok) {
        std::fprintf(stderr, "texture pack: %s: %s\n", file->second.string().c_str(), message.c_str());
        ++failed;
        auto entry = std::make_unique<LoadedImage>();
        entry->failed = true;
        loaded[key] = std::move(entry);
        return nullptr;
    }
    // Compares the aspect ratios by cross-multiplying, with no rounding. For a 64x64 original,
    // 256x256 gives 16384 on both sides and passes; 128x64 gives 8192 against 4096 and is
    // reported, but still used.
    if (uint64_t(image.width) * info.height != uint64_t(image.height) * info.width) {
        std::fprintf(stderr, "texture pack: %s is %ux%u, the original is %ux%u; it will be stretched\n",
                     file->second.filename().string().c_str(), image.width, image.height, info.width,
                     info.height);
    }
    const uint64_t bytes = uint64_t(image.rgba.size()) * 4;
    // An image that fits exactly is kept. At 4 bytes a pixel a 2048x2048 image takes 16 MiB, so 64
    // of them fill the default budget of 1 GiB.
    if (cached_bytes + bytes <= cache_budget) {
        auto entry = std::make_unique<LoadedImage>();
        entry->image = std::move(image);
        // Points into the heap object, which stays put when entry is moved into the map and when
        // the map later rehashes.
        const png::Image* kept = &entry->image;
        loaded[key] = std::move(entry);
        cached_bytes += bytes;
        return kept;
    }
    // Beyond the budget: handed out from the one scratch image and read
    // again at every use.
    scratch = std::move(image);
    return &scratch;
}

void TexturePack::dump(const pvr::TextureInfo& info, uint64_t key, const std::vector<uint32_t>& pixels) {
    if (dump_dir.empty()) return;
    // The insertion is both the test and the mark: a key already in the set, from this run or from
    // the folder scan, returns before any encoding.
    if (!dumped_keys.insert(key).second) return;
    // The encoder is given only a pointer and the two sides, so the pixel count has to be checked
    // against them here.
    if (pixels.size() < size_t(info.width) * info.height) return;
    const uint64_t start = host::platform::now_ns();
    const fs::path path = dump_dir / dump_name(info, key);
    const std::vector<uint8_t> file = png::encode(pixels.data(), info.width, info.height);
    if (host::platform::write_output_file(path.string(), file.data(), file.size())) {
        ++dumped;
    } else {
        std::fprintf(stderr, "texture dump: cannot write %s\n", path.string().c_str());
    }
    dump_ms += ms_since(start);
}

}  // namespace zarn::render::vk
