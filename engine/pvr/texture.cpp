/*
 * Turns texture control words and video memory into 32-bit pixels with red in the low byte.
 * decode_texture_info unpacks the control words into a TextureInfo, which the size, description
 * and decoding functions take as input. decode_texture finds the largest mipmap level, works out
 * texel order with Twiddle and checks the memory range before reading. Palette formats go straight
 * to the output through palette_entry, which copies entries as they are, so the palette must
 * already be in output form, as convert_palette writes it. Other formats are gathered as 16-bit
 * texels and passed to convert_texels.
 */
#include "engine/pvr/texture.h"

#include <algorithm>
#include <cstdio>

namespace zarn::pvr {

namespace {

constexpr uint32_t MAX_WIDTH = 1024;

// Repeating the top bits at the bottom makes the range reach both ends: 0 gives 0, 16 gives 132
// and 31 gives 255.
uint32_t expand5(uint32_t x) {
    return x << 3 | x >> 2;
}
uint32_t expand6(uint32_t x) {
    return x << 2 | x >> 4;
}
// The channels are not masked, so a value above 255 would spill into the next one; callers must
// pass bytes.
uint32_t pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// The three 16-bit colour formats, shared by texels and the palette.
uint32_t from_argb1555(uint32_t c) {
    return pixel(expand5(c >> 10 & 31), expand5(c >> 5 & 31), expand5(c & 31), c & 0x8000 ? 255 : 0);
}
uint32_t from_rgb565(uint32_t c) {
    return pixel(expand5(c >> 11 & 31), expand6(c >> 5 & 63), expand5(c & 31), 255);
}
uint32_t from_argb4444(uint32_t c) {
    // Multiplying by 17 repeats the four bits: 8 becomes 0x88 and 15 becomes 255.
    return pixel((c >> 8 & 15) * 17, (c >> 4 & 15) * 17, (c & 15) * 17, (c >> 12 & 15) * 17);
}

uint32_t clamp_byte(int v) {
    return static_cast<uint32_t>(std::clamp(v, 0, 255));
}

// The bits a coordinate below `size` needs.
uint32_t bits_for(uint32_t size) {
    // Sizes 0 and 1 need no bits; 640 needs 10, since 512 < 640 <= 1024.
    uint32_t bits = 0;
    while ((uint64_t(1) << bits) < size) ++bits;
    return bits;
}

// Twiddled order: the bits of y and x interleaved from bit 0, y first, while
// both sides have bits; the longer side's remaining bits follow in order. The
// index of (x, y) is x_part[x] | y_part[y].
struct Twiddle {
    Twiddle(uint32_t width, uint32_t height) : x_part(width), y_part(height) {
        const uint32_t common = std::min(bits_for(width), bits_for(height));
        const auto spread = [common](uint32_t v, uint32_t first) {
            uint32_t t = 0;
            for (uint32_t bit = 0; v >> bit; ++bit) {
                // For 8 x 16, common is 3. x = 5 goes to bits 1 and 5 (34), y = 9 goes to bits 0
                // and 6 (65), so the texel's index is 99.
                const uint32_t at = bit < common ? 2 * bit + first : common + bit;
                t |= ((v >> bit) & 1) << at;
            }
            return t;
        };
        for (uint32_t x = 0; x < width; ++x) x_part[x] = spread(x, 1);
        for (uint32_t y = 0; y < height; ++y) y_part[y] = spread(y, 0);
    }
    // One past the largest index: width x height unless a side is not a power of two.
    uint64_t span() const {
        // back() needs a non-empty vector. The last entries are the largest, because spreading the
        // bits keeps their order.
        if (x_part.empty() || y_part.empty()) return 0;
        return uint64_t(x_part.back()) + y_part.back() + 1;
    }
    std::vector<uint32_t> x_part, y_part;
};

// The palette entry for an index; entries past the palette read as 0.
uint32_t palette_entry(const uint32_t* palette, uint32_t base, uint32_t index) {
    const uint32_t entry = base + index;
    return entry < PALETTE_ENTRIES ? palette[entry] : 0;
}

}  // namespace

bool decode_texture_info(uint32_t tcw, uint32_t tsp, uint32_t stride, TextureInfo& info) {
    // The low 21 bits count units of 8 bytes: 0x1000 gives address 0x8000.
    info.address = (tcw << 3) & 0x00FFFFF8;
    info.format = (tcw >> TCW_FORMAT_SHIFT) & 7;
    info.vq = (tcw & TCW_VQ) != 0;
    info.mipmapped = (tcw & TCW_MIPMAPPED) != 0;
    info.stride_select = (tcw & TCW_STRIDE_SELECT) != 0;
    info.palette_base = 0;
    info.width = 8u << ((tsp >> TSP_SIZE_U_SHIFT) & 7);
    info.height = 8u << ((tsp >> TSP_SIZE_V_SHIFT) & 7);
    // Palette and VQ textures are always twiddled; the others unless bit 25 or 26 is set.
    const bool palette = info.format == TEX_PAL4 || info.format == TEX_PAL8;
    info.twiddled = info.vq || palette || (tcw & (TCW_STRIDE_SELECT | TCW_SCAN_ORDER)) == 0;
    // The size fields give 8 to 1024, so the width check below can fail only through this stride.
    // A stride of 0 keeps the width from tsp.
    if (info.stride_select && stride != 0) info.width = stride;
    // Pal4 selects one of 64 banks of 16 entries, pal8 one of 4 banks of 256; selector 5 in pal4
    // gives base 80.
    if (info.format == TEX_PAL4) info.palette_base = ((tcw >> TCW_PAL4_SELECT_SHIFT) & 0x3F) * 16;
    if (info.format == TEX_PAL8) info.palette_base = ((tcw >> TCW_PAL8_SELECT_SHIFT) & 3) * 256;
    // On false the fields above are already filled in, but the square rule for mipmapped textures
    // has not been applied.
    if (info.format == TEX_RESERVED) return false;
    if (info.width > MAX_WIDTH) return false;
    // Mipmapped textures are square.
    if (info.mipmapped) info.height = info.width;
    return true;
}

uint32_t texture_size(const TextureInfo& info) {
    uint64_t n = uint64_t(info.width) * info.height;
    if (info.mipmapped) n += n / 3 + 1;
    if (info.vq) return static_cast<uint32_t>(n / 4 + VQ_CODEBOOK_BYTES);
    // Without mipmaps, 256 x 256 texels take 32768 bytes as pal4, 65536 as pal8 and 131072 in a
    // 16-bit format.
    switch (info.format) {
        case TEX_PAL4:
            return static_cast<uint32_t>(n / 2);
        case TEX_PAL8:
            return static_cast<uint32_t>(n);
        case TEX_RESERVED:
            return 0;
        default:
            return static_cast<uint32_t>(2 * n);
    }
}

std::string describe_texture(const TextureInfo& info) {
    char text[160];
    std::snprintf(text, sizeof text, "%ux%u %s%s%s%s at 0x%06x", info.width, info.height,
                  PIXEL_FORMAT_NAMES[info.format & 7], info.twiddled ? " twiddled" : " linear",
                  info.vq ? " vq" : "", info.mipmapped ? " mipmapped" : "", info.address);
    return text;
}

void convert_palette(const uint32_t* palette_ram, uint32_t format, uint32_t* out) {
    for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        const uint32_t c = palette_ram[i];
        switch (format) {
            case PAL_ARGB1555:
                out[i] = from_argb1555(c);
                break;
            case PAL_RGB565:
                out[i] = from_rgb565(c);
                break;
            case PAL_ARGB4444:
                out[i] = from_argb4444(c);
                break;
            case PAL_ARGB8888:
                // Red and blue trade places: 0x80FF4020 becomes 0x802040FF.
                out[i] = pixel(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c >> 24);
                break;
            default:
                // An unknown format returns at the first entry, leaving out untouched.
                return;
        }
    }
}

