#include "engine/png/zlib.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarn::png {

namespace {

// RFC 1951's length and distance tables.
constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t MAX_DISTANCE = 32768;
// The most symbols a code has: the fixed literal/length code's 288.
constexpr unsigned MAX_SYMBOLS = 288;
constexpr uint32_t MAX_MATCH = 258;

// Room kept past the write position: a whole match plus the 8-byte steps that
// copy it.
constexpr size_t OUTPUT_SLACK = MAX_MATCH + 8;
// How far the output grows at a time; growing in small steps keeps the zero
// fill of std::vector in the cache, just ahead of the bytes that overwrite it.
constexpr size_t OUTPUT_STEP = 16384;

// The largest expansion of DEFLATE: a 258-byte match in two bits.
constexpr size_t MAX_RATIO = 1032;

uint32_t reverse_bits(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

void build_fixed_tables(HuffmanTable& literals, HuffmanTable& distances) {
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_huffman(literals, lengths, 288);
    std::fill(lengths, lengths + 30, 5);
    build_huffman(distances, lengths, 30);
}

// The bytes of out from its size up to its end are scratch space. Makes sure
// at least OUTPUT_SLACK of them follow pos, without growing past limit's slack.
void make_room(std::vector<uint8_t>& out, size_t pos, size_t limit) {
    size_t want = pos + OUTPUT_STEP;
    if (limit != SIZE_MAX) want = std::min(want, limit + OUTPUT_SLACK);
    out.resize(std::max(want, pos + OUTPUT_SLACK));
}

// Reads the code lengths of a dynamic block and builds its two tables.
bool read_dynamic_tables(BitReader& in, HuffmanTable& literals, HuffmanTable& distances, std::string* error) {
    in.refill();
    const uint32_t hlit = in.take(5), hdist = in.take(5), hclen = in.take(4);
    if (hlit > 29 || hdist > 29) return fail(error, "inflate: too many codes in a dynamic block");

    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        in.refill();
        code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(in.take(3));
    }
    HuffmanTable codes;
    if (!build_huffman(codes, code_lengths, 19)) return fail(error, "inflate: bad code-length code");

    const uint32_t total = hlit + 257 + hdist + 1;
    uint8_t lengths[316] = {};
    const uint32_t mask = (1u << codes.max_bits) - 1;
    for (uint32_t i = 0; i < total;) {
        in.refill();
        const uint16_t entry = codes.entries[in.bits & mask];
        if (entry == 0) return fail(error, "inflate: bad code length");
        in.drop(entry & 15);
        if (in.overrun()) return fail(error, "inflate: bad code length");
        const uint32_t symbol = entry >> 4;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (i == 0) return fail(error, "inflate: repeat with no previous length");
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > total - i) return fail(error, "inflate: code lengths overrun");
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return fail(error, "inflate: no end-of-block code");
    if (!build_huffman(literals, lengths, hlit + 257) ||
        !build_huffman(distances, lengths + hlit + 257, hdist + 1)) {
        return fail(error, "inflate: over-subscribed Huffman code");
    }
    return true;
}

bool copy_stored_block(BitReader& in, std::vector<uint8_t>& out, size_t limit, std::string* error) {
    in.drop(in.count & 7);
    in.refill();
    const uint32_t length = in.take(16);
    const uint32_t complement = in.take(16);
    if ((length ^ 0xFFFF) != complement) return fail(error, "inflate: stored block length check failed");
    // The rest is whole bytes: give the bytes still held back to the input.
    const size_t at = in.next - in.count / 8;
    in.bits = 0;
    in.count = 0;
    in.next = at + length;
    if (at > in.size || length > in.size - at) return fail(error, "inflate: truncated stored block");
    if (length > limit - std::min(limit, out.size()))
        return fail(error, "inflate: more data than the image needs");
    out.insert(out.end(), in.data + at, in.data + at + length);
    return true;
}

// Fixed-code literals and lengths, as the compressor writes them: the code
// with its bits reversed (DEFLATE sends Huffman codes most significant bit
// first) and its length.
struct FixedCode {
    uint16_t bits;
    uint8_t length;
};

constexpr std::array<FixedCode, 288> fixed_literal_codes() {
    std::array<FixedCode, 288> table{};
    for (uint32_t s = 0; s < 288; ++s) {
        uint32_t code, length;
        if (s < 144) {
            code = 0x30 + s, length = 8;
        } else if (s < 256) {
            code = 0x190 + (s - 144), length = 9;
        } else if (s < 280) {
            code = s - 256, length = 7;
        } else {
            code = 0xC0 + (s - 280), length = 8;
        }
        uint32_t r = 0;
        for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
        table[s] = {static_cast<uint16_t>(r), static_cast<uint8_t>(length)};
    }
    return table;
}
constexpr std::array<FixedCode, 288> FIXED_LITERALS = fixed_literal_codes();

// Length 3-258 to its symbol's index in LENGTH_BASE (the largest base not above it).
constexpr std::array<uint8_t, 259> length_codes() {
    std::array<uint8_t, 259> table{};
    for (uint32_t length = 3; length <= MAX_MATCH; ++length) {
        uint8_t code = 0;
        while (code + 1 < 29 && LENGTH_BASE[code + 1] <= length) ++code;
        table[length] = code;
    }
    return table;
}
constexpr std::array<uint8_t, 259> LENGTH_CODES = length_codes();

uint32_t distance_code(uint32_t distance) {
    uint32_t code = 29;
    while (DISTANCE_BASE[code] > distance) --code;
    return code;
}

// Distance 1-32768 to its code: below 257 by the distance itself, above it by
// (distance - 1) / 128, where the codes' bases are 128 apart or more.
struct DistanceCodes {
    uint8_t small[256];
    uint8_t large[256];
    DistanceCodes() {
        for (uint32_t d = 1; d <= 256; ++d) small[d - 1] = static_cast<uint8_t>(distance_code(d));
        for (uint32_t i = 2; i < 256; ++i) large[i] = static_cast<uint8_t>(distance_code(i * 128 + 1));
        large[0] = large[1] = 0;
    }
    uint32_t operator()(uint32_t d) const { return d <= 256 ? small[d - 1] : large[(d - 1) >> 7]; }
};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, uint32_t length) {
        acc_ |= uint64_t(value) << held_;
        held_ += length;
        if (held_ >= 32) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(acc_), static_cast<uint8_t>(acc_ >> 8),
                                      static_cast<uint8_t>(acc_ >> 16), static_cast<uint8_t>(acc_ >> 24)};
            out_.insert(out_.end(), bytes, bytes + 4);
            acc_ >>= 32;
            held_ -= 32;
        }
    }
    // Pads the last partial byte with zero bits.
    void flush() {
        while (held_ > 0) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            held_ = held_ > 8 ? held_ - 8 : 0;
        }
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    uint32_t held_ = 0;
};

