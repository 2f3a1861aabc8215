#include "engine/pvr/framebuffer.h"

#include <cstdio>

#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"

namespace zarn::pvr {

namespace {

constexpr uint32_t FB_R_CTRL_ENABLE = 1u << 0;
constexpr uint32_t FB_MAX_DISPLAY_WIDTH = 1024;
// At the 13.5 MHz pixel clock the display shows one field of at most 240 lines.
constexpr uint32_t FB_FIELD_LINES = 240;
constexpr uint32_t FB_ADDRESS_MASK = 0xFFFFFF;
constexpr uint32_t FB_W_PACK_MODE_INVALID = 7;
// Framebuffer formats of FB_W_CTRL's pack modes 0-6: 0555 KRGB, 565, 4444,
// 1555 (stored as 555), 888, 0888 KRGB and 8888 (both 32-bit).
constexpr uint32_t PACK_MODE_FORMAT[7] = {FB_RGB555, FB_RGB565,   FB_ARGB4444, FB_RGB555,
                                          FB_RGB888, FB_ARGB8888, FB_ARGB8888};

const char* format_name(uint32_t format) {
    static const char* const names[5] = {"RGB555", "RGB565", "RGB888", "ARGB8888", "ARGB4444"};
    return format < 5 ? names[format] : names[0];
}

bool known_format(uint32_t format) {
    return format <= FB_ARGB4444;
}

// Framebuffers are seen through the 32-bit path: their address and every
// byte after it are 32-bit-path addresses, whose words the store holds
// interleaved by bank (mem::vram64_offset). One line at a time: a line that
// starts on a word and stays in one bank has a word of its own every 8 bytes
// of the store, which spares mapping each byte.
class LineView {
public:
    LineView(uint32_t start, uint32_t bytes)
        : start_(start),
          base_(mem::vram64_offset(start)),
          direct_((start & 3) == 0 && (start < mem::VRAM32_BANK) == (start + bytes <= mem::VRAM32_BANK)) {}
    // The store offset of the line's byte k.
    uint32_t offset(uint32_t k) const {
        return direct_ ? base_ + ((k & ~3u) << 1) + (k & 3) : mem::vram64_offset(start_ + k);
    }
    // The pixel of bpp bytes at the line's byte k, as a little-endian value.
    uint32_t load(const uint8_t* vram, uint32_t k, uint32_t bpp) const {
        if (direct_ && bpp != 3) {
            const uint8_t* p = vram + base_ + ((k & ~3u) << 1) + (k & 3);
            return bpp == 2 ? p[0] | p[1] << 8 : p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < bpp; ++i) v |= uint32_t{vram[offset(k + i)]} << 8 * i;
        return v;
    }
    void store(uint8_t* vram, uint32_t k, uint32_t bpp, uint32_t v) const {
        if (direct_ && bpp != 3) {
            uint8_t* p = vram + base_ + ((k & ~3u) << 1) + (k & 3);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            if (bpp == 4) {
                p[2] = static_cast<uint8_t>(v >> 16);
                p[3] = static_cast<uint8_t>(v >> 24);
            }
            return;
        }
        for (uint32_t i = 0; i < bpp; ++i) vram[offset(k + i)] = static_cast<uint8_t>(v >> 8 * i);
    }

private:
    uint32_t start_;
    uint32_t base_;
    bool direct_;
};

// Whether every line of the framebuffer, with its padding, lies within the
// 32-bit path's bytes that vram holds. Divided rather than multiplied out:
// the product of three 32-bit fields need not fit in 64 bits.
bool lies_within(const FramebufferInfo& info, size_t vram_size) {
    if (info.address > vram_size) return false;
    const uint64_t line = uint64_t{bytes_per_pixel(info.format)} * (uint64_t{info.width} + info.padding);
    if (line == 0 || info.height == 0) return true;
    if (info.height > (vram_size - info.address) / line) return false;
    const uint64_t bytes = line * info.height;
    if (info.address + bytes > mem::VRAM_SIZE) return false;
    return mem::vram32_store_range(info.address, bytes).end <= vram_size;
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// The framebuffer's pixels line by line, as little-endian values of their
// bytes, through the one conversion of the format.
template <uint32_t bpp, typename Convert>
void read_pixels(const FramebufferInfo& info, const uint8_t* vram, uint32_t* dst, Convert convert) {
    for (uint32_t y = 0; y < info.height; ++y) {
        const LineView line(info.address + y * (info.width + info.padding) * bpp, info.width * bpp);
        for (uint32_t x = 0, k = 0; x < info.width; ++x, k += bpp) *dst++ = convert(line.load(vram, k, bpp));
    }
}

// A width x height image into the framebuffer, scaled by the nearest pixel,
// each pixel stored as the little-endian value that encode gives.
template <uint32_t bpp, typename Encode>
void write_pixels(const FramebufferInfo& info, const uint32_t* pixels, uint32_t width, uint32_t height,
                  uint8_t* vram, Encode encode) {
    for (uint32_t i = 0; i < info.height; ++i) {
        const uint64_t source_line = height == info.height ? i : uint64_t{height} * i / info.height;
        const uint32_t* source = pixels + source_line * width;
        const LineView line(info.address + i * (info.width + info.padding) * bpp, info.width * bpp);
        for (uint32_t j = 0, k = 0; j < info.width; ++j, k += bpp) {
            const uint64_t source_column = width == info.width ? j : uint64_t{j} * width / info.width;
            const uint32_t px = source[source_column];
            line.store(vram, k, bpp, encode(px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF));
        }
    }
}

}  // namespace

uint32_t bytes_per_pixel(uint32_t format) {
    switch (format) {
        case FB_RGB555:
        case FB_RGB565:
        case FB_ARGB4444:
            return 2;
        case FB_RGB888:
            return 3;
        default:
            return 4;
    }
}

bool display_fb_info(const uint32_t* regs, FramebufferInfo& out) {
    out = FramebufferInfo{};
    if (!regs) return false;
    const uint32_t ctrl = regs[PVR_FB_R_CTRL >> 2];
    out.enabled = ctrl & FB_R_CTRL_ENABLE;
    out.format = (ctrl >> 2) & 3;
    out.concat = (ctrl >> 4) & 7;
    out.address = regs[PVR_FB_R_SOF1 >> 2] & FB_ADDRESS_MASK;

    // FB_R_SIZE counts 32-bit words: per line less one, lines less one, and
    // skipped after each line plus one.
    const uint32_t size = regs[PVR_FB_R_SIZE >> 2];
    const uint32_t x = size & 0x3FF, y = (size >> 10) & 0x3FF, m = (size >> 20) & 0x3FF;
    const uint32_t line16 = 2 * x + 2;          // in 16-bit pixels
    const uint32_t skip16 = m ? 2 * m - 2 : 0;  // the same
    switch (out.format) {
        case FB_RGB888:  // two thirds of each, in fixed point
            out.width = (line16 * 0xAAAC) >> 16;
            out.padding = (((2 * skip16) & 0xFFFF) * 0xAAAB) >> 17;
            break;
        case FB_ARGB8888:
            out.width = line16 / 2;
            out.padding = skip16 / 2;
            break;
        default:
            out.width = line16;
            out.padding = skip16;
            break;
    }
    out.height = y + 1;
    if (!(ctrl & PVR_FB_R_CTRL_27MHZ) && out.height > FB_FIELD_LINES) out.height = FB_FIELD_LINES;
    return out.width <= FB_MAX_DISPLAY_WIDTH;
}

bool target_fb_info(const uint32_t* regs, uint32_t default_width, uint32_t default_height,
                    FramebufferInfo& out) {
    out = FramebufferInfo{};
    if (!regs) return false;
    const uint32_t x_max = (regs[PVR_FB_X_CLIP >> 2] >> 16) & 0x7FF;
    const uint32_t y_max = (regs[PVR_FB_Y_CLIP >> 2] >> 16) & 0x3FF;
    const bool clipped = x_max != 0 && y_max != 0;
    const uint32_t width = clipped ? x_max + 1 : default_width;
    const uint32_t height = clipped ? y_max + 1 : default_height;
    if (width == 0 || height == 0) return false;
    const uint32_t mode = regs[PVR_FB_W_CTRL >> 2] & 7;
    if (mode == FB_W_PACK_MODE_INVALID) return false;

    out.format = PACK_MODE_FORMAT[mode];
    out.address = regs[PVR_FB_W_SOF1 >> 2] & FB_ADDRESS_MASK;
    out.width = width;
    out.height = height;
    out.enabled = true;
    // FB_W_LINESTRIDE counts 64-bit words.
    const uint32_t line_pixels = ((regs[PVR_FB_W_LINESTRIDE >> 2] * 8) & 0xFF8) / bytes_per_pixel(out.format);
    out.padding = line_pixels > width ? line_pixels - width : 0;
    return true;
}

std::string describe_framebuffer(const FramebufferInfo& info) {
    char text[160];
    std::snprintf(text, sizeof text, "%ux%u %s at 0x%06x, stride +%u%s", info.width, info.height,
                  format_name(info.format), info.address, info.padding, info.enabled ? "" : " (display off)");
    return text;
}

bool read_framebuffer(const FramebufferInfo& info, const uint8_t* vram, size_t vram_size,
                      std::vector<uint32_t>& out) {
    if (!vram || !known_format(info.format) || !lies_within(info, vram_size)) return false;
    const uint32_t c = info.concat;
    out.assign(size_t{info.width} * info.height, 0);
    uint32_t* dst = out.data();
    switch (info.format) {
        case FB_RGB555:
            read_pixels<2>(info, vram, dst, [c](uint32_t v) {
                return rgba(((v >> 10) & 31) << 3 | c, ((v >> 5) & 31) << 3 | c, (v & 31) << 3 | c);
            });
            break;
        case FB_RGB565:
            read_pixels<2>(info, vram, dst, [c](uint32_t v) {
                return rgba((v >> 11) << 3 | c, ((v >> 5) & 63) << 2 | c >> 1, (v & 31) << 3 | c);
            });
            break;
        case FB_ARGB4444:  // the alpha nibble is not shown
            read_pixels<2>(info, vram, dst, [](uint32_t v) {
                return rgba(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
            });
            break;
        default: {  // RGB888 and ARGB8888: B, G, R first; a 32-bit pixel's fourth byte is not shown
            const auto bgr = [](uint32_t v) { return rgba((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); };
            if (info.format == FB_RGB888) {
                read_pixels<3>(info, vram, dst, bgr);
            } else {
                read_pixels<4>(info, vram, dst, bgr);
            }
            break;
        }
    }
    return true;
}

bool write_back(const FramebufferInfo& info, const uint32_t* pixels, uint32_t width, uint32_t height,
                uint8_t* vram, size_t vram_size) {
    if (!pixels || !vram || width == 0 || height == 0) return false;
    if (!known_format(info.format) || !lies_within(info, vram_size)) return false;
    switch (info.format) {
        case FB_RGB555:
            write_pixels<2>(info, pixels, width, height, vram, [](uint32_t r, uint32_t g, uint32_t b) {
                return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            });
            break;
        case FB_RGB565:
            write_pixels<2>(info, pixels, width, height, vram, [](uint32_t r, uint32_t g, uint32_t b) {
                return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            });
            break;
        case FB_ARGB4444:
            write_pixels<2>(info, pixels, width, height, vram, [](uint32_t r, uint32_t g, uint32_t b) {
                return 0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
            });
            break;
        default: {  // RGB888 and ARGB8888: B, G, R first, then an opaque alpha
            const auto bgr = [](uint32_t r, uint32_t g, uint32_t b) {
                return b | g << 8 | r << 16 | 0xFF000000u;
            };
            if (info.format == FB_RGB888) {
                write_pixels<3>(info, pixels, width, height, vram, bgr);
            } else {
                write_pixels<4>(info, pixels, width, height, vram, bgr);
            }
            break;
        }
    }
    return true;
}

}  // namespace zarn::pvr
