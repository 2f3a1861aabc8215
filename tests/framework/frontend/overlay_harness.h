// An in-game overlay driven as the live window drives it, for tests: a real
// SDL window in the test's own X server, the main thread pumping SDL's events
// into a queue, and a fake game thread that hands them to the overlay, counts
// guest frames and composites into a 640x480 frame. The hooks record what
// the pages ask of the game.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/frontend/overlay.h"
#include "framework/frontend/overlay_impl.h"
#include "framework/settings.h"
#include "support/patience.h"

namespace kelvara::frontend::test {

constexpr uint32_t FRAME_WIDTH = 640;
constexpr int PATIENCE_MS = int(std::chrono::milliseconds(zarn::test::PATIENCE).count());
constexpr uint32_t FRAME_HEIGHT = 480;

// A game picture that no overlay pixel repeats by chance: opaque, varying.
inline std::vector<uint32_t> game_picture(uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = 0xFF000000u | (x * 7 & 0xFF) | (y * 5 & 0xFF) << 8 | 0x40 << 16;
    }
    return pixels;
}

// The 640-wide picture's HUD as the correction reports it: a score panel at
// the top left, two pieces at the top right, a grey backdrop piece.
inline hud::Snapshot sample_snapshot(uint64_t serial) {
    hud::Snapshot s;
    auto box = [](hud::Rect r, hud::Anchor anchor, bool in_hud, int32_t override_index) {
        return hud::Box{r, r, anchor, in_hud, override_index, {0x88001000u}};
    };
    s.elements = {box({0, 300, 640, 480}, hud::Anchor::stretch, false, -1),
                  box({24, 20, 200, 64}, hud::Anchor::left, true, -1),
                  box({520, 20, 616, 44}, hud::Anchor::right, true, 0),
                  box({520, 48, 616, 72}, hud::Anchor::right, true, -1)};
    s.pieces = {box({24, 20, 110, 64}, hud::Anchor::left, true, -1),
                box({112, 20, 200, 64}, hud::Anchor::left, true, -1),
                box({520, 20, 616, 44}, hud::Anchor::right, true, 0),
                box({520, 48, 616, 72}, hud::Anchor::right, true, -1)};
    s.aspect = 4.0f / 3.0f;
    s.serial = serial;
    s.port_count = 1;
    s.player_count = 0;
    s.status = "ready <no edits>";
    return s;
}

class OverlayHarness {
public:
    OverlayHarness() {
        if (!SDL_Init(SDL_INIT_VIDEO)) ADD_FAILURE() << "SDL video: " << SDL_GetError();
        window = SDL_CreateWindow("overlay harness", int(FRAME_WIDTH), int(FRAME_HEIGHT), 0);
        if (!window) ADD_FAILURE() << "window: " << SDL_GetError();
        pristine = game_picture(FRAME_WIDTH, FRAME_HEIGHT);
        // Until a game thread starts, the test's own thread plays its part.
        game_id = std::this_thread::get_id();
        hooks.settings = &settings;
        hooks.exe_dir = exe_dir();
        hooks.set_editor_active = [this](bool on) { editor_active = on; };
        hooks.set_paused = [this](bool on) { paused = on; };
        hooks.snapshot = [this](hud::Snapshot& out) {
            ++snapshot_calls;
            std::unique_lock<std::mutex> lock(gate_mutex);
            in_snapshot = true;
            gate.wait(lock, [this] { return !snapshot_gate_closed; });
            in_snapshot = false;
            out = sample_snapshot(snapshot_serial);
            return true;
        };
        hooks.save_overrides = [this] { record("save"); };
        hooks.edit = [this](const hud::Box& b, hud::Edit e) {
            record("edit " + std::to_string(int(e)) + " " + std::to_string(int(b.console.x0)));
        };
        hooks.set_anchor = [this](const hud::Box& b, const std::string& choice) {
            record("anchor " + choice + " " + std::to_string(int(b.console.x0)));
        };
    }

    ~OverlayHarness() {
        stop_game();
        overlay.reset();
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    static std::string exe_dir() { return ZARN_FRONTEND_DIR "/.."; }

    // On the main thread, as the framework's extension does.
    void make_overlay() { overlay = std::make_unique<InGameOverlay>(hooks); }
    Overlay::Impl& impl() { return overlay->impl(); }

    void start_game() {
        game = std::thread([this] { game_loop(); });
    }
    void stop_game() {
        stop = true;
        if (game.joinable()) game.join();
    }

    // Main thread: pumps SDL's events to the game thread until the predicate
    // holds or the patience runs out.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = PATIENCE_MS) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                std::lock_guard<std::mutex> lock(queue_mutex);
                queue.push_back(event);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void push_key(SDL_Keycode key, bool down = true) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        event.key.key = key;
        event.key.down = down;
        event.key.windowID = SDL_GetWindowID(window);
        SDL_PushEvent(&event);
    }

    uint64_t serial() {
        std::lock_guard<std::mutex> lock(impl().mutex);
        return impl().serial;
    }

    void open_gate() {
        {
            std::lock_guard<std::mutex> lock(gate_mutex);
            snapshot_gate_closed = false;
        }
        gate.notify_all();
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(calls_mutex);
        return recorded;
    }

    kelvara::Settings settings;
    OverlayHooks hooks;
    SDL_Window* window = nullptr;
    std::unique_ptr<InGameOverlay> overlay;
    std::vector<uint32_t> pristine;

    std::atomic<bool> editor_active{false};
    std::atomic<bool> paused{false};
    std::atomic<int> snapshot_calls{0};
    std::atomic<uint64_t> snapshot_serial{1};
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool snapshot_gate_closed = false;
    std::atomic<bool> in_snapshot{false};

    // The fake game thread.
    std::atomic<bool> frames_on{true};
    std::atomic<uint64_t> frames{0};
    std::atomic<int> blended{0};
    std::mutex shown_mutex;
    std::vector<uint32_t> last_shown;  // the last frame that showed the overlay
    std::thread::id game_id;

private:
    void record(const std::string& call) {
        if (std::this_thread::get_id() != game_id) {
            ADD_FAILURE() << call << " ran off the game thread";
        }
        std::lock_guard<std::mutex> lock(calls_mutex);
        recorded.push_back(call);
    }

    void game_loop() {
        game_id = std::this_thread::get_id();
        std::vector<uint32_t> frame;
        std::vector<SDL_Event> taken;
        while (!stop) {
            {
                std::lock_guard<std::mutex> lock(queue_mutex);
                taken.swap(queue);
            }
            for (const SDL_Event& event : taken) overlay->handle(event);
            taken.clear();
            if (frames_on) {
                const uint64_t n = ++frames;
                impl().set_frame(n);
            }
            frame = pristine;
            impl().composite(frame.data(), FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH, FRAME_HEIGHT);
            if (frame != pristine) {
                ++blended;
                std::lock_guard<std::mutex> lock(shown_mutex);
                last_shown = frame;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    std::atomic<bool> stop{false};
    std::thread game;
    std::mutex queue_mutex;
    std::vector<SDL_Event> queue;
    std::mutex calls_mutex;
    std::vector<std::string> recorded;
};

}  // namespace kelvara::frontend::test
