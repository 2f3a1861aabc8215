/*
 * Turns style text into typed declarations and rules, and works out from them the final style of
 * an element. parse_declaration expands shorthands and checks values against property_table, so
 * what is stored are single properties with parsed values. StyleSheet::parse passes it the blocks
 * of a sheet and keeps one rule for each selector. compute_style starts from the parent's style,
 * applies matching rules and then the element's own declarations through the setters table, and
 * stores the result in the element. PropertyId is the index into both tables, and a parent has to
 * be styled before its children.
 */
#include "rml/style.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "rml/element.h"
#include "rml/font.h"

namespace Rml {

namespace {

// The result is a view into the caller's text and lives no longer than that text. The casts matter
// because isspace is undefined for negative char values, which bytes of UTF-8 can be.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Works byte by byte and returns a copy, so views taken from the result need that copy kept alive,
// as parse_colour does with its name.
String lower(std::string_view s) {
    String out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits on white space outside parentheses.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size()) break;
        const size_t start = i;
        // Depth counts open parentheses, so "1px rgb(0, 0, 0)" gives two words and not four. An
        // unclosed parenthesis takes the rest of the text into its word.
        int depth = 0;
        while (i < s.size() && (depth > 0 || !std::isspace(static_cast<unsigned char>(s[i])))) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')') --depth;
            ++i;
        }
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The grammar a property's text is read with, as opposed to Value::Kind, which tells what came
// out. LineHeight, for one, may yield a number, a length or a percentage.
enum class Kind : uint8_t { Keywords, Length, LengthAuto, Number, Colour, Text, LineHeight, FontWeight };

// What the parser needs to know of one property. Names and keywords are written in lower case,
// because the text they are compared with has been lowered first.
struct PropertyInfo {
    const char* name;
    PropertyId id;
    Kind kind;
    std::vector<const char*> keywords;  // for Keywords; the index is the enumerator
    bool inherited;
};

