// Each controller's 8-byte state as host input fills it in, and the
// conversions from host control values to those bytes.
#pragma once

#include <cmath>
#include <cstdint>

namespace zarn::maple {

// Button bits of PadState::buttons, active low: 0 means pressed.
constexpr uint16_t PAD_B = 0x0002;
constexpr uint16_t PAD_A = 0x0004;
constexpr uint16_t PAD_START = 0x0008;
constexpr uint16_t PAD_UP = 0x0010;
constexpr uint16_t PAD_DOWN = 0x0020;
constexpr uint16_t PAD_LEFT = 0x0040;
constexpr uint16_t PAD_RIGHT = 0x0080;
constexpr uint16_t PAD_Y = 0x0200;
constexpr uint16_t PAD_X = 0x0400;

// Byte order as the pad sends it: the buttons little-endian, then the triggers
// (0 released to 255 pressed) and the axes (0x80 at the centre).
struct PadState {
    uint16_t buttons = 0xFFFF;
    uint8_t right_trigger = 0;
    uint8_t left_trigger = 0;
    uint8_t stick_x = 0x80;   // 0 left, 255 right
    uint8_t stick_y = 0x80;   // 0 up, 255 down
    uint8_t stick2_x = 0x80;  // the second stick; the host input never writes it
    uint8_t stick2_y = 0x80;
};
static_assert(sizeof(PadState) == 8);

// An axis byte from its two half-axis inputs, each 0 to 1.
inline int axis_to_byte(float negative, float positive) {
    float v = positive - negative;
    v = v > 1.0f ? 1.0f : std::fmax(v, -1.0f);
    return static_cast<int>(std::lroundf(v * 127.5f + 127.5f));
}

// A trigger byte from an input 0 to 1.
inline int trigger_to_byte(float x) {
    x = x > 1.0f ? 1.0f : std::fmax(x, 0.0f);
    return static_cast<int>(std::lroundf(x * 255.0f));
}

}  // namespace zarn::maple
