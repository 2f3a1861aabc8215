// Modifier volumes: the depth of the volume's faces, mapped as the geometry's
// so the two compare directly, and black at 1 - shadow scale for the pass
// that darkens the shaded pixels.
#version 450

#include "geometry_push.glsl"

layout(location = 0) in float inverse_w;

layout(location = 0) out vec4 result;

void main() {
    result = vec4(0.0, 0.0, 0.0, push.alpha_ref);
    gl_FragDepth = depth_of(inverse_w);
}
