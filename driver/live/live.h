// The live window: what a --window run adds to the machine. Every render of
// the game is parsed, edited by the extensions and drawn into an offscreen
// target; once per guest frame the last picture (or a framebuffer the game
// wrote itself) is presented in the host window, with the frame-rate line,
// the binding screen and the overlays over it, and screenshots and frame
// captures are written on request. All of it runs on the guest thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/report.h"
#include "engine/pvr/display_list.h"
#include "engine/pvr/framebuffer.h"
#include "engine/pvr/interpolation.h"
#include "engine/render/vk/binding_screen.h"
#include "engine/render/vk/offscreen_target.h"
#include "engine/render/vk/presenter.h"
#include "engine/render/vk/renderer.h"
#include "engine/render/vk/window.h"

struct RunOptions;
struct RunState;
namespace zarn {
class System;
}
namespace zarn::host {
class Extension;
}
namespace zarn::mem {
class ConsoleMemory;
}
namespace zarn::pvr {
class Core;
}

// The user-interface keys of the window that the live window reads.
constexpr unsigned UI_UP = 0;
constexpr unsigned UI_DOWN = 1;
constexpr unsigned UI_LEFT = 2;
constexpr unsigned UI_RIGHT = 3;
constexpr unsigned UI_Z = 4;
constexpr unsigned UI_RETURN = 8;
constexpr unsigned UI_F12 = 11;
constexpr unsigned UI_F11 = 12;
constexpr unsigned UI_F10 = 13;
constexpr unsigned UI_F1 = 14;
constexpr unsigned UI_ESCAPE = 15;

// The most distinct render-target addresses that are remembered.
constexpr size_t TARGET_ADDRESSES = 8;

// The host-profile bucket of the renders: every live_render adds one call and
// its host nanoseconds. Process-wide; the end of the run prints it.
struct RenderProfile {
    uint64_t calls = 0;
    uint64_t ns = 0;
};
extern RenderProfile render_profile;

// Lives for the whole run behind a single owning pointer. The members go in reverse
// order: the window, which owns the Vulkan device, outlives everything that
// was made from it.
struct Live {
    PacingStats pacing;
    zarn::render::vk::Window window;
    zarn::render::vk::Renderer renderer;  // owns the texture cache and its pack
    zarn::render::vk::OffscreenTarget target;
    bool interpolate = false;                        // in-between frames are drawn and presented
    bool throttled = true;                           // false with --unthrottled
    bool have_previous_list = false;                 // previous_list holds the previous render
    bool blend_ready = false;                        // an in-between frame waits to be presented
    uint32_t scale = 1;                              // 1 to 8
    float aspect = 0.0f;                             // width / height of the target; 0 or less: 4:3
    float requested_aspect = 0.0f;                   // asked for by the frontend; 0: no request
    uint32_t requested_scale = 0;                    // asked for by the frontend; 0: no request
    bool target_stale = false;                       // rebuilt at a new size, nothing drawn since
    bool interpolate_auto = false;                   // interpolate only on a display above 60 Hz
    zarn::render::vk::OffscreenTarget blend_target;  // the in-between frames
    zarn::pvr::DisplayList previous_list;            // the previous render's lists only
    zarn::pvr::DisplayList blend_list;               // the in-between lists
    std::vector<zarn::pvr::StripPair> blend_scratch;
    zarn::pvr::BlendParams blend_params;
    uint64_t blends_drawn = 0;
    uint64_t blends_presented = 0;
    uint64_t camera_cuts = 0;  // renders that interpolation declined to blend
    uint64_t strips_not_blended = 0;
    uint64_t vertices_considered = 0;
    uint64_t vertices_paired = 0;
    double blend_ms = 0;
    uint64_t textures_dropped = 0;  // because the guest rewrote their pages
    int64_t last_present_ns = 0;    // of the last main present
    zarn::render::vk::Presenter presenter;
    zarn::render::vk::Presenter overlay_presenter;  // an overlay's window-size image
    uint32_t overlay_width = 0;
    uint32_t overlay_height = 0;
    bool overlay_upload = true;
    zarn::pvr::DisplayList list;  // the current render's
    zarn::render::vk::FrameParams params;
    // The framebuffer last shown, sized as the pixels presented.
    zarn::pvr::FramebufferInfo shown;
    std::vector<uint32_t> vram_pixels;  // the last framebuffer read from video memory
    std::string error;                  // why create failed
    uint64_t renders_drawn = 0;
    uint64_t written_back = 0;
    uint64_t presented = 0;  // main presents: the presented-frame number
    uint64_t palette_changes = 0;
    uint64_t vram_frames = 0;
    uint64_t backgrounds = 0;
    uint32_t last_target_address = 0;
    uint64_t guest_frame = 0;          // given to the last present
    std::vector<uint32_t> last_words;  // of the last render
    uint32_t screenshot_count = 0;
    uint32_t capture_count = 0;
    bool show_fps = false;
    // The pad read polled the window; the next present takes its answer.
    bool poll_pending = false;
    bool last_poll_running = true;
    DisplaySyncStats sync;
    zarn::render::vk::BindingScreen binding_screen;
    std::vector<zarn::host::Extension*> overlays;  // not owned
    std::vector<uint32_t> composite;               // the frame with a software overlay drawn in
    std::string bindings_path;                     // empty: no file
    bool bindings_dirty = false;
    bool await_escape_release = false;
    // The run's window says once, at the first frame it presents while it is
    // shown with the keyboard focus, that it takes input from then on: what
    // scripts that type into it wait for.
    bool report_ready = false;
    bool ready_reported = false;
    std::set<uint64_t> screenshot_frames;  // presented frames
    uint64_t capture_frame = 0;            // 0: none
    int64_t meter_ns = 0;
    uint64_t meter_presented = 0;
    double meter_guest_seconds = 0;
    double fps = 0;
    double speed = 0;  // guest seconds per host second
    bool framebuffer_writeback = false;
    bool screenshot_presented = false;
    bool have_frame = false;      // something has been shown
    bool showing_render = false;  // the frame shown is target's (else vram_pixels)
    bool render_error_reported = false;
    zarn::mem::ConsoleMemory* memory;
    zarn::pvr::Core* pvr;
    // Distinct addresses that renders were drawn to, at most TARGET_ADDRESSES,
    // with the bytes each framebuffer covers. An address goes again when the
    // guest writes into those bytes after the render (a movie drawn by the CPU
    // where a render once was).
    std::vector<uint32_t> target_addresses;
    std::vector<uint32_t> target_sizes;
    // target holds a picture: its create and a draw into it succeeded. Only
    // then is its image shown or read.
    bool target_valid = false;

