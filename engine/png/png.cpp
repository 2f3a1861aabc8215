#include "engine/png/png.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/png/zlib.h"

namespace zarn::png {

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t MAX_DIMENSION = 16384;
constexpr size_t READ_PIECE = 65536;

// The byte-wise CRC table and seven more that take eight bytes a step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

bool fail(std::string* error, Image& out, const std::string& message) {
    out = Image{};
    if (error) *error = message;
    return false;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(int(b) - int(c));
    const int pb = std::abs(int(a) - int(c));
    const int pc = std::abs(int(a) + int(b) - 2 * int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// A filter's sum of magnitudes: each byte read as a signed 8-bit value.
uint64_t filter_score(const uint8_t* bytes, size_t length) {
    uint64_t score = 0;
    for (size_t i = 0; i < length; ++i) score += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return score;
}

// Filter type `filter` of one row into out; bytes left of the first pixel are 0.
void filter_row(uint8_t filter, const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
    constexpr size_t BPP = 4;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t a = i >= BPP ? row[i - BPP] : 0;
        const uint8_t b = prior[i];
        const uint8_t c = i >= BPP ? prior[i - BPP] : 0;
        uint8_t predictor = 0;
        switch (filter) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = static_cast<uint8_t>((a + b) >> 1);
                break;
            case 4:
                predictor = paeth(a, b, c);
                break;
            default:
                break;
        }
        out[i] = static_cast<uint8_t>(row[i] - predictor);
    }
}

#if defined(__SSE2__)
// Paeth for pixels of 3 or 4 bytes, one pixel at a time with the channels in
// 16-bit lanes: the predictor of every channel at once, without branches.
template <unsigned BPP>
void unpaeth_pixels(uint8_t* row, const uint8_t* prior, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, BPP);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    };
    const auto magnitude = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
    const auto select = [](__m128i mask, __m128i x, __m128i y) {
        return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
    };
    __m128i a = zero, c = zero;
    for (size_t i = 0; i + BPP <= length; i += BPP) {
        const __m128i b = load(prior + i);
        const __m128i pa = magnitude(_mm_sub_epi16(b, c));
        const __m128i pb = magnitude(_mm_sub_epi16(a, c));
        const __m128i pc = magnitude(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predictor =
            select(_mm_cmpeq_epi16(pa, smallest), a, select(_mm_cmpeq_epi16(pb, smallest), b, c));
        a = _mm_and_si128(_mm_add_epi16(load(row + i), predictor), _mm_set1_epi16(0xFF));
        const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero)));
        std::memcpy(row + i, &out, BPP);
        c = b;
    }
}
#endif

template <unsigned BPP>
void unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t length) {
    const size_t first = std::min<size_t>(BPP, length);
    switch (filter) {
        case 1:
            for (size_t i = BPP; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - BPP]);
            break;
        case 2:
            for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
            break;
        case 3:
            for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
            for (size_t i = BPP; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + ((row[i - BPP] + prior[i]) >> 1));
            }
            break;
        case 4:
#if defined(__SSE2__)
            if constexpr (BPP >= 3) {
                unpaeth_pixels<BPP>(row, prior, length);
                break;
            }
#endif
            // Left of the first pixel a and c are 0, and Paeth then gives b.
            for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
            for (size_t i = BPP; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - BPP], prior[i], prior[i - BPP]));
            }
            break;
        default:
            break;
    }
}

struct Header {
    bool seen = false;
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour_type = 0xFF, interlace = 0;
};

// Colour keys of tRNS for grey and RGB images, as 16-bit values.
struct ColourKey {
    bool present = false;
    uint32_t red = 0, green = 0, blue = 0;  // grey images use red
};

