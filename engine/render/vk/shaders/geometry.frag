// Geometry: the PowerVR's texture and shading instructions, offset colour,
// fog, punch-through alpha test and the inverse tile clip, with the depth
// written from the interpolated 1/w.
#version 450

#include "geometry_push.glsl"

const int FLAG_TEXTURED = 0x4;
const int FLAG_IGNORE_TEXTURE_ALPHA = 0x8;
const int FLAG_OFFSET = 0x10;
const int FLAG_ALPHA_TEST = 0x20;
const int FLAG_USE_ALPHA = 0x40;
const int FLAG_OUTSIDE_CLIP = 0x200;

const int FOG_TABLE = 0;
const int FOG_VERTEX = 1;
const int FOG_TABLE_MODE_2 = 3;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(location = 0) in vec4 colour_w;
layout(location = 1) in vec4 offset_w;
layout(location = 2) in vec3 uv_w;
layout(location = 3) in float fog_factor;

layout(location = 0) out vec4 result;

void main() {
    const int flags = push.flags;
    const float w = uv_w.z;
    vec4 colour = colour_w / w;
    const vec4 offset = offset_w / w;
    if ((flags & FLAG_USE_ALPHA) == 0) colour.a = 1.0;
    const int fog_mode = (flags >> 7) & 3;

    // Sampled before any fragment is discarded, so the level of detail
    // comes from whole pixel quads.
    vec4 c;
    if ((flags & FLAG_TEXTURED) == 0) {
        c = fog_mode == FOG_TABLE_MODE_2 ? vec4(push.table_fog_colour.rgb, fog_factor) : colour;
    } else {
        vec4 t = texture(tex, uv_w.xy / w);
        if ((flags & FLAG_IGNORE_TEXTURE_ALPHA) != 0) t.a = 1.0;
        switch (flags & 3) {
        case 0:  // decal
            c = t;
            break;
        case 1:  // modulate
            c = vec4(t.rgb * colour.rgb, t.a);
            break;
        case 2:  // decal alpha
            c = vec4(mix(colour.rgb, t.rgb, t.a), colour.a);
            break;
        default:  // modulate alpha
            c = t * colour;
            break;
        }
    }

    if ((flags & FLAG_OUTSIDE_CLIP) != 0) {
        const vec2 p = gl_FragCoord.xy;
        const vec4 r = push.clip_rect;
        if (p.x >= r.x && p.x < r.z && p.y >= r.y && p.y < r.w) discard;
    }

    if ((flags & FLAG_OFFSET) != 0) c.rgb += offset.rgb;
    if (fog_mode == FOG_TABLE) {
        c.rgb = mix(c.rgb, push.table_fog_colour.rgb, clamp(fog_factor, 0.0, 1.0));
    } else if (fog_mode == FOG_VERTEX && (flags & FLAG_OFFSET) != 0) {
        c.rgb = mix(c.rgb, push.vertex_fog_colour.rgb, clamp(offset.a, 0.0, 1.0));
    }

    if ((flags & FLAG_ALPHA_TEST) != 0) {
        // The reference is a byte over 255: compared in bytes, so that an
        // alpha equal to it passes however the division rounded.
        const float alpha_byte = floor(c.a * 255.0 + 0.5);
        if (alpha_byte < push.alpha_ref * 255.0 - 0.001) discard;
        c.a = 1.0;
    }

    result = clamp(c, 0.0, 1.0);
    gl_FragDepth = depth_of(w);
}
