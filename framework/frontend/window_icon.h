// The port's icon on an SDL window.
#pragma once

struct SDL_Window;

namespace kelvara::frontend {

// Gives the window the icon the port registered, if any; nothing for a null
// window. SDL sets icons on the main thread only: from another thread the
// work is posted there (by the window's id, so that a window closed in the
// meantime is skipped) and done at the main thread's next event pump. A
// failure is printed as "kelvara: window icon: " and SDL's error.
void apply_window_icon(SDL_Window* window);

}  // namespace kelvara::frontend
