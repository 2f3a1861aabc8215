// The port's icon on an SDL window.
#pragma once

struct SDL_Window;

namespace kelvara::frontend {

// Gives the window the registered port's PNG icon; nothing without a window
// or an icon. SDL sets icons on the main thread only: from another thread
// the work is posted there (and finds the window again by its id).
void apply_window_icon(SDL_Window* window);

}  // namespace kelvara::frontend