// Row i must describe the property whose PropertyId is i, since info_of indexes the table by id. A
// new property therefore needs its row at the same place here, in the enumeration and in setters.
// The keywords of a row must stand in the order of the enumerators they name, because set_keyword
// casts their index straight to the enum type. The table is built on the first call and shared
// from then on.
const std::vector<PropertyInfo>& property_table() {
    static const std::vector<PropertyInfo> table = {
        {"display",
         PropertyId::Display,
         Kind::Keywords,
         {"inline", "block", "inline-block", "flex", "none"},
         false},
        {"position", PropertyId::Position, Kind::Keywords, {"static", "relative", "absolute"}, false},
        {"left", PropertyId::Left, Kind::LengthAuto, {}, false},
        {"top", PropertyId::Top, Kind::LengthAuto, {}, false},
        {"right", PropertyId::Right, Kind::LengthAuto, {}, false},
        {"bottom", PropertyId::Bottom, Kind::LengthAuto, {}, false},
        {"width", PropertyId::Width, Kind::LengthAuto, {}, false},
        {"height", PropertyId::Height, Kind::LengthAuto, {}, false},
        {"min-width", PropertyId::MinWidth, Kind::LengthAuto, {}, false},
        {"max-width", PropertyId::MaxWidth, Kind::LengthAuto, {}, false},
        {"min-height", PropertyId::MinHeight, Kind::Length, {}, false},
        {"max-height", PropertyId::MaxHeight, Kind::LengthAuto, {}, false},
        {"margin-top", PropertyId::MarginTop, Kind::LengthAuto, {}, false},
        {"margin-right", PropertyId::MarginRight, Kind::LengthAuto, {}, false},
        {"margin-bottom", PropertyId::MarginBottom, Kind::LengthAuto, {}, false},
        {"margin-left", PropertyId::MarginLeft, Kind::LengthAuto, {}, false},
        {"padding-top", PropertyId::PaddingTop, Kind::Length, {}, false},
        {"padding-right", PropertyId::PaddingRight, Kind::Length, {}, false},
        {"padding-bottom", PropertyId::PaddingBottom, Kind::Length, {}, false},
        {"padding-left", PropertyId::PaddingLeft, Kind::Length, {}, false},
        {"border-top-width", PropertyId::BorderTopWidth, Kind::Length, {}, false},
        {"border-right-width", PropertyId::BorderRightWidth, Kind::Length, {}, false},
        {"border-bottom-width", PropertyId::BorderBottomWidth, Kind::Length, {}, false},
        {"border-left-width", PropertyId::BorderLeftWidth, Kind::Length, {}, false},
        {"border-top-color", PropertyId::BorderTopColor, Kind::Colour, {}, false},
        {"border-right-color", PropertyId::BorderRightColor, Kind::Colour, {}, false},
        {"border-bottom-color", PropertyId::BorderBottomColor, Kind::Colour, {}, false},
        {"border-left-color", PropertyId::BorderLeftColor, Kind::Colour, {}, false},
        {"background-color", PropertyId::BackgroundColor, Kind::Colour, {}, false},
        {"color", PropertyId::Color, Kind::Colour, {}, true},
        {"font-family", PropertyId::FontFamily, Kind::Text, {}, true},
        {"font-size", PropertyId::FontSize, Kind::Length, {}, true},
        {"font-weight", PropertyId::FontWeight, Kind::FontWeight, {}, true},
        {"line-height", PropertyId::LineHeight, Kind::LineHeight, {}, true},
        {"text-align", PropertyId::TextAlign, Kind::Keywords, {"left", "center", "right"}, true},
        {"white-space", PropertyId::WhiteSpace, Kind::Keywords, {"normal", "nowrap", "pre"}, true},
        {"vertical-align",
         PropertyId::VerticalAlign,
         Kind::Keywords,
         {"baseline", "middle", "top", "bottom"},
         false},
        {"overflow-x", PropertyId::OverflowX, Kind::Keywords, {"visible", "hidden", "auto", "scroll"}, false},
        {"overflow-y", PropertyId::OverflowY, Kind::Keywords, {"visible", "hidden", "auto", "scroll"}, false},
        {"flex-direction", PropertyId::FlexDirection, Kind::Keywords, {"row"}, false},
        {"justify-content",
         PropertyId::JustifyContent,
         Kind::Keywords,
         {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"},
         false},
        {"align-items",
         PropertyId::AlignItems,
         Kind::Keywords,
         {"stretch", "flex-start", "flex-end", "center"},
         false},
        {"flex-grow", PropertyId::FlexGrow, Kind::Number, {}, false},
        {"flex-shrink", PropertyId::FlexShrink, Kind::Number, {}, false},
        {"flex-basis", PropertyId::FlexBasis, Kind::LengthAuto, {}, false},
        {"pointer-events", PropertyId::PointerEvents, Kind::Keywords, {"auto", "none"}, true},
        {"cursor", PropertyId::Cursor, Kind::Text, {}, true},
        {"tab-index", PropertyId::TabIndex, Kind::Keywords, {"none", "auto"}, false},
    };
    return table;
}

// Finds single properties only. Shorthands such as margin have no row and are handled by
// parse_declaration before it asks here. The name must already be in lower case; null means
// unknown.
const PropertyInfo* find_property(std::string_view name) {
    for (const auto& info : property_table())
        if (name == info.name) return &info;
    return nullptr;
}

// No range check: the id must be one that has a row in the table.
const PropertyInfo& info_of(PropertyId id) {
    return property_table()[size_t(id)];
}

// Reads a number at the very start of the text and leaves whatever follows in unit, so "12px"
// gives 12 and "px". Leading spaces or a plus sign make it fail, as from_chars takes neither.
// Callers decide which units they allow.
bool parse_number(std::string_view s, float& out, std::string_view& unit) {
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // from_chars also reads words such as "inf" and "nan"; these are turned away so that they
    // never reach layout as sizes.
    if (ec != std::errc() || !std::isfinite(out)) return false;
    unit = std::string_view(ptr, size_t(end - ptr));
    return true;
}

// Takes px, dp and percent, plus auto where the property allows it. Units are compared exactly, so
// "12 px" fails because its unit reads as a space and px. On failure v may already hold the
// number, so callers use it only when the result is true.
bool parse_length(std::string_view s, Value& v, bool allow_auto) {
    s = trim(s);
    if (allow_auto && s == "auto") {
        v.kind = Value::Kind::Auto;
        return true;
    }
    float n = 0;
    std::string_view unit;
    if (!parse_number(s, n, unit)) return false;
    v.number = n;
    // Zero is the one length that may go without a unit: "0" is taken as 0 px, while "5" is
    // refused.
    if (unit == "px" || (unit.empty() && n == 0)) {
        v.kind = Value::Kind::Px;
    } else if (unit == "dp") {
        v.kind = Value::Kind::Dp;
    } else if (unit == "%") {
        v.kind = Value::Kind::Percent;
    } else {
        return false;
    }
    return true;
}

// Gives 0 to 15, or -1 for a character that is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Accepts # with 3, 4, 6 or 8 hex digits, rgb(...) and rgba(...) with plain numbers, and a short
// list of names. out is written only on success.
bool parse_colour(std::string_view s, Colourb& out) {
    s = trim(s);
    if (s.empty()) return false;
    if (s[0] == '#') {
        s.remove_prefix(1);
        // All digits are checked before any is used, so the sums below never see the -1 of
        // hex_digit.
        for (char c : s)
            if (hex_digit(c) < 0) return false;
        int r, g, b, a = 255;
        if (s.size() == 3 || s.size() == 4) {
            // A short digit stands for the digit doubled, which is a multiplication by 17: f
            // becomes 255 and 8 becomes 136, so #f80 equals #ff8800.
            r = hex_digit(s[0]) * 17;
            g = hex_digit(s[1]) * 17;
            b = hex_digit(s[2]) * 17;
            if (s.size() == 4) a = hex_digit(s[3]) * 17;
        } else if (s.size() == 6 || s.size() == 8) {
            r = hex_digit(s[0]) * 16 + hex_digit(s[1]);
            g = hex_digit(s[2]) * 16 + hex_digit(s[3]);
            b = hex_digit(s[4]) * 16 + hex_digit(s[5]);
            if (s.size() == 8) a = hex_digit(s[6]) * 16 + hex_digit(s[7]);
        } else {
            return false;
        }
        out = Colourb(byte(r), byte(g), byte(b), byte(a));
        return true;
    }
    const String name = lower(s);
    if (name.rfind("rgb", 0) == 0) {
        const size_t open = name.find('('), close = name.rfind(')');
        if (open == String::npos || close == String::npos || close < open) return false;
        // The whole text before the parenthesis is compared, so "rgb (1, 2, 3)" with a space there
        // is refused.
        const bool has_alpha = name.compare(0, open, "rgba") == 0;
        if (!has_alpha && name.compare(0, open, "rgb") != 0) return false;
        std::string_view inner(name.data() + open + 1, close - open - 1);
        // Alpha starts at 255, which leaves a colour written with rgb opaque. In rgba it uses the
        // same scale of 0 to 255 as the other channels, not 0 to 1.
        float c[4] = {0, 0, 0, 255};
        int count = 0;
        while (count < 4) {
            const size_t comma = inner.find(',');
            // When there is no comma left, substr takes the rest of the text, and the loop ends
            // after reading that last number.
            std::string_view part = trim(inner.substr(0, comma));
            std::string_view unit;
            if (!parse_number(part, c[count], unit) || !unit.empty()) return false;
            ++count;
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        // rgb needs exactly three numbers and rgba four; "rgb(1, 2)" stops here with a count of 2.
        if (count != (has_alpha ? 4 : 3)) return false;
        // Rounds to the nearest whole number and then clamps: 127.5 gives 128, 300 gives 255 and
        // -5 gives 0.
        auto channel = [](float v) { return byte(std::clamp(std::lround(v), 0L, 255L)); };
        out = Colourb(channel(c[0]), channel(c[1]), channel(c[2]), channel(c[3]));
        return true;
    }
    static const std::pair<const char*, Colourb> named[] = {
        {"transparent", {0, 0, 0, 0}}, {"black", {0, 0, 0}},      {"white", {255, 255, 255}},
        {"red", {255, 0, 0}},          {"green", {0, 128, 0}},    {"blue", {0, 0, 255}},
        {"yellow", {255, 255, 0}},     {"gray", {128, 128, 128}}, {"grey", {128, 128, 128}},
        {"orange", {255, 165, 0}},
    };
    for (const auto& [n, c] : named)
        if (name == n) {
            out = c;
            return true;
        }
    return false;
}

// Reads one value in the grammar of its property. When it returns false, v may be half written and
// must be dropped, as add does with its local value.
bool parse_value(const PropertyInfo& info, std::string_view text, Value& v) {
    text = trim(text);
    switch (info.kind) {
        case Kind::Keywords: {
            const String word = lower(text);
            for (size_t k = 0; k < info.keywords.size(); ++k)
                if (word == info.keywords[k]) {
                    v.kind = Value::Kind::Keyword;
                    // The position in the list is what gets stored: "block" is the second word of
                    // display and becomes 1.
                    v.keyword = uint8_t(k);
                    return true;
                }
            return false;
        }
        case Kind::Length:
            return parse_length(text, v, false);
        case Kind::LengthAuto:
            return parse_length(text, v, true);
        case Kind::Number: {
            std::string_view unit;
            // Factors such as flex-grow take neither a unit nor a negative number.
            if (!parse_number(text, v.number, unit) || !unit.empty() || v.number < 0) return false;
            v.kind = Value::Kind::Number;
            return true;
        }
        case Kind::Colour:
            v.kind = Value::Kind::Colour;
            return parse_colour(text, v.colour);
        case Kind::Text: {
            // The first family of a list, without quotes.
            std::string_view first = trim(text.substr(0, text.find(',')));
            // The size check keeps a lone quote from passing as both the opening and the closing
            // one, where size minus 2 would wrap around. So "'Noto Sans', serif" ends up as Noto
            // Sans.
            if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'') &&
                first.back() == first.front())
                first = first.substr(1, first.size() - 2);
            if (first.empty()) return false;
            v.kind = Value::Kind::Text;
            v.text = String(first);
            return true;
        }
        case Kind::LineHeight: {
            // The word normal is stored as the factor 1.2, so it scales with the font size like
            // any bare number.
            if (text == "normal") {
                v.kind = Value::Kind::Number;
                v.number = 1.2f;
                return true;
            }
            std::string_view unit;
            float n = 0;
            // Tried before the lengths, so a bare 0 is a factor here and not 0 px. A number with a
            // unit falls through to parse_length.
            if (parse_number(text, n, unit) && unit.empty() && n >= 0) {
                v.kind = Value::Kind::Number;
                v.number = n;
                return true;
            }
            return parse_length(text, v, false);
        }
        case Kind::FontWeight: {
            v.kind = Value::Kind::Number;
            if (text == "normal") {
                v.number = 400;
                return true;
            }
            if (text == "bold") {
                v.number = 700;
                return true;
            }
            std::string_view unit;
            // The upper limit of 1000 also guarantees that set_font_weight can store the number in
            // 16 bits.
            return parse_number(text, v.number, unit) && unit.empty() && v.number >= 1 && v.number <= 1000;
        }
    }
    return false;
}

