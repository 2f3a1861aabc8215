#include "framework/frontend/window_icon.h"

#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

#include <cstdint>
#include <cstdio>

#include "framework/frontend/rml_sdl.h"
#include "framework/port_descriptor.h"

namespace kelvara::frontend {

namespace {

void set_icon(SDL_Window* window) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!window || !kelvara::window_icon(&data, &size)) return;
    SDL_IOStream* stream = SDL_IOFromConstMem(data, size);
    SDL_Surface* icon = stream ? IMG_LoadTyped_IO(stream, true, "PNG") : nullptr;
    if (!icon || !SDL_SetWindowIcon(window, icon)) std::printf("kelvara: window icon: %s\n", SDL_GetError());
    if (icon) SDL_DestroySurface(icon);
}

void set_icon_on_main_thread(void* id) {
    set_icon(SDL_GetWindowFromID(SDL_WindowID(reinterpret_cast<uintptr_t>(id))));
}

}  // namespace

void apply_window_icon(SDL_Window* window) {
    if (!window) return;
    if (SDL_IsMainThread()) {
        set_icon(window);
        return;
    }
    const uintptr_t id = SDL_GetWindowID(window);
    if (!SDL_RunOnMainThread(set_icon_on_main_thread, reinterpret_cast<void*>(id), false))
        std::printf("kelvara: window icon: %s\n", SDL_GetError());
}

}  // namespace kelvara::frontend
