// What the in-game overlay costs the game thread: the composite of a finished
// HUD editor image into the frame at 640x480 and at 2560x1440 (the overlay
// thread renders each size once; then every composite only blends), and the
// call while the overlay is closed. Beside each composite, a copy of an
// image of the frame's size is timed as the floor ("x_memcpy": how many times
// the copy's time the composite takes); the blend alone is measured the same
// way on a menu-like image whose every pixel needs the arithmetic.
#include "framework/frontend/overlay.h"

#include <SDL3/SDL_events.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_timing.h"
#include "framework/frontend/overlay_impl.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/settings.h"

namespace {

using kelvara::frontend::InGameOverlay;

kelvara::frontend::OverlayHooks hooks() {
    static kelvara::Settings settings;
    kelvara::frontend::OverlayHooks h;
    h.settings = &settings;
    h.exe_dir = ZARN_FRONTEND_DIR "/..";
    return h;
}

SDL_Event f2() {
    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    event.key.key = SDLK_F2;
    event.key.down = true;
    return event;
}

void BM_CompositeOpen(benchmark::State& state) {
    const auto width = unsigned(state.range(0)), height = unsigned(state.range(1));
    InGameOverlay overlay(hooks());
    overlay.handle(f2());
    const std::vector<uint32_t> game(size_t(width) * height, 0xFF204060u);
    std::vector<uint32_t> frame = game;
    // Until the overlay thread has an image of this size.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frame == game && std::chrono::steady_clock::now() < give_up) {
        overlay.impl().composite(frame.data(), width, height, width, height);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (frame == game) {
        state.SkipWithError("the overlay drew nothing");
        return;
    }
    const std::vector<uint32_t> image = game;
    std::vector<uint32_t> copy(image.size());
    zarn::bench::SideBySide timing;
    for (auto _ : state) {
        timing.ours([&] { overlay.impl().composite(frame.data(), width, height, width, height); });
        timing.other([&] { std::memcpy(copy.data(), image.data(), image.size() * 4); });
        benchmark::DoNotOptimize(frame.data());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    timing.report_over_floor(state, "memcpy");
}
BENCHMARK(BM_CompositeOpen)
    ->Args({640, 480})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

// A settings menu's image: a translucent backdrop over the whole frame with
// opaque panels and anti-aliased edges, so clear, solid and blended pixels
// all occur.
std::vector<uint32_t> menu_image(unsigned width, unsigned height) {
    std::vector<uint32_t> image(size_t(width) * height);
    std::mt19937 rng(5);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const bool panel = (x / 64 + y / 48) % 3 == 0;
            const uint32_t a = panel ? (rng() % 16 == 0 ? rng() % 256 : 255) : 160;
            const uint32_t c = (a * (x % 200)) / 255;
            image[size_t(y) * width + x] = c | (c / 2) << 8 | (a / 3) << 16 | a << 24;
        }
    return image;
}

// The third argument 1 takes the SSE2 form, which processors without AVX2 run.
void BM_BlendOverMenu(benchmark::State& state) {
    const auto width = unsigned(state.range(0)), height = unsigned(state.range(1));
    const auto blend = state.range(2) ? kelvara::frontend::blend_over_sse2 : kelvara::frontend::blend_over;
    const std::vector<uint32_t> image = menu_image(width, height);
    std::vector<uint32_t> frame(image.size(), 0xFF204060u), copy(image.size());
    zarn::bench::SideBySide timing;
    for (auto _ : state) {
        timing.ours([&] { blend(frame.data(), width, height, image.data(), width, height, 0, 0); });
        timing.other([&] { std::memcpy(copy.data(), image.data(), image.size() * 4); });
        benchmark::DoNotOptimize(frame.data());
        benchmark::DoNotOptimize(copy.data());
    }
    timing.report_over_floor(state, "memcpy");
}
BENCHMARK(BM_BlendOverMenu)
    ->Args({640, 480, 0})
    ->Args({2560, 1440, 0})
    ->Args({640, 480, 1})
    ->Args({2560, 1440, 1})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

void BM_CompositeClosed(benchmark::State& state) {
    InGameOverlay overlay(hooks());
    std::vector<uint32_t> frame(640 * 480, 0xFF204060u);
    for (auto _ : state) {
        overlay.impl().composite(frame.data(), 640, 480, 640, 480);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CompositeClosed);

}  // namespace
