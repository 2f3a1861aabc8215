// The layout pass: one walk over a styled document that gives every element
// its boxes, its text runs and its line fragments. Internal to the library;
// LayoutEngine::layout runs it over a whole document at a time. The steps are
// grouped below by the file that defines them, one layout_*.cpp per topic.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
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

    // The limits a height is clamped to.
    struct Limits {
        float min, max;
    };

    // One piece of inline content for line breaking.
    struct Piece;
    // A line of inline content: pieces [begin, end).
    struct Line {
        size_t begin, end;
    };
    // What a line holds once its trailing spaces are set aside: pieces
    // [begin, last) are drawn, and width is their width.
    struct LineShape {
        size_t last;
        float width;
        bool content, forced;
    };
    // The space a line needs above and below its baseline, and the height of
    // the boxes that sit at its top or bottom instead.
    struct LineExtent {
        float above, below, fixed;
    };
    // Inline boxes open across lines, with the x their present fragment starts at.
    using OpenBoxes = std::vector<std::pair<Element*, float>>;

    // Where the next box of a block formatting context goes, and the bottom
    // margin before it that is still to collapse with its top margin.
    struct Flow {
        float cursor, margin;
    };

    // A child of a flex container on its way to its main size.
    struct FlexItem;

    // layout.cpp: the pass, helpers every topic uses, and one box.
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
    // The first of the element's own parts with this tag, or null.
    static Element* internal_part(Element& e, const char* tag);

    // Lays out a box whose margin box's top-left is (x, y). A width or height
    // of none is taken from the style. Returns the margin box's height.
    float layout_box(Element& e, float x, float y, float cb_width, float cb_height, float width, float height,
                     bool centre_auto_margins);
    // The content width from the style, for a box not given one; with
    // centre_auto_margins, auto side margins share the space left over.
    float used_width(Element& e, float cb_width, float cb_height, bool centre_auto_margins);
    static Limits height_limits(const ComputedStyle& s, float cb_height);
    // The content height from the style, or none where the content decides it.
    float used_height(Element& e, float cb_width, float cb_height, float height, Limits limits);
    float layout_content(Element& e, float cx, float cy, float cw, float ch);
    // The parts a laid-out box places over itself, and the absolutely
    // positioned boxes that waited for it.
    void layout_parts(Element& e, float cb_width);

    // layout_intrinsic.cpp: widths content needs before it is laid out.
    Intrinsic outer(Element& e, float cb_width);
    // With own_width false a fixed width of the box itself is not looked at:
    // what its content alone needs.
    Intrinsic content_intrinsic(Element& e, float cb_width, bool own_width = true);
    void measure(Element& e, float cb_width, Intrinsic& result, float& line, bool& space);
    static void measure_text(Element& e, Intrinsic& result, float& line, bool& space);
    // The content size of an image: the given width and height, else the
    // picture's own, keeping its proportions when only one is given.
    static Vector2f image_size(Element& e, float cb_width, float cb_height);

    // layout_block.cpp: block boxes stacked with their margins collapsed.
    static float collapse(float a, float b);
    float layout_flow(Element& e, float cx, float cy, float cw, float ch);
    static bool has_block_child(const Element& e);
    void flow_block(Element& parent, Element& child, float cx, float cw, float ch, Flow& flow);
    // The end of the run of inline children from begin; content is whether
    // anything in it makes a line.
    static size_t inline_run_end(const Element& e, size_t begin, bool& content);
    void flow_inline_run(Element& e, size_t begin, size_t end, bool content, float cx, float cw, Flow& flow);

    // layout_inline.cpp: inline content broken into lines.
    void build_pieces(Element& e, float cw, std::vector<Piece>& out, bool& space);
    static void text_pieces(Element& e, std::vector<Piece>& out, bool& space);
    void atomic_piece(Element& e, float cw, std::vector<Piece>& out);
    float layout_inline(Element& container, size_t begin, size_t end, float cx, float cy, float cw);
    static std::vector<Line> break_lines(std::vector<Piece>& pieces, float cw);
    // The line starting at start; next is where the one after it starts.
    static Line next_line(std::vector<Piece>& pieces, size_t start, float cw, size_t& next);
    static LineShape shape_of(const std::vector<Piece>& pieces, const Line& line);
    static LineExtent extent_of(const std::vector<Piece>& pieces, const Line& line, const Element& container);
    // Places the line's pieces from x on; returns the x after the last.
    float place_line(std::vector<Piece>& pieces, const Line& line, size_t last, float x, float top,
                     float baseline, float line_height, OpenBoxes& open);
    static void place_text(const Piece& p, float x, float baseline);
    void place_atomic(Element& a, float x, float top, float baseline, float line_height);
    void add_fragment(Element& el, float left, float right, float baseline);

    // layout_flex.cpp: a single flex row.
    float layout_flex(Element& e, float cx, float cy, float cw, float ch);
    void collect_flex_items(Element& e, float cx, float cy, float cw, std::vector<FlexItem>& items);
    FlexItem text_flex_item(Element& c, size_t index, float cw);
    FlexItem box_flex_item(Element& c, size_t index, float cw);
    float automatic_min_width(Element& c, float cw, float max);
    static void resolve_flexible_lengths(std::vector<FlexItem>& items, float cw);
    // Where the first item starts and the gap between items for the free space.
    static void justify(Justify justify, float free, size_t count, float& x, float& gap);
    void align_flex_items(Element& e, std::vector<FlexItem>& items, const std::vector<float>& heights,
                          const std::vector<float>& lefts, float cy, float cw, float ch, float line_cross);

    // layout_positioned.cpp: relative offsets and absolutely positioned boxes.
    Element& containing_block(Element& e);
    void add_pending(Element& e, Vector2f at) { pending_[&containing_block(e)].push_back({&e, at}); }
    static Vector2f relative_offset(const ComputedStyle& s, float cb_width, float cb_height);
    void layout_absolutes(Element& cb);
    void layout_absolute(const Pending& p, Vector2f origin, Vector2f size);
    float absolute_width(Element& e, Vector2f size);
    static float absolute_height(const Element& e, Vector2f size);

    // layout_select.cpp: the select's value, arrow and drop-down box.
    float layout_select(Element& e, float cx, float cy, float cw, float ch);
    void layout_select_box(Element& select);

    // layout_scrollbar.cpp: the vertical scrollbar of a box that scrolls.
    float scrollbar_footprint(Element& e, float cb_width);
    // Lays the content out again narrower when it needs the scrollbar;
    // returns the content height.
    float fit_scrollbar(Element& e, Vector2f content, float cb_width, float w, float h, float max_h,
                        float content_height);
    void layout_scrollbar(Element& e, float cb_width);
    void layout_scrollbar_parts(Element& e, Element& bar, float inner_w, float inner_h);
    void layout_slider(Element& e, Element& slider, float x, float y, float inner_w, float track_h);

    ElementDocument& document_;
    Vector2f viewport_;
    std::unordered_map<Element*, std::vector<Pending>> pending_;
};

}  // namespace Rml
