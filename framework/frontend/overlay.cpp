// The overlay's hand-over between the game thread and its own thread, and
// the overlay thread's loop.
#include "framework/frontend/overlay.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/host/frontend_hooks.h"
#include "engine/png/png.h"
#include "framework/frontend/hud_editor.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/overlay_impl.h"
#include "framework/frontend/overlay_system.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"
#include "framework/frontend/window_icon.h"
#include "rml/core.h"

namespace kelvara::frontend {

namespace {

// The longest sleep of the overlay thread while the overlay is open or a script is there, so that
// the menu is updated even without input.
constexpr int OPEN_WAIT_MS = 15;
// The least time between two lines of timing output when profiling is on.
constexpr uint64_t PROFILE_PERIOD_MS = 2000;
// The page is laid out as if it were always this high: an image 1440 pixels high gets a ratio of
// 2, one of 1080 gets 1.5.
constexpr float DOCUMENT_HEIGHT_DP = 720.0f;

// Repeats are left out because F1 and F3 both open and close: a key held down would otherwise
// switch the overlay back and forth.
bool fresh_key_down(const SDL_Event& event, SDL_Keycode key) {
    return event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == key;
}

// The window an event names, 0 for none.
SDL_WindowID event_window(const SDL_Event& event) {
    // SDL's window events share one structure, so a single range test covers them; the input
    // events each keep the id in a member of their own.
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST)
        return event.window.windowID;
    switch (event.type) {
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP:
            return event.key.windowID;
        case SDL_EVENT_TEXT_INPUT:
            return event.text.windowID;
        case SDL_EVENT_MOUSE_MOTION:
            return event.motion.windowID;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            return event.button.windowID;
        case SDL_EVENT_MOUSE_WHEEL:
            return event.wheel.windowID;
        default:
            return 0;
    }
}

}  // namespace

InGameOverlay::InGameOverlay(const OverlayHooks& hooks) : impl_(std::make_unique<Impl>(hooks)) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs it to delete the object.
InGameOverlay::~InGameOverlay() = default;

bool InGameOverlay::handle(const SDL_Event& event) {
    return impl_->handle(event);
}

bool InGameOverlay::open() const {
    return impl_->open.load();
}

void InGameOverlay::run_tasks() {
    impl_->run_tasks();
}

const uint32_t* InGameOverlay::latest_image(unsigned width, unsigned height, bool* pending) {
    return impl_->latest_image(width, height, pending);
}

void InGameOverlay::composite(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                              unsigned window_height) {
    impl_->composite(pixels, width, height, window_width, window_height);
}

void InGameOverlay::set_frame(uint64_t frame) {
    impl_->set_frame(frame);
}

bool InGameOverlay::script_busy() const {
    return impl_->busy.load();
}

