// What the framework adds to every guest frame: the core's frame hook with
// the Krellmark port (the aspect follower, the projection patch, the turret
// latch), and the port's four turret hooks as the translated program calls
// them on a latched frame, over the machine's own memory.
#include <benchmark/benchmark.h>

#include "engine/host/frontend_hooks.h"
#include "engine/sh4/context.h"
#include "engine/system.h"
#include "framework/aspect.h"
#include "framework/core.h"
#include "framework/port/krellmark.h"
#include "framework/settings.h"

namespace {

constexpr uint32_t PLAYER = 0x8C400000;

void window_hooks() {
    zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
    hooks.window_aspect = [] { return 16.0f / 9.0f; };
    hooks.set_render_aspect = [](float) {};
    hooks.set_aim_wanted = [](bool) {};
    hooks.aim_input = [] { return zarn::host::AimInput{2.0f, 0, 0.25f, 0, 50, true}; };
}

void BM_CoreFrame(benchmark::State& state) {
    window_hooks();
    kelvara::settings().load("/nonexistent/settings.ini");
    zarn::System system;
    system.memory.refresh_fast_path();
    system.memory.write32(port::PROJECTION, 0x43A00000);  // 320.0
    kelvara::Core core;
    for (auto _ : state) core.on_frame(system);
    benchmark::DoNotOptimize(kelvara::applied_aspect);
}
BENCHMARK(BM_CoreFrame);

void BM_TurretHooksOnALatchedFrame(benchmark::State& state) {
    window_hooks();
    zarn::System system;
    system.memory.refresh_fast_path();
    zarn::sh4::Context context{};
    context.r[4] = PLAYER;
    kelvara::Settings settings;
    for (auto _ : state) {
        port::turret_aim_hook(context, system.memory);
        port::turret_pre_hook(context, system.memory);
        port::turret_exit_hook(context, system.memory);
        port::turret_post_hook(context, system.memory);
        port::turret_frame(system.memory, settings);
    }
    benchmark::DoNotOptimize(port::state().aim_delta);
}
BENCHMARK(BM_TurretHooksOnALatchedFrame);

}  // namespace
