// Loading and saving the pipeline cache file (its layout is in
// pipeline_cache_file.h) around the driver's pipeline cache.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/host/platform/files.h"
#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_cache_file.h"
#include "engine/render/vk/renderer.h"
#include "engine/switches.h"

namespace zarn::render::vk {

// Puts the cache beside the bindings file: "cfg/keys.txt" gives "cfg/pipeline_cache.bin". An empty
// result makes load_pipeline_cache return before it stores a path.
std::string pipeline_cache_file(const std::string& bindings_file) {
    if (switches::no_pipeline_cache()) return {};
    const size_t slash = bindings_file.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return bindings_file.substr(0, slash + 1) + "pipeline_cache.bin";
}

void Renderer::load_pipeline_cache(const std::string& path) {
    if (!context || !context->device || path.empty()) return;
    // Stored before the file is read, so a missing or unusable file can still be written by
    // save_pipeline_cache.
    pipeline_cache_path = path;
    if (pipeline_cache) vkDestroyPipelineCache(context->device, pipeline_cache, nullptr);
    pipeline_cache = VK_NULL_HANDLE;

    // Far more than any driver keeps for the few hundred pipelines a renderer
    // makes; a larger file is no cache of ours and reads as empty.
    constexpr size_t MAX_FILE_BYTES = size_t{256} << 20;
    std::vector<uint8_t> file;
    uint64_t size = 0;
    if (host::platform::read_bounded_file(path, MAX_FILE_BYTES, file, &size) ==
        host::platform::BoundedRead::too_large) {
        std::fprintf(stderr, "pipelines: %s is %s; not read\n", path.c_str(),
                     host::platform::size_over_limit(size, MAX_FILE_BYTES).c_str());
    }
    // The contents point into `file`, which must stay alive and unchanged until the key loop has
    // finished.
    const PipelineCacheContents contents = read_pipeline_cache_file(file);
    const uint8_t* driver_data = contents.driver_data;
    const uint64_t driver_size = contents.driver_size;

    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    info.initialDataSize = driver_data ? driver_size : 0;
    info.pInitialData = driver_size ? driver_data : nullptr;
    // If creation with the stored data fails, an empty cache is tried. Should that fail too, the
    // handle stays null and save_pipeline_cache writes nothing.
    if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
            pipeline_cache = VK_NULL_HANDLE;
        }
    }

    // Runs even when the driver data was dropped, since the keys alone say which pipelines to
    // make. A key whose pipeline cannot be made is just not counted in `prepared`.
    for (uint64_t i = 0; i < contents.key_count; ++i) {
        if (pipeline(PipelineKey{contents.key(i) & PipelineKey::MASK})) ++prepared;
    }
}

void Renderer::save_pipeline_cache() {
    if (pipeline_cache_path.empty() || !pipeline_cache || !context || !context->device) return;
    std::vector<uint8_t> driver_data;
    size_t driver_size = 0;
    // The first call asks for the size, the second fills the buffer.
    if (vkGetPipelineCacheData(context->device, pipeline_cache, &driver_size, nullptr) == VK_SUCCESS &&
        driver_size > 0) {
        driver_data.resize(driver_size);
        // VK_INCOMPLETE counts as failure too, so partial data is discarded while the keys are
        // still saved.
        if (vkGetPipelineCacheData(context->device, pipeline_cache, &driver_size, driver_data.data()) !=
            VK_SUCCESS) {
            driver_size = 0;
        }
        // The second call may report fewer bytes than the first; cutting to its size keeps
        // trailing zeros out of the file.
        driver_data.resize(driver_size);
    }
    std::vector<uint32_t> keys;
    keys.reserve(pipelines.size());
    for (const auto& entry : pipelines) keys.push_back(entry.first.value & PipelineKey::MASK);
    const std::vector<uint8_t> file = make_pipeline_cache_file(keys, driver_data);
    // Through "<path>.tmp", so a failed write leaves the old file whole.
    host::platform::replace_file_durably(pipeline_cache_path, file.data(), file.size(), 0644);
}

}  // namespace zarn::render::vk
