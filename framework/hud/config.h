// What a game port says about its HUD, for the widescreen HUD correction.
#pragma once

#include <cstdint>

namespace kelvara::hud {

struct Config {
    // 1: the correction may run for this port; any other value: never.
    uint8_t enabled;
    // A 2D strip nearer than near_depth is HUD only when at least this many
    // 2D strips of the frame share its depth value.
    uint32_t min_layer_strips;
    float near_depth;
    // The widest outline, in console pixels, of an automatic HUD piece and of
    // a piece that an override without `full` may match.
    float max_span;
    // Set: flat polygons count as 2D strips, like sprites.
    uint8_t flat_polygons;
    // The fraction of the 640 x 480 picture that the 2D strips at one depth
    // may cover together and still be HUD.
    float max_area;
};

}  // namespace kelvara::hud
