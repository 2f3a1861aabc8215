// The title's frame checked point by point against its scene description and
// asset files: the Gouraud triangle at its centroid, the texels of both
// textured quads (one of them inside the modifier volume), the translucent
// quad blended over the background, the sprite and the HUD's pieces. The
// renderer's test of the frame and the live window's screenshots share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zarn::test {

// The RGBA pixel (red in the lowest byte) of a 640 x 480 picture that holds
// the point (x, y).
using PictureAt = std::function<uint32_t(float x, float y)>;

// Checks the picture of the title's frame scene_frame (its own count, which
// turns the triangle and slides the sprite), drawn with the registers'
// shadow scale; title_dir holds the title's assets.
void expect_title_picture(const PictureAt& at, int scene_frame, float shadow_scale,
                          const std::string& title_dir);

}  // namespace zarn::test
