// Binary PPM images as the live window writes them ("P6\n<w> <h>\n255\n" and
// R, G, B bytes), read back as RGBA pixels with red in the lowest byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"

namespace zarn::test {

struct PpmImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // opaque
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// Throws naming the file when it is not such an image.
inline PpmImage read_ppm(const std::filesystem::path& path) {
    const std::string data = read_text(path);
    const auto fail = [&] {
        return std::runtime_error(path.string() + " is not a binary PPM of 8-bit samples");
    };
    // The header exactly as written: the pixels may begin with bytes that
    // read as white space.
    size_t at = 0;
    const auto number = [&](char after) {
        uint64_t n = 0;
        const size_t first = at;
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - first < 6)
            n = n * 10 + (data[at++] - '0');
        if (at == first || at >= data.size() || data[at++] != after) throw fail();
        return static_cast<uint32_t>(n);
    };
    if (data.compare(0, 3, "P6\n") != 0) throw fail();
    at = 3;
    const uint32_t width = number(' ');
    const uint32_t height = number('\n');
    if (number('\n') != 255 || data.size() != at + size_t{width} * height * 3) throw fail();
    const size_t header = at;
    PpmImage image{width, height, std::vector<uint32_t>(size_t{width} * height)};
    const auto* rgb = reinterpret_cast<const uint8_t*>(data.data() + header);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = rgb[3 * i] | rgb[3 * i + 1] << 8 | rgb[3 * i + 2] << 16 | 0xFF000000u;
    return image;
}

}  // namespace zarn::test
