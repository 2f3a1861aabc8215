// Instruction encodings written as bit patterns, one character per bit from
// the most significant down: '0' and '1' are fixed bits, a letter is a bit of
// an operand field. Both processors' decoders build their tables from rows of
// such patterns and check the rows at compile time with these functions, so a
// malformed row, or two rows that claim the same word, stop the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn {

// width characters, each a fixed bit or a field letter; fields lists the
// letters allowed, any letter when it is empty.
constexpr bool valid_pattern(const char* bits, size_t width, std::string_view fields = {}) {
    size_t count = 0;
    for (; bits[count] != '\0'; ++count) {
        const char c = bits[count];
        if (c == '0' || c == '1') continue;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter || (!fields.empty() && fields.find(c) == std::string_view::npos)) return false;
    }
    return count == width;
}

// The bits a pattern fixes.
constexpr uint32_t pattern_mask(const char* bits) {
    uint32_t mask = 0;
    for (; *bits != '\0'; ++bits) mask = (mask << 1) | (*bits == '0' || *bits == '1');
    return mask;
}

// The values of those bits.
constexpr uint32_t pattern_match(const char* bits) {
    uint32_t match = 0;
    for (; *bits != '\0'; ++bits) match = (match << 1) | (*bits == '1');
    return match;
}

// Every row's pattern is valid, and check(row, index) holds for each.
template <typename Row, size_t N, typename Check>
constexpr bool rows_well_formed(const Row (&rows)[N], size_t width, std::string_view fields, Check check) {
    for (size_t i = 0; i < N; ++i)
        if (!valid_pattern(rows[i].bits, width, fields) || !check(rows[i], i)) return false;
    return true;
}

// No word matches two rows: every two rows differ in a bit that both fix.
template <typename Row, size_t N>
constexpr bool rows_disjoint(const Row (&rows)[N]) {
    std::array<uint32_t, N> mask{};
    std::array<uint32_t, N> match{};
    for (size_t i = 0; i < N; ++i) {
        mask[i] = pattern_mask(rows[i].bits);
        match[i] = pattern_match(rows[i].bits);
    }
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = i + 1; j < N; ++j)
            if (((match[i] ^ match[j]) & mask[i] & mask[j]) == 0) return false;
    }
    return true;
}

}  // namespace zarn
