// The live window's place in start-up: its settings from the options, the
// window opened, the texture pack and dump folder, the overlay extensions,
// and its hooks chained onto the machine's.
#include <cstdio>

#include "driver/live/live.h"
#include "driver/nearest_rounding.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/render/vk/bindings_path.h"
#include "engine/switches.h"

namespace {

constexpr int EXIT_START_FAILED = 2;

void load_texture_pack(zarn::render::vk::TexturePack& pack, const RunOptions& options) {
    const NearestRounding rounding;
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

std::optional<int> start_live_window(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    state.live = std::make_unique<Live>(system.memory, *state.core);
    Live& live = *state.live;
    live.framebuffer_writeback = options.framebuffer_writeback;
    live.interpolate = options.interpolate || options.interpolate_auto;
    live.interpolate_auto = options.interpolate_auto && !options.interpolate;
    live.throttled = !options.unthrottled;
    live.sync.active = options.sync_display;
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
    live.window.rumble_strength = static_cast<float>(options.rumble) / 100.0f;

    const std::string& title = state.config.title;
    if (!live.create(options.scale, options.validation, title.empty() ? "Morvane" : title + " - Morvane",
                     options.render_aspect, options.fullscreen)) {
        std::fprintf(stderr, "window: %s\n", live.error.c_str());
        return EXIT_START_FAILED;
    }
    load_texture_pack(live.renderer.texture_cache.pack, options);
    for (zarn::host::Extension* extension : zarn::host::extensions()) {
        if (extension->wants_overlay()) live.overlays.push_back(extension);
    }
    // Not yet: live window. The bindings file read into the window, the
    // overlay extensions' event listener and frontend hooks, the vibration
    // packs' rumble_pad with its "rumble:" line, and the hint line.
    state.core->chain_render_hook([&live](const std::vector<uint32_t>& words) { live_render(live, words); });
    system.spg.chain_vblank_hook([&live, &system] { pace_frame(live, system); });
    return std::nullopt;
}
