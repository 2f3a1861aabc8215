// Reference colours of PowerVR texels for the tests, written from the
// formats' definitions rather than from the decoder: channels widened by
// repeating their bits, YUV with real-number coefficients.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zarn::test {

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// A channel of `bits` widened to 8 by repeating its bits downwards.
inline uint32_t widen(uint32_t v, int bits) {
    uint32_t out = 0;
    for (int shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? v << shift : v >> -shift;
    return out & 0xFF;
}

// Formats 0 (ARGB1555), 1 (RGB565), 2 (ARGB4444); bump maps (4) decode as a
// flat normal whatever their texels hold.
inline uint32_t reference_16bit(uint32_t format, uint32_t t) {
    switch (format) {
        case 0:
            return rgba(widen(t >> 10 & 31, 5), widen(t >> 5 & 31, 5), widen(t & 31, 5),
                        t >> 15 & 1 ? 255 : 0);
        case 1:
            return rgba(widen(t >> 11 & 31, 5), widen(t >> 5 & 63, 6), widen(t & 31, 5), 255);
        case 2:
            return rgba(widen(t >> 8 & 15, 4), widen(t >> 4 & 15, 4), widen(t & 15, 4),
                        widen(t >> 12 & 15, 4));
        default:
            return rgba(0x80, 0x80, 0xFF, 0xFF);
    }
}

// YUV to RGB with real numbers; the hardware's integer form is within 1 of it.
inline uint32_t reference_yuv(int luma, int u, int v) {
    const auto c = [](double x) { return static_cast<uint32_t>(std::clamp(std::lround(x), 0L, 255L)); };
    u -= 128;
    v -= 128;
    return rgba(c(luma + 1.375 * v), c(luma - 0.34375 * u - 0.6875 * v), c(luma + 1.71875 * u), 255);
}

// Every channel of a and b within tolerance.
inline bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
    }
    return true;
}

}  // namespace zarn::test