// Stops the thread first and only then takes down what it uses: the editor, the menu and the
// renderer are used by work() and render_pass() without a lock, so none may go before the join.
Overlay::Impl::~Impl() {
    {
        // Set under the mutex, so the thread cannot miss it between its test of quit and the start
        // of its wait.
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    if (script_present && !script_finished) {
        std::printf("overlay: the script did not finish by frame %llu\n",
                    static_cast<unsigned long long>(frame));
        std::fflush(stdout);
    }
    // The pages go before Rml is shut down, and the renderer, system and file objects after it, so
    // that they still exist during the shutdown.
    editor.reset();
    menu.reset();
    if (initialised) Rml::Shutdown();
    renderer.reset();
    system.reset();
    files.reset();
}

// Runs on the game's side and only queues work for the overlay thread. True means the event is
// used up here, false that the game gets it too. Window events are noted on the way but still
// passed on, whether the overlay is open or not.
bool Overlay::Impl::handle(const SDL_Event& event) {
    // A script's fence goes to the overlay thread whatever is shown, in turn
    // with the events before it.
    if (fence_type != 0 && event.type == fence_type) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        wake.notify_one();
        return true;
    }
    // Followed even while the overlay is closed, so that the window's facts are already right when
    // it opens.
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST) {
        std::lock_guard<std::mutex> lock(mutex);
        window_facts.follow(event);
        if (event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN ||
            event.type == SDL_EVENT_WINDOW_LEAVE_FULLSCREEN) {
            window_fullscreen = event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN;
            // Picked up by the overlay thread, which tells the menu; the menu is not touched from
            // here.
            fullscreen_news = true;
        }
    }
    // Done once, at the first event that names a window the facts already know. Until then each
    // event tries again. The lock covers only the lookup, not the setting of the icon.
    if (!icon_set) {
        const SDL_WindowID id = event_window(event);
        if (id != 0) {
            SDL_Window* window = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (const WindowFacts::Window* known = window_facts.find(id)) window = known->window;
            }
            if (window) {
                apply_window_icon(window);
                icon_set = true;
            }
        }
    }

    // While closed, only the opening keys and the pad's Back button are taken; everything else
    // returns false and goes to the game.
    if (!open.load()) {
        bool editor = false;
        if (fresh_key_down(event, SDLK_F2) || fresh_key_down(event, SDLK_F3)) {
            const bool list = event.key.key == SDLK_F3;
            list_mode.store(list);
            std::printf("overlay: HUD editor opened by %s\n", list ? "F3 (list)" : "F2");
            editor = true;
        } else if (fresh_key_down(event, SDLK_F1) || fresh_key_down(event, SDLK_ESCAPE)) {
            std::printf("overlay: opened by %s\n", event.key.key == SDLK_F1 ? "F1" : "Escape");
        } else if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN &&
                   event.gbutton.button == SDL_GAMEPAD_BUTTON_BACK) {
            std::printf("overlay: opened by %s\n", "a pad's Select/Back");
        } else {
            return false;
        }
        // The image and its place are used by the game's side alone, so they are cleared without
        // the lock. Swapping with an empty vector also gives the memory back.
        open.store(true);
        // What the game side showed before belongs to the last opening.
        std::vector<uint32_t>().swap(game_pixels);
        game_mode = {};
        game_place = {};
        // The window's state, asked here on the game thread: Alt+Enter may
        // have changed it since the settings were applied.
        const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
        // The hook may be unset; the state noted from window events then stays as it is, and no
        // news is sent.
        const bool fullscreen_known = static_cast<bool>(hooks.fullscreen);
        const bool fullscreen = fullscreen_known && hooks.fullscreen();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counts every image made so far as already taken, so that request() waits for one
            // rendered after this opening.
            taken = serial;
            (editor ? open_editor_requested : open_menu_requested) = true;
            if (fullscreen_known) {
                window_fullscreen = fullscreen;
                fullscreen_news = true;
            }
            // The events of the last opening go; a script's fences stay.
            std::deque<SDL_Event> fences;
            // Only the fences are carried over, in their order. The texts are emptied together
            // with the text events they belong to, because the two queues are matched by position.
            for (const SDL_Event& queued : events) {
                if (queued.type == fence_type) fences.push_back(queued);
            }
            events.swap(fences);
            std::deque<std::string>().swap(event_texts);
        }
        wake.notify_one();
        // The press that opens the overlay is used up, so the game does not act on it as well.
        return true;
    }

    // Input is kept from the game while the overlay is open; the cases below name the exceptions.
    bool consumed = true;
    switch (event.type) {
        case SDL_EVENT_KEY_DOWN:
            // The window keeps its fullscreen toggle.
            if (event.key.key == SDLK_RETURN && (event.key.mod & SDL_KMOD_ALT) != 0) return false;
            break;
        case SDL_EVENT_KEY_UP:
        case SDL_EVENT_TEXT_INPUT:
        case SDL_EVENT_MOUSE_MOTION:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_MOUSE_WHEEL:
        case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
            break;
        case SDL_EVENT_GAMEPAD_ADDED:
        case SDL_EVENT_GAMEPAD_REMOVED:
            // The driver still hot-plugs the pad.
            consumed = false;
            break;
        default:
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // When the queue is full, further events are dropped but still count as consumed. Fences
        // are queued earlier, without this limit, so a script's wait is not left hanging by a full
        // queue.
        if (events.size() < MAX_EVENTS) {
            events.push_back(event);
            // SDL frees the text at its next poll, long before the overlay
            // thread reads it: the queue keeps its own copy.
            if (event.type == SDL_EVENT_TEXT_INPUT)
                event_texts.emplace_back(event.text.text ? event.text.text : "");
        }
    }
    wake.notify_one();
    return consumed;
}

// Tells the overlay thread which size and layout are wanted and takes its newest image if that
// fits. Returns true only when this call took a new image; false can also mean that the one taken
// before is still the latest.
bool Overlay::Impl::request(const DrawMode& mode) {
    bool changed = false;
    bool took = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!(mode == requested)) {
            requested = mode;
            changed = true;
        }
        // The image must be unseen and made for exactly this mode. One for an older size stays
        // where it is until the overlay thread replaces it.
        if (serial != taken && shared_mode == mode && !shared_pixels.empty()) {
            // The overlay thread refills the buffer it gets back.
            shared_pixels.swap(game_pixels);
            game_mode = shared_mode;
            game_place = shared_place;
            taken = serial;
            took = true;
        }
    }
    // The thread is woken only for a new mode; otherwise it would be stirred with every frame.
    if (changed) wake.notify_one();
    return took;
}

