// Texture words and texel decoding. A test-side encoder lays texels out as the
// PowerVR stores them (twiddled by quadrants, linear, VQ with a codebook,
// mipmapped with the smaller levels first), in every pixel format, anywhere
// in video memory up to its last byte; the decoder must give back the pixels
// a reference conversion makes of the same texels.
#include "engine/pvr/texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/texels.h"

namespace {

using namespace zarn::pvr;
using zarn::test::near;
using zarn::test::reference_16bit;
using zarn::test::reference_yuv;
using zarn::test::rgba;

constexpr size_t VRAM_SIZE = 8 << 20;

// Twiddled order by quadrants: a square's texels run through its top-left,
// bottom-left, top-right and bottom-right quadrants in turn, each the same way
// down to single texels; a non-square texture is a row or a column of squares.
uint32_t quadrant_order(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t side = std::min(w, h);
    uint32_t index = (x / side + y / side) * side * side;
    x %= side;
    y %= side;
    for (uint32_t half = side / 2; half >= 1; half /= 2) {
        index += ((x >= half ? 2 : 0) + (y >= half ? 1 : 0)) * half * half;
        x %= half;
        y %= half;
    }
    return index;
}

struct Layout {
    uint32_t format;
    uint32_t width, height;  // the largest level
    bool twiddled, vq, mipmapped;
    uint32_t palette_select = 0;  // tcw bits 21-26 for pal4, 25-26 for pal8
};

// The texture words of a layout at an address.
void words_for(const Layout& l, uint32_t address, uint32_t& tcw, uint32_t& tsp) {
    const auto code = [](uint32_t size) {
        uint32_t c = 0;
        while ((8u << c) < size) ++c;
        return c;
    };
    tcw = address >> 3 | l.format << 27 | (l.vq ? 1u << 30 : 0) | (l.mipmapped ? 1u << 31 : 0);
    if (!l.twiddled) tcw |= 1u << 26;
    if (l.format == TEX_PAL4) tcw |= l.palette_select << 21;
    if (l.format == TEX_PAL8) tcw |= l.palette_select << 25;
    tsp = code(l.width) << 3 | code(l.height);
}

// A texture in the layout: its bytes from its address on, and the pixels its
// largest level should decode to.
struct Fixture {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pixels;
    int tolerance = 0;
};

bool is_palette(uint32_t format) {
    return format == TEX_PAL4 || format == TEX_PAL8;
}

// Texel values of the largest level in row order: 16-bit words or palette
// indices. VQ textures are built of few distinct blocks (each 8 x 8 tile is
// one of five variants) so that a 256-entry codebook holds them.
std::vector<uint32_t> texel_values(const Layout& l, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t limit = l.format == TEX_PAL4 ? 16 : l.format == TEX_PAL8 ? 256 : 65536;
    std::vector<uint32_t> variants(5 * 64);
    for (uint32_t& v : variants) v = rng() % limit;
    std::vector<uint32_t> t(size_t(l.width) * l.height);
    for (uint32_t y = 0; y < l.height; ++y) {
        for (uint32_t x = 0; x < l.width; ++x) {
            t[y * l.width + x] =
                l.vq ? variants[((x / 8 + 3 * (y / 8)) % 5) * 64 + (y % 8) * 8 + x % 8] : rng() % limit;
        }
    }
    return t;
}

// The bytes of `count` texel values packed at the format's size.
void put_texel(std::vector<uint8_t>& out, size_t number, uint32_t format, uint32_t value) {
    if (format == TEX_PAL4) {
        out[number / 2] |= static_cast<uint8_t>(value << (number % 2 ? 4 : 0));
    } else if (format == TEX_PAL8) {
        out[number] = static_cast<uint8_t>(value);
    } else {
        out[2 * number] = static_cast<uint8_t>(value);
        out[2 * number + 1] = static_cast<uint8_t>(value >> 8);
    }
}

Fixture encode(const Layout& l, const uint32_t* palette, uint32_t seed) {
    const uint32_t w = l.width, h = l.height;
    const size_t n = size_t(w) * h;
    const std::vector<uint32_t> values = texel_values(l, seed);
    const uint32_t bits = l.format == TEX_PAL4 ? 4 : l.format == TEX_PAL8 ? 8 : 16;

    // Smaller levels first: levels 1 x 1 up to w/2 x w/2, as noise. Linear
    // data puts three texels' room before the 1 x 1 level; VQ index bytes
    // give the 1 x 1 level a byte of its own.
    size_t before = 0;
    if (l.mipmapped) {
        size_t smaller = 0;
        for (uint32_t e = 1; e < w; e *= 2) smaller += size_t(e) * e;
        before = l.vq ? 1 + (smaller - 1) / 4 : (3 + smaller) * bits / 8;
    }
    Fixture f;
    std::mt19937 rng(seed + 1);
    if (l.vq) {
        // Each codebook entry holds the texels whose twiddled numbers share
        // all but their low k bits.
        const uint32_t k = l.format == TEX_PAL4 ? 4 : l.format == TEX_PAL8 ? 3 : 2;
        std::vector<uint32_t> at(n);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) at[quadrant_order(x, y, w, h)] = y * w + x;
        }
        std::map<std::vector<uint32_t>, uint8_t> entries;
        std::vector<uint8_t> codebook(2048), indices(n >> k);
        for (size_t e = 0; e < indices.size(); ++e) {
            std::vector<uint32_t> block;
            for (size_t s = 0; s < (size_t(1) << k); ++s) block.push_back(values[at[(e << k) | s]]);
            auto found = entries.find(block);
            if (found == entries.end()) {
                if (entries.size() == 256) throw std::logic_error("too many codebook entries");
                found = entries.emplace(block, static_cast<uint8_t>(entries.size())).first;
                std::vector<uint8_t> packed(8);
                for (size_t s = 0; s < block.size(); ++s) put_texel(packed, s, l.format, block[s]);
                std::memcpy(&codebook[8 * found->second], packed.data(), 8);
            }
            indices[e] = found->second;
        }
        f.bytes = codebook;
        for (size_t i = 0; i < before; ++i) f.bytes.push_back(static_cast<uint8_t>(rng()));
        f.bytes.insert(f.bytes.end(), indices.begin(), indices.end());
    } else {
        f.bytes.resize(before);
        for (uint8_t& b : f.bytes) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> level(n * bits / 8);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t number = l.twiddled ? quadrant_order(x, y, w, h) : size_t(y) * w + x;
                put_texel(level, number, l.format, values[y * w + x]);
            }
        }
        f.bytes.insert(f.bytes.end(), level.begin(), level.end());
    }

    f.pixels.resize(n);
    const uint32_t base = l.format == TEX_PAL4 ? l.palette_select * 16 : l.palette_select * 256;
    for (size_t i = 0; i < n; ++i) {
        if (is_palette(l.format)) {
            f.pixels[i] = palette[base + values[i]];
        } else if (l.format == TEX_YUV422) {
            const size_t pair = i & ~size_t(1);
            f.pixels[i] = reference_yuv(values[i] >> 8, values[pair] & 0xFF, values[pair + 1] & 0xFF);
            f.tolerance = 1;
        } else {
            f.pixels[i] = reference_16bit(l.format, values[i]);
        }
    }
    return f;
}

