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

// Row filter types: what each row's bytes are predicted from.
constexpr uint8_t FILTER_NONE = 0;
constexpr uint8_t FILTER_SUB = 1;      // the byte one pixel to the left
constexpr uint8_t FILTER_UP = 2;       // the byte above
constexpr uint8_t FILTER_AVERAGE = 3;  // the mean of those two
constexpr uint8_t FILTER_PAETH = 4;    // whichever of left, above and above-left is nearest their estimate
constexpr uint8_t FILTER_COUNT = 5;

// Colour types of the header.
constexpr uint8_t COLOUR_GREY = 0;
constexpr uint8_t COLOUR_RGB = 2;
constexpr uint8_t COLOUR_PALETTE = 3;
constexpr uint8_t COLOUR_GREY_ALPHA = 4;
constexpr uint8_t COLOUR_RGBA = 6;
constexpr uint8_t BIT_DEPTH = 8;  // the only one read or written
// Set in the first letter of a chunk type (lower case) when a reader may skip the chunk.
constexpr uint8_t CHUNK_ANCILLARY = 0x20;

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

// The writer's rows: 4 bytes per pixel, and the bytes left of the first
// pixel count as 0.
constexpr size_t WRITE_BPP = 4;

uint8_t predictor(uint8_t filter, uint8_t a, uint8_t b, uint8_t c) {
    switch (filter) {
        case FILTER_SUB:
            return a;
        case FILTER_UP:
            return b;
        case FILTER_AVERAGE:
            return static_cast<uint8_t>((a + b) >> 1);
        case FILTER_PAETH:
            return paeth(a, b, c);
        default:
            return 0;
    }
}

// A filtered byte's part of its row's score: the byte read as a signed 8-bit
// value, by magnitude.
uint32_t magnitude(uint8_t byte) {
    return byte < 128 ? byte : 256u - byte;
}

#if defined(__SSE2__)
// 16 bytes of a row with their neighbours: a to the left (one pixel back),
// b above, c above and to the left.
struct Neighbours {
    __m128i x, a, b, c;
};

Neighbours neighbours(const uint8_t* row, const uint8_t* prior, size_t i) {
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    Neighbours n{load(row + i), {}, load(prior + i), {}};
    if (i >= WRITE_BPP) {
        n.a = load(row + i - WRITE_BPP);
        n.c = load(prior + i - WRITE_BPP);
    } else {
        n.a = _mm_slli_si128(n.x, WRITE_BPP);
        n.c = _mm_slli_si128(n.b, WRITE_BPP);
    }
    return n;
}

// The Paeth predictor of 16 bytes, in two halves of 16-bit lanes.
__m128i paeth_bytes(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const auto half = [&](__m128i a16, __m128i b16, __m128i c16) {
        const auto magnitude16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
        const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = magnitude16(bc), pb = magnitude16(ac), pc = magnitude16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i take_a = _mm_cmpeq_epi16(pa, smallest), take_b = _mm_cmpeq_epi16(pb, smallest);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b16), _mm_andnot_si128(take_b, c16));
        return _mm_or_si128(_mm_and_si128(take_a, a16), _mm_andnot_si128(take_a, b_or_c));
    };
    const __m128i lo =
        half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(lo, hi);
}

__m128i filtered_bytes(uint8_t filter, const Neighbours& n) {
    switch (filter) {
        case FILTER_SUB:
            return _mm_sub_epi8(n.x, n.a);
        case FILTER_UP:
            return _mm_sub_epi8(n.x, n.b);
        case FILTER_AVERAGE: {
            // The average rounded down: pavgb rounds up when a + b is odd.
            const __m128i up = _mm_avg_epu8(n.a, n.b);
            const __m128i odd = _mm_and_si128(_mm_xor_si128(n.a, n.b), _mm_set1_epi8(1));
            return _mm_sub_epi8(n.x, _mm_sub_epi8(up, odd));
        }
        case FILTER_PAETH:
            return _mm_sub_epi8(n.x, paeth_bytes(n.a, n.b, n.c));
        default:
            return n.x;
    }
}
#endif

