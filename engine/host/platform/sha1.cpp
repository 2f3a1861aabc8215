/*
 * Computes a SHA-1 digest in one call, with no state kept between calls. Whole blocks are
 * compressed where they lie in the input, then a padded tail of one or two blocks finishes the
 * chain. Each compression updates the same five words, so blocks must go through in order.
 */
#include "engine/host/platform/sha1.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t rotl(uint32_t x, int n) {
    // n must stay within 1 to 31, as a shift by 32 is undefined.
    return x << n | x >> (32 - n);
}

uint32_t load_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// One 64-byte block. The schedule is kept as a ring of 16 words; the four round groups
// are separate loops so that no round tests which group it is in.
void compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    auto schedule = [&w](int i) {
        // Modulo 16 these are the words 3, 8, 14 and 16 rounds back; round 16 mixes words 13, 8, 2
        // and 0, then overwrites word 0.
        const uint32_t x = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = x;
        return x;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
        const uint32_t t = rotl(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    };
    int i = 0;
#pragma GCC unroll 20
    for (; i < 16; i++) step(d ^ (b & (c ^ d)), 0x5A827999, w[i]);
#pragma GCC unroll 20
    for (; i < 20; i++) step(d ^ (b & (c ^ d)), 0x5A827999, schedule(i));
#pragma GCC unroll 20
    for (; i < 40; i++) step(b ^ c ^ d, 0x6ED9EBA1, schedule(i));
#pragma GCC unroll 20
    for (; i < 60; i++) step((b & c) | (d & (b | c)), 0x8F1BBCDC, schedule(i));
#pragma GCC unroll 20
    for (; i < 80; i++) step(b ^ c ^ d, 0xCA62C1D6, schedule(i));
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

namespace zarn::host::platform {

std::string sha1_hex(const void* data, std::size_t size) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Whole blocks straight from the input; only the tail is copied for padding.
    const std::size_t whole = size / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) compress(h, p + i);
    uint8_t tail[128] = {};
    const std::size_t rest = size - whole;
    // Skipping the copy when nothing is left allows a null data pointer with size 0.
    if (rest) std::memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length must fit behind the rest: 55 bytes fill one block
    // exactly, 56 need a second.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    // The bit count goes in big-endian, its lowest byte last.
    for (int i = 0; i < 8; i++) tail[tail_size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tail_size; i += 64) compress(h, tail + i);
    static const char digits[] = "0123456789abcdef";
    std::string out(40, '0');
    for (int i = 0; i < 5; i++) {
        // Takes the highest four bits first, so the text does not depend on the host's byte order.
        for (int j = 0; j < 8; j++) out[i * 8 + j] = digits[(h[i] >> (28 - 4 * j)) & 0xF];
    }
    return out;
}

}  // namespace zarn::host::platform