// Blends the overlay into the game's finished frame and, when a script asks for a screenshot,
// writes that frame to a file.
void Overlay::Impl::composite(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                              unsigned window_height) {
    // Comes before the test for open, so posted tasks are run even while the overlay is closed.
    run_tasks();
    if (!pixels || width == 0 || height == 0 || !open.load()) return;
    // This frame wanted the window image, which is not finished yet: asking
    // for a frame layout now would have the document laid out for the two
    // in turn, frame after frame.
    if (std::exchange(prefer_window, false)) return;
    // The last member selects the layout fitted to the frame's place in the window; latest_image()
    // passes 0 there for an image that covers the whole window.
    const DrawMode mode{width, height, window_width, window_height, 1};
    // The result is not needed: without a new image the last one of the same mode is blended
    // again, so the overlay does not vanish while the next one is being made.
    request(mode);
    // An image made for another size is never shown stretched.
    if (!(game_mode == mode) || game_pixels.empty()) return;
    blend_over(pixels, width, height, game_pixels.data(), game_place.width, game_place.height, game_place.x,
               game_place.y);

    // The path is copied so that the slow file write happens without the lock. shot_pending stays
    // set meanwhile, as it must not clear before the file is closed.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!shot_pending) return;
        path = shot_path;
    }
    // The path is UTF-8. Going through u8string tells the file library so, where a plain string
    // would be read in the system's own encoding on Windows.
    const std::filesystem::path file(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    // A failed write is reported, yet the shot is still marked as done below, so the script goes
    // on instead of waiting forever.
    if (zarn::png::write_file(file, pixels, width, height)) {
        std::printf("overlay: wrote %s (%ux%u)\n", path.c_str(), width, height);
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "overlay: cannot write %s\n", path.c_str());
    }
    // The frame went through the composite for the shot alone: ask for the
    // window image again before the shot counts as taken, so that the
    // script's next step finds the layout the game goes back to.
    if (shot_detour) {
        shot_detour = false;
        request({window_width, window_height, window_width, window_height, 0});
    }
    // Only a closed file counts as taken: the script's next step waits
    // for this.
    {
        std::lock_guard<std::mutex> lock(mutex);
        shot_pending = false;
        shot_path.clear();
    }
    wake.notify_one();
}

// Offers the overlay as an image of its own at the window's size. A null result means there is
// none to show at this moment, and pending reports whether this call took a new one.
const uint32_t* Overlay::Impl::latest_image(unsigned width, unsigned height, bool* pending) {
    *pending = false;
    run_tasks();
    if (width == 0 || height == 0 || !open.load()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A screenshot is written from the composited frame.
        if (shot_pending) {
            // Clearing prefer_window lets composite() go on to the frame with the shot, and
            // shot_detour makes it ask for the window layout again afterwards.
            prefer_window = false;
            shot_detour = true;
            return nullptr;
        }
    }
    // Read and cleared by the next composite(), which then leaves the layout alone for that frame.
    prefer_window = true;
    const DrawMode mode{width, height, width, height, 0};
    *pending = request(mode);
    // The size test makes sure the caller can read width times height pixels. The pointer holds
    // until a later request() swaps the buffer or the overlay is opened anew.
    if (game_mode == mode && game_pixels.size() == size_t(width) * height) return game_pixels.data();
    return nullptr;
}

void Overlay::Impl::set_frame(uint64_t n) {
    run_tasks();
    {
        std::lock_guard<std::mutex> lock(mutex);
        frame = n;
    }
    // Wakes the thread right at the script's first frame instead of letting the timed wait run
    // out.
    if (script_present && n == script_start_frame) wake.notify_one();
}

// The tasks are moved out and run without the lock, so a task may itself post another or take the
// mutex; what it posts runs at the next call.
void Overlay::Impl::run_tasks() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks.empty()) return;
        due.swap(tasks);
    }
    for (std::function<void()>& task : due) task();
    // Counted only after the tasks have finished, so tasks_run reaching tasks_posted means that
    // the work is done, not merely fetched.
    std::lock_guard<std::mutex> lock(mutex);
    tasks_run += due.size();
}

// Hands work to the game's side, which picks it up at its next run_tasks(); nothing is woken
// because that side calls it regularly.
void Overlay::Impl::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    ++tasks_posted;
}

