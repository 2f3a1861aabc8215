// A presented frame on lavapipe: the CPU picture uploaded and drawn (box
// filtered) into a 1280x960 window target, submitted and waited for; and the
// direct path that samples another image in place.
#include "engine/render/vk/presenter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/render/vk/context.h"
#include "tests/support/vk_target.h"

namespace {

using namespace zarn::render::vk;

// The single command buffer and fence are shared by every submission, which works because submit()
// waits for the GPU before it returns. open() has to succeed before frame() is called; after a
// failed open() only the error strings and the destructor are used. context is the first member,
// so it is destructed after everything made from its device.
struct Bench {
    Context context;
    zarn::test::ColourTarget target;
    Presenter presenter;
    Image view;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<uint32_t> picture;
    uint32_t width, height;

    bool open(uint32_t w, uint32_t h) {
        width = w;
        height = h;
        picture.assign(uint64_t{w} * h, 0);
        // Gives neighbouring pixels unlike colours with full alpha. The product wraps at 32 bits
        // and the shift leaves its top 24 bits under the 0xFF: pixel 0 is 0xFF000000, and pixel 1
        // is 0x9E3779B1 >> 8, hence 0xFF9E3779.
        for (uint32_t i = 0; i < picture.size(); ++i) picture[i] = 0xFF000000u | (i * 2654435761u >> 8);
        if (!context.create_instance({"VK_KHR_surface"}, false)) return false;
        if (!target.create(context, {1280, 960})) return false;
        if (!presenter.create(context, target.render_pass)) return false;
        if (!view.create(context, VK_FORMAT_R8G8B8A8_UNORM, {w, h}, VK_IMAGE_USAGE_SAMPLED_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT)) {
            return false;
        }
        VkCommandPoolCreateInfo pool_info{};
        pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Without this flag the pool's buffers could not be reset one by one, as begin() does for
        // every frame.
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = context.queue_family;
        vkCreateCommandPool(context.device, &pool_info, nullptr, &pool);
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        vkAllocateCommandBuffers(context.device, &alloc, &cb);
        // Created unsignalled, since vkQueueSubmit() needs an unsignalled fence; submit() brings
        // it back to that state after each wait.
        VkFenceCreateInfo fence_info{};
        fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(context.device, &fence_info, nullptr, &fence);
        // The direct path's image only needs the layout the presenter samples.
        begin();
        // UNDEFINED as the old layout discards the contents, which is fine as no texels are ever
        // written here. Source access 0 at the top of the pipe means there is no earlier work to
        // wait for. This is done once, as frame() records no barrier for the image.
        image_barrier(cb, view.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        submit();
        return true;
    }
    // The buffer must not be pending on the GPU when it is reset, so each begin() has to be paired
    // with a submit() before the next one.
    void begin() {
        vkResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &info);
    }
    // Blocks until the GPU has finished, so a timed frame includes its execution and not just its
    // recording. The fence is reset only after the wait, ready for the next submission.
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
    // The upload is recorded ahead of target.begin() because copies are not allowed inside a
    // render pass. The direct path leaves picture alone and samples view instead.
    void frame(bool direct) {
        begin();
        if (!direct) presenter.upload(cb, picture.data(), width, height, {});
        const float clear[4] = {0, 0, 0, 1};
        target.begin(cb, clear);
        if (direct) {
            presenter.draw_view(cb, view.view, width, height, target.extent);
        } else {
            presenter.draw(cb, target.extent);
        }
        target.end(cb, false);
        submit();
    }
    // Also runs after an open() that stopped halfway, hence the checks on the handles. The device
    // must be idle before anything it may still use is destroyed; destroying the pool frees cb
    // with it.
    ~Bench() {
        if (context.device) {
            vkDeviceWaitIdle(context.device);
            if (fence) vkDestroyFence(context.device, fence, nullptr);
            if (pool) vkDestroyCommandPool(context.device, pool, nullptr);
        }
        presenter.destroy();
        view.reset();
        target.destroy();
    }
};

void run(benchmark::State& state, bool direct) {
    Bench bench;
    if (!bench.open(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)))) {
        state.SkipWithError(("no Vulkan device: " + bench.context.error + bench.presenter.error).c_str());
        return;
    }
    // Untimed frames, so that first-use costs stay out of the measured loop.
    for (int i = 0; i < 3; ++i) bench.frame(direct);
    for (auto _ : state) bench.frame(direct);
    state.SetItemsProcessed(state.iterations());
    // Four bytes per pixel, so 640x480 counts 1,228,800 bytes a frame. The direct path sends no
    // pixels from the CPU and so reports no byte rate.
    if (!direct) state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1) * 4);
}

void BM_PresenterUploadFrame(benchmark::State& state) {
    run(state, false);
}
void BM_PresenterDirectFrame(benchmark::State& state) {
    run(state, true);
}

}  // namespace

// The GPU's work runs on the driver's threads: wall time is the frame's cost.
BENCHMARK(BM_PresenterUploadFrame)
    ->Args({640, 480})
    ->Args({2560, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PresenterDirectFrame)
    ->Args({640, 480})
    ->Args({2560, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
