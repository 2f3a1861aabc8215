// zlib streams (RFC 1950) over DEFLATE data (RFC 1951), whole buffers in
// memory, for the PNG codec. The writer emits one fixed-code block; the reader
// takes stored, fixed and dynamic blocks, stops at the output size the caller
// expects and reports each kind of malformed input by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarn::png {

// A single-level decoding table, indexed by the next max_bits input bits
// (least significant first). An entry is symbol << 4 | code length; an entry
// of 0 marks bits that end no code.
struct HuffmanTable {
    std::vector<uint16_t> entries;
    uint32_t max_bits = 0;  // the longest code length present, 0 to 15
};

// Builds the table of `count` symbols (at most 288) from their code lengths
// (0: unused). False for an over-subscribed code or too many symbols;
// incomplete codes are accepted.
bool build_huffman(HuffmanTable& table, const uint8_t* lengths, unsigned count);

// DEFLATE's bit order over a byte buffer. Bytes at or past the end read as 0,
// so a read never tests the bounds; overrun() tells whether more bits were
// consumed than the input holds.
struct BitReader {
    BitReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    const uint8_t* data;
    size_t size;
    size_t next = 0;     // index of the next byte to fetch
    uint64_t bits = 0;   // bit 0 is the next unread input bit
    uint32_t count = 0;  // bits held

    // Tops the buffer up to at least 56 bits.
    void refill() {
        if (next + 8 <= size) {
            uint64_t word;  // the host is little-endian, as DEFLATE's bit order
            std::memcpy(&word, data + next, 8);
            bits |= word << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            bits |= uint64_t(next < size ? data[next] : 0) << count;
            ++next;
            count += 8;
        }
    }
    // The next n bits (n <= 32, held); take also consumes them.
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bits & ((uint64_t(1) << n) - 1)); }
    void drop(uint32_t n) {
        bits >>= n;
        count -= n;
    }
    uint32_t take(uint32_t n) {
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    bool overrun() const { return next > size && (next - size) * 8 > count; }

    // Appends one Huffman-coded block to out, consuming its end-of-block code
    // too; expected (0: no bound) caps out's size.
    bool decode_block(const HuffmanTable& literals, const HuffmanTable& distances, std::vector<uint8_t>& out,
                      size_t expected, std::string* error);
};

// Appends value most significant byte first.
void put_be32(std::vector<uint8_t>& out, uint32_t value);

// The zlib stream of the data: one final block with the fixed codes, matches
// found greedily through hash chains. It cannot fail.
std::vector<uint8_t> zlib_compress(const uint8_t* data, size_t size);

// Sets out to the inflated bytes. expected is the size the caller needs (0: no
// bound): more output is an error, less is the caller's to judge.
// On failure error (when given) receives one message.
bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected,
                     std::string* error);

// Decodes raw DEFLATE data, appending to out; expected bounds out's size.
bool inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected,
             std::string* error);

// The Adler-32 checksum that ends a zlib stream.
uint32_t adler32(const uint8_t* data, size_t size);

}  // namespace zarn::png
