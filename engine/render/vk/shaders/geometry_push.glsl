// The push constants of the geometry and modifier-volume shaders: 80 bytes,
// laid out as the renderer's GeometryPush.
layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    int flags;
    float alpha_ref;  // the modifier volumes put 1 - shadow scale here
    vec4 vertex_fog_colour;
    vec4 table_fog_colour;
    vec4 clip_rect;  // x0, y0, x1, y1 in target pixels
} push;

// The PowerVR's depth is 1/w, larger when nearer. It is stored as
// log2(1 + 100000 / w) / 34: still larger when nearer, so the hardware's
// compare modes keep their meaning, and spread over the attachment's range.
float depth_of(float inverse_w) {
    return log2(1.0 + max(100000.0 * inverse_w, -0.999999)) * (1.0 / 34.0);
}
