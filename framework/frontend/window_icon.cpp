/*
 * Sets a window's icon from PNG bytes, whichever thread asks. On the main thread the image is
 * decoded and applied at once; elsewhere only the window's id is posted, and the main thread looks
 * up both the window and the PNG again before doing the same work.
 */
#include "framework/frontend/window_icon.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/png/png.h"
#include "framework/port_descriptor.h"

namespace kelvara::frontend {

namespace {

// SDL 3.2 has no PNG loader of its own: the icon is decoded by the system's
// codec and handed to SDL as a surface over the decoded pixels.
void set_icon(SDL_Window* window, const uint8_t* png, size_t size) {
    // The surface below borrows image.rgba, so the image has to outlive it.
    zarn::png::Image image;
    std::string error;
    bool ok = false;
    if (!zarn::png::decode(png, size, image, &error)) {
        // The decoder's message goes into SDL's error slot so that the one printf below reports
        // either kind of failure.
        SDL_SetError("PNG: %s", error.c_str());
    } else if (SDL_Surface* surface =
                   SDL_CreateSurfaceFrom(int(image.width), int(image.height), SDL_PIXELFORMAT_ABGR8888,
                                         image.rgba.data(), int(image.width) * 4)) {
        ok = SDL_SetWindowIcon(window, surface);
        SDL_DestroySurface(surface);
    }
    if (!ok) std::printf("kelvara: window icon: %s\n", SDL_GetError());
}

void SDLCALL set_icon_on_main_thread(void* userdata) {
    const auto id = SDL_WindowID(reinterpret_cast<uintptr_t>(userdata));
    const uint8_t* png = nullptr;
    size_t size = 0;
    if (SDL_Window* window = SDL_GetWindowFromID(id); window && kelvara::window_icon(&png, &size))
        set_icon(window, png, size);
}

}  // namespace

void apply_window_icon(SDL_Window* window) {
    const uint8_t* png = nullptr;
    size_t size = 0;
    if (!window || !kelvara::window_icon(&png, &size)) return;
    if (SDL_IsMainThread()) {
        set_icon(window, png, size);
        return;
    }
    const SDL_WindowID id = SDL_GetWindowID(window);
    // The final false means no waiting: success here says the work was queued, and set_icon
    // reports its own failure later.
    if (!id || !SDL_RunOnMainThread(set_icon_on_main_thread, reinterpret_cast<void*>(uintptr_t(id)), false))
        std::printf("kelvara: window icon: %s\n", SDL_GetError());
}

}  // namespace kelvara::frontend
