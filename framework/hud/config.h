// What a game port says about its HUD, for the widescreen HUD correction.
#pragma once

#include <cstdint>

namespace kelvara::hud {

struct Config {
    // Only 1 lets the correction run for this port.
    uint8_t enabled;
    // A 2D strip nearer than near_depth is taken for HUD only if at least this
    // many of the frame's 2D strips sit at exactly its depth.
    uint32_t min_layer_strips;
    float near_depth;
    // How wide, in console pixels, an automatic HUD piece's outline may be;
    // the same cap holds for pieces matched by an override without `full`.
    float max_span;
    // Nonzero: treat flat polygons as 2D strips, as sprites are.
    uint8_t flat_polygons;
    // Largest share of the 640 x 480 picture that one depth's 2D strips,
    // taken together, may cover and still count as HUD.
    float max_area;
};

}  // namespace kelvara::hud
