// Presentation: one triangle whose corner quarter covers the picture's
// rectangle, centred on `offset` with half-size `scale` in device coordinates.
#version 450

layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    vec2 texel;
    vec2 ratio;
    vec2 mode;
} push;

layout(location = 0) out vec2 uv;

void main() {
    // Vertices 0, 1, 2 give uv (0, 0), (2, 0), (0, 2).
    uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4((uv * 2.0 - 1.0) * push.scale + push.offset, 0.0, 1.0);
}