uint32_t largest_level_offset(const TextureInfo& info) {
    if (!info.mipmapped) return 0;
    uint64_t smaller = 0;  // texels of the smaller levels
    for (uint64_t e = 1; e < info.width; e *= 2) smaller += e * e;
    // The smaller levels come first in memory. For width 8 they hold 1 + 4 + 16 = 21 texels,
    // giving 21 / 4 + 1 = 6 index bytes: one each for 1 x 1 and 2 x 2, four for 4 x 4. The
    // codebook is not included.
    if (info.vq) return static_cast<uint32_t>(smaller / 4 + 1);
    // Three texels' worth of space precede the 1 x 1 level.
    const uint64_t bits = info.format == TEX_PAL4 ? 4 : info.format == TEX_PAL8 ? 8 : 16;
    // For width 8 this is 24 texels: 12 bytes as pal4, 24 as pal8, 48 in a 16-bit format.
    return static_cast<uint32_t>((smaller + 3) * bits / 8);
}

void convert_texels(uint32_t format, const uint16_t* texels, uint32_t width, uint32_t height, uint32_t* out) {
    const size_t n = size_t(width) * height;
    switch (format) {
        case TEX_ARGB1555:
            for (size_t i = 0; i < n; ++i) out[i] = from_argb1555(texels[i]);
            break;
        case TEX_RGB565:
            for (size_t i = 0; i < n; ++i) out[i] = from_rgb565(texels[i]);
            break;
        case TEX_ARGB4444:
            for (size_t i = 0; i < n; ++i) out[i] = from_argb4444(texels[i]);
            break;
        case TEX_YUV422:
            if (width < 2) break;
            for (uint32_t y = 0; y < height; ++y) {
                const uint16_t* row = texels + size_t(y) * width;
                uint32_t* dst = out + size_t(y) * width;
                // Pixels are handled in pairs, so with an odd width the last column is left as the
                // caller set it.
                for (uint32_t x = 0; x + 1 < width; x += 2) {
                    // U and Y0, then V and Y1: one chroma pair for two pixels.
                    const int u = (row[x] & 0xFF) - 128, v = (row[x + 1] & 0xFF) - 128;
                    const int luma[2] = {row[x] >> 8, row[x + 1] >> 8};
                    for (int k = 0; k < 2; ++k) {
                        const int l = luma[k];
                        // With l = 100, u = 64 and v = -64 the pixel is red 12, green 122, blue
                        // 210. Bright or strongly coloured input leaves 0-255, hence the clamps.
                        dst[x + k] = pixel(clamp_byte(l + 11 * v / 8), clamp_byte(l - (11 * u + 22 * v) / 32),
                                           clamp_byte(l + 110 * u / 64), 255);
                    }
                }
            }
            break;
        case TEX_BUMP:
            // Bump texels are not read; the whole picture gets one constant colour.
            std::fill(out, out + n, pixel(0x80, 0x80, 0xFF, 0xFF));
            break;
        default:
            break;
    }
}