// Bytes of the row that the vector loops leave to the byte-wise forms.
size_t vector_part(size_t length) {
#if defined(__SSE2__)
    return length & ~size_t(15);
#else
    (void)length;
    return 0;
#endif
}

// The score of each filter for one row.
std::array<uint64_t, FILTER_COUNT> filter_scores(const uint8_t* row, const uint8_t* prior, size_t length) {
    std::array<uint64_t, FILTER_COUNT> score{};
    const size_t vectors = vector_part(length);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[FILTER_COUNT] = {zero, zero, zero, zero, zero};
    for (size_t i = 0; i < vectors; i += 16) {
        const Neighbours n = neighbours(row, prior, i);
        for (uint8_t f = 0; f < FILTER_COUNT; ++f) {
            const __m128i v = filtered_bytes(f, n);
            // Bytes by magnitude, summed in two 64-bit halves.
            sums[f] = _mm_add_epi64(sums[f], _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
        }
    }
    for (int f = 0; f < FILTER_COUNT; ++f) {
        score[size_t(f)] = uint64_t(_mm_cvtsi128_si64(sums[f])) +
                           uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums[f], sums[f])));
    }
#endif
    for (size_t i = vectors; i < length; ++i) {
        const uint8_t a = i >= WRITE_BPP ? row[i - WRITE_BPP] : 0;
        const uint8_t c = i >= WRITE_BPP ? prior[i - WRITE_BPP] : 0;
        for (uint8_t f = 0; f < FILTER_COUNT; ++f)
            score[f] += magnitude(static_cast<uint8_t>(row[i] - predictor(f, a, prior[i], c)));
    }
    return score;
}

// Filter type `filter` of one row into out.
void filter_row(uint8_t filter, const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
    const size_t vectors = vector_part(length);
#if defined(__SSE2__)
    for (size_t i = 0; i < vectors; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         filtered_bytes(filter, neighbours(row, prior, i)));
    }
#endif
    for (size_t i = vectors; i < length; ++i) {
        const uint8_t a = i >= WRITE_BPP ? row[i - WRITE_BPP] : 0;
        const uint8_t c = i >= WRITE_BPP ? prior[i - WRITE_BPP] : 0;
        out[i] = static_cast<uint8_t>(row[i] - predictor(filter, a, prior[i], c));
    }
}

#if defined(__SSE2__)
// Sub, Average and Paeth need the pixel to the left already rebuilt, so rows
// of 3- or 4-byte pixels are rebuilt a pixel per step, all channels at once;
// `step` gives the pixel from its raw bytes and a, b and c, as bytes or, for
// a step that is `wide`, in 16-bit lanes. Every pixel but the last is read as
// a whole word (the fourth byte of a 3-byte pixel lies inside the row and is
// not used), the last byte by byte.
template <unsigned BPP, typename Step>
void unfilter_pixels(uint8_t* row, const uint8_t* prior, size_t length, Step step) {
    const __m128i zero = _mm_setzero_si128();
    const auto widen = [&](uint32_t v) {
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
        return Step::wide ? _mm_unpacklo_epi8(bytes, zero) : bytes;
    };
    const auto word = [&](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return widen(v);
    };
    const auto pixel = [&](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, BPP);
        return widen(v);
    };
    __m128i a = zero, c = zero;
    const auto one = [&](size_t i, __m128i raw, __m128i b) {
        a = step(raw, a, b, c);
        const uint32_t out =
            static_cast<uint32_t>(_mm_cvtsi128_si32(Step::wide ? _mm_packus_epi16(a, zero) : a));
        std::memcpy(row + i, &out, BPP);
        c = b;
    };
    if (length < BPP) return;
    const size_t last = length / BPP * BPP - BPP;
    for (size_t i = 0; i < last; i += BPP) one(i, word(row + i), word(prior + i));
    one(last, pixel(row + last), pixel(prior + last));
}