std::string name_of(const Layout& l) {
    return std::string(PIXEL_FORMAT_NAMES[l.format]) + " " + std::to_string(l.width) + "x" +
           std::to_string(l.height) + (l.twiddled ? " twiddled" : " linear") + (l.vq ? " vq" : "") +
           (l.mipmapped ? " mipmapped" : "");
}

std::vector<Layout> every_layout() {
    std::vector<Layout> layouts;
    for (uint32_t format = 0; format < 7; ++format) {
        const bool palette = is_palette(format);
        const uint32_t select = format == TEX_PAL4 ? 37 : format == TEX_PAL8 ? 2 : 0;
        layouts.push_back({format, 32, 32, true, false, false, select});
        layouts.push_back({format, 64, 16, true, false, false, select});
        layouts.push_back({format, 8, 32, true, false, false, select});
        layouts.push_back({format, 16, 16, true, false, true, select});
        layouts.push_back({format, 32, 32, true, true, false, select});
        layouts.push_back({format, 32, 16, true, true, false, select});
        layouts.push_back({format, 16, 16, true, true, true, select});
        if (!palette) {
            layouts.push_back({format, 32, 8, false, false, false});
            layouts.push_back({format, 16, 16, false, false, true});
        }
    }
    return layouts;
}

std::vector<uint32_t> random_palette() {
    std::mt19937 rng(99);
    std::vector<uint32_t> p(1024);
    for (uint32_t& c : p) c = rng();
    return p;
}

