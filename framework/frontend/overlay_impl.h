// The overlay's state and the operations of its two threads. The game thread
// touches game_* and taken, icon_set and the atomics; the overlay thread
// everything of the user interface and the layout; both meet only in the
// fields guarded by mutex, in short sections.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/frontend/overlay.h"

namespace Rml {
class Context;
class Element;
}  // namespace Rml

namespace kelvara::frontend {

class HudEditor;
class MenuUi;
class OverlaySystem;
class SoftRenderer;
class Utf8FileInterface;

// What SDL tells only on the main thread, taken there when the overlay is
// made and kept current from the window events the game thread passes on.
struct WindowFacts {
    struct Window {
        SDL_WindowID id = 0;
        SDL_Window* window = nullptr;
        int width = 0;  // in window coordinates
        int pixel_width = 0;
        float density = 1.0f;  // pixels per window coordinate
    };
    std::vector<Window> windows;  // in SDL's order
    SDL_WindowID keyboard_focus = 0;

    // Null when no window has the id.
    const Window* find(SDL_WindowID id) const;
    // The window with the keyboard focus, else the first one; null when none.
    const Window* target() const;
    // Follows a window event; false when the event changes nothing here.
    bool follow(const SDL_Event& event);
};

// Maps a point in window coordinates to document pixels; false when the
// overlay has no layout to map it onto.
using CoordinateMap = std::function<bool(float, float, float&, float&)>;

// The game thread's drawing request to the overlay thread; a zero width or
// height requests nothing.
struct DrawMode {
    uint32_t width = 0;  // of the image: the frame's when compositing, the swapchain's otherwise
    uint32_t height = 0;
    uint32_t window_width = 0;  // of the window that shows the frame
    uint32_t window_height = 0;
    // 1: composited into the frame, which the presenter then fits into the
    // window; 0: the image is the window itself.
    uint8_t fitted = 0;
    bool operator==(const DrawMode&) const = default;
};

// Where a finished image goes: its size (the document's) and its top-left
// corner in the frame.
struct Placement {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t x = 0;
    uint32_t y = 0;
};

// The overlay the framework's core owns: a handle on exactly one Impl, whose
// constructor starts the overlay thread and whose destructor joins it.
class InGameOverlay final : public Overlay {
public:
    explicit InGameOverlay(const OverlayHooks& hooks);
    ~InGameOverlay() override;
    InGameOverlay(const InGameOverlay&) = delete;
    InGameOverlay& operator=(const InGameOverlay&) = delete;

