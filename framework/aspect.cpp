// The aspect follower and the in-game apply of the settings.
#include "framework/aspect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/host/frontend_hooks.h"
#include "framework/core.h"
#include "framework/fit.h"
#include "framework/frontend/overlay.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "framework/switches.h"

namespace kelvara {

float forced_aspect = 0.0f;
float applied_aspect = FOUR_THIRDS;

namespace {

// A new shape must hold this many frames after it became the candidate.
constexpr uint32_t FRAMES_TO_HOLD = 15;
// Closer than this to the applied aspect is no change.
constexpr float DEAD_BAND = 0.005f;
// Farther than this from the candidate is another candidate.
constexpr float CANDIDATE_DRIFT = 0.002f;

// The aspect the follower steers to this frame.
float target_aspect(const PortDescriptor& port) {
    if (!aspect_expanded()) return FOUR_THIRDS;
    float target = SIXTEEN_NINTHS;
    if (forced_aspect > 0) {
        target = forced_aspect;
    } else if (const auto& window_aspect = zarn::host::frontend_hooks().window_aspect) {
        const float w = window_aspect();
        if (w > 0) target = w;
    }
    return clamp_aspect(target, port);
}

}  // namespace

bool aspect_expanded() {
    const PortDescriptor* port = registered_port();
    if (!port || !port->set_aspect) return false;
    const Settings& store = settings();
    // Absent reads as "expanded"; absent or empty lets an older file's
    // widescreen = true or false speak.
    const std::string aspect = store.get(keys::aspect.name, "");
    if (aspect == "4:3" || aspect == "original") return false;
    if (aspect.empty() && !store.get(keys::widescreen.name, "").empty()) {
        return store.get_bool(keys::widescreen.name, true);
    }
    return true;
}

float clamp_aspect(float aspect, const PortDescriptor& port) {
    // NaN goes to 4:3 too.
    float a = aspect >= FOUR_THIRDS ? aspect : FOUR_THIRDS;
    if (a > port.max_aspect) a = port.max_aspect;
    return a;
}

void Core::on_frame(zarn::System& system) {
    if (overlay) overlay->set_frame(frame_count);
    ++frame_count;
    const PortDescriptor* port = registered_port();
    if (!port) return;
    if (port->set_aspect) {
        const float target = target_aspect(*port);
        if (std::fabs(target - applied_aspect) < DEAD_BAND) {
            stable_frames = 0;
        } else if (std::fabs(target - candidate_aspect) > CANDIDATE_DRIFT) {
            candidate_aspect = target;
            stable_frames = 0;
        } else if (++stable_frames >= FRAMES_TO_HOLD) {
            stable_frames = 0;
            applied_aspect = target;
            const auto& set_render_aspect = zarn::host::frontend_hooks().set_render_aspect;
            if (port->wide_render && set_render_aspect) set_render_aspect(target);
        }
        port->set_aspect(system, applied_aspect > WIDENED_ABOVE ? applied_aspect : FOUR_THIRDS);
    }
    if (port->on_frame) port->on_frame(system, settings());
}

zarn::host::PictureFit Core::picture_fit() {
    return {&fit_mode, &fit_aspect};
}

void Core::read_switches() {
    const Settings& store = settings();
    hud_fix = !switches::no_hud_fix();
    edges = store.get(keys::hud_layout.name, keys::hud_layout.fallback) != "center";
    sharp_2d_on = store.get_bool(keys::sharp_2d.name, true) && !switches::no_sharp_2d();
    store_fit(0, 0.0f);
}

void Core::apply_settings() {
    read_switches();
    const Settings& store = settings();
    const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
    const int rumble = store.get_int(keys::rumble.name, 100);
    if (hooks.set_rumble) hooks.set_rumble(static_cast<float>(std::clamp(rumble, 0, 100)) / 100.0f);
    if (hooks.set_volume) {
        const int volume = store.get_int(keys::volume.name, 100);
        hooks.set_volume(static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f);
    }
    if (hooks.set_soft_clip) hooks.set_soft_clip(store.get(keys::clip.name, keys::clip.fallback) == "soft");
    if (hooks.set_scale)
        hooks.set_scale(static_cast<uint32_t>(std::clamp(store.get_int(keys::scale.name, 2), 1, 8)));
    const bool fullscreen = store.get_bool(keys::fullscreen.name, false);
    if (hooks.set_fullscreen && hooks.fullscreen && hooks.fullscreen() != fullscreen) {
        hooks.set_fullscreen(fullscreen);
    }
    // A dirty store is now the player's own change: it is saved at the end.
    dirty_at_start = false;
    std::printf("kelvara: applied in game: aspect %s, hud %s/%s, rumble %d%%, fullscreen %s\n",
                aspect_expanded() ? "expanded" : "original", hud_fix ? "on" : "off",
                edges ? "edges" : "center", rumble, fullscreen ? "on" : "off");
}

}  // namespace kelvara