constexpr uint32_t HASH_SIZE = 32768;
constexpr uint32_t MAX_CHAIN = 32;

uint32_t hash3(const uint8_t* p) {
    const uint32_t v = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 0x9E3779B1u) >> 17;
}

}  // namespace

bool build_huffman(HuffmanTable& table, const uint8_t* lengths, unsigned count) {
    if (count > MAX_SYMBOLS) return false;
    uint32_t counts[16] = {};
    uint32_t max_bits = 0;
    for (unsigned s = 0; s < count; ++s) {
        counts[lengths[s] & 15]++;
        max_bits = std::max<uint32_t>(max_bits, lengths[s] & 15);
    }
    int64_t left = 1;
    for (uint32_t length = 1; length <= 15; ++length) {
        left = 2 * left - counts[length];
        if (left < 0) return false;
    }
    uint32_t next[17] = {};
    for (uint32_t length = 1; length < 16; ++length) next[length + 1] = (next[length] + counts[length]) * 2;

    table.max_bits = max_bits;
    // The table grows one code length at a time: doubling it copies every
    // entry of a shorter code to the indices that differ from it only in the
    // new top bit, which is where that code belongs in the larger table; then
    // the codes of the new length go in, one entry each. Holes of an
    // incomplete code stay 0, copied from the single empty entry it starts as.
    uint16_t by_length[MAX_SYMBOLS];
    uint32_t first[17] = {};
    for (uint32_t length = 1; length < 16; ++length) first[length + 1] = first[length] + counts[length];
    for (unsigned s = 0; s < count; ++s)
        if (const uint32_t length = lengths[s] & 15; length) by_length[first[length]++] = uint16_t(s);
    table.entries.resize(size_t(1) << max_bits);
    uint16_t* entries = table.entries.data();
    entries[0] = 0;
    uint32_t placed = 0;
    for (uint32_t length = 1; length <= max_bits; ++length) {
        const size_t half = size_t(1) << (length - 1);
        std::memcpy(entries + half, entries, half * sizeof(uint16_t));
        for (uint32_t k = 0; k < counts[length]; ++k, ++placed) {
            const uint16_t s = by_length[placed];
            entries[reverse_bits(next[length]++, length)] = static_cast<uint16_t>(length | uint32_t(s) << 4);
        }
    }
    return true;
}