uint32_t pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// One reconstructed row into pixels; false for a palette index beyond the palette.
bool convert_row(const Header& h, const uint8_t* row, const uint32_t* palette, uint32_t palette_size,
                 const ColourKey& key, uint32_t* out) {
    const uint32_t w = h.width;
    switch (h.colour_type) {
        case 0:
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t g = row[x];
                out[x] = pixel(g, g, g, key.present && g == key.red ? 0 : 255);
            }
            return true;
        case 2:
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
                const bool keyed = key.present && r == key.red && g == key.green && b == key.blue;
                out[x] = pixel(r, g, b, keyed ? 0 : 255);
            }
            return true;
        case 3:
            for (uint32_t x = 0; x < w; ++x) {
                if (row[x] >= palette_size) return false;
                out[x] = palette[row[x]];
            }
            return true;
        case 4:
            for (uint32_t x = 0; x < w; ++x)
                out[x] = pixel(row[2 * x], row[2 * x], row[2 * x], row[2 * x + 1]);
            return true;
        default:
            std::memcpy(out, row, size_t(4) * w);
            return true;
    }
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    const auto& t = CRC_TABLES;
    crc = ~crc;
    while (size >= 8) {
        const uint32_t lo = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                   uint32_t(data[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void write_chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, crc32(png.data() + start, png.size() - start));
}

bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t length,
                  unsigned bytes_per_pixel) {
    if (filter > 4) return false;
    switch (bytes_per_pixel) {
        case 1:
            unfilter<1>(filter, row, prior, length);
            break;
        case 2:
            unfilter<2>(filter, row, prior, length);
            break;
        case 3:
            unfilter<3>(filter, row, prior, length);
            break;
        case 4:
            unfilter<4>(filter, row, prior, length);
            break;
        default: {
            // Any other pixel size, byte by byte.
            const size_t bpp = bytes_per_pixel;
            for (size_t i = 0; i < length; ++i) {
                const uint8_t a = i >= bpp ? row[i - bpp] : 0;
                const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
                const uint8_t b = prior[i];
                const uint8_t add = filter == 1   ? a
                                    : filter == 2 ? b
                                    : filter == 3 ? static_cast<uint8_t>((a + b) >> 1)
                                    : filter == 4 ? paeth(a, b, c)
                                                  : 0;
                row[i] = static_cast<uint8_t>(row[i] + add);
            }
        }
    }
    return true;
}

std::vector<uint8_t> encode(const uint32_t* rgba, uint32_t width, uint32_t height) {
    const size_t length = size_t(4) * width;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (length + 1));
    std::vector<uint8_t> row(length), prior(length, 0), best(length), trial(length);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), rgba + size_t(y) * width, length);
        uint8_t best_filter = 0;
        filter_row(0, row.data(), prior.data(), length, best.data());
        uint64_t best_score = filter_score(best.data(), length);
        for (uint8_t f = 1; f <= 4; ++f) {
            filter_row(f, row.data(), prior.data(), length, trial.data());
            const uint64_t score = filter_score(trial.data(), length);
            if (score < best_score) {
                best_score = score;
                best_filter = f;
                std::swap(best, trial);
            }
        }
        raw.push_back(best_filter);
        raw.insert(raw.end(), best.begin(), best.end());
        std::swap(row, prior);
    }

    std::vector<uint8_t> png(SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    write_chunk(png, "IHDR", ihdr);
    write_chunk(png, "IDAT", zlib_compress(raw.data(), raw.size()));
    write_chunk(png, "IEND", {});
    return png;
}

bool write_file(const std::filesystem::path& path, const uint32_t* rgba, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> png = encode(rgba, width, height);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && written;
}

