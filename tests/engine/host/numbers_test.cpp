// Number reading at fixed widths: the 64-bit reader against the C library's
// strtoull, the 32-bit one against strtoul's rules cut to 32 bits.
#include "engine/host/platform/numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace zarn::host::platform;

namespace {

// Two tests share these texts and read them by different rules: base 0, where a prefix picks the
// base, and plain base 10. So "0x1F" is 31 in the first and 0 in the second, and "09" is 0 (octal
// stops at the 9) and then 9.
const char* const INPUTS[] = {"0",
                              "42",
                              "  +42",
                              "-1",
                              "0x1F",
                              "0X1f",
                              "017",
                              "09",
                              "0x",
                              "0xg",
                              "abc",
                              "",
                              "12abc",
                              "-0x10",
                              "\t 7 ",
                              "+",
                              "-",
                              "0x8",
                              "1e3",
                              "18446744073709551615",
                              "18446744073709551616",
                              "-18446744073709551615",
                              "99999999999999999999999",
                              "0777777777777777777777777"};

TEST(Numbers, SixtyFourBitsReadsAsStrtoull) {
    for (const char* text : INPUTS) {
        char* libc_end = nullptr;
        const unsigned long long expected = std::strtoull(text, &libc_end, 0);
        const char* end = nullptr;
        EXPECT_EQ(parse_ulonglong(text, &end), expected) << '"' << text << '"';
        // The end pointer tells an unreadable text from a real zero: both give 0, but for "abc"
        // the end stays at the start.
        EXPECT_EQ(end, libc_end) << '"' << text << '"';
    }
}

TEST(Numbers, ThirtyTwoBitsSaturateAndWrap) {
    struct Case {
        const char* text;
        uint32_t value;
        size_t consumed;
    };
    // Too large a value sticks at the maximum, though its digits are all consumed: "4294967296"
    // gives 0xFFFFFFFF, not 0. A minus sign wraps instead, so "-4" is 2^32 - 4. "0x" with no digit
    // after it reads just the "0", and leading blanks count as consumed while trailing ones are
    // left.
    const Case cases[] = {
        {"4294967295", 0xFFFFFFFFu, 10},
        {"4294967296", 0xFFFFFFFFu, 10},
        {"0x100000000", 0xFFFFFFFFu, 11},
        {"-1", 0xFFFFFFFFu, 2},
        {"-4", 0xFFFFFFFCu, 2},
        {"-4294967297", 0xFFFFFFFFu, 11},
        {"0x8C010000", 0x8C010000u, 10},
        {"010", 8, 3},
        {"0x", 0, 1},
        {"zz", 0, 0},
        {" 16 ", 16, 3},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_ulong(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
}

TEST(Numbers, ThirtyTwoBitDecimalReadsAsStrtolWithinRange) {
    std::vector<std::string> inputs(std::begin(INPUTS), std::end(INPUTS));
    for (const char* more : {"20%", "-5", "+95", "2147483647", "2147483648", "-2147483648", "-2147483649",
                             "99999999999", "-99999999999", "00000000000000000000042", "- 5", "+-5",
                             "\v\f\r\n9", "4294967296", "9223372036854775807", "9223372036854775808"})
        inputs.push_back(more);
    for (const std::string& text : inputs) {
        char* libc_end = nullptr;
        // strtol sets errno on overflow but never clears it, so an earlier input's ERANGE would
        // otherwise mark this one unreadable.
        errno = 0;
        const long libc = std::strtol(text.c_str(), &libc_end, 10);
        // Where long has 64 bits, "2147483648" raises no ERANGE, so the 32-bit range is checked as
        // well. Text after the number does not matter: "20%" is readable as 20.
        const bool readable =
            libc_end != text.c_str() && errno != ERANGE && libc >= INT32_MIN && libc <= INT32_MAX;
        // No input reads as 12345, so finding it afterwards shows that a failed read left the
        // caller's value alone.
        int32_t value = 12345;
        EXPECT_EQ(parse_int32(text.c_str(), value), readable) << '"' << text << '"';
        EXPECT_EQ(value, readable ? libc : 12345) << '"' << text << '"';
    }
}

TEST(Numbers, SignedDecimalAndFraction) {
    EXPECT_EQ(parse_int("-5"), -5);
    EXPECT_EQ(parse_int("50%"), 50);
    EXPECT_EQ(parse_int("0x10"), 0);
    EXPECT_EQ(parse_int("junk"), 0);
    EXPECT_EQ(parse_int("99999999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    EXPECT_EQ(parse_int("-99999999999999"), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(parse_double("1.7778"), 1.7778);
    EXPECT_DOUBLE_EQ(parse_double("wide"), 0.0);
}

}  // namespace