bool BitReader::decode_block(const HuffmanTable& literals, const HuffmanTable& distances,
                             std::vector<uint8_t>& out, size_t expected, std::string* error) {
    const size_t limit = expected ? expected : SIZE_MAX;
    const uint16_t* lit = literals.entries.data();
    const uint16_t* dist = distances.entries.data();
    const uint64_t lit_mask = (uint64_t(1) << literals.max_bits) - 1;
    const uint64_t dist_mask = (uint64_t(1) << distances.max_bits) - 1;

    // The reader's state is worked on in a copy: the output is bytes, which
    // the compiler must assume may alias the members, so a copy it can keep
    // in registers saves reloading them after every byte written.
    BitReader in = *this;
    size_t pos = out.size();
    make_room(out, pos, limit);
    uint8_t* base = out.data();
    size_t room = out.size();
    const auto finish = [&](bool ok, const char* message) {
        *this = in;
        out.resize(pos);
        return ok ? true : fail(error, message);
    };

    for (;;) {
        if (room - pos < OUTPUT_SLACK) {
            make_room(out, pos, limit);
            base = out.data();
            room = out.size();
        }
        // A code takes at most 15 bits; a refill brings 56 or more, enough
        // for several literals.
        if (in.count < 15) in.refill();
        uint32_t entry = lit[in.bits & lit_mask];
        if (entry == 0) return finish(false, "inflate: bad literal/length code or truncated data");
        in.drop(entry & 15);
        if (in.overrun()) return finish(false, "inflate: bad literal/length code or truncated data");
        uint32_t symbol = entry >> 4;
        if (symbol < 256) {
            if (pos >= limit) return finish(false, "inflate: more data than the image needs");
            base[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) return finish(true, nullptr);
        symbol -= 257;
        if (symbol >= 29) return finish(false, "inflate: invalid length symbol");
        // The length's extra bits, the distance code and its extra bits: 33 at most.
        if (in.count < 33) in.refill();
        const uint32_t length = LENGTH_BASE[symbol] + in.take(LENGTH_EXTRA[symbol]);

        entry = dist[in.bits & dist_mask];
        if (entry == 0 || (entry >> 4) >= 30) return finish(false, "inflate: bad distance code");
        in.drop(entry & 15);
        symbol = entry >> 4;
        const uint32_t distance = DISTANCE_BASE[symbol] + in.take(DISTANCE_EXTRA[symbol]);
        if (distance > pos) return finish(false, "inflate: distance reaches before the start of the data");
        if (length > limit - pos) return finish(false, "inflate: more data than the image needs");

        uint8_t* to = base + pos;
        const uint8_t* from = to - distance;
        if (distance >= 8) {
            // Eight bytes at a time: each step reads only bytes already written.
            for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
        }
        pos += length;
    }
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

uint32_t adler32(const uint8_t* data, size_t size) {
    constexpr uint32_t MOD = 65521;
    constexpr size_t BLOCK = 5552;  // the most bytes before the sums can overflow 32 bits
    uint64_t a = 1, b = 0;
    while (size > 0) {
        size_t n = std::min(size, BLOCK);
        size -= n;
#if defined(__SSE2__)
        // Sixteen bytes a step: a grows by their sum, b by 16 a and their sum
        // weighted 16, 15, ..., 1.
        const size_t blocks = n / 16;
        if (blocks > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i high_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i low_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero, earlier_sums = zero, weighted = zero;
            for (size_t k = 0; k < blocks; ++k) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
                earlier_sums = _mm_add_epi32(earlier_sums, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
                weighted =
                    _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), high_weights));
                weighted =
                    _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), low_weights));
            }
            const auto total = [](__m128i v) {
                uint32_t lanes[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
                return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
            };
            b += a * 16 * blocks + 16 * total(earlier_sums) + total(weighted);
            a += total(sums);
            data += 16 * blocks;
            n -= 16 * blocks;
        }
#endif
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        data += n;
        a %= MOD;
        b %= MOD;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

