/*
 * Packs pipeline keys and driver data into one byte vector and parses such bytes back without
 * copying. Reader and writer share the header constants and byte order, so a layout change must
 * touch both. The parsed contents are valid only while the input vector lives unmodified.
 */
#include "engine/render/vk/pipeline_cache_file.h"

#include <cstring>

namespace zarn::render::vk {

namespace {

constexpr char MAGIC[4] = {'M', 'V', 'P', 'C'};
constexpr uint32_t VERSION = 1;
constexpr uint64_t HEADER_BYTES = 12;

uint32_t read_u32(const uint8_t* p) {
    // Built bytewise, so p needs no alignment and the host's byte order does not matter.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Does no bounds check; i must be below key_count.
uint32_t PipelineCacheContents::key(uint64_t i) const {
    return read_u32(keys + 4 * i);
}

PipelineCacheContents read_pipeline_cache_file(const std::vector<uint8_t>& file) {
    PipelineCacheContents out;
    // Every bound in 64 bits: a key count from the file must not wrap.
    const uint64_t size = file.size();
    if (size < HEADER_BYTES || std::memcmp(file.data(), MAGIC, 4) != 0 || read_u32(&file[4]) != VERSION)
        return out;
    const uint64_t n = read_u32(&file[8]);
    const uint64_t keys_end = HEADER_BYTES + 4 * n;
    // Two keys end at 12 + 8 = 20, so 24 bytes are needed to read the driver data's size.
    if (keys_end + 4 > size) return out;
    out.keys = file.data() + HEADER_BYTES;
    out.key_count = n;
    const uint64_t b = read_u32(&file[keys_end]);
    if (keys_end + 4 + b <= size) {
        out.driver_data = file.data() + keys_end + 4;
        out.driver_size = b;
    }
    return out;
}

std::vector<uint8_t> make_pipeline_cache_file(const std::vector<uint32_t>& keys,
                                              const std::vector<uint8_t>& driver_data) {
    // The size field has 32 bits; larger data is stored as size 0, which keeps the file readable.
    const bool with_data = driver_data.size() <= UINT32_MAX;
    std::vector<uint8_t> file(MAGIC, MAGIC + 4);
    file.reserve(HEADER_BYTES + 4 * keys.size() + 4 + (with_data ? driver_data.size() : 0));
    append_u32(file, VERSION);
    append_u32(file, static_cast<uint32_t>(keys.size()));
    for (uint32_t key : keys) append_u32(file, key);
    append_u32(file, with_data ? static_cast<uint32_t>(driver_data.size()) : 0);
    if (with_data) file.insert(file.end(), driver_data.begin(), driver_data.end());
    return file;
}

}  // namespace zarn::render::vk
