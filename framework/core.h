// kelvara::Core: the framework plugged into the run driver as an extension.
// It edits the command line ahead of the driver's parse, takes the
// framework's own options, tracks the window's shape, shows the port each
// guest frame, corrects every parsed display list (sharp 2D, the widescreen
// HUD), backs the in-game HUD editor, saves the settings on exit and owns the
// in-game overlay.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/host/extension.h"
#include "framework/frontend/overlay.h"
#include "framework/frontend/overlay_hooks.h"
#include "framework/hud/overrides.h"
#include "framework/hud/snapshot.h"
#include "framework/settings.h"

namespace kelvara {

class Core : public zarn::host::Extension {
public:
    constexpr Core() = default;
    ~Core() override;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const char* name() override;
    // Main thread, before the driver parses the options.
    void prepare_arguments(std::vector<std::string>& arguments) override;
    int parse_option(int index, int argc, char** argv) override;
    void print_usage(std::FILE* stream) override;
    // Main thread, just before the guest runs.
    void on_start(zarn::System& system) override;
    // Game thread, once per guest frame.
    void on_frame(zarn::System& system) override;
    // Game thread, once per render, before it is drawn.
    void on_render(zarn::pvr::DisplayList& list) override;
    // Main thread, after the run.
    void on_stop(zarn::System& system, const char* reason) override;
    bool wants_overlay() override;
    bool handle_event(const SDL_Event* event) override;
    bool overlay_active() override;
    bool paused() override;
    void tick_paused() override;
    const uint32_t* window_overlay(unsigned width, unsigned height, bool* pending) override;
    void draw_overlay(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                      unsigned window_height) override;
    bool holds_run() override;
    // The fit that store_fit sets (framework/fit.h).
    zarn::host::PictureFit picture_fit() override;

    // The record the overlay is made from; every callback holds this core's address.
    frontend::OverlayHooks overlay_hooks();

    // Game thread: the menu's Apply in game. Re-reads what can change while
    // the game runs and pushes it to the window.
    void apply_settings();

    // Game thread, from the HUD editor's tasks. The box comes from a
    // snapshot that may be a few frames old.
    hud::Override& player_override(const hud::Box& box);
    void apply_edit(const hud::Box& box, hud::Edit edit);
    void set_anchor(const hud::Box& box, const std::string& choice);
    void save_overrides();

    // Overlay thread.
    bool snapshot(hud::Snapshot& out);

    bool save_settings = false;  // --save-settings
    std::string config_path;     // the game configuration, after preparation
    std::string exe_dir;
    uint64_t frame_count = 0;  // guest frames seen
    std::unique_ptr<frontend::Overlay> overlay;
    bool hud_fix = true;          // the widescreen HUD correction may apply
    bool edges = true;            // the HUD keeps to the widened edges (false: centred)
    float candidate_aspect = 0;   // the new aspect the follower watches
    uint32_t stable_frames = 0;   // frames it has held
    uint64_t hud_primitives = 0;  // strips moved by the HUD correction in this run
    uint64_t sharp_quads = 0;     // quads switched to point sampling in this run
    bool sharp_2d_on = true;
    std::vector<hud::Override> port_overrides;
    std::vector<hud::Override> player_overrides;
    // The port's entries, then the player's: the list the correction reads.
    std::vector<hud::Override> combined_overrides;
    std::string port_overrides_path;
    std::string player_overrides_path;
    // The player's file did not load to its end: its later lines were never
    // read, so it must not be rewritten from the list.
    bool player_overrides_partial = false;
    bool unsaved = false;  // the player's overrides changed since they were saved
    std::string status;    // the HUD editing's last status text
    std::atomic<bool> editor_active{false};
    std::atomic<bool> pause_requested{false};
    uint64_t snapshot_serial = 0;
    std::mutex snapshot_mutex;  // guards last_snapshot and snapshot_valid only
    hud::Snapshot last_snapshot;
    bool snapshot_valid = false;
    bool dirty_at_start = false;  // the settings were changed before the run

private:
    // Whether the override that the box names is still the one that made it;
    // true for a box that no override made.
    bool box_current(const hud::Box& box) const;
    // Sets the status and says so when the box is no longer current.
    bool dropped_as_stale(const hud::Box& box, const char* what);
    float max_span() const;
    void rebuild_combined();
    // Both override files, read afresh.
    void load_overrides();
    void read_switches();
};

// The framework's process-wide objects under one owner, so that the order in
// which they go at exit is fixed here: the core first (it stops the overlay,
// whose thread reads the settings while it ends), then the settings store.
struct Framework {
    Settings store;
    Core core;
};

// Made on first use; settings() and the registered extension are its parts.
Framework& framework();

// The value after the first occurrence of name among elements 1 to size - 2;
// empty when there is none.
std::string find_option_value(const std::vector<std::string>& arguments, const char* name);

// The folder of the running program (from argument 0 when the system cannot say).
std::string executable_dir(const std::string& argument0);

// The first of the game configuration's places beside the program that
// exists: <exe>/<id>.toml, <exe>/game/<id>.toml, <exe>/../../game/<id>.toml;
// empty for none. A place that cannot be examined is reported and passed over.
std::string find_game_config(const std::string& exe_dir, const std::string& id);

}  // namespace kelvara
