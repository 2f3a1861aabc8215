// The pipeline cache file: the keys of the geometry pipelines a run made and
// the driver's own pipeline-cache data, so the next run makes them all
// before its first frame, mostly from the driver's compiled form.
//
//   0       "MVPC"
//   4       version 1
//   8       N, the number of keys
//   12      N keys (bits 0-13 of a PipelineKey)
//   12+4N   B, the size of the driver data
//   16+4N   B bytes of driver data
//
// All integers are 32-bit little-endian. A file that does not fit this is
// treated as empty; keys whose driver data is cut short still count.
#pragma once

#include <cstdint>
#include <vector>

namespace zarn::render::vk {

// What a pipeline cache file holds, pointing into the file's bytes.
struct PipelineCacheContents {
    const uint8_t* keys = nullptr;  // key_count little-endian 32-bit keys
    uint64_t key_count = 0;
    const uint8_t* driver_data = nullptr;
    uint64_t driver_size = 0;

    uint32_t key(uint64_t i) const;
};

PipelineCacheContents read_pipeline_cache_file(const std::vector<uint8_t>& file);

// The file for these keys (each cut to the key bits by the caller) and driver
// data; more than 2^32 - 1 bytes of driver data are left out.
std::vector<uint8_t> make_pipeline_cache_file(const std::vector<uint32_t>& keys,
                                              const std::vector<uint8_t>& driver_data);

}  // namespace zarn::render::vk
