// Reads a texture back through a draw: mode 0 fetches the texels of one mip
// level unfiltered (pixel x, y is texel x, y), mode 1 samples through the
// texture's sampler at uv = pixel centre x scale + offset and the given level
// of detail, mode 2 writes the number of mip levels in red.
#version 450

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(push_constant) uniform Push {
    vec2 scale;
    vec2 offset;
    float lod;
    int level;
    int mode;
} push;

layout(location = 0) out vec4 colour;

void main() {
    if (push.mode == 0) {
        colour = texelFetch(tex, ivec2(gl_FragCoord.xy), push.level);
    } else if (push.mode == 1) {
        colour = textureLod(tex, gl_FragCoord.xy * push.scale + push.offset, push.lod);
    } else {
        colour = vec4(float(textureQueryLevels(tex)) / 255.0, 0.0, 0.0, 1.0);
    }
}