// Appends one declaration, and only when its value is valid; out is left alone otherwise.
// Shorthands rely on this for each of their parts.
bool add(PropertyId id, std::string_view text, std::vector<Declaration>& out) {
    Value v;
    if (!parse_value(info_of(id), text, v)) return false;
    out.push_back({id, std::move(v)});
    return true;
}

// One to four values for the top, right, bottom and left sides.
bool add_sides(PropertyId first, std::string_view text, std::vector<Declaration>& out) {
    const auto w = words(text);
    if (w.empty() || w.size() > 4) return false;
    // Row n - 1 tells which of n words each side takes. With "4px 8px", the second row gives top
    // 4, right 8, bottom 4 and left 8; with three words the left side repeats the right. The sides
    // are reached by adding 0 to 3 to the first id, so the four ids must be consecutive and in
    // this order.
    const size_t pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // Gathered apart from out, so that one bad side discards the whole shorthand and not just
    // itself.
    std::vector<Declaration> sides;
    for (int side = 0; side < 4; ++side)
        if (!add(PropertyId(int(first) + side), w[pick[w.size() - 1][side]], sides)) return false;
    out.insert(out.end(), sides.begin(), sides.end());
    return true;
}

// A border side: a width, a colour, either or both, in any order; the style
// words solid and none are taken as well.
bool add_border(std::string_view text, int side_begin, int side_end, std::vector<Declaration>& out) {
    // These views point into the caller's text, or at a literal for none, and are parsed a second
    // time by add. The values read in the loop only serve to tell widths from colours.
    std::optional<std::string_view> width, colour;
    for (std::string_view w : words(text)) {
        Value v;
        Colourb c;
        if (w == "solid") continue;
        if (w == "none") {
            width = "0px";
        } else if (parse_length(w, v, false) && !width) {
            width = w;
        } else if (parse_colour(w, c) && !colour) {
            colour = w;
        } else {
            return false;
        }
    }
    // A lone "solid" sets nothing and is refused as invalid.
    if (!width && !colour) return false;
    std::vector<Declaration> parts;
    // The sides form a half-open range: 0 to 4 for border, a single one for border-top and its
    // like. What was not written is not set, so "border: 1px" leaves the colour to other
    // declarations.
    for (int side = side_begin; side < side_end; ++side) {
        if (width && !add(PropertyId(int(PropertyId::BorderTopWidth) + side), *width, parts)) return false;
        if (colour && !add(PropertyId(int(PropertyId::BorderTopColor) + side), *colour, parts)) return false;
    }
    out.insert(out.end(), parts.begin(), parts.end());
    return true;
}

}  // namespace

