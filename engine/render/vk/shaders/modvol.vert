// Modifier volumes: console pixels to device coordinates, as the geometry.
#version 450

#include "geometry_push.glsl"

layout(location = 0) in vec3 position;  // x, y in console pixels; z = 1/w

layout(location = 0) out float inverse_w;

void main() {
    inverse_w = position.z;
    gl_Position = vec4(position.xy * push.scale + push.offset, 0.0, 1.0);
}
