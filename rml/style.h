// Style sheets: selectors, declarations, the cascade and the computed values
// that layout and drawing read. Internal to the library.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "rml/types.h"

namespace Rml {

class Element;

enum class PropertyId : uint8_t {
    Display,
    Position,
    Left,
    Top,
    Right,
    Bottom,
    Width,
    Height,
    MinWidth,
    MaxWidth,
    MinHeight,
    MaxHeight,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BackgroundColor,
    Color,
    FontFamily,
    FontSize,
    FontWeight,
    LineHeight,
    TextAlign,
    WhiteSpace,
    VerticalAlign,
    OverflowX,
    OverflowY,
    FlexDirection,
    JustifyContent,
    AlignItems,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    PointerEvents,
    Cursor,
    TabIndex,
    Count
};
constexpr size_t property_count = size_t(PropertyId::Count);

enum class Display : uint8_t { Inline, Block, InlineBlock, Flex, None };
enum class Position : uint8_t { Static, Relative, Absolute };
enum class TextAlign : uint8_t { Left, Center, Right };
enum class WhiteSpace : uint8_t { Normal, Nowrap, Pre };
enum class VerticalAlign : uint8_t { Baseline, Middle, Top, Bottom };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class Justify : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Align : uint8_t { Stretch, FlexStart, FlexEnd, Center };
enum class PointerEvents : uint8_t { Auto, None };
enum class TabIndex : uint8_t { None, Auto };

// One declared value, as parsed.
struct Value {
    enum class Kind : uint8_t { Keyword, Px, Dp, Percent, Number, Colour, Text, Auto };
    Kind kind = Kind::Keyword;
    uint8_t keyword = 0;  // the enumerator of the property's keyword set
    float number = 0;
    Colourb colour;
    String text;
};

struct Declaration {
    PropertyId id;
    Value value;
};

// Parses "name: value" for one property (shorthands expand to several
// declarations). False, with a reason, when the property is unknown or the
// value does not parse.
bool parse_declaration(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                       String& reason);
// Parses the body of a style attribute or rule; bad declarations are logged
// with the given context and skipped.
void parse_declarations(std::string_view text, std::vector<Declaration>& out, std::string_view context);

// The pseudo-classes the library sets itself are bits, so that the pointer
// and the focus change them without touching the heap.
enum PseudoClassBit : uint8_t {
    PSEUDO_HOVER = 1 << 0,
    PSEUDO_FOCUS = 1 << 1,
    PSEUDO_FOCUS_VISIBLE = 1 << 2,
};
// The bit of a pseudo-class name; 0 for any other name.
uint8_t pseudo_class_bit(std::string_view name);

struct SimpleSelector {
    String tag;  // empty: any
    String id;
    std::vector<String> classes;
    uint8_t pseudo_bits = 0;
    std::vector<String> pseudo_classes;  // the others
};

// Compound selectors joined by the descendant combinator, outermost first.
struct Selector {
    std::vector<SimpleSelector> parts;
    uint32_t specificity = 0;
};

// Parses a comma-separated selector list; false when any of it is invalid.
bool parse_selector_list(std::string_view text, std::vector<Selector>& out);
bool matches(const Selector& selector, const Element& element);
bool matches_simple(const SimpleSelector& selector, const Element& element);

struct StyleRule {
    Selector selector;
    std::vector<Declaration> declarations;
    uint32_t order = 0;
};

class StyleSheet {
public:
    // Appends the rules of an RCSS text. Errors are logged with the source name.
    void parse(std::string_view rcss, std::string_view source);
    const std::vector<StyleRule>& rules() const { return rules_; }
    bool empty() const { return rules_.empty(); }
    // The pseudo-class bits that some selector tests: a change of any other
    // cannot change a style.
    uint8_t pseudo_bits() const { return pseudo_bits_; }

private:
    std::vector<StyleRule> rules_;
    uint8_t pseudo_bits_ = 0;
};

// A length as computed: pixels, a percentage of something still unknown, or auto.
struct Length {
    enum class Kind : uint8_t { Px, Percent, Auto };
    Kind kind = Kind::Px;
    float value = 0;
    bool is_auto() const { return kind == Kind::Auto; }
    bool operator==(const Length&) const = default;
    // Percentages of base; auto gives auto_value.
    float resolve(float base, float auto_value = 0) const {
        return kind == Kind::Px ? value : kind == Kind::Percent ? value * base / 100.0f : auto_value;
    }
};

class FontFaceHandle;

struct ComputedStyle {
    Display display = Display::Inline;
    Position position = Position::Static;
    Length left{Length::Kind::Auto}, top{Length::Kind::Auto}, right{Length::Kind::Auto},
        bottom{Length::Kind::Auto};
    Length width{Length::Kind::Auto}, height{Length::Kind::Auto};
    Length min_width{Length::Kind::Auto}, min_height;  // auto: a flex item's content decides
    Length max_width{Length::Kind::Auto}, max_height{Length::Kind::Auto};  // auto: none
    std::array<Length, 4> margin;                                          // top, right, bottom, left
    std::array<Length, 4> padding;
    std::array<float, 4> border_width{};
    std::array<Colourb, 4> border_colour{};
    Colourb background{0, 0, 0, 0};
    Colourb colour{255, 255, 255, 255};
    String font_family;
    float font_size = 12;
    uint16_t font_weight = 400;
    float line_height = 1.2f;  // a multiple of the font size unless line_height_px
    bool line_height_px = false;
    TextAlign text_align = TextAlign::Left;
    WhiteSpace white_space = WhiteSpace::Normal;
    VerticalAlign vertical_align = VerticalAlign::Baseline;
    Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
    Justify justify_content = Justify::FlexStart;
    Align align_items = Align::Stretch;
    float flex_grow = 0, flex_shrink = 1;
    Length flex_basis{Length::Kind::Auto};
    PointerEvents pointer_events = PointerEvents::Auto;
    String cursor;
    TabIndex tab_index = TabIndex::None;

    FontFaceHandle* font = nullptr;  // resolved from family, weight and size

    float line_height_value() const { return line_height_px ? line_height : line_height * font_size; }
    bool positioned() const { return position != Position::Static; }
    bool clips() const { return overflow_x != Overflow::Visible || overflow_y != Overflow::Visible; }
    bool operator==(const ComputedStyle&) const = default;
};

// Computes the element's style from the sheet, its style attribute and its
// local properties, inheriting from parent (null for the root).
void compute_style(Element& element, const StyleSheet* sheet, const ComputedStyle* parent, float dp_ratio);

}  // namespace Rml