// Breaks one declaration into single properties and appends them to out, so that later steps need
// not know of shorthands. reason is written only when the result is false, and then tells a bad
// value from an unknown name.
bool parse_declaration(std::string_view name_in, std::string_view value, std::vector<Declaration>& out,
                       String& reason) {
    const String name = lower(trim(name_in));
    value = trim(value);
    bool ok = false;
    bool known = true;
    if (name == "margin") {
        ok = add_sides(PropertyId::MarginTop, value, out);
    } else if (name == "padding") {
        ok = add_sides(PropertyId::PaddingTop, value, out);
    } else if (name == "border-width") {
        ok = add_sides(PropertyId::BorderTopWidth, value, out);
    } else if (name == "border-color") {
        ok = add_sides(PropertyId::BorderTopColor, value, out);
    } else if (name == "border") {
        ok = add_border(value, 0, 4, out);
    } else if (name == "border-top" || name == "border-right" || name == "border-bottom" ||
               name == "border-left") {
        // The numbers follow the order of the border ids, top, right, bottom, left, because
        // add_border adds them to the id of the top side.
        const int side = name == "border-top"      ? 0
                         : name == "border-right"  ? 1
                         : name == "border-bottom" ? 2
                                                   : 3;
        ok = add_border(value, side, side + 1, out);
    } else if (name == "overflow") {
        const auto w = words(value);
        // With one word, front and back are the same, so both axes get it. The size test comes
        // first because an empty value has no w[0].
        ok = (w.size() == 1 || w.size() == 2) && add(PropertyId::OverflowX, w[0], out) &&
             add(PropertyId::OverflowY, w.back(), out);
    } else if (name == "flex") {
        const auto w = words(value);
        // Grow, shrink and basis are collected here first, so a bad third word does not leave the
        // first two behind in out.
        std::vector<Declaration> parts;
        if (w.size() == 1 && w[0] == "none") {
            ok = add(PropertyId::FlexGrow, "0", parts) && add(PropertyId::FlexShrink, "0", parts) &&
                 add(PropertyId::FlexBasis, "auto", parts);
        } else if (w.size() == 1 && w[0] == "auto") {
            ok = add(PropertyId::FlexGrow, "1", parts) && add(PropertyId::FlexShrink, "1", parts) &&
                 add(PropertyId::FlexBasis, "auto", parts);
        } else if (w.size() == 1) {
            // A lone number is the grow factor, with shrink 1 and a basis of zero: "flex: 2"
            // becomes 2, 1 and 0px. The space is then shared by the factors alone, without regard
            // to the content's width.
            ok = add(PropertyId::FlexGrow, w[0], parts) && add(PropertyId::FlexShrink, "1", parts) &&
                 add(PropertyId::FlexBasis, "0px", parts);
        } else if (w.size() == 2 || w.size() == 3) {
            // The second word is always read as shrink, so a basis can be given only as the third.
            ok = add(PropertyId::FlexGrow, w[0], parts) && add(PropertyId::FlexShrink, w[1], parts) &&
                 add(PropertyId::FlexBasis, w.size() == 3 ? w[2] : "0px", parts);
        }
        if (ok) out.insert(out.end(), parts.begin(), parts.end());
    } else if (const PropertyInfo* info = find_property(name)) {
        ok = add(info->id, value, out);
    } else {
        known = false;
    }
    if (!ok)
        reason = known ? "invalid value '" + String(value) + "' for " + name : "unknown property " + name;
    return ok;
}

