// Geometry: console pixels to device coordinates. The clip-space w stays 1,
// so everything interpolates linearly across the screen; colours and texture
// coordinates travel multiplied by the vertex's 1/w, and the fragment shader
// divides by the interpolated 1/w to make them perspective-correct.
#version 450

#include "geometry_push.glsl"

layout(location = 0) in vec3 position;  // x, y in console pixels; z = 1/w
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 base_colour;
layout(location = 3) in vec4 offset_colour;
layout(location = 4) in float table_fog;

layout(location = 0) out vec4 colour_w;
layout(location = 1) out vec4 offset_w;
layout(location = 2) out vec3 uv_w;  // u/w, v/w and 1/w
layout(location = 3) out float fog_factor;

void main() {
    const float w = position.z;
    colour_w = base_colour * w;
    offset_w = offset_colour * w;
    uv_w = vec3(uv * w, w);
    fog_factor = table_fog;
    gl_Position = vec4(position.xy * push.scale + push.offset, 0.0, 1.0);
}