bool decode_texture(const TextureInfo& info, const uint8_t* vram, size_t vram_size, const uint32_t* palette,
                    std::vector<uint32_t>& out) {
    const uint32_t w = info.width, h = info.height;
    const size_t n = size_t(w) * h;
    // Sized and zeroed before the checks, so a false return still leaves a blank picture of the
    // right size.
    out.assign(n, 0);
    const bool palette_format = info.format == TEX_PAL4 || info.format == TEX_PAL8;
    if (info.format == TEX_RESERVED || !vram || (palette_format && !palette)) return false;

    const uint64_t start = uint64_t(info.address) + largest_level_offset(info);
    std::vector<uint16_t> texels;
    if (!palette_format) texels.resize(n);

    if (info.vq) {
        const Twiddle order(w, h);
        // Texels per codebook entry: 16 for pal4, 8 for pal8, 4 for 16-bit formats.
        const uint32_t k = info.format == TEX_PAL4 ? 4 : info.format == TEX_PAL8 ? 3 : 2;
        // The highest index read can lie past n when a side is not a power of two: 640 x 512 at
        // four texels per entry needs 90112 index bytes, not 81920.
        const uint64_t index_bytes =
            std::max<uint64_t>(n >> k, order.span() ? ((order.span() - 1) >> k) + 1 : 0);
        if (vram_size < uint64_t(info.address) + VQ_CODEBOOK_BYTES ||
            vram_size < start + VQ_CODEBOOK_BYTES + index_bytes) {
            std::fill(out.begin(), out.end(), 0);
            return false;
        }
        const uint8_t* codebook = vram + info.address;
        const uint8_t* indices = vram + start + VQ_CODEBOOK_BYTES;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // The high bits of m pick the index byte and the low k bits the texel within the
                // 8-byte entry. In a 16-bit format (3, 1) gives m = 11: index byte 2, texel 3,
                // entry bytes 6 and 7.
                const uint32_t m = order.x_part[x] | order.y_part[y];
                const uint8_t* entry = codebook + 8 * indices[m >> k];
                const size_t at = size_t(y) * w + x;
                if (info.format == TEX_PAL8) {
                    out[at] = palette_entry(palette, info.palette_base, entry[m & 7]);
                } else if (info.format == TEX_PAL4) {
                    // Two texels share a byte, the even one in the low four bits.
                    const uint8_t pair = entry[(m & 15) >> 1];
                    out[at] = palette_entry(palette, info.palette_base, m & 1 ? pair >> 4 : pair & 15);
                } else {
                    texels[at] = static_cast<uint16_t>(entry[2 * (m & 3)] | entry[2 * (m & 3) + 1] << 8);
                }
            }
        }
    } else {
        std::vector<uint32_t> x_part(w), y_part(h);
        uint64_t span = n;  // texel numbers used: 0 to span - 1
        if (info.twiddled) {
            Twiddle order(w, h);
            // A twiddled 640 x 512 texture has 327680 texels but reaches texel number 360447, so
            // the memory check must use the span.
            span = std::max<uint64_t>(n, order.span());
            x_part = std::move(order.x_part);
            y_part = std::move(order.y_part);
        } else {
            for (uint32_t x = 0; x < w; ++x) x_part[x] = x;
            for (uint32_t y = 0; y < h; ++y) y_part[y] = y * w;
        }
        const uint64_t bytes = info.format == TEX_PAL8   ? span
                               : info.format == TEX_PAL4 ? (span + 1) / 2
                                                         : 2 * span;
        if (vram_size < start + bytes) return false;
        const uint8_t* level = vram + start;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Adding serves both orders: twiddled parts share no bits, so the sum equals their
                // OR, and linear parts are column plus row start.
                const uint32_t number = x_part[x] + y_part[y];
                const size_t at = size_t(y) * w + x;
                if (info.format == TEX_PAL8) {
                    out[at] = palette_entry(palette, info.palette_base, level[number]);
                } else if (info.format == TEX_PAL4) {
                    const uint8_t pair = level[number / 2];
                    out[at] = palette_entry(palette, info.palette_base, number & 1 ? pair >> 4 : pair & 15);
                } else {
                    // Joining two bytes, low one first, works at an odd address and on a host of
                    // either byte order.
                    texels[at] =
                        static_cast<uint16_t>(level[2 * size_t(number)] | level[2 * size_t(number) + 1] << 8);
                }
            }
        }
    }
    if (!palette_format) convert_texels(info.format, texels.data(), w, h, out.data());
    return true;
}

}  // namespace zarn::pvr
