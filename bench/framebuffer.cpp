// Framebuffers read out of video memory and rendered images written back into
// it, through the 32-bit path's view of the store: one 640 x 480 frame per
// iteration, as the live window reads a frame the game drew and writes back a
// render.
#include "engine/pvr/framebuffer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/mem/console_memory.h"

namespace {

using zarn::pvr::FramebufferInfo;

void BM_ReadFramebuffer(benchmark::State& state) {
    const FramebufferInfo info{0x200000, 640, 480, 0, static_cast<uint32_t>(state.range(0)), 0, true};
    std::vector<uint8_t> vram(zarn::mem::VRAM_SIZE);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint32_t> pixels;
    for (auto _ : state) {
        zarn::pvr::read_framebuffer(info, vram.data(), vram.size(), pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_ReadFramebuffer)->Arg(zarn::pvr::FB_RGB565)->Arg(zarn::pvr::FB_ARGB8888);

// A render at twice the size, taken by the nearest pixel.
void BM_WriteBack(benchmark::State& state) {
    const FramebufferInfo info{0x200000, 640, 480, 0, static_cast<uint32_t>(state.range(0)), 0, true};
    std::vector<uint8_t> vram(zarn::mem::VRAM_SIZE);
    std::vector<uint32_t> image(1280 * 960);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint32_t>(i * 2654435761u);
    for (auto _ : state) {
        zarn::pvr::write_back(info, image.data(), 1280, 960, vram.data(), vram.size());
        benchmark::DoNotOptimize(vram.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_WriteBack)->Arg(zarn::pvr::FB_RGB565)->Arg(zarn::pvr::FB_ARGB8888);

}  // namespace
