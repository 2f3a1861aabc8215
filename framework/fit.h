// Fit mode and aspect of the game picture in the window. The framework's core owns
// both values and writes them on the game thread; the window's presenter
// reads them there at every draw, and the overlay's fitting on its own thread.
#pragma once

#include <cstdint>

namespace kelvara {

// 0 fits the picture inside the window (bars on two sides), 1 fills the window
// (cropping two sides), anything else stretches it.
extern uint8_t fit_mode;
// The picture aspect (width / height) to fit with; not above 0 means the
// picture's own.
extern float fit_aspect;

// The two values read and written atomically (relaxed: each stands alone),
// for code that may run beside a writer on another thread.
uint8_t load_fit_mode();
float load_fit_aspect();
void store_fit(uint8_t mode, float aspect);

}  // namespace kelvara