TEST(Texture, EveryFormatAndLayoutDecodesAtBothEndsOfVideoMemory) {
    std::vector<uint8_t> vram(VRAM_SIZE);
    const std::vector<uint32_t> palette = random_palette();
    uint32_t seed = 1;
    for (const Layout& l : every_layout()) {
        SCOPED_TRACE(name_of(l));
        const Fixture f = encode(l, palette.data(), seed++);
        // The last address (a multiple of 8) at which the texture fits.
        const uint32_t last = static_cast<uint32_t>(VRAM_SIZE - f.bytes.size()) & ~7u;
        for (uint32_t address : {0u, 0x123450u, last, last + 8}) {
            SCOPED_TRACE(address);
            std::fill(vram.begin(), vram.end(), 0xA5);
            std::memcpy(vram.data() + std::min(address, last), f.bytes.data(), f.bytes.size());
            uint32_t tcw, tsp;
            words_for(l, address, tcw, tsp);
            TextureInfo info;
            ASSERT_TRUE(decode_texture_info(tcw, tsp, 0, info));
            EXPECT_EQ(info.width, l.width);
            EXPECT_EQ(info.height, l.height);
            EXPECT_EQ(info.twiddled, l.twiddled);
            // (VQ sizes count four texels an index byte, whatever the format.)
            if (!l.mipmapped && !(l.vq && is_palette(l.format))) {
                EXPECT_EQ(texture_size(info), f.bytes.size());
            }
            std::vector<uint32_t> out(3, 7);
            const bool ok = decode_texture(info, vram.data(), vram.size(), palette.data(), out);
            ASSERT_EQ(out.size(), f.pixels.size());
            if (address > last) {
                // One step too far: nothing is read past the end.
                EXPECT_FALSE(ok);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t p) { return p == 0; }));
                continue;
            }
            ASSERT_TRUE(ok);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(near(out[i], f.pixels[i], f.tolerance))
                    << "pixel " << i % l.width << "," << i / l.width << ": " << std::hex << out[i] << " for "
                    << f.pixels[i];
            }
        }
    }
}

TEST(Texture, WordsGiveTheTexturesTheyName) {
    TextureInfo info;
    // pal4, selector 0, address field 0x100, 64 x 64.
    ASSERT_TRUE(decode_texture_info(5u << 27 | 0x100, 3 << 3 | 3, 0, info));
    EXPECT_EQ(info.address, 0x800u);
    EXPECT_EQ(info.format, TEX_PAL4);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 64u);
    EXPECT_TRUE(info.twiddled);
    EXPECT_EQ(info.palette_base, 0u);
    EXPECT_EQ(describe_texture(info), "64x64 pal4 twiddled at 0x000800");

    ASSERT_TRUE(decode_texture_info(6u << 27 | 3u << 25, 0, 0, info));
    EXPECT_EQ(info.palette_base, 768u);
    ASSERT_TRUE(decode_texture_info(5u << 27 | 0x3Fu << 21, 0, 0, info));
    EXPECT_EQ(info.palette_base, 1008u);
    EXPECT_TRUE(info.stride_select);
    EXPECT_TRUE(info.twiddled);

    // Mipmapped textures are square, whatever the height says.
    ASSERT_TRUE(decode_texture_info(1u << 31 | 1u << 30 | 1u << 27 | 0x1FFFFF, 5 << 3 | 3, 0, info));
    EXPECT_EQ(info.width, 256u);
    EXPECT_EQ(info.height, 256u);
    EXPECT_EQ(info.address, 0xFFFFF8u);
    EXPECT_EQ(describe_texture(info), "256x256 565 twiddled vq mipmapped at 0xfffff8");
    EXPECT_EQ(texture_size(info), (256u * 256 + 256 * 256 / 3 + 1) / 4 + 2048);

    // Bit 26 or bit 25 makes a non-palette texture linear; a stride replaces
    // the width of a stride-select texture.
    ASSERT_TRUE(decode_texture_info(1u << 26, 0, 0, info));
    EXPECT_FALSE(info.twiddled);
    ASSERT_TRUE(decode_texture_info(1u << 25, 7 << 3, 0, info));
    EXPECT_FALSE(info.twiddled);
    EXPECT_EQ(info.width, 1024u);
    ASSERT_TRUE(decode_texture_info(1u << 25, 0, 640, info));
    EXPECT_EQ(info.width, 640u);
    EXPECT_FALSE(decode_texture_info(1u << 25, 0, 1056, info));

    // The reserved format has neither words, size nor pixels.
    EXPECT_FALSE(decode_texture_info(7u << 27, 0, 0, info));
    info = TextureInfo{};
    info.format = TEX_RESERVED;
    EXPECT_EQ(texture_size(info), 0u);
    std::vector<uint8_t> vram(4096);
    std::vector<uint32_t> out;
    EXPECT_FALSE(decode_texture(info, vram.data(), vram.size(), nullptr, out));
    EXPECT_EQ(out, std::vector<uint32_t>(64, 0));

    // The largest level's place after the smaller ones.
    info = TextureInfo{};
    info.mipmapped = true;
    EXPECT_EQ(largest_level_offset(info), 48u);
    info.vq = true;
    EXPECT_EQ(largest_level_offset(info), 6u);
}