// The three steps. Sub and Average work on bytes, whose sums wrap modulo 256
// by themselves; Average takes pavgb's rounded-up mean and subtracts the bit
// it rounded by, (a ^ b) & 1, so that a passes through three operations.
struct SubStep {
    static constexpr bool wide = false;
    __m128i operator()(__m128i raw, __m128i a, __m128i, __m128i) const { return _mm_add_epi8(raw, a); }
};

struct AverageStep {
    static constexpr bool wide = false;
    __m128i operator()(__m128i raw, __m128i a, __m128i b, __m128i) const {
        const __m128i one = _mm_set1_epi8(1);
        const __m128i rounded = _mm_xor_si128(_mm_and_si128(a, one), _mm_and_si128(b, one));
        return _mm_sub_epi8(_mm_add_epi8(raw, _mm_avg_epu8(a, b)), rounded);
    }
};

// Paeth's choice with every term that does not need a worked out beside the
// chain from one pixel to the next: a - c and a + b - 2c with their
// negations, and the three candidate sums, so that a passes through seven
// operations rather than a dozen.
struct PaethStep {
    static constexpr bool wide = true;
    __m128i operator()(__m128i raw, __m128i a, __m128i b, __m128i c) const {
        const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
        const auto select = [](__m128i mask, __m128i x, __m128i y) {
            return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
        };
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i k = _mm_sub_epi16(bc, c), minus_k = _mm_sub_epi16(zero, k);
        const __m128i with_b = _mm_and_si128(_mm_add_epi16(raw, b), low);
        const __m128i with_c = _mm_and_si128(_mm_add_epi16(raw, c), low);
        // pb = |a - c|, pc = |a + b - 2c|.
        const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
        const __m128i pc = _mm_max_epi16(_mm_add_epi16(a, k), _mm_sub_epi16(minus_k, a));
        const __m128i with_a = _mm_and_si128(_mm_add_epi16(raw, a), low);
        // a unless pa exceeds pb or pc; then b unless pb exceeds pc; else c.
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        return select(not_a, select(_mm_cmpgt_epi16(pb, pc), with_c, with_b), with_a);
    }
};
#endif

template <unsigned BPP>
void unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t length) {
    const size_t first = std::min<size_t>(BPP, length);
#if defined(__SSE2__)
    if constexpr (BPP >= 3) {
        switch (filter) {
            case FILTER_SUB:
                return unfilter_pixels<BPP>(row, prior, length, SubStep{});
            case FILTER_AVERAGE:
                return unfilter_pixels<BPP>(row, prior, length, AverageStep{});
            case FILTER_PAETH:
                return unfilter_pixels<BPP>(row, prior, length, PaethStep{});
            default:
                break;
        }
    }
#endif
    switch (filter) {
        case FILTER_SUB:
            for (size_t i = BPP; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - BPP]);
            break;
        case FILTER_UP:
            for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
            break;
        case FILTER_AVERAGE:
            for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
            for (size_t i = BPP; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + ((row[i - BPP] + prior[i]) >> 1));
            }
            break;
        case FILTER_PAETH:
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
        case COLOUR_GREY:
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t g = row[x];
                out[x] = pixel(g, g, g, key.present && g == key.red ? 0 : 255);
            }
            return true;
        case COLOUR_RGB:
            if (!key.present) {
                // Whole words but for the last pixel, whose fourth byte lies past the row.
                for (uint32_t x = 0; x + 1 < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, row + 3 * x, 4);
                    out[x] = v | 0xFF000000u;
                }
                out[w - 1] = pixel(row[3 * w - 3], row[3 * w - 2], row[3 * w - 1], 255);
                return true;
            }
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
                const bool keyed = r == key.red && g == key.green && b == key.blue;
                out[x] = pixel(r, g, b, keyed ? 0 : 255);
            }
            return true;
        case COLOUR_PALETTE:
            for (uint32_t x = 0; x < w; ++x) {
                if (row[x] >= palette_size) return false;
                out[x] = palette[row[x]];
            }
            return true;
        case COLOUR_GREY_ALPHA:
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
    if (filter >= FILTER_COUNT) return false;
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
                row[i] = static_cast<uint8_t>(row[i] + predictor(filter, a, b, c));
            }
        }
    }
    return true;
}