bool decode(const uint8_t* data, size_t size, Image& out, std::string* error, uint64_t max_pixels) {
    out = Image{};
    if (size < 8 || std::memcmp(data, SIGNATURE, 8) != 0) return fail(error, out, "png: not a PNG file");

    Header h;
    uint32_t palette[256] = {};
    uint32_t palette_size = 0;
    ColourKey key;
    std::vector<uint8_t> compressed;
    size_t at = 8;
    for (;;) {
        if (size - at < 12) return fail(error, out, "png: missing IHDR or IEND");
        const uint64_t length = be32(data + at);
        if (length + 12 > size - at) return fail(error, out, "png: chunk runs past the end of the file");
        const uint8_t* type = data + at + 4;
        const uint8_t* body = data + at + 8;
        if (crc32(type, length + 4) != be32(body + length))
            return fail(error, out, "png: chunk CRC mismatch");
        at += length + 12;

        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) return fail(error, out, "png: bad IHDR");
            if (body[10] != 0 || body[11] != 0) {
                return fail(error, out, "png: unknown compression or filter method");
            }
            h.seen = true;
            h.width = be32(body);
            h.height = be32(body + 4);
            h.depth = body[8];
            h.colour_type = body[9];
            h.interlace = body[12];
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            palette_size = static_cast<uint32_t>(std::min<uint64_t>(length / 3, 256));
            for (uint32_t i = 0; i < palette_size; ++i) {
                palette[i] = pixel(body[3 * i], body[3 * i + 1], body[3 * i + 2], 255);
            }
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (h.colour_type == 3) {
                const size_t n = std::min<uint64_t>(length, 256);
                for (size_t i = 0; i < n; ++i)
                    palette[i] = (palette[i] & 0x00FFFFFF) | uint32_t(body[i]) << 24;
            } else if (h.colour_type == 0 && length >= 2) {
                key = {true, be16(body), 0, 0};
            } else if (h.colour_type == 2 && length >= 6) {
                key = {true, be16(body), be16(body + 2), be16(body + 4)};
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if ((type[0] & 0x20) == 0) {
            return fail(error, out, "png: unknown critical chunk");
        }
    }

    if (!h.seen) return fail(error, out, "png: missing IHDR or IEND");
    if (h.width < 1 || h.width > MAX_DIMENSION || h.height < 1 || h.height > MAX_DIMENSION) {
        return fail(error, out, "png: unsupported dimensions");
    }
    if (uint64_t{h.width} * h.height > max_pixels) {
        return fail(error, out,
                    "png: " + std::to_string(h.width) + "x" + std::to_string(h.height) + " is more than " +
                        std::to_string(max_pixels) + " pixels");
    }
    if (h.depth != 8) return fail(error, out, "png: only 8-bit channels are supported");
    if (h.interlace != 0) return fail(error, out, "png: interlaced images are not supported");
    unsigned bpp = 0;
    switch (h.colour_type) {
        case 0:
            bpp = 1;
            break;
        case 2:
            bpp = 3;
            break;
        case 3:
            bpp = 1;
            if (palette_size == 0) return fail(error, out, "png: palette image without PLTE");
            break;
        case 4:
            bpp = 2;
            break;
        case 6:
            bpp = 4;
            break;
        default:
            return fail(error, out, "png: unknown colour type");
    }

    const size_t stride = size_t(bpp) * h.width + 1;
    const size_t expected = stride * h.height;
    std::vector<uint8_t> filtered;
    std::string message;
    if (!zlib_decompress(compressed.data(), compressed.size(), filtered, expected, &message)) {
        return fail(error, out, message);
    }
    if (filtered.size() != expected) return fail(error, out, "png: image data is the wrong size");
    compressed = {};

    out.width = h.width;
    out.height = h.height;
    out.rgba.resize(size_t(h.width) * h.height);
    const std::vector<uint8_t> zeros(stride - 1, 0);
    const uint8_t* prior = zeros.data();
    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* row = filtered.data() + size_t(y) * stride;
        if (!unfilter_row(row[0], row + 1, prior, stride - 1, bpp))
            return fail(error, out, "png: unknown filter type");
        if (!convert_row(h, row + 1, palette, palette_size, key, out.rgba.data() + size_t(y) * h.width)) {
            return fail(error, out, "png: palette index out of range");
        }
        prior = row + 1;
    }
    return true;
}

bool read_file(const std::filesystem::path& path, Image& out, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, out, "png: cannot open the file");
    std::vector<uint8_t> bytes;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + READ_PIECE);
        const size_t n = std::fread(bytes.data() + at, 1, READ_PIECE, f);
        bytes.resize(at + n);
        if (n == 0) break;
    }
    std::fclose(f);
    return decode(bytes.data(), bytes.size(), out, error);
}

}  // namespace zarn::png
