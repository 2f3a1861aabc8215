// Presentation: samples the picture, averaging a box of up to 4 x 4 texels per
// axis when the picture is drawn smaller than its own size. In overlay mode
// the picture's (premultiplied) alpha is kept; otherwise the output is opaque.
#version 450

layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    vec2 texel;
    vec2 ratio;
    vec2 mode;
} push;

layout(set = 0, binding = 0) uniform sampler2D picture;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() {
    // The triangle reaches past the picture; that part draws nothing.
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) discard;
    // Up to 1.05 picture pixels per window pixel is one tap.
    ivec2 taps = ivec2(clamp(ceil(push.ratio - 0.05), vec2(1.0), vec2(4.0)));
    vec4 c;
    if (taps == ivec2(1)) {
        c = texture(picture, uv);
    } else {
        vec2 first = uv - vec2(taps - 1) * 0.5 * push.texel;
        c = vec4(0.0);
        for (int j = 0; j < taps.y; ++j) {
            for (int i = 0; i < taps.x; ++i) c += texture(picture, first + vec2(i, j) * push.texel);
        }
        c /= float(taps.x * taps.y);
    }
    color = push.mode.x > 0.5 ? c : vec4(c.rgb, 1.0);
}
