// The input trace (ZARN_INPUT_TRACE): what each poll saw of the keyboard and
// the mouse buttons, for scripts that drive the window from outside and must
// know a key was taken before they let it go.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>

#include <cstdio>

#include "engine/render/vk/bindings.h"
#include "engine/render/vk/window.h"

namespace zarn::render::vk {

namespace {

// One line per change, flushed at once: the reader waits on it.
void trace_line(uint64_t poll, const char* what, const char* name, const char* state) {
    std::printf("input: poll %llu: %s%s %s\n", static_cast<unsigned long long>(poll), what, name, state);
    std::fflush(stdout);
}

// Steps a count of polls in a row that saw an input down; what to say of it.
const char* step(uint8_t& count, bool down) {
    if (!down) {
        const bool was_down = count != 0;
        count = 0;
        return was_down ? "up" : nullptr;
    }
    if (count >= 2) return nullptr;
    return ++count == 1 ? "down" : "held";
}

}  // namespace

void Window::trace_input(const bool* keys, int key_count) {
    for (int code = 0; code < SDL_SCANCODE_COUNT; ++code) {
        const bool down = code < key_count && keys[code];
        if (const char* state = step(traced_keys_[static_cast<size_t>(code)], down)) {
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
            if (name && *name) {
                trace_line(polls, "", name, state);
            } else {
                char number[24];
                std::snprintf(number, sizeof number, "scancode %d", code);
                trace_line(polls, "", number, state);
            }
        }
    }
    const SDL_MouseButtonFlags buttons = SDL_GetMouseState(nullptr, nullptr);
    for (int button = 1; button <= static_cast<int>(traced_buttons_.size()); ++button) {
        const bool down = (buttons & SDL_BUTTON_MASK(button)) != 0;
        if (const char* state = step(traced_buttons_[static_cast<size_t>(button - 1)], down)) {
            const MouseButton* named = mouse_button_from_number(button);
            trace_line(polls, "mouse ", named ? named->name : "button", state);
        }
    }
}

}  // namespace zarn::render::vk
