/*
 * Reads numbers from C strings at widths that do not depend on the host's long. The two unsigned
 * entry points share one parser and differ only in the maximum they pass, which serves both as the
 * saturation value and as the wrap mask. The signed and floating readers stand apart from it, and
 * none of them reports an error through errno handling of its own.
 */
#include "engine/host/platform/numbers.h"

#include <climits>
#include <cstdlib>

namespace zarn::host::platform {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 99 lies above every base used here, so a character that is no digit, the terminating NUL
// included, ends the digit loop.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

uint64_t parse_unsigned(const char* text, const char** end, uint64_t max) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    // The prefix counts only with a hexadecimal digit behind it: "0xg" is read as octal 0 and ends
    // at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const char* digits = p;
    uint64_t value = 0;
    bool overflow = false;
    for (; static_cast<unsigned>(digit_value(*p)) < base; ++p) {
        const uint64_t d = static_cast<uint64_t>(digit_value(*p));
        // Tests before multiplying, so value cannot wrap. With max 4294967295 and value 429496729,
        // digit 5 still fits, while 6 overflows. The loop runs on regardless, so that end lands
        // after the last digit.
        if (value > (max - d) / base) overflow = true;
        if (!overflow) value = value * base + d;
    }
    if (end) *end = p == digits ? text : p;
    if (p == digits) return 0;
    if (overflow) return max;
    return negative ? (0 - value) & max : value;
}

}  // namespace

uint32_t parse_ulong(const char* text, const char** end) {
    return static_cast<uint32_t>(parse_unsigned(text, end, UINT32_MAX));
}

uint64_t parse_ulonglong(const char* text, const char** end) {
    return parse_unsigned(text, end, UINT64_MAX);
}

bool parse_int32(const char* text, int32_t& value) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    // The magnitude of INT32_MIN; counting stops once it is passed.
    const uint64_t limit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (magnitude > (negative ? limit : limit - 1)) return false;
    // For -2147483648 the low 32 bits of the negated magnitude are 0x80000000, which is INT32_MIN.
    value = negative ? static_cast<int32_t>(0 - magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

int parse_int(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double parse_double(const char* text) {
    return std::strtod(text, nullptr);
}

}  // namespace zarn::host::platform
