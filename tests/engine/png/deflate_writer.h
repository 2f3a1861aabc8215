// DEFLATE written and read by hand for the tests: bits least significant
// first, canonical Huffman codes from code lengths, dynamic block headers,
// zlib wrapping, and a lister of the tokens of a fixed-code block.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zarn::test {

class DeflateBits {
public:
    // value's n low bits, least significant first (header fields, extra bits).
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put_bit((value >> i) & 1);
    }
    // A Huffman code, most significant bit first.
    void put_code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) put_bit((code >> i) & 1);
    }
    void align() {
        while (bit_ % 8) put_bit(0);
    }
    void put_byte(uint8_t b) {
        align();
        bytes_.push_back(b);
        bit_ += 8;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void put_bit(uint32_t b) {
        if (bit_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << (bit_ % 8));
        ++bit_;
    }
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
};

// RFC 1951's canonical codes for a list of code lengths (0: no code).
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A Huffman code by its lengths, for writing symbols.
struct Code {
    explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
    void put(DeflateBits& w, uint32_t symbol) const {
        if (symbol >= lengths.size() || lengths[symbol] == 0) throw std::logic_error("symbol without a code");
        w.put_code(codes[symbol], lengths[symbol]);
    }
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};

// The code-length code these helpers use: symbols 0-12 in 4 bits, 13-18 in 5
// (a complete code).
inline Code code_length_code() {
    std::vector<uint8_t> l(19, 4);
    for (int s = 13; s < 19; ++s) l[s] = 5;
    return Code(l);
}

// One code-length symbol with its extra bits.
struct LengthSymbol {
    uint32_t symbol;
    uint32_t extra = 0;
};

// A dynamic block header with HLIT and HDIST as given and the code-length
// symbols exactly as listed.
inline void dynamic_header_raw(DeflateBits& w, bool final_block, uint32_t hlit, uint32_t hdist,
                               const std::vector<LengthSymbol>& symbols) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const Code cl = code_length_code();
    w.put(final_block, 1);
    w.put(2, 2);
    w.put(hlit, 5);
    w.put(hdist, 5);
    w.put(15, 4);  // all 19 code-length lengths
    for (uint8_t s : order) w.put(cl.lengths[s], 3);
    for (const LengthSymbol& s : symbols) {
        cl.put(w, s.symbol);
        if (s.symbol == 16) w.put(s.extra, 2);
        if (s.symbol == 17) w.put(s.extra, 3);
        if (s.symbol == 18) w.put(s.extra, 7);
    }
}

// A dynamic block header for these literal/length and distance lengths, each
// length sent as it is.
inline void dynamic_header(DeflateBits& w, bool final_block, const std::vector<uint8_t>& literals,
                           const std::vector<uint8_t>& distances) {
    std::vector<LengthSymbol> symbols;
    for (uint8_t l : literals) symbols.push_back({l});
    for (uint8_t l : distances) symbols.push_back({l});
    dynamic_header_raw(w, final_block, static_cast<uint32_t>(literals.size() - 257),
                       static_cast<uint32_t>(distances.size() - 1), symbols);
}

// The fixed literal/length code and distance code.
inline const Code& fixed_literals() {
    static const Code code = [] {
        std::vector<uint8_t> l(288, 8);
        for (int s = 144; s < 256; ++s) l[s] = 9;
        for (int s = 256; s < 280; ++s) l[s] = 7;
        return Code(l);
    }();
    return code;
}
inline const Code& fixed_distances() {
    static const Code code(std::vector<uint8_t>(32, 5));
    return code;
}

inline uint32_t reference_adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Raw DEFLATE data as a zlib stream of `original`.
inline std::vector<uint8_t> zlib_wrap(const std::vector<uint8_t>& deflate,
                                      const std::vector<uint8_t>& original) {
    std::vector<uint8_t> out = {0x78, 0x9C};
    out.insert(out.end(), deflate.begin(), deflate.end());
    const uint32_t adler = reference_adler32(original);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

// A token of a fixed-code block: a literal (length 0) or a match.
struct Token {
    uint32_t length = 0;
    uint32_t distance = 0;
    uint8_t literal = 0;
};

// The tokens of a zlib stream that holds one final fixed-code block.
inline std::vector<Token> fixed_block_tokens(const std::vector<uint8_t>& stream) {
    static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    size_t bit = 16;
    const auto get = [&]() -> uint32_t {
        if (bit / 8 >= stream.size() - 4) throw std::runtime_error("the block runs into the trailer");
        const uint32_t b = (stream[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return b;
    };
    const auto bits = [&](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= get() << i;
        return v;
    };
    const auto code = [&](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | get();
        return v;
    };
    if (bits(3) != 3) throw std::runtime_error("not one final fixed-code block");
    std::vector<Token> tokens;
    for (;;) {
        uint32_t c = code(7), symbol;
        if (c <= 0x17) {
            symbol = 256 + c;
        } else {
            c = c << 1 | get();
            if (c >= 0x30 && c <= 0xBF) {
                symbol = c - 0x30;
            } else if (c >= 0xC0 && c <= 0xC7) {
                symbol = 280 + (c - 0xC0);
            } else {
                symbol = 144 + ((c << 1 | get()) - 0x190);
            }
        }
        if (symbol == 256) return tokens;
        if (symbol < 256) {
            tokens.push_back({0, 0, static_cast<uint8_t>(symbol)});
            continue;
        }
        const uint32_t l = symbol - 257;
        const uint32_t length_extra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
        const uint32_t length = length_base[l] + bits(length_extra);
        const uint32_t d = code(5);
        const uint32_t distance_extra = d < 4 ? 0 : (d - 2) / 2;
        tokens.push_back({length, distance_base[d] + bits(distance_extra), 0});
    }
}

}  // namespace zarn::test
