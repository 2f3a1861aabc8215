// libFuzzer harness for the pipeline cache file's reader. What it finds lies
// inside the file, and writing it out again gives a file that reads the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/render/vk/pipeline_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarn::render::vk;
    const std::vector<uint8_t> file(data, data + size);
    const PipelineCacheContents read = read_pipeline_cache_file(file);
    const uint8_t* end = file.data() + file.size();
    if (read.key_count && (read.keys < file.data() || read.keys + 4 * read.key_count > end)) std::abort();
    if (read.driver_data && read.driver_data + read.driver_size > end) std::abort();
    std::vector<uint32_t> keys;
    for (uint64_t i = 0; i < read.key_count; ++i) keys.push_back(read.key(i));
    const std::vector<uint8_t> driver(read.driver_data, read.driver_data + read.driver_size);
    const std::vector<uint8_t> written = make_pipeline_cache_file(keys, driver);
    const PipelineCacheContents again = read_pipeline_cache_file(written);
    if (again.key_count != read.key_count || again.driver_size != read.driver_size) std::abort();
    for (uint64_t i = 0; i < read.key_count; ++i) {
        if (again.key(i) != keys[i]) std::abort();
    }
    if (read.driver_size && std::memcmp(again.driver_data, read.driver_data, read.driver_size) != 0)
        std::abort();
    return 0;
}
