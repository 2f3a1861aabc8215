// The menus' markup helpers: ids from values, the hint spans, and the UTF-8
// and path conversions the markup carries.
#include "framework/frontend/markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kelvara::frontend;

TEST(Markup, IdSafeKeepsOnlyLettersAndDigits) {
    EXPECT_EQ(id_safe("16:9"), "16_9");
    EXPECT_EQ(id_safe("Az09"), "Az09");
    // One underscore per byte: two for a two-byte character.
    EXPECT_EQ(id_safe("caf\xC3\xA9 x"), "caf___x");
}

TEST(Markup, SpansWrapTheirTextUnescaped) {
    EXPECT_EQ(glyph_span("\u242E"), "<span class=\"glyph\">\u242E</span>");
    EXPECT_EQ(hint_span("a<b"), "<span class=\"hint-text\">a<b</span>");
    EXPECT_EQ(key_span("Q"), "<span class=\"key\">Q</span>");
}

TEST(Markup, CodePointsAndPathsAsUtf8) {
    EXPECT_EQ(utf8(U'A'), "A");
    EXPECT_EQ(utf8(U'\u00B7'), "\xC2\xB7");
    EXPECT_EQ(utf8(U'\u2460'), "\xE2\x91\xA0");
    EXPECT_EQ(utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
    EXPECT_EQ(slash_path(L"C:\\Games\\K\u00E9"), "C:/Games/K\xC3\xA9");

    struct Case {
        std::string text;
        std::wstring wide;
    };
    const std::vector<Case> cases = {
        {"plain", L"plain"},
        {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", L"\u00E9\u2014\U0001F600"},
        {"a\xFF"
         "b",
         L"a\uFFFD"
         L"b"},                         // a byte that starts nothing
        {"\xC0\xAF", L"\uFFFD\uFFFD"},  // an overlong form
        {"\xE2\x82", L"\uFFFD"},        // cut short at the end
        {"\xE2(x", L"\uFFFD(x"},        // cut short by a plain byte
        {"\xED\xA0\x80", L"\uFFFD"},    // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_to_wide(c.text), c.wide) << c.text;
    EXPECT_EQ(slash_path(utf8_to_wide("/tmp/\xC3\xA9")), "/tmp/\xC3\xA9");
}

}  // namespace