std::vector<uint8_t> encode(const uint32_t* rgba, uint32_t width, uint32_t height) {
    const size_t length = WRITE_BPP * width;
    // Each row is scored for all five filters in one pass over it, and only
    // the winner is written: the lowest score, the lower filter on a tie.
    std::vector<uint8_t> raw(size_t(height) * (length + 1));
    const std::vector<uint8_t> zeros(length, 0);
    const uint8_t* prior = zeros.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rgba + size_t(y) * width);
        const std::array<uint64_t, FILTER_COUNT> score = filter_scores(row, prior, length);
        uint8_t best = FILTER_NONE;
        for (uint8_t f = FILTER_SUB; f < FILTER_COUNT; ++f)
            if (score[f] < score[best]) best = f;
        uint8_t* out = raw.data() + size_t(y) * (length + 1);
        out[0] = best;
        filter_row(best, row, prior, length, out + 1);
        prior = row;
    }

    std::vector<uint8_t> png(SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {BIT_DEPTH, COLOUR_RGBA, 0, 0, 0});  // deflate, adaptive filters, no interlace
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
    // Emptied, but an image decoded into again keeps its memory.
    out.width = out.height = 0;
    out.rgba.clear();
    if (size < 8 || std::memcmp(data, SIGNATURE, 8) != 0) return fail(error, out, "png: not a PNG file");

    Header h;
    uint32_t palette[256] = {};
    uint32_t palette_size = 0;
    ColourKey key;
    // The IDAT data: read where it lies when it is one chunk, joined otherwise.
    const uint8_t* idat = nullptr;
    size_t idat_size = 0, idat_chunks = 0;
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
            if (h.colour_type == COLOUR_PALETTE) {
                const size_t n = std::min<uint64_t>(length, 256);
                for (size_t i = 0; i < n; ++i)
                    palette[i] = (palette[i] & 0x00FFFFFF) | uint32_t(body[i]) << 24;
            } else if (h.colour_type == COLOUR_GREY && length >= 2) {
                key = {true, be16(body), 0, 0};
            } else if (h.colour_type == COLOUR_RGB && length >= 6) {
                key = {true, be16(body), be16(body + 2), be16(body + 4)};
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (++idat_chunks == 2) compressed.assign(idat, idat + idat_size);
            if (idat_chunks >= 2) {
                compressed.insert(compressed.end(), body, body + length);
            } else {
                idat = body;
                idat_size = length;
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if ((type[0] & CHUNK_ANCILLARY) == 0) {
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
    if (h.depth != BIT_DEPTH) return fail(error, out, "png: only 8-bit channels are supported");
    if (h.interlace != 0) return fail(error, out, "png: interlaced images are not supported");
    unsigned bpp = 0;
    switch (h.colour_type) {
        case COLOUR_GREY:
            bpp = 1;
            break;
        case COLOUR_RGB:
            bpp = 3;
            break;
        case COLOUR_PALETTE:
            bpp = 1;
            if (palette_size == 0) return fail(error, out, "png: palette image without PLTE");
            break;
        case COLOUR_GREY_ALPHA:
            bpp = 2;
            break;
        case COLOUR_RGBA:
            bpp = 4;
            break;
        default:
            return fail(error, out, "png: unknown colour type");
    }

    const size_t stride = size_t(bpp) * h.width + 1;
    const size_t expected = stride * h.height;
    std::vector<uint8_t> filtered;
    std::string message;
    if (idat_chunks >= 2) {
        idat = compressed.data();
        idat_size = compressed.size();
    }
    if (!zlib_decompress(idat, idat_size, filtered, expected, &message)) {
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
