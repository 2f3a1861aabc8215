// The window's frames on lavapipe, run under Xvfb (xvfb-run -a
// build/release/bench/bench_window): an empty frame (the render pass cleared,
// nothing drawn) in the immediate present mode, and read_presented alone
// after a frame that kept its image (the wait for that frame and the
// conversion to RGB).
#include "engine/render/vk/window.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using zarn::render::vk::Window;

struct Bench {
    Window window;

    bool open(int width, int height) {
        window.present_mode = 2;
        return window.open("bench_window", width, height, false);
    }
    void frame(bool keep) {
        uint32_t image = 0;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        if (!window.begin_frame(image, cb)) {
            window.recreate_swapchain();
            return;
        }
        VkClearValue clear[2]{};
        clear[0].color = {{0.1f, 0.2f, 0.3f, 1.0f}};
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = window.render_pass;
        begin.framebuffer = window.framebuffers[image];
        begin.renderArea = {{0, 0}, window.extent};
        begin.clearValueCount = 2;
        begin.pClearValues = clear;
        vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(cb);
        if (keep) window.keep_presented();
        if (!window.end_frame(image)) window.recreate_swapchain();
    }
};

void run(benchmark::State& state, bool read) {
    Bench bench;
    if (!bench.open(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
        state.SkipWithError(
            ("the window did not open (run under xvfb-run -a): " + bench.window.error).c_str());
        return;
    }
    std::vector<uint8_t> rgb;
    uint32_t width = 0, height = 0;
    for (int i = 0; i < 10; ++i) bench.frame(read);
    for (auto _ : state) {
        if (read) {
            state.PauseTiming();
            bench.frame(true);
            state.ResumeTiming();
            bench.window.read_presented(rgb, width, height);
        } else {
            bench.frame(false);
        }
        bench.window.pump(0);
    }
    state.SetItemsProcessed(state.iterations());
    if (!read)
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WindowEmptyFrameImmediate(benchmark::State& state) {
    run(state, false);
}
void BM_WindowReadPresented(benchmark::State& state) {
    run(state, true);
}

}  // namespace

// The GPU's work and the presentation run on other threads: wall time is the
// frame's cost.
BENCHMARK(BM_WindowEmptyFrameImmediate)
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_WindowReadPresented)
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
