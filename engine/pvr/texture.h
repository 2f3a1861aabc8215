// Textures as the PowerVR fetches them: a textured strip's tcw and tsp words
// describe a texture, which lies in video memory
// as 16-bit texels, palette indices or VQ codebook indices, twiddled or
// linear, with its smaller mip levels before the largest. Pixels come out as
// one uint32_t each, red in bits 0-7 up to alpha in 24-31, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::pvr {

// Pixel formats, tcw bits 27-29.
constexpr uint32_t TEX_ARGB1555 = 0;
constexpr uint32_t TEX_RGB565 = 1;
constexpr uint32_t TEX_ARGB4444 = 2;
constexpr uint32_t TEX_YUV422 = 3;
constexpr uint32_t TEX_BUMP = 4;
constexpr uint32_t TEX_PAL4 = 5;
constexpr uint32_t TEX_PAL8 = 6;
constexpr uint32_t TEX_RESERVED = 7;
// Their names in text, by format.
inline constexpr const char* PIXEL_FORMAT_NAMES[8] = {"1555", "565",  "4444", "yuv422",
                                                      "bump", "pal4", "pal8", "reserved"};

// Texture control word.
constexpr uint32_t TCW_ADDRESS_MASK = 0x001FFFFF;  // in 8-byte units
constexpr uint32_t TCW_PAL4_SELECT_SHIFT = 21;     // bits 21-26: a bank of 16 entries
constexpr uint32_t TCW_PAL8_SELECT_SHIFT = 25;     // bits 25-26: a bank of 256 entries
constexpr uint32_t TCW_STRIDE_SELECT = 1u << 25;
constexpr uint32_t TCW_SCAN_ORDER = 1u << 26;  // set: linear (non-palette formats)
constexpr uint32_t TCW_FORMAT_SHIFT = 27;
constexpr uint32_t TCW_VQ = 1u << 30;
constexpr uint32_t TCW_MIPMAPPED = 1u << 31;
// tsp word: texture size, 8 << code texels.
constexpr uint32_t TSP_SIZE_U_SHIFT = 3;  // bits 3-5: width
constexpr uint32_t TSP_SIZE_V_SHIFT = 0;  // bits 0-2: height

// The palette RAM: 1024 words at PowerVR register offset 0x1000, in the format
// PAL_RAM_CTRL AND 3 names.
constexpr uint32_t PALETTE_ENTRIES = 1024;
constexpr uint32_t PAL_ARGB1555 = 0;
constexpr uint32_t PAL_RGB565 = 1;
constexpr uint32_t PAL_ARGB4444 = 2;
constexpr uint32_t PAL_ARGB8888 = 3;

// A VQ texture's codebook: 256 entries of 8 bytes before its index bytes.
constexpr uint32_t VQ_CODEBOOK_BYTES = 2048;

struct TextureInfo {
    uint32_t address = 0;  // byte offset in video memory
    uint32_t width = 8;
    uint32_t height = 8;
    uint32_t format = TEX_ARGB1555;
    bool twiddled = true;
    bool vq = false;
    bool mipmapped = false;      // the smaller levels are stored before the largest
    bool stride_select = false;  // tcw bit 25
    uint32_t palette_base = 0;   // first palette entry of a palette texture
};

// False for the reserved format or a width above 1024. A non-zero stride
// replaces the width of a stride-select texture.
bool decode_texture_info(uint32_t tcw, uint32_t tsp, uint32_t stride, TextureInfo& info);

// Bytes of video memory the texture covers, its smaller levels included.
uint32_t texture_size(const TextureInfo& info);

// "64x64 565 twiddled vq mipmapped at 0x000800".
std::string describe_texture(const TextureInfo& info);

// The 1024 entries of the palette RAM to RGBA pixels; out stays as it was for
// a format above 3.
void convert_palette(const uint32_t* palette_ram, uint32_t format, uint32_t* out);

// Bytes from the texture's address to its largest level (for VQ textures,
// from the start of its index bytes): the smaller levels' space.
uint32_t largest_level_offset(const TextureInfo& info);

// The largest level of the texture, read from video memory: out gets width x
// height pixels. palette is the converted palette (1024 RGBA entries), used by
// the palette formats. False, with out all zeros, for the reserved format or a
// texture that reaches past vram_size.
bool decode_texture(const TextureInfo& info, const uint8_t* vram, size_t vram_size, const uint32_t* palette,
                    std::vector<uint32_t>& out);

// 16-bit texels of formats 0-4 in row order to pixels.
void convert_texels(uint32_t format, const uint16_t* texels, uint32_t width, uint32_t height, uint32_t* out);

}  // namespace zarn::pvr
