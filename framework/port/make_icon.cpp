// Draws the port's window icon, encodes it with the engine's PNG writer and
// writes it out as a C++ source holding the file's bytes:
//   make_icon OUTPUT.cpp [OUTPUT.png]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "engine/png/png.h"

namespace {

constexpr uint32_t SIZE = 256;

// Packs red into the lowest byte and alpha into the highest. Channels are clamped to 0..1 and
// rounded: 0.5 gives 127.5, stored as 128.
uint32_t rgba(float r, float g, float b, float a) {
    const auto channel = [](float v) {
        return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16 | channel(a) << 24;
}

// A turret's sight: a dark disc with a bright ring, four ticks and a centre
// dot, edges smoothed over one pixel.
std::vector<uint32_t> draw() {
    std::vector<uint32_t> pixels(SIZE * SIZE);
    const float centre = SIZE / 2.0f;
    for (uint32_t y = 0; y < SIZE; ++y) {
        for (uint32_t x = 0; x < SIZE; ++x) {
            // Measured from the pixel's middle, so columns 0 and 255 lie at -127.5 and 127.5 and
            // the picture is symmetric.
            const float dx = static_cast<float>(x) + 0.5f - centre,
                        dy = static_cast<float>(y) + 0.5f - centre;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Used as alpha: full up to 123 pixels from the centre, gone at 124.
            const float disc = std::fmin(std::fmax(124.0f - d, 0.0f), 1.0f);
            // Full from 95 to 113 pixels out, fading to nothing at 94 and 114.
            const float ring = std::fmin(std::fmax(10.0f - std::fabs(d - 104.0f), 0.0f), 1.0f);
            // Distance to the nearer axis, so one test draws all four ticks.
            const float across = std::fmin(std::fabs(dx), std::fabs(dy));
            const float tick =
                d > 56.0f && d < 92.0f ? std::fmin(std::fmax(6.0f - across, 0.0f), 1.0f) : 0.0f;
            const float dot = std::fmin(std::fmax(16.0f - d, 0.0f), 1.0f);
            // The strongest shape wins, so overlaps never add up beyond 1.
            const float light = std::fmax(std::fmax(ring, tick), dot);
            // Runs from 0.35 in the top row to almost 0.75 in the bottom one.
            const float shade = 0.35f + 0.4f * (static_cast<float>(y) / SIZE);
            const float r = 0.08f + light * 0.87f, g = 0.18f * shade + light * 0.5f,
                        b = 0.3f * shade + light * 0.1f;
            pixels[y * SIZE + x] = rgba(r, g, b, disc);
        }
    }
    return pixels;
}

}  // namespace

// Returns 2 for missing arguments and 1 for a failed write, so a build step can stop on either.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp [OUTPUT.png]\n", argv[0]);
        return 2;
    }
    const std::vector<uint32_t> pixels = draw();
    const std::vector<uint8_t> png = zarn::png::encode(pixels.data(), SIZE, SIZE);
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made by make_icon at build time.\n#include \"framework/port/icon.h\"\n\nnamespace port {\n\n"
        << "extern const uint8_t WINDOW_ICON[] = {";
    // The cast to unsigned prints each byte as a number; a uint8_t would go out as a character.
    for (size_t i = 0; i < png.size(); ++i)
        out << (i % 16 == 0 ? "\n   " : "") << ' ' << unsigned{png[i]} << ',';
    out << "\n};\nextern const size_t WINDOW_ICON_SIZE = " << png.size() << ";\n\n}  // namespace port\n";
    // Closing flushes the buffer, so the check below also catches a late write error.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc > 2 && !zarn::png::write_file(argv[2], pixels.data(), SIZE, SIZE)) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