    Live(zarn::mem::ConsoleMemory& memory, zarn::pvr::Core& pvr);
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    // Opens the window and everything drawn with it; false with `error`.
    bool create(uint32_t scale, bool validation, const std::string& title, float render_aspect,
                bool fullscreen);
    // One start-render of the game.
    void render(const std::vector<uint32_t>& words);
    // Shows one frame; false once the window was closed.
    bool present(uint64_t frame, uint64_t cycles);

    // The steps of render.
    void invalidate_dirty_pages();
    void draw_in_between();
    void note_target(const zarn::pvr::FramebufferInfo& info);
    // The steps of present.
    bool poll_once();
    void rebuild_targets();
    void update_meter(uint64_t cycles);
    void run_binding_screen();
    void choose_frame();
    bool overlay_active() const;
    void present_in_between();
    // Presents black frames of the console's size through every copy of the
    // presenter before the game starts.
    void warm_up_presenter();
    // False when the swapchain gave no image this time.
    bool present_frame(bool overlay);
    // The pixels of the frame shown and how many it holds; null when there
    // are none.
    const uint32_t* frame_pixels(size_t& available);
    // The frame-rate line and the binding screen, drawn into the presenter's
    // copy of the frame.
    void draw_osd(uint32_t* pixels, uint32_t width, uint32_t height);
    // The frame about to be presented is one a screenshot or capture is taken of.
    bool shot_due() const;
    void handle_frame_keys();
    // The guest wrote into the bytes of the framebuffer at target_addresses[i]
    // since the last render.
    bool target_rewritten(size_t i) const;
    // The binding screen opens on the window's bindings, as F1 opens it.
    void open_binding_screen();
    // The binding screen closes; its changes, when it made any, are saved to
    // bindings_path.
    void save_bindings();
    // The bindings file (the defaults when there is none) into the window.
    void load_bindings();

    // Screenshots and frame captures, into the current folder.
    void write_screenshot();
    void write_capture();
    // The frame on screen as a PPM file; false when no file was written.
    bool read_presented_image(const std::string& path);
};

// A picture of width x height with each line twice, in place; height
// becomes twice as many lines.
void double_lines(std::vector<uint32_t>& pixels, uint32_t width, uint32_t& height);

// The render target's size for a scale and aspect: scale x 640 widened by
// aspect / (4/3) and rounded, by scale x 480.
uint32_t target_width(uint32_t scale, float aspect);
uint32_t target_height(uint32_t scale);
// The window opens 720 pixels high and as wide as the aspect makes it.
constexpr int WINDOW_HEIGHT = 720;
int window_width(float aspect);

// The render hook's body, chained after the hook installed before it: a
// timed Live::render, counted in render_profile.
void live_render(Live& live, const std::vector<uint32_t>& words);

// "%.1f FPS  %.2fX" at the top left of a frame of width x height pixels.
void draw_fps(double fps, double speed, uint32_t* pixels, uint32_t width, uint32_t height);

// Writes a PPM of 32-bit pixels, R in the low byte; false unless every byte was written.
bool write_ppm(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height);

// The window's event listener while there are overlay extensions: the first
// of them that takes an event has it, except while the binding screen is open.
bool route_overlay_event(Live& live, const SDL_Event* event);
// A vibration pack's motor command, on the gamepad of its port.
void rumble_pad(Live& live, unsigned port, float strength, unsigned duration_ms);
// Fills the process's frontend hooks with the live window's bodies; the
// volume and soft-clip slots write the driver's own figures.
void install_frontend_hooks(Live& live, int& volume_percent, bool& soft_clip);

// Builds the live window of a --window run from the options, opens it and
// chains its render and per-frame hooks after the ones installed. Nothing
// when the run can go on; otherwise the exit code, the message already on
// standard error.
std::optional<int> start_live_window(RunState& state, const RunOptions& options);

// The live window's end-of-run lines: its counters, the texture pack's, the
// interpolation's, the pacing and display-sync reports, the texture totals and
// the framebuffer last shown.
void write_live_summary(const Live& live);