    bool handle(const SDL_Event& event) override;
    bool open() const override;
    void run_tasks() override;
    const uint32_t* latest_image(unsigned width, unsigned height, bool* pending) override;
    void composite(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                   unsigned window_height) override;
    void set_frame(uint64_t frame) override;
    bool script_busy() const override;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct Overlay::Impl {
    explicit Impl(const OverlayHooks& hooks);
    ~Impl();

    // Game thread.
    bool handle(const SDL_Event& event);
    bool request(const DrawMode& mode);
    void composite(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                   unsigned window_height);
    const uint32_t* latest_image(unsigned width, unsigned height, bool* pending);
    void set_frame(uint64_t frame);
    void run_tasks();

    // Overlay thread.
    void work();
    void post(std::function<void()> task);
    void close();
    bool init();
    void open_menu();
    void open_hud_editor(bool list_mode);
    void run_script();
    // Whether the step may run now: the previous step's events and tasks
    // went through and the game shows the page they led to.
    bool step_ready(const std::string& step, uint64_t now);
    bool page_settled();
    // The element of the page shown with that id, or null.
    Rml::Element* script_element(const std::string& id) const;
    // Pushes a fence behind a step's events; it comes back through the
    // window's event path after them.
    void push_fence();
    void finish_script();
    // Step 5.2 of a pass: the layout for the mode, the page's tick and, when
    // anything changed, a render handed over to the game thread.
    void render_pass(const DrawMode& mode);
    void fit(unsigned width, unsigned height, unsigned window_width, unsigned window_height);
    // The map for one event: from the window it names to the document.
    CoordinateMap coordinate_map(SDL_WindowID window) const;

    OverlayHooks overlay_hooks;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SDL_Event> events;         // at most MAX_EVENTS
    std::deque<std::string> event_texts;  // the texts of the queued text-input events, in order
    std::vector<std::function<void()>> tasks;
    DrawMode requested;
    std::vector<uint32_t> shared_pixels;
    DrawMode shared_mode;
    Placement shared_place;
    uint64_t serial = 0;
    bool open_menu_requested = false;
    // The window's full screen as the game thread last saw it (when the
    // menu was asked for, or from the window's own events), for the menu;
    // news until the overlay thread takes it.
    bool window_fullscreen = false;
    bool fullscreen_news = false;
    bool open_editor_requested = false;
    bool quit = false;
    uint64_t frame = 0;
    bool shot_pending = false;
    std::string shot_path;
    std::atomic<bool> open{false};
    bool icon_set = false;
    std::atomic<bool> editor_open{false};
    std::atomic<bool> list_mode{false};
    std::vector<uint32_t> game_pixels;
    DrawMode game_mode;
    Placement game_place;
    uint64_t taken = 0;
    std::thread thread;
    bool init_failed = false;
    bool initialised = false;
    std::unique_ptr<Utf8FileInterface> files;
    std::unique_ptr<OverlaySystem> system;
    std::unique_ptr<SoftRenderer> renderer;
    std::unique_ptr<MenuUi> menu;
    std::unique_ptr<HudEditor> editor;
    Rml::Context* context = nullptr;
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
    uint32_t doc_x = 0;
    uint32_t doc_y = 0;
    uint32_t doc_width = 0;
    uint32_t doc_height = 0;
    float shown_width = 0;
    float shown_height = 0;
    float shown_x = 0;
    float shown_y = 0;
    DrawMode last_mode;
    bool needs_render = true;
    bool profile = false;
    uint64_t profile_last = 0;
    uint64_t renders = 0;
    uint64_t render_ns = 0;
    std::deque<std::string> script;
    uint64_t script_start_frame = 0;
    uint64_t next_step_at = 0;
    uint64_t script_done_at = 0;
    bool script_running = false;
    bool script_present = false;
    std::atomic<bool> busy{false};  // the script started and has not finished
    bool script_finished = false;
    uint64_t step_wait_started = 0;  // SDL ticks when the first step in line began to wait; 0 none
    uint64_t step_settled_at = 0;    // SDL ticks when the page had settled for that step; 0 not yet
    // A scripted step's events are followed by a fence event of this type
    // (0: none could be registered). The overlay thread counts the fences
    // it has pushed and those that came back, and the render after the
    // last one came back must reach the game before the next step.
    uint32_t fence_type = 0;
    uint64_t fences_pushed = 0;
    uint64_t fences_seen = 0;
    uint64_t fence_serial = 0;
    uint64_t layout_serial = 0;  // the first render of the present layout
    // Guarded by mutex: tasks posted to the game thread and tasks it ran.
    uint64_t tasks_posted = 0;
    uint64_t tasks_run = 0;
    // Game thread: the driver asked for the window image, so the composite
    // that follows in the same frame only covers for an image not finished
    // yet and must not ask for a layout of its own.
    bool prefer_window = false;
    bool shot_detour = false;  // the window image was set aside for a shot
    // Overlay thread: where the pointer last was, in window coordinates, so
    // a new layout can place it in the document again.
    bool pointer_known = false;
    float pointer_x = 0;
    float pointer_y = 0;
    SDL_WindowID pointer_window = 0;
    // Guarded by mutex: written by the constructor and the game thread.
    WindowFacts window_facts;
    // The overlay thread's copy, taken at each pass.
    WindowFacts windows_seen;

    static constexpr size_t MAX_EVENTS = 512;
};

}  // namespace kelvara::frontend
