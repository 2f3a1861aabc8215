// Inline layout: text, inline boxes and atomic boxes turned into pieces, the
// pieces broken greedily into lines, and each line aligned and placed with its
// boxes on a shared baseline.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rml/font.h"
#include "rml/layout_pass.h"

namespace Rml {

// Sets a range of a container's children as lines. layout_inline flattens the range into one list
// of pieces, cuts that list into index ranges, one per line, then measures and places the lines
// from top to bottom. The passes share the list: next_line marks spaces as dropped, and measuring
// and placing rely on those marks. Results land on the elements as text runs, fragments, positions
// and baselines, while inline boxes still open at a line's end are carried to the next. Absolutely
// positioned boxes take no room and are queued where they would have stood.
struct LayoutPass::Piece {
    enum Kind : uint8_t { Word, Space, Open, Close, Atomic, Break, Absolute };
    Kind kind;
    bool wrap = true;  // a line may break at this space, or before this atomic box
    // Set by next_line; shape_of gives a dropped piece no width and place_line skips it, so
    // measured and placed widths agree.
    bool dropped = false;
    Element* element;
    float width = 0;
    String text;
};

// space is whether the content so far ends in white space, which swallows the
// white space after it.
void LayoutPass::build_pieces(Element& e, float cw, std::vector<Piece>& out, bool& space) {
    if (is_text(e)) {
        text_pieces(e, out, space);
        return;
    }
    const ComputedStyle& s = e.style_;
    if (s.display == Display::None) {
        hide(e);
        return;
    }
    // A piece of zero width marks the spot in the line. It leaves space alone, so white space on
    // both sides of the box still collapses to one space.
    if (absolute(e)) {
        out.push_back({Piece::Absolute, false, false, &e, 0, {}});
        return;
    }
    if (e.tag_ == "br") {
        e.laid_out_ = true;
        e.box_ = Box{};
        out.push_back({Piece::Break, false, false, &e, 0, {}});
        // White space after a forced break would start a line, so it is swallowed.
        space = true;
        return;
    }
    // A block nested in an inline box also ends up here and is set in the line as one unbreakable
    // box.
    if (s.display == Display::InlineBlock || e.tag_ == "img" || e.tag_ == "select" || in_flow_block(e)) {
        atomic_piece(e, cw, out);
        space = false;
        return;
    }
    // The edges must be resolved before the Open and Close widths are read from box_. Old
    // fragments must go too, since add_fragment appends and takes the union of all it finds.
    resolve_edges(e, cw);
    e.fragments_.clear();
    e.laid_out_ = true;
    out.push_back(
        {Piece::Open, false, false, &e, e.box_.margin[3] + e.box_.border[3] + e.box_.padding[3], {}});
    // Passing the same space flag down lets white space collapse across element borders: "a "
    // followed by an inline box holding " b" yields a single space, owned by the first text.
    for (auto& child : e.children_) build_pieces(*child, cw, out, space);
    out.push_back(
        {Piece::Close, false, false, &e, e.box_.margin[1] + e.box_.border[1] + e.box_.padding[1], {}});
}

// Words, single spaces for runs of white space, and forced breaks where white
// space is kept.
void LayoutPass::text_pieces(Element& e, std::vector<Piece>& out, bool& space) {
    // place_text appends to runs_, so runs from an earlier layout have to be cleared first.
    e.runs_.clear();
    e.laid_out_ = true;
    FontFaceHandle* font = e.style_.font;
    if (!font) return;
    const WhiteSpace ws = e.style_.white_space;
    const String& t = e.text_;
    String word;
    float word_width = 0;
    // Ends the word collected so far, if there is one. Clearing space here lets the next white
    // space produce a piece again.
    auto flush = [&] {
        if (word.empty()) return;
        out.push_back({Piece::Word, ws == WhiteSpace::Normal, false, &e, word_width, word});
        word.clear();
        word_width = 0;
        space = false;
    };
    for (size_t i = 0; i < t.size();) {
        // Under Pre, spaces fall through to the word below, so everything between two newlines
        // becomes one Word that cannot be broken.
        if (ws == WhiteSpace::Pre && t[i] == '\n') {
            flush();
            out.push_back({Piece::Break, false, false, &e, 0, {}});
            ++i;
            continue;
        }
        if (ws != WhiteSpace::Pre && is_space(t[i])) {
            flush();
            if (!space)
                out.push_back(
                    {Piece::Space, ws == WhiteSpace::Normal, false, &e, font->glyph(' ').advance, " "});
            space = true;
            ++i;
            continue;
        }
        const size_t start = i;
        // next_code_point moves i past the whole character, so the bytes from start to i are
        // appended together and a multi-byte character is never split.
        word_width += font->glyph(next_code_point(t, i)).advance;
        word.append(t, start, i - start);
    }
    // Text need not end in white space; the last word is still waiting here.
    flush();
}

// An atomic box is laid out at the origin, shrunk to fit, and moved into its
// line later.
void LayoutPass::atomic_piece(Element& e, float cw, std::vector<Piece>& out) {
    const ComputedStyle& s = e.style_;
    resolve_edges(e, cw);
    float width = none;
    // Shrink to fit: the available width, held between the content's narrowest and unbroken
    // widths. With a narrowest of 40 and an unbroken width of 300, 200 available gives 200, 20
    // gives 40 and 500 gives 300.
    if (s.width.is_auto() && e.tag_ != "img") {
        const Intrinsic in = content_intrinsic(e, cw);
        const float available = cw - e.box_.margin[1] - e.box_.margin[3] - horizontal_edges(e.box_);
        width = std::min(std::max(in.min, available), in.max);
    }
    // The baseline that layout leaves is a coordinate, or NaN when there were no lines. It is
    // turned below into a distance from the top margin edge, which stays true wherever
    // place_atomic moves the box.
    const float outer_h = layout_box(e, 0, 0, cw, none, width, none, false);
    const float outer_w = e.box_.GetSize(BoxArea::Margin).x;
    // The baseline of an atomic box is its last line's, else its bottom margin edge.
    e.baseline_ = std::isnan(e.baseline_) ? outer_h : e.baseline_ - (e.position_.y - e.box_.margin[0]);
    out.push_back({Piece::Atomic, s.white_space != WhiteSpace::Nowrap, false, &e, outer_w, {}});
}

// Lays out children begin to end (end excluded) from the corner cx, cy and returns the height of
// their lines. Block flow passes runs between blocks, and flex passes a single text child.
float LayoutPass::layout_inline(Element& container, size_t begin, size_t end, float cx, float cy, float cw) {
    std::vector<Piece> pieces;
    // Starting as if after white space swallows the leading white space of the run.
    bool space = true;
    for (size_t i = begin; i < end; ++i) build_pieces(*container.children_[i], cw, pieces, space);
    const std::vector<Line> lines = break_lines(pieces, cw);

    const ComputedStyle& cs = container.style_;
    float top = cy;
    OpenBoxes open;
    for (const Line& line : lines) {
        const LineShape shape = shape_of(pieces, line);
        // A line of nothing but dropped spaces, empty inline boxes or absolute boxes gets no
        // height and does not touch the container's baseline. A box still open from the line
        // before keeps the line, because it needs a fragment here.
        if (!shape.content && !shape.forced && open.empty()) {
            for (size_t k = line.begin; k < line.end; ++k)
                if (pieces[k].kind == Piece::Absolute) add_pending(*pieces[k].element, {cx, top});
            continue;
        }
        const LineExtent extent = extent_of(pieces, line, container);
        // Boxes aligned to top or bottom can make the line taller without moving the baseline: 12
        // above, 4 below and a fixed height of 30 give a line of 30 with its baseline 12 from the
        // top.
        const float line_height = std::max(extent.above + extent.below, extent.fixed);
        const float baseline = top + extent.above;
        float x = cx;
        // A line wider than the container is not shifted, so it overflows on the right whatever
        // the alignment.
        if (shape.width < cw) {
            if (cs.text_align == TextAlign::Center) x += (cw - shape.width) / 2;
            if (cs.text_align == TextAlign::Right) x += cw - shape.width;
        }
        // Boxes carried over from the line before resume at this line's left end, without their
        // left margin, border or padding, which belong to the Open piece.
        for (auto& o : open) o.second = x;
        x = place_line(pieces, line, shape.last, x, top, baseline, line_height, open);
        // Boxes still open continue on the next line.
        for (auto& o : open) add_fragment(*o.first, o.second, x, baseline);
        // Overwritten line by line, so the last line with content wins; atomic_piece and
        // flow_block read it afterwards.
        container.baseline_ = baseline;
        top += line_height;
    }
    return top - cy;
}

// Lines: greedy, breaking at spaces (and around atomic boxes) that allow it.
std::vector<LayoutPass::Line> LayoutPass::break_lines(std::vector<Piece>& pieces, float cw) {
    std::vector<Line> lines;
    const size_t n = pieces.size();
    for (size_t i = 0; i < n;) {
        size_t next = n;
        const Line line = next_line(pieces, i, cw, next);
        lines.push_back(line);
        // A forced break as the very last piece also ends here, so it adds no empty line after it.
        if (next == n) break;
        // Advances by at least one piece, so the loop is sure to end.
        i = next > line.begin ? next : line.begin + 1;
    }
    return lines;
}

// Spaces at the start of a line are dropped, and so is the space a line
// breaks at.
LayoutPass::Line LayoutPass::next_line(std::vector<Piece>& pieces, size_t start, float cw, size_t& next) {
    const size_t n = pieces.size();
    float x = 0;
    // Becomes true at the first word or atomic box. Until then spaces are dropped and no overflow
    // is checked, so a line takes its first word or box however wide it is.
    bool content = false;
    size_t last_break = SIZE_MAX, k = start;
    next = n;
    for (; k < n; ++k) {
        Piece& p = pieces[k];
        // The break stays inside its line's range, where shape_of finds it and keeps an otherwise
        // empty line.
        if (p.kind == Piece::Break) {
            next = k + 1;
            k = k + 1;
            break;
        }
        if (p.kind == Piece::Space) {
            if (!content) {
                p.dropped = true;
                continue;
            }
            if (p.wrap) last_break = k;
            x += p.width;
            continue;
        }
        if (p.kind == Piece::Word || p.kind == Piece::Atomic) {
            // The tolerance absorbs rounding, so a box shrunk to exactly its content's width does
            // not wrap.
            if (content && x + p.width > cw + 0.01f) {
                // Goes back to the last space that allows a break; pieces after it are measured
                // again on the next line. In a width of 100, a word of 60, a space of 5 and a word
                // of 50 make 115, so the second word moves down.
                if (last_break != SIZE_MAX) {
                    pieces[last_break].dropped = true;
                    next = last_break + 1;
                    k = last_break;
                    break;
                }
                // With no space to break at, a line may still end just before or just after an
                // atomic box. Failing that the piece stays and overflows: words are not split, and
                // two words with no space between them, as at the edge of an inline box, stay
                // together.
                if (p.kind == Piece::Atomic && p.wrap) {
                    next = k;
                    break;
                }
                if (k > 0 && pieces[k - 1].kind == Piece::Atomic && pieces[k - 1].wrap) {
                    next = k;
                    break;
                }
            }
            x += p.width;
            content = true;
            continue;
        }
        x += p.width;
    }
    if (k >= n && next == n) k = n;
    return {start, std::min(k, n)};
}

// The line's width leaves out the spaces it ends with.
LayoutPass::LineShape LayoutPass::shape_of(const std::vector<Piece>& pieces, const Line& line) {
    // Backs over the trailing spaces and breaks; place_line gets this same limit, so what is left
    // out of the width is not drawn either.
    size_t last = line.end;
    while (last > line.begin && (pieces[last - 1].kind == Piece::Space ||
                                 pieces[last - 1].kind == Piece::Break || pieces[last - 1].dropped))
        --last;
    LineShape shape{last, 0, false, false};
    for (size_t k = line.begin; k < line.end; ++k) {
        const Piece& p = pieces[k];
        if (p.kind == Piece::Break) shape.forced = true;
        if (p.dropped || (p.kind == Piece::Space && k >= last)) continue;
        if (k < last || p.kind == Piece::Close) shape.width += p.width;
        // An inline box with no text still counts as content if its left or right edges have
        // width.
        if (p.kind == Piece::Word || p.kind == Piece::Atomic || (p.kind != Piece::Absolute && p.width > 0))
            shape.content = true;
    }
    return shape;
}

// The container's own text sets the least a line takes (its strut); text in
// inline boxes and atomic boxes on the baseline or the middle stretch it.
LayoutPass::LineExtent LayoutPass::extent_of(const std::vector<Piece>& pieces, const Line& line,
                                             const Element& container) {
    const ComputedStyle& cs = container.style_;
    LineExtent extent{0, 0, 0};
    // Starting from the container's own style keeps a line of small text from being shorter than
    // the strut.
    line_extent(cs, extent.above, extent.below);
    for (size_t k = line.begin; k < line.end; ++k) {
        const Piece& p = pieces[k];
        if (p.kind == Piece::Word || p.kind == Piece::Open) {
            float a = 0, b = 0;
            // A word is measured by the style of the element around it, and Open by its own box,
            // so an inline box without words also stretches the line.
            line_extent(p.kind == Piece::Word ? p.element->parent_->style_ : p.element->style_, a, b);
            if (p.kind == Piece::Word && p.element->parent_ == &container) line_extent(cs, a, b);
            extent.above = std::max(extent.above, a);
            extent.below = std::max(extent.below, b);
        } else if (p.kind == Piece::Atomic) {
            const Element& a = *p.element;
            const float h = a.box_.GetSize(BoxArea::Margin).y;
            switch (a.style_.vertical_align) {
                case VerticalAlign::Baseline:
                    // A box 30 high with its baseline at 22 needs 22 above the line's baseline and
                    // 8 below.
                    extent.above = std::max(extent.above, a.baseline_);
                    extent.below = std::max(extent.below, h - a.baseline_);
                    break;
                case VerticalAlign::Middle: {
                    const Element* parent = a.parent_;
                    const float xh = parent->style_.font ? parent->style_.font->x_height() : 0;
                    // The box's middle sits half an x-height above the baseline: a height of 30
                    // and an x-height of 8 need 19 above and 11 below. place_atomic must use the
                    // same arithmetic, or the box would leave the line.
                    extent.above = std::max(extent.above, h / 2 + xh / 2);
                    extent.below = std::max(extent.below, h / 2 - xh / 2);
                    break;
                }
                default:
                    extent.fixed = std::max(extent.fixed, h);
            }
        }
    }
    return extent;
}

// Walks the line with x as the pen and returns where it ends, which layout_inline uses as the
// right edge of boxes still open.
float LayoutPass::place_line(std::vector<Piece>& pieces, const Line& line, size_t last, float x, float top,
                             float baseline, float line_height, OpenBoxes& open) {
    for (size_t k = line.begin; k < line.end; ++k) {
        Piece& p = pieces[k];
        if (p.dropped) continue;
        switch (p.kind) {
            case Piece::Word:
            case Piece::Space:
                if (k >= last) break;
                place_text(p, x, baseline);
                x += p.width;
                break;
            case Piece::Open:
                // Fragments run from border edge to border edge, so the left margin is skipped
                // here and the right margin taken off again at Close.
                open.emplace_back(p.element, x + p.element->box_.margin[3]);
                x += p.width;
                break;
            case Piece::Close: {
                x += p.width;
                Element& el = *p.element;
                auto found = std::find_if(open.begin(), open.end(), [&](auto& o) { return o.first == &el; });
                // Erasing the closed box keeps layout_inline from giving it a second fragment on
                // this line.
                if (found != open.end()) {
                    add_fragment(el, found->second, x - el.box_.margin[1], baseline);
                    open.erase(found);
                }
                break;
            }
            case Piece::Atomic:
                place_atomic(*p.element, x, top, baseline, line_height);
                x += p.width;
                break;
            case Piece::Absolute:
                add_pending(*p.element, {x, top});
                break;
            case Piece::Break:
                break;
        }
    }
    return x;
}

// A piece that follows on from the text run before it on the same baseline
// joins that run.
void LayoutPass::place_text(const Piece& p, float x, float baseline) {
    auto& runs = p.element->runs_;
    // Comparing y exactly works because the pieces of one line are all given the same baseline
    // value; x is a running sum and needs a tolerance.
    if (!runs.empty() && runs.back().origin.y == baseline &&
        std::abs(runs.back().origin.x + runs.back().width - x) < 0.001f) {
        runs.back().text += p.text;
        runs.back().width += p.width;
    } else {
        runs.push_back({{x, baseline}, p.width, p.text});
    }
}

void LayoutPass::place_atomic(Element& a, float x, float top, float baseline, float line_height) {
    const float h = a.box_.GetSize(BoxArea::Margin).y;
    // y is where the box's top margin edge goes; baseline_ was made relative to that edge in
    // atomic_piece.
    float y = baseline - a.baseline_;
    if (a.style_.vertical_align == VerticalAlign::Middle) {
        const float xh = a.parent_->style_.font ? a.parent_->style_.font->x_height() : 0;
        y = baseline - xh / 2 - h / 2;
    } else if (a.style_.vertical_align == VerticalAlign::Top) {
        y = top;
    } else if (a.style_.vertical_align == VerticalAlign::Bottom) {
        y = top + line_height - h;
    }
    // position_ is the corner inside the margin, so the margin is taken off before the distance to
    // move is worked out. Moving the whole subtree keeps the contents in place within the box.
    const Vector2f margin_origin{a.position_.x - a.box_.margin[3], a.position_.y - a.box_.margin[0]};
    translate_subtree(a, Vector2f{x, y} - margin_origin);
}

void LayoutPass::add_fragment(Element& el, float left, float right, float baseline) {
    const ComputedStyle& s = el.style_;
    // Without a font, the height is split 0.8 above and 0.2 below the baseline, so a size of 20
    // gives 16 and 4.
    const float a = s.font ? s.font->ascent() : s.font_size * 0.8f;
    const float d = s.font ? s.font->descent() : s.font_size * 0.2f;
    const Box& b = el.box_;
    // The height comes from the font plus padding and border, not from the line height, so
    // vertical padding can reach past the line without making it taller. Negative margins could
    // put right before left; the width is then zero.
    const Rectanglef f{{left, baseline - a - b.padding[0] - b.border[0]},
                       {std::max(left, right), baseline + d + b.padding[2] + b.border[2]}};
    el.fragments_.push_back(f);
    // The box of an inline element is the union of its pieces.
    Rectanglef u = el.fragments_.front();
    // Fragments from 50 to 100 on one line and 0 to 30 on the next give a box from 0 to 100,
    // covering both lines.
    for (const auto& g : el.fragments_) {
        u.p0 = {std::min(u.p0.x, g.p0.x), std::min(u.p0.y, g.p0.y)};
        u.p1 = {std::max(u.p1.x, g.p1.x), std::max(u.p1.y, g.p1.y)};
    }
    el.position_ = u.p0;
    // The edges come off so that content plus padding and border add up to the union again.
    el.box_.content = {std::max(0.0f, u.Width() - horizontal_edges(b)),
                       std::max(0.0f, u.Height() - vertical_edges(b))};
}

}  // namespace Rml
