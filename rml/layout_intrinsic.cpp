// The widths content needs before it is laid out: the narrowest a box can be
// without overflowing, and its width with no line broken. Shrink-to-fit boxes
// and flex items are sized from these.
#include <algorithm>

#include "rml/font.h"
#include "rml/layout_pass.h"

namespace Rml {

// Works out the least and the unbroken width of an element by walking its subtree without placing
// anything. content_intrinsic picks the rule for the kind of box and outer adds the edges around
// it; for ordinary content, measure and measure_text go through the children, carrying the current
// line's width and whether it ends in white space. These call one another recursively, and
// resolve_edges writes to box_ on the way, so edges must be resolved again if the containing width
// changes. image_size serves images here with the height left open.
LayoutPass::Intrinsic LayoutPass::outer(Element& e, float cb_width) {
    resolve_edges(e, cb_width);
    Intrinsic in = content_intrinsic(e, cb_width);
    const float extra = horizontal_edges(e.box_) + e.box_.margin[1] + e.box_.margin[3];
    return {in.min + extra, in.max + extra};
}

// With own_width false a fixed width is ignored and the content itself is measured;
// automatic_min_width needs this to compare the two.
LayoutPass::Intrinsic LayoutPass::content_intrinsic(Element& e, float cb_width, bool own_width) {
    const ComputedStyle& s = e.style_;
    // A pixel width settles both results: 50 with a minimum of 80 gives 80 and 80. Percentages do
    // not count here and fall through to the content.
    if (own_width && s.width.kind == Length::Kind::Px) {
        const float w = clamp_size(s.width.value, s.min_width.resolve(cb_width),
                                   s.max_width.is_auto() ? infinite : s.max_width.resolve(cb_width));
        return {w, w};
    }
    if (e.tag_ == "img") {
        const float w = image_size(e, cb_width, none).x;
        return {w, w};
    }
    Intrinsic result;
    if (e.tag_ == "select") {
        // The parts stand side by side, so their widths add up.
        for (auto& part : e.internal_) {
            if (part->tag_ == "selectbox") continue;  // drops down outside the control
            Intrinsic p = outer(*part, cb_width);
            result.min += p.min;
            result.max += p.max;
        }
        return result;
    }
    // Items share one row, so both widths are sums: items of 20 to 50 and 30 to 40 need 50 to 90.
    if (s.display == Display::Flex) {
        for (auto& child : e.children_) {
            if (is_text(*child) || absolute(*child) || child->style_.display == Display::None) continue;
            Intrinsic c = outer(*child, cb_width);
            result.min += c.min;
            result.max += c.max;
        }
        return result;
    }
    float line = 0;
    bool space = true;
    for (auto& child : e.children_) measure(*child, cb_width, result, line, space);
    // The last line has no break after it to record its width, so it is counted here.
    result.max = std::max(result.max, line);
    return result;
}

// Adds one child to the widths of the line being measured (line) and of the
// whole content (result); space is whether the line ends in white space.
void LayoutPass::measure(Element& e, float cb_width, Intrinsic& result, float& line, bool& space) {
    if (is_text(e)) {
        measure_text(e, result, line, space);
        return;
    }
    const ComputedStyle& s = e.style_;
    if (s.display == Display::None || absolute(e)) return;
    if (e.tag_ == "br") {
        result.max = std::max(result.max, line);
        line = 0;
        space = true;
        return;
    }
    // A block ends the line before it and starts a new one after it, so its width competes with
    // the line's instead of adding to it.
    if (in_flow_block(e)) {
        Intrinsic c = outer(e, cb_width);
        result.max = std::max({result.max, line, c.max});
        result.min = std::max(result.min, c.min);
        line = 0;
        space = true;
        return;
    }
    if (s.display == Display::InlineBlock || e.tag_ == "img" || e.tag_ == "select") {
        Intrinsic c = outer(e, cb_width);
        // Unbroken, the box adds its full width to the line; for the narrowest width it can stand
        // on a line alone, so there the larger value wins.
        line += c.max;
        result.min = std::max(result.min, c.min);
        space = false;
        return;
    }
    resolve_edges(e, cb_width);
    line += e.box_.margin[3] + e.box_.border[3] + e.box_.padding[3];
    for (auto& child : e.children_) measure(*child, cb_width, result, line, space);
    line += e.box_.margin[1] + e.box_.border[1] + e.box_.padding[1];
}

// Runs of white space count as one space. The narrowest width is the longest
// word, or the longest stretch between forced breaks where lines do not wrap.
void LayoutPass::measure_text(Element& e, Intrinsic& result, float& line, bool& space) {
    FontFaceHandle* font = e.style_.font;
    if (!font) return;
    // With letters 10 wide and a space of 5, "ab cd" has an unbroken width of 45. Its narrowest
    // width is 20 where lines wrap and 45 under Nowrap, where the space joins the stretch.
    const bool wrap = e.style_.white_space == WhiteSpace::Normal;
    const float space_width = font->glyph(' ').advance;
    float word = 0;
    const String& t = e.text_;
    for (size_t i = 0; i < t.size();) {
        // Tested before white space in general, as a kept newline ends both the line and the
        // stretch.
        if (e.style_.white_space == WhiteSpace::Pre && t[i] == '\n') {
            result.max = std::max(result.max, line);
            result.min = std::max(result.min, word);
            line = word = 0;
            ++i;
            continue;
        }
        if (is_space(t[i]) && e.style_.white_space != WhiteSpace::Pre) {
            if (!space) {
                line += space_width;
                if (wrap) {
                    result.min = std::max(result.min, word);
                    word = 0;
                } else {
                    word += space_width;
                }
            }
            space = true;
            ++i;
            continue;
        }
        const float advance = font->glyph(next_code_point(t, i)).advance;
        line += advance;
        word += advance;
        space = false;
    }
    // Text can end in the middle of a word, so the last one is compared here.
    result.min = std::max(result.min, word);
}

Vector2f LayoutPass::image_size(Element& e, float cb_width, float cb_height) {
    const ComputedStyle& s = e.style_;
    const Vector2f natural{float(e.texture_size_.x), float(e.texture_size_.y)};
    // A percentage counts as set only if the containing size is not negative; otherwise the
    // natural size stands in.
    const bool has_w = !s.width.is_auto() && (s.width.kind == Length::Kind::Px || cb_width >= 0);
    const bool has_h = !s.height.is_auto() && (s.height.kind == Length::Kind::Px || cb_height >= 0);
    float w = has_w ? s.width.resolve(cb_width) : natural.x;
    float h = has_h ? s.height.resolve(cb_height) : natural.y;
    // One given side sets the other by the natural ratio: a 200 by 100 image with width 50 becomes
    // 25 high. With both given the ratio is not kept, and the check on the natural size avoids
    // dividing by zero.
    if (has_w && !has_h && natural.x > 0) h = w * natural.y / natural.x;
    if (has_h && !has_w && natural.y > 0) w = h * natural.x / natural.y;
    return {w, h};
}

}  // namespace Rml
