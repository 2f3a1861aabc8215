// How the game picture is fitted to the window. The framework's core owns
// both values; the window's presenter reads them at every draw, unlocked.
#pragma once

#include <cstdint>

namespace kelvara {

// 0 fits the picture inside the window (bars on two sides), 1 fills the window
// (cropping two sides), anything else stretches it.
extern uint8_t fit_mode;
// The picture aspect (width / height) to fit with; not above 0 means the
// picture's own.
extern float fit_aspect;

}  // namespace kelvara