// The editor closes first and the menu is made visible again, so it is not left hidden for the
// next opening. The exchanges make a second call do nothing, and the message is printed once per
// closing.
void Overlay::Impl::close() {
    if (editor_open.exchange(false) && editor) {
        editor->close();
        if (menu) menu->show(true);
    }
    if (open.exchange(false)) {
        std::printf("overlay: closed\n");
        std::fflush(stdout);
    }
}

// Each round sleeps, takes over everything the game's side left under the lock, and then works
// unlocked on its own copies, so the game is not held up by a slow render. The lock is taken again
// before the next wait.
void Overlay::Impl::work() {
    std::unique_lock<std::mutex> lock(mutex);
    std::deque<SDL_Event> queue;
    std::deque<std::string> texts;
    for (;;) {
        // Tested before the wait as well as after it: quit may have been set while the last round
        // ran unlocked, and that notification is already gone.
        if (quit) return;
        // Polls while something may move by itself and otherwise sleeps until woken. The waits
        // have no condition of their own, because a wake without cause only costs an idle round.
        if (open.load() || !script.empty() || script_running) {
            wake.wait_for(lock, std::chrono::milliseconds(OPEN_WAIT_MS));
        } else {
            wake.wait(lock);
        }
        if (quit) return;
        queue.swap(events);
        texts.swap(event_texts);
        // Read and cleared in one step under the lock, so each request is acted on once.
        const bool editor_requested = std::exchange(open_editor_requested, false);
        const bool menu_requested = std::exchange(open_menu_requested, false);
        const bool fullscreen_changed = std::exchange(fullscreen_news, false);
        const bool fullscreen_now = window_fullscreen;
        const DrawMode mode = requested;
        const uint64_t frame_now = frame;
        // A copy for this thread, since the game's side goes on changing the original after the
        // unlock.
        windows_seen = window_facts;
        lock.unlock();

        // The texts moved with their strings: point the events at them again.
        size_t next_text = 0;
        // Events and texts were queued in the same order, so the first text event gets the first
        // string, and so on. The pointers hold until texts is cleared at the end of the round.
        for (SDL_Event& event : queue) {
            if (event.type == SDL_EVENT_TEXT_INPUT && next_text < texts.size())
                event.text.text = texts[next_text++].c_str();
        }

        if (editor_requested) open_hud_editor(list_mode.load());
        if (menu_requested) open_menu();
        if (fullscreen_changed && menu) {
            menu->window_fullscreen(fullscreen_now);
            needs_render = true;
        }
        // Frame 0 means that no frame was reported yet, so a script with a start frame of 0 still
        // waits for the first one.
        if (!script_running && !script.empty() && frame_now != 0 && frame_now >= script_start_frame) {
            script_running = true;
            busy.store(true);
            next_step_at = SDL_GetTicks();
            std::printf("overlay: script starts at frame %llu\n", static_cast<unsigned long long>(frame_now));
            std::fflush(stdout);
        }
        run_script();

        // Without an open and working page the queue is emptied with no effect, apart from the
        // fences.
        const bool acting = open.load() && initialised && !init_failed;
        bool closed = false;
        for (const SDL_Event& event : queue) {
            if (fence_type != 0 && event.type == fence_type) {
                // Everything the step did is behind its fence: the next
                // render shows it, and the next step waits for that render.
                fences_seen = std::max<uint64_t>(fences_seen, uint32_t(event.user.code));
                needs_render = true;
                // Names the render that is still to come. Only render_pass(), on this same thread,
                // raises serial, so it can be read here without the lock.
                fence_serial = serial + 1;
                continue;
            }
            // Events after the overlay closed are dropped.
            if (!acting || closed) continue;
            // Remembered in window coordinates, so render_pass() can place the pointer again after
            // the layout changes.
            if (event.type == SDL_EVENT_MOUSE_MOTION) {
                pointer_known = true;
                pointer_x = event.motion.x;
                pointer_y = event.motion.y;
                pointer_window = event.motion.windowID;
            }
            const CoordinateMap map =
                coordinate_map(event.type == SDL_EVENT_MOUSE_MOTION ? event.motion.windowID : 0);
            if (editor_open.load()) {
                // F3 closes the whole overlay from the editor, not just the editor; all other
                // events are the editor's own.
                if (fresh_key_down(event, SDLK_F3)) {
                    close();
                } else {
                    editor->handle(event, map);
                }
            } else if (menu) {
                // While the menu is capturing, F1, F2 and F3 reach it as ordinary input and do not
                // act as shortcuts.
                const bool capturing = menu->capturing;
                if (!capturing && (fresh_key_down(event, SDLK_F2) || fresh_key_down(event, SDLK_F3))) {
                    open_hud_editor(event.key.key == SDLK_F3);
                } else if (!capturing && fresh_key_down(event, SDLK_F1)) {
                    close();
                } else if (menu->handle(event, map)) {
                    needs_render = true;
                }
            }
            // Any handler may have closed the overlay, so this is checked after each event; the
            // rest of the queue is then dropped and no render follows.
            if (!open.load()) closed = true;
        }
        // The size is zero until the game's side has asked for an image, and there is nothing to
        // lay out before that.
        if (acting && !closed && mode.width != 0 && mode.height != 0) render_pass(mode);

        lock.lock();
        queue.clear();
        texts.clear();
    }
}

