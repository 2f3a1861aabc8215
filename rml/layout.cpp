// Block, inline, inline-block, flex-row and absolute layout over the computed
// styles, in the manner of CSS 2.1 and the flexbox model, reduced to the
// properties the library reads. This file holds the pass itself, the helpers
// every topic uses and the sizing of one box; the layout_*.cpp files beside
// it hold the topics.
#include "rml/layout.h"

#include <algorithm>
#include <cmath>

#include "rml/font.h"
#include "rml/layout_pass.h"

namespace Rml {

// The space above and below the baseline that text of this style takes in a
// line: the font's ascent and descent with half the leading on either side.
void LayoutPass::line_extent(const ComputedStyle& s, float& above, float& below) {
    // Without a font the line is split as 0.8 and 0.2 of the font size.
    const float a = s.font ? s.font->ascent() : s.font_size * 0.8f;
    const float d = s.font ? s.font->descent() : s.font_size * 0.2f;
    const float leading = s.line_height_value() - (a + d);
    // Rounding down keeps the baseline a whole distance away when the ascent is whole, and below
    // takes the remainder so that the sum is exactly the line height. With ascent 15, descent 5
    // and line height 25, the leading is 5, above is 17 and below is 8.
    above = a + std::floor(leading / 2);
    below = s.line_height_value() - above;
}

void LayoutPass::run() {
    Element& root = document_;
    release_all(root);
    resolve_edges(root, viewport_.x);
    float width = none, height = none;
    layout_box(root, 0, 0, viewport_.x, viewport_.y, width, height, true);
}

// Boxes move: everything is drawn again.
void LayoutPass::release_all(Element& e) {
    e.release_geometry();
    for (auto& child : e.children_) release_all(*child);
    for (auto& part : e.internal_) release_all(*part);
}

bool LayoutPass::in_flow_block(const Element& e) {
    if (is_text(e)) return false;
    const ComputedStyle& s = e.style_;
    return s.position != Position::Absolute && (s.display == Display::Block || s.display == Display::Flex);
}

// Marks the whole subtree as having no box, internal parts included. Tab navigation relies on the
// mark to skip it.
void LayoutPass::hide(Element& e) {
    e.laid_out_ = false;
    for (auto& child : e.children_) hide(*child);
    for (auto& part : e.internal_) hide(*part);
}

// Sides run top, right, bottom, left. Percentages on all four, even top and bottom, are taken of
// the containing block's width: 10% of 400 is 40. Padding is held at zero or more, while margins
// may be negative.
void LayoutPass::resolve_edges(Element& e, float cb_width) {
    const ComputedStyle& s = e.style_;
    for (int side = 0; side < 4; ++side) {
        e.box_.padding[side] = std::max(0.0f, s.padding[size_t(side)].resolve(cb_width));
        e.box_.border[side] = s.border_width[size_t(side)];
        e.box_.margin[side] = s.margin[size_t(side)].resolve(cb_width, 0);
    }
}

// Positions, text runs, fragments and baselines do not depend on the parent's position, so each
// descendant has to be moved by the same distance. A NaN baseline means there is none.
void LayoutPass::translate(Element& e, Vector2f d) {
    e.position_ += d;
    if (!std::isnan(e.baseline_)) e.baseline_ += d.y;
    for (auto& run : e.runs_) run.origin += d;
    for (auto& f : e.fragments_) f = Rectanglef{f.p0 + d, f.p1 + d};
    for (auto& child : e.children_) translate(*child, d);
    for (auto& part : e.internal_) translate(*part, d);
}

// Moves a laid-out subtree, and the places in the flow that absolutely
// positioned boxes inside it are still waiting at.
void LayoutPass::translate_subtree(Element& e, Vector2f d) {
    if (d.x == 0 && d.y == 0) return;
    translate(e, d);
    for (auto& [cb, list] : pending_)
        for (auto& p : list)
            for (Element* a = p.element->parent_; a; a = a->parent_)
                if (a == &e) {
                    p.static_position += d;
                    break;
                }
}

Element* LayoutPass::internal_part(Element& e, const char* tag) {
    for (auto& part : e.internal_)
        if (part->tag_ == tag) return part.get();
    return nullptr;
}

// Lays out one box and its contents at x, y and returns the height it takes up including margins.
// A negative width or height asks for it to be worked out here; the width comes first because the
// contents are laid out in it.
float LayoutPass::layout_box(Element& e, float x, float y, float cb_width, float cb_height, float width,
                             float height, bool centre_auto_margins) {
    const ComputedStyle& s = e.style_;
    resolve_edges(e, cb_width);
    Box& box = e.box_;
    const float edges_y = vertical_edges(box);
    const float w = width < 0 ? used_width(e, cb_width, cb_height, centre_auto_margins) : width;
    const Limits limits = height_limits(s, cb_height);
    float h = used_height(e, cb_width, cb_height, height, limits);

    // This must follow used_width, which may rewrite the side margins to share out free space.
    e.position_ = {x + box.margin[3], y + box.margin[0]};
    // The offset moves the box and its contents but not the returned height, so what follows in
    // the flow stays put.
    if (s.position == Position::Relative) e.position_ += relative_offset(s, cb_width, cb_height);
    const Vector2f content{e.position_.x + box.border[3] + box.padding[3],
                           e.position_.y + box.border[0] + box.padding[0]};
    e.baseline_ = no_baseline;
    e.scrollbar_width_ = 0;
    const bool scrolls = s.overflow_y == Overflow::Auto || s.overflow_y == Overflow::Scroll;
    float content_height = layout_content(e, content.x, content.y, w, h);
    if (scrolls && e.tag_ != "select")
        content_height = fit_scrollbar(e, content, cb_width, w, h, limits.max, content_height);
    // A height still unknown comes from the contents, within the limits: 80 pixels of content
    // under a minimum of 100 gives 100.
    if (h < 0) h = std::max(0.0f, clamp_size(content_height, limits.min, limits.max));
    box.content = {w, h};
    // The content height is kept unclamped here, which is what leaves a scrolling box a distance
    // to scroll.
    e.scroll_height_ = content_height + box.padding[0] + box.padding[2];
    // The contents may have shrunk since the last pass: an offset of 200 with only 150 left to
    // scroll becomes 150.
    e.scroll_top_ =
        std::clamp(e.scroll_top_, 0.0f, std::max(0.0f, e.GetScrollHeight() - e.GetClientHeight()));
    if (s.clips()) e.baseline_ = no_baseline;
    e.laid_out_ = true;
    // Parts wait until the box has its final size.
    layout_parts(e, cb_width);
    return box.margin[0] + box.margin[2] + edges_y + h;
}

float LayoutPass::used_width(Element& e, float cb_width, float cb_height, bool centre_auto_margins) {
    const ComputedStyle& s = e.style_;
    Box& box = e.box_;
    const float edges_x = horizontal_edges(box);
    const float max_w = s.max_width.is_auto() ? infinite : s.max_width.resolve(cb_width);
    const float min_w = s.min_width.resolve(cb_width);
    float w;
    if (e.tag_ == "img") {
        w = image_size(e, cb_width, cb_height).x;
    } else if (!s.width.is_auto()) {
        w = s.width.resolve(cb_width);
    } else {
        // An automatic width fills the containing block: 400 less two margins of 10 and edges of
        // 20 leaves 360.
        w = cb_width - box.margin[1] - box.margin[3] - edges_x;
    }
    w = std::max(0.0f, clamp_size(w, min_w, max_w));
    // An automatic width is not centred, even when max-width cuts it short. With a width of 200 in
    // 400 and no edges, two automatic margins get 100 each; a left one alone gets all 200, pushing
    // the box right.
    if (centre_auto_margins && !s.width.is_auto()) {
        const float free = cb_width - w - edges_x - box.margin[1] - box.margin[3];
        const bool left_auto = s.margin[3].is_auto(), right_auto = s.margin[1].is_auto();
        if (left_auto && right_auto) {
            box.margin[3] = box.margin[1] = std::max(0.0f, free / 2 + box.margin[3]);
        } else if (left_auto) {
            box.margin[3] = std::max(0.0f, free);
        }
    }
    return w;
}

// A percentage of a height still unknown limits nothing.
LayoutPass::Limits LayoutPass::height_limits(const ComputedStyle& s, float cb_height) {
    // A negative cb_height stands for the unknown height; limits that are not percentages still
    // apply.
    const float max_h =
        s.max_height.is_auto() || (s.max_height.kind == Length::Kind::Percent && cb_height < 0)
            ? infinite
            : s.max_height.resolve(cb_height);
    const float min_h =
        s.min_height.kind == Length::Kind::Percent && cb_height < 0 ? 0 : s.min_height.resolve(cb_height);
    return {min_h, max_h};
}

// The caller's height wins, then the style's, then an image's own. A negative result tells
// layout_box to use the contents.
float LayoutPass::used_height(Element& e, float cb_width, float cb_height, float height, Limits limits) {
    const ComputedStyle& s = e.style_;
    float h = height;
    if (h < 0 && !s.height.is_auto() && (s.height.kind == Length::Kind::Px || cb_height >= 0))
        h = s.height.resolve(cb_height);
    if (h < 0 && e.tag_ == "img") h = image_size(e, cb_width, cb_height).y;
    // An unknown height skips the clamp, which would turn its negative mark into a real height of
    // zero.
    if (h >= 0) h = std::max(0.0f, clamp_size(h, limits.min, limits.max));
    return h;
}

float LayoutPass::layout_content(Element& e, float cx, float cy, float cw, float ch) {
    if (e.tag_ == "img") {
        for (auto& child : e.children_) hide(*child);
        return ch >= 0 ? ch : 0;
    }
    // The tag is tested before the display, so a select keeps its own layout even when styled as
    // flex.
    if (e.tag_ == "select") return layout_select(e, cx, cy, cw, ch);
    if (e.style_.display == Display::Flex) return layout_flex(e, cx, cy, cw, ch);
    return layout_flow(e, cx, cy, cw, ch);
}

void LayoutPass::layout_parts(Element& e, float cb_width) {
    layout_scrollbar(e, cb_width);
    if (e.tag_ == "select") layout_select_box(e);
    // The document and positioned boxes are where absolute boxes are placed, so these come last,
    // after the flow inside is done.
    if (&e == &document_ || e.style_.positioned()) layout_absolutes(e);
}

void LayoutEngine::layout(ElementDocument& document, Vector2f viewport) {
    // The pass object lives for this one call, so its working state starts fresh each time.
    LayoutPass(document, viewport).run();
}

}  // namespace Rml