// Reads the declarations of a rule's block or of similar text. A bad one is logged under context
// and skipped, and reading goes on after the next semicolon, so one mistake does not cost the
// rest.
void parse_declarations(std::string_view text, std::vector<Declaration>& out, std::string_view context) {
    while (!text.empty()) {
        const size_t semi = text.find(';');
        std::string_view one = trim(text.substr(0, semi));
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        // Empty pieces are normal: a semicolon after the last declaration leaves one.
        if (one.empty()) continue;
        const size_t colon = one.find(':');
        // Prepared in advance for the case without a colon, where parse_declaration is not called.
        // If it is called and fails, it replaces this text with its own reason.
        String reason = "missing ':' in '" + String(one) + "'";
        if (colon == std::string_view::npos ||
            !parse_declaration(one.substr(0, colon), one.substr(colon + 1), out, reason))
            Log::Message(Log::LT_WARNING, "%.*s: %s", int(context.size()), context.data(), reason.c_str());
    }
}

namespace {

// Bytes from 0x80 up count as name characters, so names in UTF-8 stay in one piece.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Reads one selector without commas into its parts, outermost first, and counts its specificity on
// the way. White space, meaning any depth of descent, is the only combinator: "ul > li" is refused
// because the > starts a part with nothing in it. On failure out may already hold some parts,
// which is why parse_selector_list passes a fresh one each time.
bool parse_selector(std::string_view text, Selector& out) {
    text = trim(text);
    if (text.empty()) return false;
    size_t i = 0;
    int ids = 0, classes = 0, tags = 0;
    while (i < text.size()) {
        SimpleSelector part;
        bool any = false;
        if (text[i] == '*') {
            ++i;
            any = true;
        }
        // Reads from i and moves it on. An empty result means there was no name, which is an error
        // after #, a dot or a colon.
        auto name = [&]() {
            const size_t start = i;
            while (i < text.size() && is_name_char(text[i])) ++i;
            return String(text.substr(start, i - start));
        };
        if (i < text.size() && is_name_char(text[i])) {
            // Tags are lowered, while ids, classes and pseudo-classes keep their case and are
            // compared as written.
            part.tag = lower(name());
            ++tags;
            any = true;
        }
        while (i < text.size() && (text[i] == '#' || text[i] == '.' || text[i] == ':')) {
            const char kind = text[i++];
            String n = name();
            if (n.empty()) return false;
            if (kind == '#') {
                part.id = n;
                ++ids;
            } else if (kind == '.') {
                part.classes.push_back(n);
                ++classes;
            } else {
                // Pseudo-classes that have a bit are tested together with one mask in
                // matches_simple; others are kept by name and looked up one at a time. Both count
                // as classes for specificity.
                if (const uint8_t bit = pseudo_class_bit(n)) {
                    part.pseudo_bits |= bit;
                } else {
                    part.pseudo_classes.push_back(n);
                }
                ++classes;
            }
            any = true;
        }
        if (!any) return false;
        out.parts.push_back(std::move(part));
        // The text was trimmed, so white space here is always followed by another part. Any other
        // character left over makes the selector invalid.
        if (i < text.size()) {
            if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        }
    }
    // Each count gets eight bits, so one integer comparison ranks ids over classes over tags.
    // "#menu li.on:hover" has 1 id, 2 classes and 1 tag, giving 0x010201. The limit of 255 keeps a
    // large count from spilling into the next higher field.
    out.specificity = uint32_t(std::min(ids, 255)) << 16 | uint32_t(std::min(classes, 255)) << 8 |
                      uint32_t(std::min(tags, 255));
    return true;
}

}  // namespace

// Tests the element alone, without its ancestors. Every condition present must hold, and an empty
// selector part, as * leaves it, matches whatever it is given.
bool matches_simple(const SimpleSelector& s, const Element& e) {
    if (!s.tag.empty() && s.tag != e.GetTagName()) return false;
    if (!s.id.empty() && s.id != e.GetId()) return false;
    for (const auto& c : s.classes)
        if (!e.IsClassSet(c)) return false;
    // All the wanted bits must be set on the element; further bits it may have do not matter.
    if ((e.pseudo_bits_ & s.pseudo_bits) != s.pseudo_bits) return false;
    for (const auto& p : s.pseudo_classes)
        if (!e.IsPseudoClassSet(p)) return false;
    return true;
}

// Zero means that the name has no bit and must be kept as text. A name added here changes how
// parse_selector stores it, so the element has to keep its state in the same bit.
uint8_t pseudo_class_bit(std::string_view name) {
    if (name == "hover") return PSEUDO_HOVER;
    if (name == "focus") return PSEUDO_FOCUS;
    if (name == "focus-visible") return PSEUDO_FOCUS_VISIBLE;
    return 0;
}

