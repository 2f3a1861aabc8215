// What the live window offers the port framework: the frontend hooks' bodies,
// the event listener that hands window events to the overlay extensions, the
// vibration packs' rumble, and the bindings file read at start-up and written
// when the binding screen closes with changes.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/live/live.h"
#include "engine/host/extension.h"
#include "engine/host/frontend_hooks.h"
#include "engine/render/vk/bindings.h"
#include "engine/render/vk/bindings_path.h"

namespace {

constexpr uint32_t LARGEST_SCALE = 8;

// What an extension hands over as a fraction: NaN as 0, then clamped to 0-1.
float unit_fraction(float value) {
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

void Live::open_binding_screen() {
    binding_screen.open(window.bindings);
    bindings_dirty = false;
    await_escape_release = false;
    // Escape now belongs to the screen.
    window.escape_quits = false;
}

void Live::save_bindings() {
    binding_screen.visible = false;
    window.cancel_capture();
    // The Escape that closed the screen must not close the window too.
    await_escape_release = true;
    if (!bindings_dirty) return;
    bindings_dirty = false;
    if (bindings_path.empty()) {
        std::printf("bindings changed for this run only: no file to save them in\n");
        return;
    }
    if (zarn::render::vk::write_bindings_file(bindings_path, binding_screen.edit)) {
        std::printf("bindings saved to %s\n", bindings_path.c_str());
    } else {
        std::fprintf(stderr, "cannot write the bindings to %s\n", bindings_path.c_str());
    }
}

void Live::load_bindings() {
    zarn::render::vk::Bindings bindings = zarn::render::vk::default_bindings();
    std::string text;
    // A file that cannot be read counts as no file: the defaults, silently.
    if (!bindings_path.empty() && zarn::render::vk::read_bindings_text(bindings_path, text)) {
        std::string errors;
        bindings = zarn::render::vk::parse_bindings(text, &errors);
        if (!errors.empty()) std::fprintf(stderr, "%s:\n%s", bindings_path.c_str(), errors.c_str());
        std::printf("bindings: %s\n", bindings_path.c_str());
    }
    window.apply_bindings(bindings);
}

bool route_overlay_event(Live& live, const SDL_Event* event) {
    // The binding screen has the keyboard while it is open.
    if (live.binding_screen.visible) return false;
    for (zarn::host::Extension* extension : live.overlays) {
        if (extension->handle_event(event)) return true;
    }
    return false;
}

void rumble_pad(Live& live, unsigned port, float strength, unsigned duration_ms) {
    live.window.rumble(port, std::isnan(strength) ? 0.0f : strength, duration_ms);
}

void install_frontend_hooks(Live& live, int& volume_percent, bool& soft_clip) {
    zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
    zarn::render::vk::Window& window = live.window;
    hooks.exit_game = [&window] { window.running = false; };
    hooks.open_bindings = [&live] {
        if (!live.binding_screen.visible) live.open_binding_screen();
    };
    hooks.set_rumble = [&window](float strength) { window.rumble_strength = unit_fraction(strength); };
    hooks.set_fullscreen = [&window](bool on) { window.set_fullscreen(on); };
    hooks.fullscreen = [&window] { return window.fullscreen; };
    hooks.window_aspect = [&window] {
        return window.extent.height == 0
                   ? 0.0f
                   : static_cast<float>(window.extent.width) / static_cast<float>(window.extent.height);
    };
    // A NaN aspect is no request.
    hooks.set_render_aspect = [&live](float aspect) {
        live.requested_aspect = std::isnan(aspect) ? 0.0f : aspect;
    };
    hooks.set_scale = [&live](uint32_t scale) {
        live.requested_scale = std::clamp<uint32_t>(scale, 1, LARGEST_SCALE);
    };
    hooks.bindings_file = [&live] { return live.bindings_path; };
    hooks.reload_bindings = [&live] { live.load_bindings(); };
    hooks.set_aim_wanted = [&window](bool wanted) {
        if (wanted == window.mouse_steers_stick) return;
        window.mouse_steers_stick = wanted;
        window.mouse_stick_x = window.mouse_stick_y = 0;
        window.aim_motion_x = window.aim_motion_y = 0;
    };
    hooks.aim_input = [&window] { return window.take_aim_input(); };
    hooks.set_volume = [&volume_percent](float volume) {
        volume_percent = static_cast<int>(unit_fraction(volume) * 100.0f + 0.5f);
    };
    hooks.set_soft_clip = [&soft_clip](bool on) { soft_clip = on; };
}