// Fits the page to the wanted mode, lets the editor or the menu update, and renders only if
// something changed. The finished image is handed over under the lock with the mode it was made
// for, which request() compares with its own.
void Overlay::Impl::render_pass(const DrawMode& mode) {
    bool layout_changed = false;
    if (!(mode == last_mode)) {
        if (mode.fitted == 1) {
            fit(mode.width, mode.height, mode.window_width, mode.window_height);
        } else {
            // Without fitting, the page covers the whole image: the document and the frame have
            // the same size, and nothing is shifted.
            frame_width = doc_width = mode.width;
            frame_height = doc_height = mode.height;
            doc_x = doc_y = 0;
            shown_x = shown_y = 0;
            shown_width = float(mode.width);
            shown_height = float(mode.height);
            context->SetDimensions({int(mode.width), int(mode.height)});
            context->SetDensityIndependentPixelRatio(float(mode.height) / DOCUMENT_HEIGHT_DP);
            if (editor) editor->set_size(float(mode.width), float(mode.height));
        }
        last_mode = mode;
        layout_changed = true;
    }

    bool page_changed = false;
    if (editor_open.load()) {
        editor->refresh();
        // The flag is read and cleared at once; when it was set, this pass renders, so the change
        // is not lost.
        page_changed = std::exchange(editor->dirty, false);
    } else if (menu) {
        menu->update();
        page_changed = std::exchange(menu->redraw, false);
    }
    // With no change the serial stays too, and the game goes on showing the image it already has.
    if (!layout_changed && !needs_render && !page_changed) return;

    const uint64_t start = SDL_GetTicksNS();
    context->Update();
    if (layout_changed) {
        // This render is the first the game can show in the new layout.
        layout_serial = serial + 1;
        if (pointer_known) {
            // The pointer has not moved in the window: find it again in the
            // new layout, so that a press that follows lands under it.
            SDL_Event motion{};
            motion.type = SDL_EVENT_MOUSE_MOTION;
            motion.motion.windowID = pointer_window;
            motion.motion.x = pointer_x;
            motion.motion.y = pointer_y;
            const CoordinateMap map = coordinate_map(pointer_window);
            if (editor_open.load() && editor) {
                editor->handle(motion, map);
            } else if (menu) {
                menu->handle(motion, map);
            }
            context->Update();
        }
    }
    // The list opened, or the page shrank: a dragged panel comes back inside.
    if (editor_open.load() && editor->keep_panel_inside()) {
        context->Update();
        editor->dirty = false;
    }
    renderer->resize(doc_width, doc_height);
    context->Render();
    needs_render = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy, so the renderer keeps its own pixels. The buffer is the one the game's side
        // swapped back, and its memory is used again if large enough.
        shared_pixels.assign(renderer->pixels.begin(), renderer->pixels.end());
        shared_mode = mode;
        shared_place = {renderer->width, renderer->height, doc_x, doc_y};
        // Raised under the same lock as the pixels, so a new number is never seen with an old
        // image.
        ++serial;
    }
    ++renders;
    render_ns += SDL_GetTicksNS() - start;
    if (profile) {
        const uint64_t now = SDL_GetTicks();
        // Prints the average and starts counting again: 3 renders in 12,000,000 ns give 4.00 ms
        // each. The lower limit of 1 guards the division.
        if (now - profile_last > PROFILE_PERIOD_MS) {
            std::printf("overlay: %llu renders, %.2f ms each (on the overlay thread)\n",
                        static_cast<unsigned long long>(renders),
                        double(render_ns) / 1e6 / double(std::max<uint64_t>(renders, 1)));
            std::fflush(stdout);
            profile_last = now;
            renders = 0;
            render_ns = 0;
        }
    }
}

}  // namespace kelvara::frontend