std::vector<uint8_t> zlib_compress(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size / 2 + 64);
    out.push_back(0x78);  // DEFLATE with a 32 KiB window
    out.push_back(0x01);  // fastest level; the header is a multiple of 31
    BitWriter bits(out);
    bits.put(1, 1);  // the final block
    bits.put(1, 2);  // fixed codes

    static const DistanceCodes distance_codes;
    std::vector<int64_t> head(HASH_SIZE, -1), prev(HASH_SIZE, -1);
    const auto insert = [&](size_t q) {
        const uint32_t h = hash3(data + q);
        prev[q % HASH_SIZE] = head[h];
        head[h] = static_cast<int64_t>(q);
    };

    size_t p = 0;
    while (p < size) {
        uint32_t best_length = 0, best_distance = 0;
        if (size - p >= 3) {
            const uint32_t max_length = static_cast<uint32_t>(std::min<size_t>(MAX_MATCH, size - p));
            int64_t candidate = head[hash3(data + p)];
            for (uint32_t examined = 1; candidate >= 0 && static_cast<int64_t>(p) - candidate < MAX_DISTANCE;
                 ++examined) {
                const uint8_t* c = data + candidate;
                const uint8_t* here = data + p;
                if (best_length == 0 || c[best_length] == here[best_length]) {
                    uint32_t length = 0;
                    while (length + 8 <= max_length) {
                        uint64_t x, y;
                        std::memcpy(&x, c + length, 8);
                        std::memcpy(&y, here + length, 8);
                        if (x != y) {
                            length += static_cast<uint32_t>(__builtin_ctzll(x ^ y)) >> 3;
                            break;
                        }
                        length += 8;
                    }
                    if (length + 8 > max_length) {
                        while (length < max_length && c[length] == here[length]) ++length;
                    }
                    if (length > best_length) {
                        best_length = length;
                        best_distance = static_cast<uint32_t>(p - candidate);
                        if (length == max_length) break;
                    }
                }
                const int64_t next = prev[candidate % HASH_SIZE];
                if (next >= candidate || examined >= MAX_CHAIN) break;
                candidate = next;
            }
        }
        if (best_length >= 3) {
            const uint32_t lc = LENGTH_CODES[best_length];
            const FixedCode& code = FIXED_LITERALS[257 + lc];
            bits.put(code.bits, code.length);
            bits.put(best_length - LENGTH_BASE[lc], LENGTH_EXTRA[lc]);
            const uint32_t dc = distance_codes(best_distance);
            bits.put(reverse_bits(dc, 5), 5);
            bits.put(best_distance - DISTANCE_BASE[dc], DISTANCE_EXTRA[dc]);
            const size_t end = p + best_length;
            for (size_t q = p; q < end && size - q >= 3; ++q) insert(q);
            p = end;
        } else {
            const FixedCode& code = FIXED_LITERALS[data[p]];
            bits.put(code.bits, code.length);
            if (size - p >= 3) insert(p);
            ++p;
        }
    }
    bits.put(0, 7);  // end of block
    bits.flush();
    put_be32(out, adler32(data, size));
    return out;
}

bool inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected,
             std::string* error) {
    const size_t limit = expected ? expected : SIZE_MAX;
    BitReader in(data, size);
    HuffmanTable fixed_literals, fixed_distances, literals, distances;
    for (;;) {
        in.refill();
        const uint32_t final_block = in.take(1);
        const uint32_t type = in.take(2);
        if (type == 0) {
            if (!copy_stored_block(in, out, limit, error)) return false;
        } else if (type == 1) {
            if (fixed_literals.entries.empty()) build_fixed_tables(fixed_literals, fixed_distances);
            if (!in.decode_block(fixed_literals, fixed_distances, out, expected, error)) return false;
        } else if (type == 2) {
            if (!read_dynamic_tables(in, literals, distances, error)) return false;
            if (!in.decode_block(literals, distances, out, expected, error)) return false;
        } else {
            return fail(error, "inflate: reserved block type");
        }
        if (final_block) return in.overrun() ? fail(error, "inflate: truncated data") : true;
    }
}

bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected,
                     std::string* error) {
    out.clear();
    if (size < 6) return fail(error, "zlib: stream too short");
    const uint32_t cmf = data[0], flags = data[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flags) % 31 != 0)
        return fail(error, "zlib: bad header");
    if (flags & 0x20) return fail(error, "zlib: preset dictionaries are not supported");
    // Reserve what the image needs, but never more than the data can make:
    // a small file must not claim a large allocation by its header alone.
    if (expected != 0) {
        const size_t bound = (size - 6) > SIZE_MAX / MAX_RATIO ? SIZE_MAX : (size - 6) * MAX_RATIO;
        const size_t want = std::min(expected, bound) + OUTPUT_SLACK;
        if (out.capacity() < want) out.reserve(want);
    }
    if (!inflate(data + 2, size - 6, out, expected, error)) return false;
    const uint8_t* trailer = data + size - 4;
    const uint32_t stored =
        uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 | uint32_t(trailer[2]) << 8 | trailer[3];
    if (adler32(out.data(), out.size()) != stored) return fail(error, "zlib: Adler-32 mismatch");
    return true;
}

}  // namespace zarn::png
