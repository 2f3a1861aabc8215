// The layout pass: one walk over a styled document that gives every element
// its boxes, its text runs and its line fragments. Internal to the library;
// LayoutEngine::layout runs it over a whole document at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "rml/element.h"

namespace Rml {

class LayoutPass {
public:
    LayoutPass(ElementDocument& document, Vector2f viewport) : document_(document), viewport_(viewport) {}

    void run();

private:
    // A width or height of none is not given: the step works it out.
    static constexpr float none = -1.0f;
    static constexpr float infinite = std::numeric_limits<float>::infinity();
    static constexpr float no_baseline = std::numeric_limits<float>::quiet_NaN();

    // An absolutely positioned box waiting for its containing block's size,
    // with the place it would have had in the flow.
    struct Pending {
        Element* element;
        Vector2f static_position;
    };

    // Intrinsic widths of the content box: the narrowest it can be without
    // overflowing (min) and its width with no line broken (max).
    struct Intrinsic {
        float min = 0, max = 0;
    };

    // One piece of inline content for line breaking.
    struct Piece;

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool whitespace_only(const String& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return is_space(c); });
    }
    static float clamp_size(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }
    static float horizontal_edges(const Box& b) {
        return b.padding[1] + b.padding[3] + b.border[1] + b.border[3];
    }
    static float vertical_edges(const Box& b) {
        return b.padding[0] + b.padding[2] + b.border[0] + b.border[2];
    }
    static void line_extent(const ComputedStyle& s, float& above, float& below);

    static void release_all(Element& e);
    static bool is_text(const Element& e) { return e.is_text(); }
    static bool in_flow_block(const Element& e);
    static bool absolute(const Element& e) { return !is_text(e) && e.style_.position == Position::Absolute; }
    static void hide(Element& e);
    static void resolve_edges(Element& e, float cb_width);
    static void translate(Element& e, Vector2f d);
    void translate_subtree(Element& e, Vector2f d);
    Element& containing_block(Element& e);
    void add_pending(Element& e, Vector2f at) { pending_[&containing_block(e)].push_back({&e, at}); }

    Intrinsic outer(Element& e, float cb_width);
    // With own_width false a fixed width of the box itself is not looked at:
    // what its content alone needs.
    Intrinsic content_intrinsic(Element& e, float cb_width, bool own_width = true);
    void measure(Element& e, float cb_width, Intrinsic& result, float& line, bool& space);
    // The content size of an image: the given width and height, else the
    // picture's own, keeping its proportions when only one is given.
    Vector2f image_size(Element& e, float cb_width, float cb_height);
    float scrollbar_footprint(Element& e, float cb_width);

    // Lays out a box whose margin box's top-left is (x, y). A width or height
    // of none is taken from the style. Returns the margin box's height.
    float layout_box(Element& e, float x, float y, float cb_width, float cb_height, float width, float height,
                     bool centre_auto_margins);
    float layout_content(Element& e, float cx, float cy, float cw, float ch);
    static float collapse(float a, float b);
    float layout_flow(Element& e, float cx, float cy, float cw, float ch);
    void build_pieces(Element& e, float cw, std::vector<Piece>& out, bool& space);
    float layout_inline(Element& container, size_t begin, size_t end, float cx, float cy, float cw);
    void add_fragment(Element& el, float left, float right, float baseline);
    float automatic_min_width(Element& c, float cw, float max);
    float layout_flex(Element& e, float cx, float cy, float cw, float ch);
    float layout_select(Element& e, float cx, float cy, float cw, float ch);
    void layout_select_box(Element& select);
    void layout_scrollbar(Element& e, float cb_width);
    void layout_absolutes(Element& cb);

    ElementDocument& document_;
    Vector2f viewport_;
    std::unordered_map<Element*, std::vector<Pending>> pending_;
};

}  // namespace Rml
