// The overlay's start: the script read from the environment, the windows as
// the main thread sees them, the lazy start of the user interface and its
// pages, the scripted test steps, and the fitting of the document into the
// frame with the map from window points to document points.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/host/frontend_hooks.h"
#include "framework/fit.h"
#include "framework/frontend/fonts.h"
#include "framework/frontend/hud_editor.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/overlay_impl.h"
#include "framework/frontend/overlay_system.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"
#include "framework/switches.h"
#include "rml/core.h"

namespace kelvara::frontend {

namespace {

// Only the size the context is created with; fit() replaces it with the document's real size at
// each layout.
constexpr int DOCUMENT_WIDTH = 1280;
// Also the height at which one density-independent pixel is one pixel: fit() gives a 1080-high
// document a ratio of 1080 / 720 = 1.5.
constexpr int DOCUMENT_HEIGHT = 720;
// Counted from the moment a step runs, so it is the least gap between two steps; step_ready() can
// make it longer.
constexpr uint64_t STEP_PAUSE_MS = 150;
constexpr uint64_t SCRIPT_LINGER_MS = 5000;
// How long a step waits for the page to settle, and then for the element it
// names, before it goes on regardless: far beyond any loaded machine, short
// of a test's own time limit.
constexpr uint64_t STEP_SETTLE_LIMIT_MS = 30000;
// Counted from when the page settled or its wait ran out, so a step can be held for both limits in
// turn, about 35 seconds.
constexpr uint64_t ELEMENT_WAIT_LIMIT_MS = 5000;
constexpr float DRAG_GRIP = 20.0f;  // where a scripted drag takes hold, from the element's corner
// Floor for the divisor when a scripted point is turned back into window coordinates.
constexpr float LEAST_DENSITY = 0.1f;

// The script's steps: comma-separated, empty pieces dropped, nothing trimmed;
// a leading "@N" names the guest frame it starts at.
void parse_script(const char* text, std::deque<std::string>& steps, uint64_t& start_frame) {
    if (!text) return;
    const std::string value = text;
    size_t begin = 0;
    // "a,,b" gives "a" and "b": the piece between the commas has end == begin and is dropped.
    // After the last piece begin is one past the size, which ends the loop.
    while (begin <= value.size()) {
        size_t end = value.find(',', begin);
        if (end == std::string::npos) end = value.size();
        if (end > begin) steps.push_back(value.substr(begin, end - begin));
        begin = end + 1;
    }
    // "@120,wait" sets the frame to 120 and leaves one step. A lone "@" is too short and stays in
    // the list as a step.
    if (!steps.empty() && steps.front().size() >= 2 && steps.front()[0] == '@') {
        start_frame = std::strtoull(steps.front().c_str() + 1, nullptr, 10);
        steps.pop_front();
    }
}

WindowFacts main_thread_windows() {
    WindowFacts facts;
    int count = 0;
    SDL_Window** windows = SDL_GetWindows(&count);
    for (int i = 0; windows && i < count; ++i) {
        WindowFacts::Window w;
        w.window = windows[i];
        w.id = SDL_GetWindowID(windows[i]);
        int height = 0;
        // The height is thrown away: the pixel density can be worked out from the two widths
        // alone.
        SDL_GetWindowSize(windows[i], &w.width, &height);
        SDL_GetWindowSizeInPixels(windows[i], &w.pixel_width, &height);
        w.density = SDL_GetWindowPixelDensity(windows[i]);
        // SDL reports a failure as 0; written as a negation, the test catches a NaN too.
        if (!(w.density > 0)) w.density = 1.0f;
        facts.windows.push_back(w);
    }
    // The array belongs to the caller, the windows in it do not.
    SDL_free(windows);
    if (SDL_Window* focus = SDL_GetKeyboardFocus()) facts.keyboard_focus = SDL_GetWindowID(focus);
    return facts;
}

// Handed to post() rather than called, so that the hook runs on the game thread.
void exit_game() {
    const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
    if (hooks.exit_game) hooks.exit_game();
}

}  // namespace

// The pointer leads into the vector and holds only until windows is next changed or copied over.
const WindowFacts::Window* WindowFacts::find(SDL_WindowID id) const {
    for (const Window& w : windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

const WindowFacts::Window* WindowFacts::target() const {
    if (const Window* focus = find(keyboard_focus)) return focus;
    return windows.empty() ? nullptr : &windows.front();
}

bool WindowFacts::follow(const SDL_Event& event) {
    const SDL_WindowID id = event.window.windowID;
    auto known = std::find_if(windows.begin(), windows.end(), [id](const Window& w) { return w.id == id; });
    switch (event.type) {
        case SDL_EVENT_WINDOW_FOCUS_GAINED:
            keyboard_focus = id;
            return true;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            // When focus moves between windows, the gain may be reported before the loss. A late
            // loss from the old window must not clear the new one's focus.
            if (keyboard_focus != id) return false;
            keyboard_focus = 0;
            return true;
        case SDL_EVENT_WINDOW_DESTROYED:
            if (keyboard_focus == id) keyboard_focus = 0;
            if (known == windows.end()) return false;
            windows.erase(known);
            return true;
        case SDL_EVENT_WINDOW_RESIZED:
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
            // A window opened after the overlay was made enters the list with its first size
            // event. The event names only an id, so the SDL_Window pointer stays null.
            if (known == windows.end()) {
                windows.push_back({id, nullptr, 0, 0, 1.0f});
                // push_back may have moved the storage, so the iterator is taken afresh.
                known = windows.end() - 1;
            }
            (event.type == SDL_EVENT_WINDOW_RESIZED ? known->width : known->pixel_width) = event.window.data1;
            // The two sizes come in separate events: 1280 coordinates and 2560 pixels give a
            // density of 2. Until both are known, the earlier density stays.
            if (known->width > 0 && known->pixel_width > 0)
                known->density = float(known->pixel_width) / float(known->width);
            return true;
        default:
            return false;
    }
}

Overlay::Impl::Impl(const OverlayHooks& hooks) : overlay_hooks(hooks) {
    profile = kelvara::switches::overlay_profile();
    parse_script(kelvara::switches::overlay_keys(), script, script_start_frame);
    script_present = !script.empty();
    if (script_present) {
        // Both 0 and Uint32(-1) end up as fence type 0, with which push_fence() does nothing and
        // no step waits for a fence.
        const Uint32 type = SDL_RegisterEvents(1);
        fence_type = type == Uint32(-1) ? 0 : type;
    }
    // The overlay is made on the main thread, the only one SDL answers these on.
    window_facts = main_thread_windows();
    // Started last, since the new thread uses the members set above; until then nothing here needs
    // the mutex.
    thread = std::thread([this] { work(); });
}

// Starts the user interface on first use and remembers the outcome: later calls return the same
// answer without trying again. A failed start can leave both initialised and init_failed set, so
// initialised alone does not mean that there is a menu.
bool Overlay::Impl::init() {
    if (initialised) return !init_failed;
    if (init_failed) return false;
    files = std::make_unique<Utf8FileInterface>();
    system = std::make_unique<OverlaySystem>();
    renderer = std::make_unique<SoftRenderer>();
    // The library keeps plain pointers to the three interfaces and uses them from Initialise() on,
    // so they are set before it and have to outlive its use.
    Rml::SetFileInterface(files.get());
    Rml::SetSystemInterface(system.get());
    Rml::SetRenderInterface(renderer.get());
    Rml::Initialise();
    initialised = true;

    std::string error;
    if (!load_fonts(utf8_to_wide(overlay_hooks.exe_dir), error)) {
        std::fprintf(stderr, "overlay: %s\n", error.c_str());
        init_failed = true;
        return false;
    }
    context = Rml::CreateContext("overlay", {DOCUMENT_WIDTH, DOCUMENT_HEIGHT});
    if (!context) error = "cannot create the user-interface context";
    // Without a context the menu object is still made but its documents are not loaded, and the
    // start fails at the end with the error set here.
    bool documents = context != nullptr;
    MenuConfig config{overlay_hooks.settings, overlay_hooks.port, overlay_hooks.config_path,
                      overlay_hooks.exe_dir, overlay_hooks.title_line};
    MenuCallbacks callbacks;
    // The callbacks below that act on the game go through post(), which moves the work to the game
    // thread; the hooks are looked up and tested there, when the task runs.
    callbacks.close = [this] { close(); };
    callbacks.quit = [this] {
        std::printf("overlay: exit game\n");
        std::fflush(stdout);
        post(exit_game);
    };
    callbacks.open_bindings = [this] {
        std::printf("overlay: opening the binding screen\n");
        std::fflush(stdout);
        close();
        post([] {
            const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
            if (hooks.open_bindings) hooks.open_bindings();
        });
    };
    callbacks.apply_in_game = [this] {
        // The task carries its own copy of the function and so does not reach back into this
        // object.
        post([apply = overlay_hooks.apply_settings] {
            if (apply) apply();
        });
    };
    // Answers at once instead of posting, because the caller needs the path back; without the hook
    // it is empty.
    callbacks.bindings_path = [] {
        const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
        return hooks.bindings_file ? hooks.bindings_file() : std::string();
    };
    callbacks.reload_bindings = [this] {
        post([] {
            const zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
            if (hooks.reload_bindings) hooks.reload_bindings();
        });
    };
    menu = std::make_unique<MenuUi>(config, MenuMode::in_game, std::move(callbacks));
    documents = documents && menu->load_documents(context, error);
    if (documents) {
        editor = std::make_unique<HudEditor>(
            overlay_hooks, [this](std::function<void()> task) { post(std::move(task)); },
            [this] { close(); });
        std::string editor_error;
        // A failed editor does not fail the start: the menu works without it, and
        // open_hud_editor() finds a null editor and closes the overlay.
        if (!editor->init(context, editor_error)) {
            std::fprintf(stderr, "overlay: %s\n", editor_error.c_str());
            editor.reset();
        }
        return true;
    }
    std::fprintf(stderr, "overlay: %s\n", error.c_str());
    init_failed = true;
    return false;
}

void Overlay::Impl::open_menu() {
    if (init()) {
        needs_render = true;
        // An empty mode equals no request with a real size, so page_settled() holds the script
        // back until a layout has been made for what the game asks.
        last_mode = {};
        menu->refresh_gamepads();
        menu->show_panel("");
        std::printf("overlay: open\n");
        std::fflush(stdout);
        return;
    }
    // With no menu to show, asking for it ends the game.
    open.store(false);
    post(exit_game);
}

// Switches from the menu to the editor, or opens the editor directly. Unlike open_menu(), a
// failure only clears both flags and leaves the game running.
void Overlay::Impl::open_hud_editor(bool list) {
    if (init() && editor) {
        open.store(true);
        editor_open.store(true);
        if (menu) menu->show(false);
        editor->open(list);
        needs_render = true;
        last_mode = {};
        std::printf("overlay: HUD editor open\n");
        std::fflush(stdout);
        return;
    }
    open.store(false);
    editor_open.store(false);
}

// Tells whether everything the last step set off has reached the screen. The mutex is held
// throughout, as the request, the taken serial and the task counts are shared with the game
// thread.
bool Overlay::Impl::page_settled() {
    std::lock_guard<std::mutex> lock(mutex);
    // These count even with the overlay closed: a shot not yet taken, a posted task not yet run,
    // or a fence still on its way back.
    if (shot_pending || tasks_run != tasks_posted || fences_seen < fences_pushed) return false;
    if (!open.load() || !initialised || init_failed) return true;
    // The game must ask for an image, the layout be made for what it asks,
    // and the image it took be one drawn after the last step went through.
    if (requested.width == 0 || requested.height == 0 || !(requested == last_mode) || needs_render)
        return false;
    // With fence_serial 7 and layout_serial 5 the game must have taken image 7 or a later one; the
    // 1 demands at least one image before the first step.
    if (taken < std::max<uint64_t>({fence_serial, layout_serial, 1})) return false;
    if (editor_open.load()) {
        if (!editor || editor->dirty) return false;
        // Its outlines come with a snapshot of a rendered frame; a paused
        // game renders none.
        return editor->have_snapshot || editor->paused;
    }
    return menu && !menu->dirty;
}

// The editor's document comes first while it is open, so an id that exists only in the menu is not
// found then.
Rml::Element* Overlay::Impl::script_element(const std::string& id) const {
    if (editor_open.load() && editor)
        return editor->document ? editor->document->GetElementById(id) : nullptr;
    return menu ? menu->element(id) : nullptr;
}

// Called again on each pass with the same step until it returns true. The two time stamps carry
// the wait from call to call: first for the page to settle, then for the element.
bool Overlay::Impl::step_ready(const std::string& step, uint64_t now) {
    if (step_wait_started == 0) step_wait_started = now;
    if (step_settled_at == 0) {
        if (!page_settled()) {
            if (now - step_wait_started < STEP_SETTLE_LIMIT_MS) return false;
            std::fprintf(stderr, "overlay: script step %s goes on: the page did not settle in %llu s\n",
                         step.c_str(), static_cast<unsigned long long>(STEP_SETTLE_LIMIT_MS / 1000));
        }
        step_settled_at = now;
    }
    // A step on an element waits for it: a page may add it later (a new
    // snapshot's rows).
    std::string id;
    // "click:ok" gives "ok" and "drag:box:40:0" gives "box". A drag or select without a second
    // colon leaves the id empty and waits for no element.
    if (step.rfind("click:", 0) == 0) {
        id = step.substr(6);
    } else if (step.rfind("drag:", 0) == 0 || step.rfind("select:", 0) == 0) {
        const size_t from = step.find(':') + 1;
        const size_t colon = step.find(':', from);
        if (colon != std::string::npos) id = step.substr(from, colon - from);
    }
    // Once the limit is over the step runs anyway, and run_script() reports a click or drag whose
    // element is absent.
    if (!id.empty() && menu && open.load() && !script_element(id) &&
        now - step_settled_at < ELEMENT_WAIT_LIMIT_MS)
        return false;
    // Both are cleared so that the next step starts its own wait.
    step_wait_started = 0;
    step_settled_at = 0;
    return true;
}

void Overlay::Impl::push_fence() {
    if (fence_type == 0) return;
    SDL_Event event{};
    event.type = fence_type;
    event.user.code = Sint32(fences_pushed + 1);
    // Counted only when the queue took it: a fence that never got in could not come back, and
    // page_settled() would wait for it until the time limit.
    if (SDL_PushEvent(&event)) ++fences_pushed;
}

void Overlay::Impl::finish_script() {
    script_finished = true;
    script_done_at = SDL_GetTicks();
    uint64_t at = 0;
    {
        // The game thread writes frame, so it is read under the mutex, which is let go before
        // printing.
        std::lock_guard<std::mutex> lock(mutex);
        at = frame;
    }
    std::printf("overlay: script finished at frame %llu\n", static_cast<unsigned long long>(at));
    std::fflush(stdout);
    busy.store(false);
}

// Runs at most one step per call and never blocks: a step that is not ready stays at the front for
// a later pass.
void Overlay::Impl::run_script() {
    if (!script_running) return;
    const uint64_t now = SDL_GetTicks();
    if (script.empty()) {
        // Finished once what the last step did has gone through.
        if (!script_finished && step_ready("", now)) finish_script();
        if (script_finished && open.load() && now > script_done_at + SCRIPT_LINGER_MS) {
            std::printf("overlay: script finished with the menu open; resuming\n");
            std::fflush(stdout);
            close();
        }
        return;
    }
    // The pause is tested first, so step_ready() does not start its clocks while the pause still
    // runs.
    if (now < next_step_at || !step_ready(script.front(), now)) return;
    const std::string step = std::move(script.front());
    script.pop_front();
    next_step_at = now + STEP_PAUSE_MS;

    const bool acting = menu && open.load();
    std::printf("overlay: script %s (screen %s, focus %s)\n", step.c_str(),
                acting ? menu->screen().c_str() : "-", acting ? menu->focused_id().c_str() : "-");
    std::fflush(stdout);

    // Gives the text behind the prefix, or null when the step does not begin with it. The pointer
    // leads into step, which stays unchanged to the end of the call.
    auto after = [&step](const char* prefix) -> const char* {
        const size_t n = std::char_traits<char>::length(prefix);
        return step.compare(0, n, prefix) == 0 ? step.c_str() + n : nullptr;
    };
    if (const char* path = after("shot:")) {
        {
            // Path and flag change together under the mutex, so the game thread cannot see the
            // flag with an old path. The flag also holds back the next step.
            std::lock_guard<std::mutex> lock(mutex);
            shot_path = path;
            shot_pending = true;
        }
        needs_render = true;
        return;
    }
    if (const char* rest = after("select:")) {
        const std::string text = rest;
        // Split at the first colon only, so a value may hold colons: "select:mode:a:b" sets "mode"
        // to "a:b".
        const size_t colon = text.find(':');
        if (acting && colon != std::string::npos && editor_open.load() && editor) {
            editor->select_value(text.substr(0, colon), text.substr(colon + 1));
            // The page changed here, not through events: the next step waits
            // for the render that shows it.
            needs_render = true;
            // With serial at 12 this is 13, and the next step waits until the game has taken image
            // 13.
            fence_serial = serial + 1;
        }
        return;
    }
    const bool click = after("click:") != nullptr;
    const char* drag = after("drag:");
    if (click || drag) {
        if (!acting) return;
        std::string id = click ? after("click:") : drag;
        float dx = 0, dy = 0;
        if (drag) {
            const size_t colon = id.find(':');
            if (colon == std::string::npos) return;
            // Reads the offsets behind the id, such as "40:-10"; one left out stays 0. The id is
            // cut short only afterwards, as the numbers are read from the same string.
            std::sscanf(id.c_str() + colon + 1, "%f:%f", &dx, &dy);
            id.resize(colon);
        }
        Rml::Element* element = script_element(id);
        if (!element || !(shown_width > 0)) {
            std::fprintf(stderr, "overlay: script %s: no element \"%s\" on the page\n", step.c_str(),
                         id.c_str());
            return;
        }
        const Rml::Vector2f corner = element->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
        // The point is in frame pixels: the element's place in the document plus the document's
        // corner in the frame. A click aims at the middle, a drag near the top-left corner.
        const float px = corner.x + float(doc_x) + (click ? size.x * 0.5f : DRAG_GRIP);
        const float py = corner.y + float(doc_y) + (click ? size.y * 0.5f : DRAG_GRIP);
        const WindowFacts::Window* target = windows_seen.target();
        // Without a window the id is 0 and the divisor 1, which matches the density of 1 that
        // coordinate_map() uses for id 0.
        const SDL_WindowID window_id = target ? target->id : 0;
        const float divisor = target ? std::max(target->density, LEAST_DENSITY) : 1.0f;
        auto push_motion = [&](float x, float y) {
            SDL_Event event{};
            event.type = SDL_EVENT_MOUSE_MOTION;
            event.motion.windowID = window_id;
            // The reverse of coordinate_map(). With a frame 1280 wide shown 1920 pixels wide from
            // 0 at density 1.5, frame point 640 becomes 960 pixels and then 640 window
            // coordinates.
            event.motion.x = (x / float(frame_width) * shown_width + shown_x) / divisor;
            event.motion.y = (y / float(frame_height) * shown_height + shown_y) / divisor;
            SDL_PushEvent(&event);
        };
        auto push_button = [](bool down) {
            SDL_Event event{};
            event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.down = down;
            event.button.clicks = 1;
            SDL_PushEvent(&event);
        };
        // The order matters: the button events carry no position, so the pointer is moved before
        // the press, and for a drag again before the release. The fence follows them all.
        push_motion(px, py);
        push_button(true);
        if (drag) push_motion(px + dx, py + dy);
        push_button(false);
        push_fence();
        return;
    }
    // Has no effect of its own, but like the others it waits for the page to settle and starts a
    // new pause.
    if (step == "wait") return;

    SDL_Event event{};
    const bool known = MenuUi::script_event(step, event);
    if (!known) {
        std::fprintf(stderr, "overlay: unknown script step %s\n", step.c_str());
        return;
    }
    SDL_PushEvent(&event);
    // SDL copies an event when it is pushed, so the same one is turned into the matching release.
    // Whatever is not a key press is released as a gamepad button.
    if (event.type == SDL_EVENT_KEY_DOWN) {
        event.type = SDL_EVENT_KEY_UP;
        event.key.down = false;
    } else {
        event.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
        event.gbutton.down = false;
    }
    SDL_PushEvent(&event);
    push_fence();
}

// Works out where the frame lies in the window (shown_*) and which part of the frame the document
// covers (doc_*). Both coordinate_map() and the scripted pointer rely on these numbers.
void Overlay::Impl::fit(unsigned width, unsigned height, unsigned window_width, unsigned window_height) {
    // Read unlocked while the game thread may write them: relaxed is enough,
    // a stale value only delays the new fit by one layout.
    const uint8_t mode = std::atomic_ref<uint8_t>(kelvara::fit_mode).load(std::memory_order_relaxed);
    const float fit_to = std::atomic_ref<float>(kelvara::fit_aspect).load(std::memory_order_relaxed);
    const float frame_w = float(width), frame_h = float(height);
    // Without a set aspect the frame keeps its own shape.
    const float a = fit_to > 0.0f ? fit_to : frame_w / frame_h;
    const float w = float(window_width) / float(window_height == 0 ? 1 : window_height);
    float sx = 1.0f, sy = 1.0f;
    // The whole frame is kept and bars fill the rest: a 16:9 frame in a 1920x1200 window gets sy =
    // 1.6 / 1.778 = 0.9, so it is shown 1080 high from y = 60.
    if (mode == 0) {
        if (w <= a) {
            sy = w / a;
        } else {
            sx = a / w;
        }
    } else if (mode == 1) {
        // The window is filled and the frame's edges are cut off: a 16:9 frame in a 1600x1200
        // window gets sx = 1.333, is shown 2133 wide and starts at x = -267. Any other mode leaves
        // both scales at 1, which stretches the frame to the window.
        if (w <= a) {
            sx = a / w;
        } else {
            sy = w / a;
        }
    }
    shown_width = sx * float(window_width);
    shown_height = sy * float(window_height);
    shown_x = (float(window_width) - shown_width) * 0.5f;
    shown_y = (float(window_height) - shown_height) * 0.5f;
    frame_width = width;
    frame_height = height;
    // Keeps the document to the visible part of the frame: with sx = 1.333 a frame 1280 wide gives
    // 960, centred at doc_x = 160. With bars the division exceeds the frame, and min() holds it to
    // the frame's size.
    doc_width = std::min(width, uint32_t(frame_w / sx + 0.5f));
    doc_height = std::min(height, uint32_t(frame_h / sy + 0.5f));
    if (doc_width == 0) doc_width = 1;
    if (doc_height == 0) doc_height = 1;
    doc_x = (width - doc_width) / 2;
    doc_y = (height - doc_height) / 2;
    if (context) {
        context->SetDimensions({int(doc_width), int(doc_height)});
        context->SetDensityIndependentPixelRatio(float(doc_height) / float(DOCUMENT_HEIGHT));
    }
    // The editor works from the document's corner, so the frame's own corner lies at the negative
    // offset.
    if (editor) editor->set_view(-float(doc_x), -float(doc_y), frame_w, frame_h);
}

// The density is fixed when the map is made, while the layout is read at each call, so a map
// follows a later fit(). It holds this object's address and must not outlive it.
CoordinateMap Overlay::Impl::coordinate_map(SDL_WindowID window) const {
    const WindowFacts::Window* named = window != 0 ? windows_seen.find(window) : nullptr;
    const float d = named ? named->density : 1.0f;
    return [this, d](float x, float y, float& out_x, float& out_y) {
        // Before the first fit() these are zero and would be divided by.
        if (!(shown_width > 0) || !(shown_height > 0) || frame_width == 0) return false;
        // In the cropped example (frame 1280, shown 2133 from -267, doc_x 160, density 1) window x
        // = 0 gives 160 - 160 = 0, the document's left edge, and x = 800 gives 480, its middle.
        out_x = float(frame_width) * (d * x - shown_x) / shown_width - float(doc_x);
        out_y = float(frame_height) * (d * y - shown_y) / shown_height - float(doc_y);
        return true;
    };
}

double OverlaySystem::GetElapsedTime() {
    return double(SDL_GetTicksNS()) * 1e-9;
}

bool OverlaySystem::LogMessage(Rml::Log::Type type, const Rml::String& message) {
    // The library numbers its message types from the gravest up, so this prints warnings and worse
    // and drops the informational ones.
    if (type <= Rml::Log::LT_WARNING) std::fprintf(stderr, "overlay: %s\n", message.c_str());
    // True lets the program go on after the message; false would ask the library to break into a
    // debugger.
    return true;
}

}  // namespace kelvara::frontend
