// Texture-cache misses on lavapipe: a 256 x 256 texture decoded from video
// memory, its image made and its upload recorded, 16 to a frame that is
// submitted and waited for. Every frame's begin overwrites all of video
// memory, so each lookup misses and the textures of five frames ago are
// destroyed: the cost of a miss from decode to destruction.
#include "engine/render/vk/texture_cache.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/render/vk/context.h"
#include "engine/render/vk/pipeline_objects.h"

namespace {

using namespace zarn::render::vk;

// This must stay at or below the number of slots run() computes, 64 at the fewest, so that no
// address comes round twice within one frame.
constexpr uint32_t misses_per_frame = 16;

// Call open() once, then alternate submit() and begin(); lookups go between a begin() and the next
// submit(), while cb is recording. The context is declared before the cache, so it is still alive
// when the cache goes.
struct Bench {
    Context context;
    TextureCache cache;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // The cache is handed raw pointers to this vector and to palette_ram, so neither may be
    // resized after open().
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x800000);
    std::vector<uint32_t> palette_ram = std::vector<uint32_t>(1024);

    bool open() {
        // The fixed seed gives the same texels on every run, which keeps the figures comparable.
        std::mt19937 random(1);
        for (uint8_t& b : vram) b = static_cast<uint8_t>(random());
        if (!context.create_instance({"VK_KHR_surface"}, false)) return false;
        layout = make_sampler_set_layout(context.device);
        if (!layout) return false;
        if (!cache.init(context, layout)) return false;
        cache.set_vram(vram.data(), vram.size(), palette_ram.data(), 1);
        VkCommandPoolCreateInfo pool_info{};
        pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // begin() resets this one buffer by itself, which Vulkan permits only for a pool created
        // with this flag.
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = context.queue_family;
        vkCreateCommandPool(context.device, &pool_info, nullptr, &pool);
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        vkAllocateCommandBuffers(context.device, &alloc, &cb);
        VkFenceCreateInfo fence_info{};
        fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(context.device, &fence_info, nullptr, &fence);
        begin();
        return true;
    }
    // Resetting cb is valid only once the GPU has finished with it, so after the first frame this
    // must follow submit(), which waits on the fence.
    void begin() {
        cache.begin_frame();
        cache.invalidate(0, 0x800000, false);
        vkResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &info);
    }
    void submit() {
        vkEndCommandBuffer(cb);
        VkSubmitInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        info.commandBufferCount = 1;
        info.pCommandBuffers = &cb;
        vkQueueSubmit(context.queue, 1, &info, fence);
        vkWaitForFences(context.device, 1, &fence, VK_TRUE, UINT64_MAX);
        vkResetFences(context.device, 1, &fence);
    }
    // This also runs after an open() that failed half-way, hence the null checks. The cache goes
    // before the layout it was given.
    ~Bench() {
        if (!context.device) return;
        vkDeviceWaitIdle(context.device);
        cache.destroy();
        if (fence) vkDestroyFence(context.device, fence, nullptr);
        if (pool) vkDestroyCommandPool(context.device, pool, nullptr);
        if (layout) vkDestroyDescriptorSetLayout(context.device, layout, nullptr);
    }
};

void run(benchmark::State& state, uint32_t tcw_flags, uint32_t texture_bytes) {
    Bench bench;
    if (!bench.open()) {
        state.SkipWithError(("no Vulkan device: " + bench.context.error + bench.cache.error).c_str());
        return;
    }
    const uint32_t tsp = 5u << 3 | 5u;  // 256 x 256
    // Whole textures that fit in 8 MiB: 64 of 0x20000 bytes, or 455 of 0x4800.
    const uint32_t slots = 0x800000 / texture_bytes;
    uint64_t n = 0;
    uint32_t in_frame = 0;
    for (auto _ : state) {
        // Checking before the lookup leaves the last frame, full or partial, for the submit after
        // the loop, so no empty frame is submitted.
        if (in_frame == misses_per_frame) {
            bench.submit();
            bench.begin();
            in_frame = 0;
        }
        const uint32_t address = uint32_t(n++ % slots) * texture_bytes;
        // The address goes in as a count of 8-byte units: with 0x20000-byte textures, n = 65 gives
        // slot 1, address 0x20000 and field 0x4000. Both texture sizes are multiples of 8, so the
        // shift loses nothing.
        benchmark::DoNotOptimize(
            bench.cache.lookup(bench.cb, 1u << 27 | tcw_flags | address >> 3, tsp, false));
        ++in_frame;
    }
    bench.submit();
    // A single hit would leave decoded below n and make the per-miss averages below wrong, so the
    // result is rejected.
    if (bench.cache.decoded != n) state.SkipWithError("a lookup did not make its texture");
    state.SetItemsProcessed(state.iterations());
    state.counters["decode_us"] = double(bench.cache.decode_ns) / 1e3 / double(n);
    state.counters["upload_us"] = double(bench.cache.upload_ns) / 1e3 / double(n);
}

// 565, twiddled: 128 KiB of texels.
void BM_TextureMissTwiddled565(benchmark::State& state) {
    // 256 x 256 texels of 2 bytes each make 0x20000.
    run(state, 0, 0x20000);
}
// 565, VQ: a 2 KiB codebook and 16 KiB of indices.
void BM_TextureMissVq565(benchmark::State& state) {
    // 0x800 bytes of codebook plus 128 x 128 one-byte indices, one for each 2 x 2 block, make
    // 0x4800.
    run(state, 1u << 30, 0x4800);
}

}  // namespace

// The uploads run on the driver's threads: wall time is the cost.
BENCHMARK(BM_TextureMissTwiddled565)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TextureMissVq565)->Unit(benchmark::kMicrosecond)->UseRealTime();
