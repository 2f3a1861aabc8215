// What the in-game overlay costs the game thread: the composite of a finished
// HUD editor image into the frame at 640x480 and at 2560x1440 (the overlay
// thread renders each size once; then every composite only blends), and the
// call while the overlay is closed.
#include "framework/frontend/overlay.h"

#include <SDL3/SDL_events.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/frontend/overlay_impl.h"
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
    for (auto _ : state) {
        overlay.impl().composite(frame.data(), width, height, width, height);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CompositeOpen)->Args({640, 480})->Args({2560, 1440})->Unit(benchmark::kMicrosecond);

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
