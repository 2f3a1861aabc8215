// The port's window icon: a 256 x 256 RGBA PNG file, made when the program
// is built.
#pragma once

#include <cstddef>
#include <cstdint>

namespace port {

extern const uint8_t WINDOW_ICON[];
extern const size_t WINDOW_ICON_SIZE;

}  // namespace port