TEST(Texture, ColoursOfTheSixteenBitFormatsAndThePalette) {
    const uint16_t texels[4] = {0x8000, 0x7FFF, 0xF800, 0x001F};
    uint32_t out[4];
    convert_texels(TEX_ARGB1555, texels, 2, 2, out);
    EXPECT_EQ(out[0], 0xFF000000u);  // opaque black
    EXPECT_EQ(out[1], 0x00FFFFFFu);  // transparent white
    convert_texels(TEX_RGB565, texels, 4, 1, out);
    EXPECT_EQ(out[2], 0xFF0000FFu);  // pure red
    EXPECT_EQ(out[3], 0xFFFF0000u);  // pure blue
    convert_texels(TEX_ARGB4444, texels, 4, 1, out);
    EXPECT_EQ(out[1], 0x77FFFFFFu);

    // YUV: neutral chroma gives grey at each pixel's own luma; the divisions
    // truncate toward zero (green 128, not 129, for these).
    const uint16_t yuv[4] = {uint16_t(40 << 8 | 128), uint16_t(220 << 8 | 128), uint16_t(100 << 8 | 200),
                             uint16_t(100 << 8 | 50)};
    convert_texels(TEX_YUV422, yuv, 4, 1, out);
    EXPECT_EQ(out[0], 0xFF282828u);
    EXPECT_EQ(out[1], 0xFFDCDCDCu);
    EXPECT_EQ(out[2], rgba(0, 128, 223, 255));
    EXPECT_EQ(out[3], rgba(0, 128, 223, 255));
    out[0] = 5;
    convert_texels(TEX_YUV422, yuv, 1, 1, out);
    EXPECT_EQ(out[0], 5u);

    std::vector<uint32_t> ram(1024), converted(1024, 9);
    for (uint32_t i = 0; i < 1024; ++i) ram[i] = i * 0x9E3779B1u;
    for (uint32_t format = 0; format < 3; ++format) {
        convert_palette(ram.data(), format, converted.data());
        for (uint32_t i = 0; i < 1024; i += 37)
            EXPECT_EQ(converted[i], reference_16bit(format, ram[i] & 0xFFFF)) << i;
    }
    convert_palette(ram.data(), PAL_ARGB8888, converted.data());
    EXPECT_EQ(converted[1], rgba(0x37, 0x79, 0xB1, 0x9E));
    const std::vector<uint32_t> before = converted;
    convert_palette(ram.data(), 4, converted.data());
    EXPECT_EQ(converted, before);
}

TEST(Texture, AStrideWidthStaysInsideVideoMemory) {
    // An odd stride on a twiddled (palette) texture of height 8: its last
    // column lies in an 8 x 8 block of its own, whose twiddled texel numbers
    // reach past width x height.
    TextureInfo info;
    ASSERT_TRUE(decode_texture_info(6u << 27 | 1u << 25, 0, 101, info));
    ASSERT_EQ(info.width, 101u);
    ASSERT_TRUE(info.twiddled);
    const std::vector<uint32_t> palette = random_palette();
    std::vector<uint8_t> vram(101 * 8, 1);
    std::vector<uint32_t> out;
    EXPECT_FALSE(decode_texture(info, vram.data(), vram.size(), palette.data(), out));
    // Column 100 is column 4 of block 12: its bottom texel is number 12 x 64 + 32 + 21.
    vram.resize(12 * 64 + 32 + 21 + 1, 1);
    EXPECT_TRUE(decode_texture(info, vram.data(), vram.size(), palette.data(), out));
    EXPECT_EQ(out, std::vector<uint32_t>(101 * 8, palette[256 + 1]));
}

}  // namespace
