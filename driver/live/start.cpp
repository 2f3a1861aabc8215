// The live window's place in start-up: its settings from the options, the
// window opened, the texture pack and dump folder, the bindings file, the
// overlay extensions with the frontend hooks, the rumble, and its hooks
// chained onto the machine's.
#include <cstdio>

#include "driver/live/live.h"
#include "driver/live/pace.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/render/vk/bindings_path.h"
#include "engine/switches.h"

namespace {

// The same exit code that parse_run_options gives for a bad command line.
constexpr int EXIT_START_FAILED = 2;

// The pack and the dump folder are handled independently, so a run may use either or both. A
// failure in either is printed to stderr and start-up goes on, unlike a window that can't be
// created, which ends the run.
void load_texture_pack(zarn::render::vk::TexturePack& pack, const RunOptions& options) {
    std::string error;
    if (!options.texture_pack.empty()) {
        const uint64_t start = zarn::host::platform::now_ns();
        if (pack.load(options.texture_pack, &error)) {
            std::printf("texture pack: %s, %zu textures (indexed in %.1f ms)\n", options.texture_pack.c_str(),
                        pack.files.size(), static_cast<double>(zarn::host::platform::now_ns() - start) / 1e6);
        } else {
            std::fprintf(stderr, "texture pack: %s\n", error.c_str());
        }
    }
    if (!options.dump_textures.empty()) {
        if (pack.set_dump_dir(options.dump_textures, &error)) {
            std::printf("texture dump: writing new textures to %s\n", options.dump_textures.c_str());
        } else {
            std::fprintf(stderr, "texture dump: %s\n", error.c_str());
        }
    }
}

}  // namespace

// Gives nullopt when the run may go on, or the exit code when the window could not be created. The
// hooks installed here hold references to the Live that state.live owns, pointers into state and a
// pointer into options, so all three must stay alive and in place for as long as the machine can
// call those hooks.
std::optional<int> start_live_window(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    state.live = std::make_unique<Live>(system.memory, *state.core);
    Live& live = *state.live;
    live.framebuffer_writeback = options.framebuffer_writeback;
    // Either option turns blending on, but the plain one wins: with both given, interpolate is
    // true and interpolate_auto is false, so the automatic choice is not in force.
    live.interpolate = options.interpolate || options.interpolate_auto;
    live.interpolate_auto = options.interpolate_auto && !options.interpolate;
    live.throttled = !options.unthrottled;
    live.sync.active = options.sync_display;
    env_ms_to_ns(zarn::switches::sync_margin_ns(), live.sync.margin_ns);
    env_ms_to_ns(zarn::switches::sync_pad_ns(), live.sync.pad_ns);
    // Renders are read back at once only when something needs their pixels
    // every frame; otherwise the presenter samples the target in place.
    live.target.readback = options.framebuffer_writeback || zarn::switches::no_direct_present();
    live.show_fps = options.fps;
    live.screenshot_presented = options.screenshot_presented;
    live.window.present_mode = options.present_mode;
    live.window.present_path = options.present_path;
    live.screenshot_frames = options.screenshot_at;
    live.capture_frame = options.capture_at;
    live.bindings_path = options.bindings_given ? options.bindings : zarn::render::vk::bindings_path();
    // The option is a percentage already clamped to 0 to 100, so 75 becomes 0.75 and the strength
    // stays within 0 to 1.
    live.window.rumble_strength = static_cast<float>(options.rumble) / 100.0f;
    live.report_ready = true;

    const std::string& title = state.config.title;
    if (!live.create(options.scale, options.validation, title.empty() ? "Morvane" : title + " - Morvane",
                     options.render_aspect, options.fullscreen)) {
        // No hook has been put on the machine yet at this point, so returning early leaves its
        // render and vblank hooks as they were.
        std::fprintf(stderr, "window: %s\n", live.error.c_str());
        return EXIT_START_FAILED;
    }
    load_texture_pack(live.renderer.texture_cache.pack, options);
    live.load_bindings();
    for (zarn::host::Extension* extension : zarn::host::extensions()) {
        if (extension->wants_overlay()) live.overlays.push_back(extension);
    }
    if (!live.overlays.empty()) {
        // The overlay's menu takes Escape and a pad's Back button.
        live.window.escape_quits = false;
        live.window.back_is_f1 = false;
        live.window.event_listener = [&live](const SDL_Event* event) {
            return route_overlay_event(live, event);
        };
        install_frontend_hooks(live, state.audio.volume, state.audio.soft_clip);
    }
    if (options.rumble != 100) std::printf("rumble: %d%%\n", options.rumble);
    // Set before the pacing hook is built, which keeps a pointer to state.rumble rather than a
    // copy. Replacing the function later therefore also changes what the pacing hook calls.
    state.rumble = [&live](unsigned port, float strength, unsigned duration_ms) {
        rumble_pad(live, port, strength, duration_ms);
    };
    std::printf("%s\n",
                live.overlays.empty()
                    ? "F1 (or a pad's select button) opens the controller bindings"
                    : "Escape or a pad's select button opens the menu (an overlay may take F1: kelvara's "
                      "HUD editor)");
    state.core->chain_render_hook([&live](const std::vector<uint32_t>& words) { live_render(live, words); });

    PaceFrame pace;
    // The hook already installed is moved into the new one before the slot is overwritten below;
    // assigning first would lose it.
    pace.previous = std::move(system.spg.vblank_hook);
    pace.system = &system;
    pace.pads.live = &live;
    pace.pads.presses = &state.presses;
    pace.pads.controller = state.controller;
    pace.pads.maple = state.maple.get();
    pace.pads.rumble = &state.rumble;
    pace.pads.ports[0] = state.controller;
    // A pointer, not a copy, so the hook sees the option's current value. It is valid because main
    // keeps the options until run_driver returns.
    pace.unthrottled = &options.unthrottled;
    pace.host = platform_pacing_host(live.window);
    // Taken from the host set on the line before, so these two assignments must keep their order.
    pace.pads.now = pace.host.now;
    // The hook slot takes over the local object by move. Pointers stored in it must therefore lead
    // to state, live, system or options, and never to the local itself, which is gone when this
    // function returns.
    system.spg.vblank_hook = std::move(pace);
    return std::nullopt;
}
