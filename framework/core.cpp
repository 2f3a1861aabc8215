// The framework's extension: its start, render and stop, and the overlay it
// owns and forwards the driver's overlay calls to.
#include "framework/core.h"

#include <cstdio>
#include <utility>

#include "framework/aspect.h"
#include "framework/hud/widescreen.h"
#include "framework/port_descriptor.h"
#include "framework/projection.h"
#include "framework/settings.h"
#include "framework/sharp_2d.h"
#include "framework/switches.h"

namespace kelvara {

// A function-local static is built on the first call, so the extension registered before main and
// settings() reach the same object whatever order the static initializers run in.
Framework& framework() {
    static Framework objects;
    return objects;
}

Settings& settings() {
    return framework().store;
}

// The overlay goes first, by hand: snapshot_mutex, last_snapshot and the atomics are declared
// after it, so member destruction would end them while the overlay's callbacks could still reach
// them.
Core::~Core() {
    overlay.reset();
}

const char* Core::name() {
    return "kelvara";
}

void Core::on_start(zarn::System& system) {
    Settings& store = settings();
    // Read before the port's on_start gets the store, so it reflects only changes made ahead of
    // that point; on_stop decides by it whether to save.
    dirty_at_start = store.dirty();
    read_switches();
    const PortDescriptor* port = registered_port();
    if (port && port->on_start) port->on_start(system, store);
    std::printf("kelvara: %s, settings %s%s\n", port && port->title ? port->title : "?", store.path().c_str(),
                aspect_expanded() ? ", aspect expanded" : ", aspect original");
}

void Core::on_render(zarn::pvr::DisplayList& list) {
    // Needs neither a port nor a widened picture, so it comes ahead of the early returns below.
    if (sharp_2d_on) sharp_quads += sharpen_2d(list);
    const PortDescriptor* port = registered_port();
    if (!port || port->hud.enabled != 1) return;
    // Loaded once, so that a flip of the flag during this render cannot separate collecting the
    // outlines from publishing them.
    const bool editor = editor_active.load();
    const bool widened = applied_aspect > WIDENED_ABOVE;
    const bool apply = hud_fix && widened;
    // At 16:9 (1.778) with hud_fix on, the pass runs. At 1.34, which is not above 1.3433334, the
    // picture counts as 4:3 and only an open editor brings the pass on.
    if (!editor && !apply) return;

    // With the editor open the pass also runs on a 4:3 picture, moving
    // nothing, so that the editor sees the outlines.
    hud::Snapshot found;
    uint64_t moved = 0;
    hud::correct_widescreen_hud(list, port->hud, apply ? applied_aspect : FOUR_THIRDS, edges, apply,
                                combined_overrides, editor ? &found : nullptr, moved);
    hud_primitives += moved;
    if (!editor) return;
    found.aspect = widened ? applied_aspect : FOUR_THIRDS;
    found.serial = ++snapshot_serial;
    found.port_count = port_overrides.size();
    found.player_count = player_overrides.size();
    found.unsaved = unsaved;
    found.status = status;
    found.path = player_overrides_path;
    // The snapshot is filled before the lock is taken, so a reader in snapshot() waits only for
    // the move.
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    last_snapshot = std::move(found);
    snapshot_valid = true;
}

void Core::on_stop(zarn::System&, const char*) {
    // Ended before the settings are saved below, because the overlay's thread still reads them
    // while it ends.
    overlay.reset();
    if (hud_primitives != 0) {
        std::printf("kelvara: widescreen HUD: %llu primitives corrected\n",
                    static_cast<unsigned long long>(hud_primitives));
    }
    if (const ProjectionWrites& writes = projection_writes(); writes.count != 0) {
        std::printf("kelvara: projection float at 0x%08X written %llu time%s, last %.9g\n", writes.address,
                    static_cast<unsigned long long>(writes.count), writes.count == 1 ? "" : "s",
                    static_cast<double>(writes.last));
    }
    if (sharp_quads != 0) {
        std::printf("kelvara: sharp 2D: %llu one-texel-per-pixel quads point sampled\n",
                    static_cast<unsigned long long>(sharp_quads));
    }
    // Changes made before the run (--set, the aspect options) are for this
    // run only, unless the player asked to keep them.
    Settings& store = settings();
    // A --set value makes the store dirty at the start and is not saved for that alone.
    // apply_settings clears dirty_at_start, after which a dirty store is written; save_settings
    // writes even a clean one.
    if (save_settings || (store.dirty() && !dirty_at_start)) store.save();
}

// The callbacks capture this, so the overlay must not outlive the core; on_stop and the destructor
// both reset it.
frontend::OverlayHooks Core::overlay_hooks() {
    frontend::OverlayHooks hooks;
    hooks.settings = &settings();
    hooks.port = registered_port();
    hooks.config_path = config_path;
    hooks.exe_dir = exe_dir;
    hooks.title_line = title_line();
    hooks.apply_settings = [this] { apply_settings(); };
    hooks.set_editor_active = [this](bool active) { editor_active.exchange(active); };
    hooks.snapshot = [this](hud::Snapshot& out) { return snapshot(out); };
    hooks.edit = [this](const hud::Box& box, hud::Edit edit) { apply_edit(box, edit); };
    hooks.save_overrides = [this] { save_overrides(); };
    hooks.set_paused = [this](bool paused) { pause_requested.exchange(paused); };
    hooks.set_anchor = [this](const hud::Box& box, const std::string& choice) { set_anchor(box, choice); };
    return hooks;
}

// out is left untouched while nothing has been published. on_render does not clear the flag when
// the editor closes, so the last snapshot stays readable, and its serial tells a new one from one
// already seen.
bool Core::snapshot(hud::Snapshot& out) {
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    if (snapshot_valid) out = last_snapshot;
    return snapshot_valid;
}

// The overlay is made on the first call that no_overlay allows and is reused afterwards. If
// create_overlay returns null, the answer is false and the next call tries again.
bool Core::wants_overlay() {
    if (switches::no_overlay()) return false;
    if (overlay) return true;
    overlay = frontend::create_overlay(overlay_hooks());
    return overlay != nullptr;
}

bool Core::handle_event(const SDL_Event* event) {
    return overlay && event && overlay->handle(*event);
}

bool Core::overlay_active() {
    return overlay && overlay->open();
}

bool Core::paused() {
    return pause_requested.load();
}

void Core::tick_paused() {
    if (overlay) overlay->run_tasks();
}

const uint32_t* Core::window_overlay(unsigned width, unsigned height, bool* pending) {
    if (overlay) return overlay->latest_image(width, height, pending);
    // pending is written even without an overlay, so the caller does not read an unset flag.
    if (pending) *pending = false;
    return nullptr;
}

bool Core::holds_run() {
    return overlay && overlay->script_busy();
}

void Core::draw_overlay(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                        unsigned window_height) {
    if (overlay) overlay->composite(pixels, width, height, window_width, window_height);
}

}  // namespace kelvara