// All or nothing: if one selector of the list is bad, or a comma has nothing after it, none is
// added and the caller drops the whole rule.
bool parse_selector_list(std::string_view text, std::vector<Selector>& out) {
    std::vector<Selector> parsed;
    while (true) {
        const size_t comma = text.find(',');
        Selector s;
        if (!parse_selector(text.substr(0, comma), s)) return false;
        parsed.push_back(std::move(s));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    out.insert(out.end(), parsed.begin(), parsed.end());
    return true;
}

// Tests the last part on the element itself and the others on its ancestors, from the inside out.
// Text never matches; it takes its style from its parent.
bool matches(const Selector& selector, const Element& element) {
    const auto& parts = selector.parts;
    if (parts.empty() || element.is_text() || !matches_simple(parts.back(), element)) return false;
    // Each further part must match some ancestor, further out than the last.
    const Element* at = element.parent_;
    // Taking the nearest fitting ancestor is enough, since it leaves the most ancestors for the
    // parts still to come. For "ul .a b", the nearest .a above the b is found first, and ul is
    // then sought only above that. With a single part the loop does not run.
    for (size_t k = parts.size() - 1; k-- > 0;) {
        while (at && !matches_simple(parts[k], *at)) at = at->parent_;
        if (!at) return false;
        at = at->parent_;
    }
    return true;
}

// Appends the rules of one text to those already held, so several sheets can be parsed into one
// object and later ones come after earlier ones. Problems are logged under source and never stop
// the reading.
void StyleSheet::parse(std::string_view rcss, std::string_view source) {
    // Comments out first.
    String text;
    text.reserve(rcss.size());
    for (size_t i = 0; i < rcss.size();) {
        if (rcss.compare(i, 2, "/*") == 0) {
            const size_t end = rcss.find("*/", i + 2);
            // A comment that is not closed takes the rest of the sheet with it. The space put in
            // its place keeps the words on either side apart.
            i = end == std::string_view::npos ? rcss.size() : end + 2;
            text += ' ';
        } else {
            text += rcss[i++];
        }
    }
    // The views below point into this local copy. Selectors and declarations store their own
    // strings, so the rules outlive it.
    std::string_view s = text;
    size_t line_base = 0;
    (void)line_base;
    while (true) {
        const size_t open = s.find('{');
        if (open == std::string_view::npos) {
            if (!trim(s).empty())
                Log::Message(Log::LT_WARNING, "%.*s: text after the last rule ignored", int(source.size()),
                             source.data());
            return;
        }
        std::string_view prelude = trim(s.substr(0, open));
        // The block ends at the matching brace (at-rules may nest blocks).
        size_t depth = 1, i = open + 1;
        while (i < s.size() && depth > 0) {
            if (s[i] == '{') ++depth;
            if (s[i] == '}') --depth;
            ++i;
        }
        // Once the block is closed, i stands just past the brace, which is left out. For "p{x}"
        // open is 1 and i is 4, so the body is the single character at 2. A block cut off by the
        // end of the text is still used, up to that end.
        std::string_view body = s.substr(open + 1, (depth == 0 ? i - 1 : i) - open - 1);
        s = s.substr(i);
        if (depth != 0)
            Log::Message(Log::LT_WARNING, "%.*s: unterminated block", int(source.size()), source.data());
        // The depth count has already passed any nested blocks, so the at-rule is skipped along
        // with everything inside it.
        if (!prelude.empty() && prelude[0] == '@') {
            Log::Message(Log::LT_WARNING, "%.*s: at-rule '%.*s' ignored", int(source.size()), source.data(),
                         int(std::min<size_t>(prelude.size(), 40)), prelude.data());
            continue;
        }
        std::vector<Selector> selectors;
        if (!parse_selector_list(prelude, selectors)) {
            Log::Message(Log::LT_WARNING, "%.*s: unsupported selector '%.*s'", int(source.size()),
                         source.data(), int(std::min<size_t>(prelude.size(), 80)), prelude.data());
            continue;
        }
        std::vector<Declaration> declarations;
        parse_declarations(body, declarations, source);
        // A list such as "h1, h2" becomes two rules with a copy of the declarations each, because
        // each selector has its own specificity.
        for (auto& sel : selectors) {
            StyleRule rule;
            rule.selector = std::move(sel);
            rule.declarations = declarations;
            rule.order = uint32_t(rules_.size());
            // Gathers which pseudo-class bits the sheet's selectors mention in any part, whether
            // for the element itself or for an ancestor.
            for (const SimpleSelector& part : rule.selector.parts) pseudo_bits_ |= part.pseudo_bits;
            rules_.push_back(std::move(rule));
        }
    }
}

namespace {

// Turns dp into px here, once, so that computed styles hold only px, percent and auto: 10dp at a
// ratio of 1.5 is 15 px. Percentages stay, as their base is not known yet.
Length to_length(const Value& v, float dp_ratio) {
    switch (v.kind) {
        case Value::Kind::Px:
            return {Length::Kind::Px, v.number};
        case Value::Kind::Dp:
            return {Length::Kind::Px, v.number * dp_ratio};
        case Value::Kind::Percent:
            return {Length::Kind::Percent, v.number};
        case Value::Kind::Auto:
            return {Length::Kind::Auto, 0};
        default:
            return {};
    }
}

float whole_border_width(float width) {
    // Written as a negation so that zero, negative widths and NaN all end up as no border. Above
    // that, 0.67 becomes 1 and 2.9 becomes 2.
    if (!(width > 0)) return 0;
    return width < 1 ? 1 : std::floor(width);
}

// What a declaration of each property does to the computed style. The setters
// are small templates over the member they write; the table below holds one
// for every property, in the order of PropertyId.
struct Setting {
    // The references are good for the length of one apply call, so a setter must copy whatever it
    // wants to keep.
    const Value& value;
    const ComputedStyle& parent;  // the style inherited values come from
    float dp_ratio;
    Length length() const { return to_length(value, dp_ratio); }
};
using Setter = void (*)(ComputedStyle&, const Setting&);

// The keyword's index becomes the enumerator unchanged, which holds only while the words in
// property_table follow the order of the enum.
template <auto member>
void set_keyword(ComputedStyle& cs, const Setting& s) {
    using Enum = std::remove_reference_t<decltype(cs.*member)>;
    cs.*member = Enum(s.value.keyword);
}

template <auto member>
void set_length(ComputedStyle& cs, const Setting& s) {
    cs.*member = s.length();
}

template <auto member, size_t side>
void set_side_length(ComputedStyle& cs, const Setting& s) {
    (cs.*member)[side] = s.length();
}

template <auto member>
void set_colour(ComputedStyle& cs, const Setting& s) {
    cs.*member = s.value.colour;
}

template <auto member, size_t side>
void set_side_colour(ComputedStyle& cs, const Setting& s) {
    (cs.*member)[side] = s.value.colour;
}

template <auto member>
void set_number(ComputedStyle& cs, const Setting& s) {
    cs.*member = s.value.number;
}

template <auto member>
void set_text(ComputedStyle& cs, const Setting& s) {
    cs.*member = s.value.text;
}

// Percentages mean nothing for borders. A border is whole pixels, and a thin
// one at least one: a width such as 0.67 px (1dp in a 480-line window) at a
// fractional place can cover no pixel centre and vanish, while browsers draw
// it one pixel wide.
template <size_t side>
void set_border_width(ComputedStyle& cs, const Setting& s) {
    // length() would keep the bare figure of a percentage, and 5% would turn into 5 px without
    // this test.
    cs.border_width[side] = s.value.kind == Value::Kind::Percent ? 0 : whole_border_width(s.length().value);
}

// A percentage font size is of the parent's.
void set_font_size(ComputedStyle& cs, const Setting& s) {
    // The base is the parent's size and not cs.font_size, so several matching rules do not
    // compound. With a parent of 16, 150% gives 24 however many rules said so.
    const Length l = s.length();
    cs.font_size =
        std::max(0.0f, l.kind == Length::Kind::Percent ? s.parent.font_size * l.value / 100 : l.value);
}

void set_font_weight(ComputedStyle& cs, const Setting& s) {
    // Drops any fraction; parse_value has already kept the number within 1 to 1000.
    cs.font_weight = uint16_t(s.value.number);
}

// A bare number or a percentage scales with the font size; a length is fixed.
void set_line_height(ComputedStyle& cs, const Setting& s) {
    // Both fields are written on every path, because an earlier declaration or the parent may have
    // left the flag the other way. So 1.5 and 150% both store the factor 1.5, while 20px stores 20
    // with the flag set.
    if (s.value.kind == Value::Kind::Number) {
        cs.line_height = s.value.number;
        cs.line_height_px = false;
        return;
    }
    const Length l = s.length();
    cs.line_height = l.kind == Length::Kind::Percent ? l.value / 100 : l.value;
    cs.line_height_px = l.kind != Length::Kind::Percent;
}

// Rows are the only direction there is: nothing to keep.
void set_nothing(ComputedStyle&, const Setting&) {}

// The id is there for the order check alone; apply finds the row by index.
struct SetterEntry {
    PropertyId id;
    Setter set;
};

using CS = ComputedStyle;
// Side numbers run 0 to 3 for top, right, bottom, left, the order in which painting reads the
// border widths as well.
constexpr std::array<SetterEntry, property_count> setters = {{
    {PropertyId::Display, set_keyword<&CS::display>},
    {PropertyId::Position, set_keyword<&CS::position>},
    {PropertyId::Left, set_length<&CS::left>},
    {PropertyId::Top, set_length<&CS::top>},
    {PropertyId::Right, set_length<&CS::right>},
    {PropertyId::Bottom, set_length<&CS::bottom>},
    {PropertyId::Width, set_length<&CS::width>},
    {PropertyId::Height, set_length<&CS::height>},
    {PropertyId::MinWidth, set_length<&CS::min_width>},
    {PropertyId::MaxWidth, set_length<&CS::max_width>},
    {PropertyId::MinHeight, set_length<&CS::min_height>},
    {PropertyId::MaxHeight, set_length<&CS::max_height>},
    {PropertyId::MarginTop, set_side_length<&CS::margin, 0>},
    {PropertyId::MarginRight, set_side_length<&CS::margin, 1>},
    {PropertyId::MarginBottom, set_side_length<&CS::margin, 2>},
    {PropertyId::MarginLeft, set_side_length<&CS::margin, 3>},
    {PropertyId::PaddingTop, set_side_length<&CS::padding, 0>},
    {PropertyId::PaddingRight, set_side_length<&CS::padding, 1>},
    {PropertyId::PaddingBottom, set_side_length<&CS::padding, 2>},
    {PropertyId::PaddingLeft, set_side_length<&CS::padding, 3>},
    {PropertyId::BorderTopWidth, set_border_width<0>},
    {PropertyId::BorderRightWidth, set_border_width<1>},
    {PropertyId::BorderBottomWidth, set_border_width<2>},
    {PropertyId::BorderLeftWidth, set_border_width<3>},
    {PropertyId::BorderTopColor, set_side_colour<&CS::border_colour, 0>},
    {PropertyId::BorderRightColor, set_side_colour<&CS::border_colour, 1>},
    {PropertyId::BorderBottomColor, set_side_colour<&CS::border_colour, 2>},
    {PropertyId::BorderLeftColor, set_side_colour<&CS::border_colour, 3>},
    {PropertyId::BackgroundColor, set_colour<&CS::background>},
    {PropertyId::Color, set_colour<&CS::colour>},
    {PropertyId::FontFamily, set_text<&CS::font_family>},
    {PropertyId::FontSize, set_font_size},
    {PropertyId::FontWeight, set_font_weight},
    {PropertyId::LineHeight, set_line_height},
    {PropertyId::TextAlign, set_keyword<&CS::text_align>},
    {PropertyId::WhiteSpace, set_keyword<&CS::white_space>},
    {PropertyId::VerticalAlign, set_keyword<&CS::vertical_align>},
    {PropertyId::OverflowX, set_keyword<&CS::overflow_x>},
    {PropertyId::OverflowY, set_keyword<&CS::overflow_y>},
    {PropertyId::FlexDirection, set_nothing},
    {PropertyId::JustifyContent, set_keyword<&CS::justify_content>},
    {PropertyId::AlignItems, set_keyword<&CS::align_items>},
    {PropertyId::FlexGrow, set_number<&CS::flex_grow>},
    {PropertyId::FlexShrink, set_number<&CS::flex_shrink>},
    {PropertyId::FlexBasis, set_length<&CS::flex_basis>},
    {PropertyId::PointerEvents, set_keyword<&CS::pointer_events>},
    {PropertyId::Cursor, set_text<&CS::cursor>},
    {PropertyId::TabIndex, set_keyword<&CS::tab_index>},
}};

// Row i must be property i, so that apply can index the table; a row left
// out shifts the rest, or leaves a defaulted row of id 0 at the end.
constexpr bool setters_in_order() {
    for (size_t i = 0; i < setters.size(); ++i)
        if (setters[i].id != PropertyId(i)) return false;
    return true;
}
// Adding a PropertyId without its setter, or in the wrong place, stops the build here instead of
// writing to the wrong member at run time.
static_assert(setters_in_order(), "one setter for every property, in the order of PropertyId");

// Overwrites whatever an earlier declaration set, so the order of the calls decides which one
// wins. An id beyond the table is ignored.
void apply(ComputedStyle& cs, const Declaration& d, const ComputedStyle& parent, float dp) {
    if (size_t(d.id) >= setters.size()) return;
    setters[size_t(d.id)].set(cs, Setting{d.value, parent, dp});
}

}  // namespace

// Replaces the element's style as a whole. The parent's style must be final already, as it is when
// Styler walks from the top down. Null for parent means the root, which inherits from a default
// style; null for sheet leaves only the element's own declarations.
void compute_style(Element& element, const StyleSheet* sheet, const ComputedStyle* parent, float dp_ratio) {
    static const ComputedStyle initial;
    const ComputedStyle& inherit_from = parent ? *parent : initial;
    ComputedStyle cs;
    // Inherited properties start from the parent's values.
    cs.colour = inherit_from.colour;
    // Fields not copied in this list keep the defaults of ComputedStyle, so a width or a
    // background does not pass from parent to child. A new inherited property has to be copied
    // here.
    cs.font_family = inherit_from.font_family;
    cs.font_size = inherit_from.font_size;
    cs.font_weight = inherit_from.font_weight;
    cs.line_height = inherit_from.line_height;
    // Has to travel with line_height, which is a factor or a size in px depending on this flag.
    cs.line_height_px = inherit_from.line_height_px;
    cs.text_align = inherit_from.text_align;
    cs.white_space = inherit_from.white_space;
    cs.pointer_events = inherit_from.pointer_events;
    cs.cursor = inherit_from.cursor;
    if (element.is_text()) {
        // Text takes over the parent's whole style, its font included, and no rules are looked up.
        // Only display and position are reset, so text within an absolutely placed block still
        // flows inline.
        cs = inherit_from;
        cs.display = Display::Inline;
        cs.position = Position::Static;
        element.style_ = cs;
        return;
    }
    // Matching rules in order of specificity, then of appearance; the font
    // size goes first, so that nothing else depends on the order.
    thread_local std::vector<const StyleRule*> matched;
    // The list is reused by each call on this thread, so it must be emptied of the last element's
    // rules first.
    matched.clear();
    if (sheet)
        for (const auto& rule : sheet->rules())
            if (matches(rule.selector, element)) matched.push_back(&rule);
    // The sort must be stable: rules were collected in sheet order, and among equals the later one
    // has to stay later, so that it is applied last and wins.
    std::stable_sort(matched.begin(), matched.end(), [](const StyleRule* a, const StyleRule* b) {
        return a->selector.specificity < b->selector.specificity;
    });
    for (const StyleRule* rule : matched)
        for (const auto& d : rule->declarations) apply(cs, d, inherit_from, dp_ratio);
    // The style attribute goes after all rules and so beats them whatever their specificity.
    for (const auto& d : element.style_attribute_) apply(cs, d, inherit_from, dp_ratio);
    // Local properties go last and win over both the sheet and the style attribute.
    for (const auto& d : element.local_properties_) apply(cs, d, inherit_from, dp_ratio);
    // Absolutely placed boxes are blocks.
    if (cs.position == Position::Absolute && cs.display == Display::Inline) cs.display = Display::Block;
    // One axis clipped clips the other too.
    if (cs.overflow_x != Overflow::Visible && cs.overflow_y == Overflow::Visible)
        cs.overflow_y = Overflow::Auto;
    // Visible next to a clipped axis becomes auto on either side. So "overflow-x: hidden" alone
    // gives a vertical auto, and keep_scrollbar_part then adds a scrollbar.
    if (cs.overflow_y != Overflow::Visible && cs.overflow_x == Overflow::Visible)
        cs.overflow_x = Overflow::Auto;
    // Looked up only now, because any declaration above may still change the family, weight or
    // size.
    cs.font = fonts::handle(cs.font_family, cs.font_weight, cs.font_size);
    element.style_ = std::move(cs);
}

}  // namespace Rml
