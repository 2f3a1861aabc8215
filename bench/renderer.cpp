// The test title's frame drawn by the display-list renderer on lavapipe into
// an offscreen target at scale 1, 2 and 4, read back and waited for, beside
// the same target only cleared and read back: the floor that the frame's
// drawing adds to. The title is run once first to capture the frame.
#include "engine/render/vk/renderer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/render/vk/context.h"
#include "engine/render/vk/offscreen_target.h"
#include "support/shell.h"
#include "title/title_frame.h"

namespace {

using namespace zarn::render::vk;

void run(benchmark::State& state, bool draw_title) {
    std::string error;
    const zarn::test::TitleFrame* frame = zarn::test::shared_title_frame(TITLE_EXE, TITLE_DIR, error);
    if (!frame) {
        state.SkipWithError(("the title's frame was not captured: " + error).c_str());
        return;
    }
    const uint32_t scale = static_cast<uint32_t>(state.range(0));
    Context context;
    OffscreenTarget target;
    Renderer renderer;
    if (!context.create_instance({"VK_KHR_surface"}, false) ||
        !target.create(context, 640 * scale, 480 * scale) || !renderer.init(context, target.render_pass)) {
        state.SkipWithError(("no Vulkan device: " + context.error + target.error + renderer.error).c_str());
        return;
    }
    target.readback = true;
    renderer.set_vram(frame->vram.data(), frame->vram.size(), frame->palette_ram(), frame->palette_format());
    const zarn::pvr::DisplayList empty;
    const zarn::pvr::DisplayList& list = draw_title ? frame->list : empty;
    const auto one = [&] {
        renderer.texture_cache.begin_frame();
        renderer.texture_cache.update_palette(frame->palette_ram(), frame->palette_format());
        return target.render(renderer, list, frame->params) && target.pixels() != nullptr;
    };
    // Warm: pipelines made, shaders compiled, textures uploaded.
    for (int i = 0; i < 5; ++i) {
        if (!one()) {
            state.SkipWithError(("the frame failed: " + target.error).c_str());
            return;
        }
    }
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError(("the frame failed: " + target.error).c_str());
            break;
        }
    }
    state.counters["pixels"] = 640.0 * 480.0 * scale * scale;
    target.destroy();
    renderer.destroy();
}

void BM_TitleFrame(benchmark::State& state) {
    run(state, true);
}
void BM_ClearedAndReadBack(benchmark::State& state) {
    run(state, false);
}

}  // namespace

// The GPU's work runs on the driver's threads: wall time is the frame's cost.
void at_scales(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_TitleFrame)->Apply(at_scales);
BENCHMARK(BM_ClearedAndReadBack)->Apply(at_scales);
