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
// treated as empty; driver data the driver refuses gives an empty cache.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/host/platform/files.h"
#include "engine/render/vk/context.h"
#include "engine/render/vk/renderer.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

constexpr char MAGIC[4] = {'M', 'V', 'P', 'C'};
constexpr uint32_t VERSION = 1;
constexpr uint64_t HEADER_BYTES = 12;

uint32_t read_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string pipeline_cache_file(const std::string& bindings_file) {
    if (switches::no_pipeline_cache()) return {};
    const size_t slash = bindings_file.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return bindings_file.substr(0, slash + 1) + "pipeline_cache.bin";
}

void Renderer::load_pipeline_cache(const std::string& path) {
    if (!context || !context->device || path.empty()) return;
    pipeline_cache_path = path;
    if (pipeline_cache) vkDestroyPipelineCache(context->device, pipeline_cache, nullptr);
    pipeline_cache = VK_NULL_HANDLE;

    std::vector<uint8_t> file;
    host::platform::read_whole_file(path, file);
    // Every bound in 64 bits: a key count from the file must not wrap.
    const uint64_t size = file.size();
    const uint8_t* keys = nullptr;
    uint64_t key_count = 0;
    const uint8_t* driver_data = nullptr;
    uint64_t driver_size = 0;
    if (size >= HEADER_BYTES && std::memcmp(file.data(), MAGIC, 4) == 0 && read_u32(&file[4]) == VERSION) {
        const uint64_t n = read_u32(&file[8]);
        const uint64_t keys_end = HEADER_BYTES + 4 * n;
        if (keys_end + 4 <= size) {
            keys = file.data() + HEADER_BYTES;
            key_count = n;
            const uint64_t b = read_u32(&file[keys_end]);
            // The keys count even when the driver data is cut short.
            if (keys_end + 4 + b <= size) {
                driver_data = file.data() + keys_end + 4;
                driver_size = b;
            }
        }
    }

    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    info.initialDataSize = driver_data ? driver_size : 0;
    info.pInitialData = driver_size ? driver_data : nullptr;
    if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
            pipeline_cache = VK_NULL_HANDLE;
        }
    }

    for (uint64_t i = 0; i < key_count; ++i) {
        if (pipeline(PipelineKey{read_u32(keys + 4 * i) & PipelineKey::MASK})) ++prepared;
    }
}

void Renderer::save_pipeline_cache() {
    if (pipeline_cache_path.empty() || !pipeline_cache || !context || !context->device) return;
    std::vector<uint8_t> driver_data;
    size_t driver_size = 0;
    if (vkGetPipelineCacheData(context->device, pipeline_cache, &driver_size, nullptr) == VK_SUCCESS &&
        driver_size > 0) {
        driver_data.resize(driver_size);
        if (vkGetPipelineCacheData(context->device, pipeline_cache, &driver_size, driver_data.data()) !=
            VK_SUCCESS) {
            driver_size = 0;
        }
        driver_data.resize(driver_size);
    }
    if (driver_data.size() > UINT32_MAX) driver_data.clear();

    std::vector<uint8_t> file(MAGIC, MAGIC + 4);
    file.reserve(HEADER_BYTES + 4 * pipelines.size() + 4 + driver_data.size());
    append_u32(file, VERSION);
    append_u32(file, static_cast<uint32_t>(pipelines.size()));
    for (const auto& entry : pipelines) append_u32(file, entry.first.value & PipelineKey::MASK);
    append_u32(file, static_cast<uint32_t>(driver_data.size()));
    file.insert(file.end(), driver_data.begin(), driver_data.end());
    // Through "<path>.tmp", so a failed write leaves the old file whole.
    host::platform::replace_file_durably(pipeline_cache_path, file.data(), file.size(), 0644);
}

}  // namespace zarn::render::vk
