// The window proper: open and close, event queue and pump, full-screen
// switching and display queries. The swapchain is in window_swapchain.cpp,
// the input in window_input.cpp.
#include "engine/render/vk/window.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>
#include <utility>

#include "engine/host/platform/x11_connection.h"
#include "engine/host/platform/x11_errors.h"
#include "engine/render/vk/dxgi_presenter.h"

namespace zarn::render::vk {

namespace {

// A state change posted to the main thread. The window is named by its id,
// so a call that runs after the window has gone finds nothing to change.
struct PostedState {
    SDL_WindowID window;
    bool on;
    // The SDL setter to run, such as SDL_SetWindowFullscreen.
    bool (*set)(SDL_Window*, bool);
};

// Called by SDL on the main thread. It owns the PostedState and frees it whether or not the window
// was found.
void SDLCALL run_posted_state(void* data) {
    PostedState* posted = static_cast<PostedState*>(data);
    if (SDL_Window* window = SDL_GetWindowFromID(posted->window)) posted->set(window, posted->on);
    delete posted;
}

}  // namespace

// The returned pointer holds until clear. A short string may store its characters inside the
// std::string itself, so the container must not move its elements; a vector that grew would leave
// earlier pointers dangling.
const char* EventStrings::keep(const char* text) {
    if (!text) return nullptr;
    return texts_.emplace_back(text).c_str();
}

const char** EventStrings::keep(const char* const* list, int32_t count) {
    if (!list) return nullptr;
    std::vector<const char*>& copy = lists_.emplace_back();
    // The inner calls add to texts_, never to lists_, so the reference to copy stays good, and its
    // data is final once the loop ends.
    for (int32_t i = 0; i < count; ++i) copy.push_back(keep(list[i]));
    return copy.data();
}

// Rewrites the pointers inside the event, so it has to run while SDL's strings are still alive and
// before the event is copied elsewhere. Events of types not named here pass unchanged.
void EventStrings::own(SDL_Event& event) {
    switch (event.type) {
        case SDL_EVENT_TEXT_EDITING:
            event.edit.text = keep(event.edit.text);
            break;
        case SDL_EVENT_TEXT_INPUT:
            event.text.text = keep(event.text.text);
            break;
        case SDL_EVENT_TEXT_EDITING_CANDIDATES:
            event.edit_candidates.candidates =
                keep(event.edit_candidates.candidates, event.edit_candidates.num_candidates);
            break;
        case SDL_EVENT_DROP_BEGIN:
        case SDL_EVENT_DROP_FILE:
        case SDL_EVENT_DROP_TEXT:
        case SDL_EVENT_DROP_COMPLETE:
        case SDL_EVENT_DROP_POSITION:
            // Either pointer may be null, depending on the kind of drop; keep passes null through.
            event.drop.source = keep(event.drop.source);
            event.drop.data = keep(event.drop.data);
            break;
        case SDL_EVENT_CLIPBOARD_UPDATE:
            event.clipboard.mime_types = keep(event.clipboard.mime_types, event.clipboard.num_mime_types);
            break;
        default:
            break;
    }
}

// Leaves the pointers in events passed to own dangling, so those events must be dropped along with
// the strings.
void EventStrings::clear() {
    texts_.clear();
    lists_.clear();
}

void Window::EventQueue::take(std::vector<SDL_Event>& out, EventStrings& out_strings) {
    // The caller's old contents are freed before the lock is taken, which keeps the main thread's
    // wait short. The swap then gives the queue an empty vector that still has its capacity.
    out.clear();
    out_strings.clear();
    std::lock_guard<std::mutex> lock(mutex);
    // Events and strings change hands under the same lock, so the pointers in the events always
    // match the strings beside them.
    out.swap(events);
    out_strings.swap(strings);
}

Window::Window() = default;

Window::~Window() {
    release();
}

// The steps depend on each other: the window supplies the surface, the instance must exist before
// the surface, and the surface is needed to ask whether the queue can present. A missing gamepad
// subsystem or DXGI presenter is tolerated; the other failures return false.
bool Window::open(const char* title, int width, int height, bool validation) {
    // Without gamepads the window still works.
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) SDL_ClearError();
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        error = std::string("SDL_Init: ") + SDL_GetError();
        return false;
    }
    zarn::host::platform::keep_x_errors_nonfatal();
    // SDL needs the Vulkan flag at creation for SDL_Vulkan_CreateSurface to accept the window
    // later.
    window = SDL_CreateWindow(title, width, height, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    // Made before the window is tested; pump does nothing while there is no queue.
    event_queue = std::make_shared<EventQueue>();
    if (!window) {
        error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return false;
    }
    // A software driver may write every presented frame into this connection.
    zarn::host::platform::widen_x_send_buffer(SDL_GetPointerProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));

    Uint32 count = 0;
    const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
    // When SDL returns null, both ends of the range are null and the list is empty, with no
    // arithmetic on a null pointer.
    const std::vector<const char*> extensions(names, names ? names + count : names);
    if (!context.create_instance(extensions, validation)) {
        error = context.error;
        return false;
    }
    if (!SDL_Vulkan_CreateSurface(window, context.instance, nullptr, &surface)) {
        // Makes sure that release does not try to destroy a surface that was never made.
        surface = VK_NULL_HANDLE;
        error = std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError();
        return false;
    }
    VkBool32 supported = VK_FALSE;
    // Vulkan lets a queue family draw without being able to present, so support is asked for this
    // very surface.
    if (vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device, context.queue_family, surface,
                                             &supported) != VK_SUCCESS ||
        !supported) {
        error = "the graphics queue cannot present to this surface";
        return false;
    }
    if (!create_frame_objects()) return false;

    open_gamepads();
    apply_bindings(default_bindings());

    if (present_path == 2) {
        void* hwnd = SDL_GetPointerProperty(SDL_GetWindowProperties(window),
                                            SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
        // The reason reported when SDL has no Win32 handle for the window; otherwise create
        // supplies its own.
        std::string reason = "no HWND";
        if (hwnd) dxgi = DxgiPresenter::create(context, static_cast<HWND__*>(hwnd), reason);
        if (!dxgi) std::fprintf(stderr, "window: not presenting through DXGI: %s\n", reason.c_str());
    }

    bool built = create_swapchain();
    // A presenter that was created can still fail to deliver images. What was built is destroyed
    // before the presenter it may depend on, and error is cleared so that a successful second
    // attempt leaves no stale reason.
    if (!built && dxgi) {
        std::fprintf(stderr, "window: DXGI presentation failed (%s); using the Vulkan swapchain\n",
                     error.c_str());
        destroy_swapchain();
        dxgi.reset();
        error.clear();
        built = create_swapchain();
    }
    return built;
}

