// The YUV converter: 4:2:0 macroblocks written by the guest become YUV422
// texels (U, Y0, V, Y1 per pair) in video memory, laid out as a grid of
// 16 x 16-texel macroblocks.
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"

namespace zarn::pvr {

void Core::write_yuv(uint32_t value) {
    ++yuv_words;
    for (uint32_t i = 0; i < 4 && yuv_pos < YUV_MACROBLOCK_BYTES; ++i) {
        yuv_buffer[yuv_pos++] = static_cast<uint8_t>(value >> (8 * i));
    }
    if (yuv_pos >= YUV_MACROBLOCK_BYTES) {
        yuv_pos = 0;
        convert_yuv_block();
    }
}

void Core::convert_yuv_block() {
    uint32_t ctrl = reg(PVR_TA_YUV_TEX_CTRL);
    uint32_t w = (ctrl & 0x3F) + 1;
    uint32_t h = ((ctrl >> 8) & 0x3F) + 1;
    uint32_t n = yuv_block;
    uint32_t column = n % w;
    uint32_t row = (n / w) % h;
    uint32_t stride = w * 32;  // 16 texels of 2 bytes per macroblock
    uint32_t first = (reg(PVR_TA_YUV_TEX_BASE) & 0x00FFFFF8) + column * 32 + row * 16 * stride;

    const uint8_t* u = yuv_buffer;
    const uint8_t* v = yuv_buffer + 64;
    const uint8_t* luma = yuv_buffer + 128;  // four 8x8 blocks: TL, TR, BL, BR
    for (uint32_t r = 0; r < 16; ++r) {
        uint32_t c = r / 2;
        const uint8_t* left = luma + (r < 8 ? 0 : 128) + (r % 8) * 8;
        const uint8_t* right = left + 64;
        uint32_t start = first + r * stride;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint8_t* y = k < 4 ? left + 2 * k : right + 2 * (k - 4);
            uint32_t word =
                u[8 * c + k] | uint32_t(y[0]) << 8 | uint32_t(v[8 * c + k]) << 16 | uint32_t(y[1]) << 24;
            memory.write32(0x04000000 | ((start + 4 * k) & 0x00FFFFFC), word);
            ++texture_words;
        }
    }

    yuv_block = n + 1 >= w * h ? 0 : n + 1;
    reg(PVR_TA_YUV_TEX_CNT) = yuv_block;
}

}  // namespace zarn::pvr
