#include "framework/fit.h"

namespace kelvara {

uint8_t fit_mode = 0;
float fit_aspect = 0.0f;

}  // namespace kelvara