void Window::pump(int timeout_ms) {
    if (!event_queue) return;
    SDL_Event event;
    // The wait happens before the lock is taken, so an idle main thread never blocks the thread
    // that takes the events.
    if (!SDL_WaitEventTimeout(&event, timeout_ms)) return;
    EventQueue& queue = *event_queue;
    // Held until SDL's queue is drained, so the other thread receives the whole batch at once.
    std::lock_guard<std::mutex> lock(queue.mutex);
    // SDL frees an event's strings at its next poll: copy them before that.
    do {
        queue.strings.own(event);
        queue.events.push_back(event);
    } while (SDL_PollEvent(&event));
}

void Window::set_window_state(bool (*set)(SDL_Window*, bool), bool on, bool& flag) {
    if (!window) return;
    if (threaded && !SDL_IsMainThread()) {
        flag = on;
        // On the heap because the post does not wait: this function returns before the main thread
        // runs the call.
        PostedState* posted = new PostedState{SDL_GetWindowID(window), on, set};
        // Once the post is accepted, run_posted_state frees the object; when it is refused, nobody
        // else will, so it is freed here.
        if (!SDL_RunOnMainThread(run_posted_state, posted, false)) delete posted;
        return;
    }
    if (set(window, on)) flag = on;
}

void Window::set_fullscreen(bool on) {
    set_window_state(SDL_SetWindowFullscreen, on, fullscreen);
}

float Window::refresh_rate() const {
    if (!window) return 0.0f;
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    // SDL reports a failed display lookup as id 0.
    if (display == 0) return 0.0f;
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(display);
    return mode ? mode->refresh_rate : 0.0f;
}

bool Window::takes_input() const {
    if (!window) return false;
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    return (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0 && (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Takes things down in the reverse of the order they depend on each other. Handles are tested
// before they are destroyed, so it also cleans up after an open that stopped halfway.
void Window::release() {
    if (context.device) {
        // The GPU may still be working on the last frames, and Vulkan forbids destroying objects
        // that pending work uses.
        vkDeviceWaitIdle(context.device);
        destroy_swapchain();
        // After destroy_swapchain, because the images and what is built on them may belong to the
        // presenter.
        dxgi.reset();
        for (VkFence fence : fences) {
            if (fence) vkDestroyFence(context.device, fence, nullptr);
        }
        for (VkSemaphore semaphore : image_available) {
            if (semaphore) vkDestroySemaphore(context.device, semaphore, nullptr);
        }
        for (VkSemaphore semaphore : render_finished) {
            if (semaphore) vkDestroySemaphore(context.device, semaphore, nullptr);
        }
        fences.clear();
        image_available.clear();
        render_finished.clear();
        kept.reset();
        // Destroying the pool frees its command buffers too, so the vector of handles is just
        // cleared.
        if (command_pool) vkDestroyCommandPool(context.device, command_pool, nullptr);
        command_pool = VK_NULL_HANDLE;
        command_buffers.clear();
    }
    // Vulkan wants the surface gone after its swapchain and before its instance, which fixes its
    // place between the two.
    if (surface && context.instance) vkDestroySurfaceKHR(context.instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
    context.destroy();

    // Gamepads are closed while their SDL subsystem is still running.
    for (SDL_Gamepad* gamepad : gamepads) SDL_CloseGamepad(gamepad);
    gamepads.clear();
    device_names.clear();

    if (window) {
        // Relative mode is left while the window still exists. When the call is posted from
        // another thread, it looks the window up by id and does nothing if the window has been
        // destroyed by then.
        if (relative_mode) set_window_state(SDL_SetWindowRelativeMouseMode, false, relative_mode);
        mouse_buttons = 0;
        mouse_motion_x = mouse_motion_y = 0;
        mouse_stick_x = mouse_stick_y = 0;
        aim_motion_x = aim_motion_y = 0;
        aim_stick_x = aim_stick_y = 0;
        mouse_aim_active = false;
        // Comes after the surface made from this window has been destroyed.
        SDL_DestroyWindow(window);
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

std::string presenter_name(const Window& window) {
    return window.dxgi ? window.dxgi->name() : "Vulkan swapchain";
}

}  // namespace zarn::render::vk
