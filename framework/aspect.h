// The shape of the picture: the console's 4:3, or widened. Argument
// preparation fixes the aspect a run starts with; the framework's core then
// follows the window's shape once per guest frame and hands the result to the
// renderer and the port. Both values are the picture's width / height and
// belong to the game thread once the run has started.
#pragma once

namespace kelvara {

struct PortDescriptor;

inline constexpr float FOUR_THIRDS = 4.0f / 3.0f;      // 1.3333334
inline constexpr float SIXTEEN_NINTHS = 16.0f / 9.0f;  // 1.7777778
// An aspect counts as widened only above 4:3 plus 0.01.
inline constexpr float WIDENED_ABOVE = 1.3433334f;

// Fixed by --aspect for the whole run; 0 when not fixed.
extern float forced_aspect;
// The aspect in force: the start value from preparation, then the follower's.
extern float applied_aspect;

// Whether the picture is widened: the port can widen it and the settings ask
// for it.
bool aspect_expanded();

// aspect taken to 4:3 .. the port's widest.
float clamp_aspect(float aspect, const PortDescriptor& port);

}  // namespace kelvara
