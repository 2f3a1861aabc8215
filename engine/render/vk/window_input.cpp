// The window's input: gamepads, bindings, polling, binding capture, aim and
// rumble. Stand-ins until the input side is in: they keep the bindings and
// take the pending events, and read every control as released.
#include <SDL3/SDL_events.h>

#include "engine/render/vk/window.h"

namespace zarn::render::vk {

void Window::open_gamepads() {
    device_names.assign(1, "KEYBOARD");
}

void Window::apply_bindings(const Bindings& applied) {
    bindings = applied;
}

bool Window::poll() {
    if (threaded && event_queue) {
        event_queue->take(polled_, polled_strings_);
    } else {
        polled_.clear();
        polled_strings_.clear();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            polled_strings_.own(event);
            polled_.push_back(event);
        }
    }
    for (const SDL_Event& event : polled_) {
        if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) running = false;
    }
    return running;
}

void Window::begin_capture() {}

void Window::cancel_capture() {}

bool Window::poll_capture(Binding&, bool&) {
    return false;
}

bool Window::button(unsigned, unsigned) const {
    return false;
}

float Window::axis(unsigned, unsigned) const {
    return 0.0f;
}

bool Window::ui_key_held(unsigned) const {
    return false;
}

bool Window::ui_key_pressed(unsigned) const {
    return false;
}

void Window::rumble(unsigned, float, unsigned) {}

}  // namespace zarn::render::vk
