// Block, inline, inline-block, flex-row and absolute layout over the computed
// styles, in the manner of CSS 2.1 and the flexbox model, reduced to the
// properties the library reads.
#include "rml/layout.h"

#include <algorithm>
#include <cmath>

#include "rml/core.h"
#include "rml/element_form_control_select.h"
#include "rml/font.h"
#include "rml/layout_pass.h"
#include "rml/texture.h"

namespace Rml {

// The space above and below the baseline that text of this style takes in a
// line: the font's ascent and descent with half the leading on either side.
void LayoutPass::line_extent(const ComputedStyle& s, float& above, float& below) {
    const float a = s.font ? s.font->ascent() : s.font_size * 0.8f;
    const float d = s.font ? s.font->descent() : s.font_size * 0.2f;
    const float leading = s.line_height_value() - (a + d);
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

void LayoutPass::hide(Element& e) {
    e.laid_out_ = false;
    for (auto& child : e.children_) hide(*child);
    for (auto& part : e.internal_) hide(*part);
}

void LayoutPass::resolve_edges(Element& e, float cb_width) {
    const ComputedStyle& s = e.style_;
    for (int side = 0; side < 4; ++side) {
        e.box_.padding[side] = std::max(0.0f, s.padding[size_t(side)].resolve(cb_width));
        e.box_.border[side] = s.border_width[size_t(side)];
        e.box_.margin[side] = s.margin[size_t(side)].resolve(cb_width, 0);
    }
}

void LayoutPass::translate(Element& e, Vector2f d) {
    e.position_ += d;
    if (!std::isnan(e.baseline_)) e.baseline_ += d.y;
    for (auto& run : e.runs_) run.origin += d;
    for (auto& f : e.fragments_) f = Rectanglef{f.p0 + d, f.p1 + d};
    for (auto& child : e.children_) translate(*child, d);
    for (auto& part : e.internal_) translate(*part, d);
}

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

Element& LayoutPass::containing_block(Element& e) {
    for (Element* a = e.parent_; a; a = a->parent_)
        if (a == &document_ || (a->style_.positioned() && a->style_.display != Display::Inline)) return *a;
    return document_;
}

LayoutPass::Intrinsic LayoutPass::outer(Element& e, float cb_width) {
    resolve_edges(e, cb_width);
    Intrinsic in = content_intrinsic(e, cb_width);
    const float extra = horizontal_edges(e.box_) + e.box_.margin[1] + e.box_.margin[3];
    return {in.min + extra, in.max + extra};
}

LayoutPass::Intrinsic LayoutPass::content_intrinsic(Element& e, float cb_width, bool own_width) {
    const ComputedStyle& s = e.style_;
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
        for (auto& part : e.internal_) {
            if (part->tag_ == "selectbox") continue;  // drops down outside the control
            Intrinsic p = outer(*part, cb_width);
            result.min += p.min;
            result.max += p.max;
        }
        return result;
    }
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
    result.max = std::max(result.max, line);
    return result;
}

void LayoutPass::measure(Element& e, float cb_width, Intrinsic& result, float& line, bool& space) {
    if (is_text(e)) {
        FontFaceHandle* font = e.style_.font;
        if (!font) return;
        const bool wrap = e.style_.white_space == WhiteSpace::Normal;
        const float space_width = font->glyph(' ').advance;
        float word = 0;
        const String& t = e.text_;
        for (size_t i = 0; i < t.size();) {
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
        result.min = std::max(result.min, word);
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

Vector2f LayoutPass::image_size(Element& e, float cb_width, float cb_height) {
    const ComputedStyle& s = e.style_;
    const Vector2f natural{float(e.texture_size_.x), float(e.texture_size_.y)};
    const bool has_w = !s.width.is_auto() && (s.width.kind == Length::Kind::Px || cb_width >= 0);
    const bool has_h = !s.height.is_auto() && (s.height.kind == Length::Kind::Px || cb_height >= 0);
    float w = has_w ? s.width.resolve(cb_width) : natural.x;
    float h = has_h ? s.height.resolve(cb_height) : natural.y;
    if (has_w && !has_h && natural.x > 0) h = w * natural.y / natural.x;
    if (has_h && !has_w && natural.y > 0) w = h * natural.x / natural.y;
    return {w, h};
}

float LayoutPass::scrollbar_footprint(Element& e, float cb_width) {
    for (auto& part : e.internal_) {
        if (part->tag_ != "scrollbarvertical") continue;
        resolve_edges(*part, cb_width);
        const float w = part->style_.width.is_auto() ? 0 : part->style_.width.resolve(cb_width);
        return w + horizontal_edges(part->box_) + part->box_.margin[1] + part->box_.margin[3];
    }
    return 0;
}

float LayoutPass::layout_box(Element& e, float x, float y, float cb_width, float cb_height, float width,
                             float height, bool centre_auto_margins) {
    const ComputedStyle& s = e.style_;
    resolve_edges(e, cb_width);
    Box& box = e.box_;
    const float edges_x = horizontal_edges(box);
    const float edges_y = vertical_edges(box);
    const float max_w = s.max_width.is_auto() ? infinite : s.max_width.resolve(cb_width);
    const float min_w = s.min_width.resolve(cb_width);
    float w = width;
    if (w < 0) {
        if (e.tag_ == "img") {
            w = image_size(e, cb_width, cb_height).x;
        } else if (!s.width.is_auto()) {
            w = s.width.resolve(cb_width);
        } else {
            w = cb_width - box.margin[1] - box.margin[3] - edges_x;
        }
        w = std::max(0.0f, clamp_size(w, min_w, max_w));
        if (centre_auto_margins && !s.width.is_auto()) {
            const float free = cb_width - w - edges_x - box.margin[1] - box.margin[3];
            const bool left_auto = s.margin[3].is_auto(), right_auto = s.margin[1].is_auto();
            if (left_auto && right_auto) {
                box.margin[3] = box.margin[1] = std::max(0.0f, free / 2 + box.margin[3]);
            } else if (left_auto) {
                box.margin[3] = std::max(0.0f, free);
            }
        }
    }
    const float max_h =
        s.max_height.is_auto() || (s.max_height.kind == Length::Kind::Percent && cb_height < 0)
            ? infinite
            : s.max_height.resolve(cb_height);
    const float min_h =
        s.min_height.kind == Length::Kind::Percent && cb_height < 0 ? 0 : s.min_height.resolve(cb_height);
    float h = height;
    if (h < 0 && !s.height.is_auto() && (s.height.kind == Length::Kind::Px || cb_height >= 0))
        h = s.height.resolve(cb_height);
    if (h < 0 && e.tag_ == "img") h = image_size(e, cb_width, cb_height).y;
    if (h >= 0) h = std::max(0.0f, clamp_size(h, min_h, max_h));

    e.position_ = {x + box.margin[3], y + box.margin[0]};
    if (s.position == Position::Relative) {
        const float dx = !s.left.is_auto()    ? s.left.resolve(cb_width)
                         : !s.right.is_auto() ? -s.right.resolve(cb_width)
                                              : 0;
        const float dy = !s.top.is_auto()      ? s.top.resolve(std::max(cb_height, 0.0f))
                         : !s.bottom.is_auto() ? -s.bottom.resolve(std::max(cb_height, 0.0f))
                                               : 0;
        e.position_ += Vector2f{dx, dy};
    }
    const Vector2f content{e.position_.x + box.border[3] + box.padding[3],
                           e.position_.y + box.border[0] + box.padding[0]};
    e.baseline_ = no_baseline;
    e.scrollbar_width_ = 0;
    const bool scrolls = s.overflow_y == Overflow::Auto || s.overflow_y == Overflow::Scroll;
    float content_height = layout_content(e, content.x, content.y, w, h);
    if (scrolls && e.tag_ != "select") {
        const float limit = h >= 0 ? h : max_h;
        const float footprint = scrollbar_footprint(e, cb_width);
        if (footprint > 0 && (s.overflow_y == Overflow::Scroll || content_height > limit + 0.5f)) {
            e.scrollbar_width_ = std::min(footprint, w);
            content_height = layout_content(e, content.x, content.y, w - e.scrollbar_width_, h);
        }
    }
    if (h < 0) h = std::max(0.0f, clamp_size(content_height, min_h, max_h));
    box.content = {w, h};
    e.scroll_height_ = content_height + box.padding[0] + box.padding[2];
    e.scroll_top_ =
        std::clamp(e.scroll_top_, 0.0f, std::max(0.0f, e.GetScrollHeight() - e.GetClientHeight()));
    if (s.clips()) e.baseline_ = no_baseline;
    e.laid_out_ = true;
    layout_scrollbar(e, cb_width);
    if (e.tag_ == "select") layout_select_box(e);
    if (&e == &document_ || s.positioned()) layout_absolutes(e);
    (void)edges_y;
    return box.margin[0] + box.margin[2] + edges_y + h;
}

float LayoutPass::layout_content(Element& e, float cx, float cy, float cw, float ch) {
    if (e.tag_ == "img") {
        for (auto& child : e.children_) hide(*child);
        return ch >= 0 ? ch : 0;
    }
    if (e.tag_ == "select") return layout_select(e, cx, cy, cw, ch);
    if (e.style_.display == Display::Flex) return layout_flex(e, cx, cy, cw, ch);
    return layout_flow(e, cx, cy, cw, ch);
}

float LayoutPass::collapse(float a, float b) {
    if (a >= 0 && b >= 0) return std::max(a, b);
    if (a < 0 && b < 0) return std::min(a, b);
    return a + b;
}

float LayoutPass::layout_flow(Element& e, float cx, float cy, float cw, float ch) {
    auto& children = e.children_;
    const size_t n = children.size();
    bool any_block = false;
    for (auto& child : children)
        if (in_flow_block(*child) && child->style_.display != Display::None) any_block = true;
    if (!any_block) return layout_inline(e, 0, n, cx, cy, cw);
    float cursor = cy, margin = 0;
    for (size_t i = 0; i < n;) {
        Element& child = *children[i];
        if (!is_text(child) && child.style_.display == Display::None) {
            hide(child);
            ++i;
            continue;
        }
        if (in_flow_block(child)) {
            resolve_edges(child, cw);
            const float top_margin = child.box_.margin[0];
            const float top = cursor + collapse(margin, top_margin) - top_margin;
            const float outer_h = layout_box(child, cx, top, cw, ch, none, none, true);
            cursor = top + outer_h - child.box_.margin[2];
            margin = child.box_.margin[2];
            if (!std::isnan(child.baseline_)) e.baseline_ = child.baseline_;
            ++i;
            continue;
        }
        size_t j = i;
        bool content = false;
        while (j < n && !in_flow_block(*children[j])) {
            Element& c = *children[j];
            if (is_text(c) ? !whitespace_only(c.text_) : (!absolute(c) && c.style_.display != Display::None))
                content = true;
            ++j;
        }
        if (content) {
            cursor += margin;
            margin = 0;
            const float run_h = layout_inline(e, i, j, cx, cursor, cw);
            cursor += run_h;
        } else {
            for (size_t k = i; k < j; ++k) {
                Element& c = *children[k];
                if (is_text(c)) {
                    c.runs_.clear();
                    c.laid_out_ = true;
                } else if (absolute(c) && c.style_.display != Display::None) {
                    add_pending(c, {cx, cursor + margin});
                } else {
                    hide(c);
                }
            }
        }
        i = j;
    }
    return cursor + margin - cy;
}

struct LayoutPass::Piece {
    enum Kind : uint8_t { Word, Space, Open, Close, Atomic, Break, Absolute };
    Kind kind;
    bool wrap = true;  // a line may break at this space, or before this atomic box
    bool dropped = false;
    Element* element;
    float width = 0;
    String text;
};

void LayoutPass::build_pieces(Element& e, float cw, std::vector<Piece>& out, bool& space) {
    if (is_text(e)) {
        e.runs_.clear();
        e.laid_out_ = true;
        FontFaceHandle* font = e.style_.font;
        if (!font) return;
        const WhiteSpace ws = e.style_.white_space;
        const String& t = e.text_;
        String word;
        float word_width = 0;
        auto flush = [&] {
            if (word.empty()) return;
            out.push_back({Piece::Word, ws == WhiteSpace::Normal, false, &e, word_width, word});
            word.clear();
            word_width = 0;
            space = false;
        };
        for (size_t i = 0; i < t.size();) {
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
            word_width += font->glyph(next_code_point(t, i)).advance;
            word.append(t, start, i - start);
        }
        flush();
        return;
    }
    const ComputedStyle& s = e.style_;
    if (s.display == Display::None) {
        hide(e);
        return;
    }
    if (absolute(e)) {
        out.push_back({Piece::Absolute, false, false, &e, 0, {}});
        return;
    }
    if (e.tag_ == "br") {
        e.laid_out_ = true;
        e.box_ = Box{};
        out.push_back({Piece::Break, false, false, &e, 0, {}});
        space = true;
        return;
    }
    if (s.display == Display::InlineBlock || e.tag_ == "img" || e.tag_ == "select" || in_flow_block(e)) {
        resolve_edges(e, cw);
        float width = none;
        if (s.width.is_auto() && e.tag_ != "img") {
            const Intrinsic in = content_intrinsic(e, cw);
            const float available = cw - e.box_.margin[1] - e.box_.margin[3] - horizontal_edges(e.box_);
            width = std::min(std::max(in.min, available), in.max);
        }
        const float outer_h = layout_box(e, 0, 0, cw, none, width, none, false);
        const float outer_w = e.box_.GetSize(BoxArea::Margin).x;
        // The baseline of an atomic box is its last line's, else its bottom margin edge.
        e.baseline_ = std::isnan(e.baseline_) ? outer_h : e.baseline_ - (e.position_.y - e.box_.margin[0]);
        out.push_back({Piece::Atomic, s.white_space != WhiteSpace::Nowrap, false, &e, outer_w, {}});
        (void)outer_h;
        space = false;
        return;
    }
    resolve_edges(e, cw);
    e.fragments_.clear();
    e.laid_out_ = true;
    out.push_back(
        {Piece::Open, false, false, &e, e.box_.margin[3] + e.box_.border[3] + e.box_.padding[3], {}});
    for (auto& child : e.children_) build_pieces(*child, cw, out, space);
    out.push_back(
        {Piece::Close, false, false, &e, e.box_.margin[1] + e.box_.border[1] + e.box_.padding[1], {}});
}

float LayoutPass::layout_inline(Element& container, size_t begin, size_t end, float cx, float cy, float cw) {
    std::vector<Piece> pieces;
    bool space = true;
    for (size_t i = begin; i < end; ++i) build_pieces(*container.children_[i], cw, pieces, space);

    // Lines: greedy, breaking at spaces (and around atomic boxes) that
    // allow it.
    struct Line {
        size_t begin, end;
    };
    std::vector<Line> lines;
    const size_t n = pieces.size();
    for (size_t i = 0; i < n;) {
        const size_t start = i;
        float x = 0;
        bool content = false;
        size_t last_break = SIZE_MAX, k = i;
        size_t next = n;
        for (; k < n; ++k) {
            Piece& p = pieces[k];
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
                if (content && x + p.width > cw + 0.01f) {
                    if (last_break != SIZE_MAX) {
                        pieces[last_break].dropped = true;
                        next = last_break + 1;
                        k = last_break;
                        break;
                    }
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
        lines.push_back({start, std::min(k, n)});
        i = next > start ? next : start + 1;
        if (next == n) break;
    }

    const ComputedStyle& cs = container.style_;
    float strut_above = 0, strut_below = 0;
    line_extent(cs, strut_above, strut_below);
    float top = cy;
    std::vector<std::pair<Element*, float>> open;  // inline boxes open across lines, and where they began
    for (const Line& line : lines) {
        // The line's width, without the spaces it ends with.
        size_t last = line.end;
        while (last > line.begin && (pieces[last - 1].kind == Piece::Space ||
                                     pieces[last - 1].kind == Piece::Break || pieces[last - 1].dropped))
            --last;
        bool content = false, forced = false;
        float width = 0;
        for (size_t k = line.begin; k < line.end; ++k) {
            const Piece& p = pieces[k];
            if (p.kind == Piece::Break) forced = true;
            if (p.dropped || (p.kind == Piece::Space && k >= last)) continue;
            if (k < last || p.kind == Piece::Close) width += p.width;
            if (p.kind == Piece::Word || p.kind == Piece::Atomic ||
                (p.kind != Piece::Absolute && p.width > 0))
                content = true;
        }
        if (!content && !forced && open.empty()) {
            for (size_t k = line.begin; k < line.end; ++k)
                if (pieces[k].kind == Piece::Absolute) add_pending(*pieces[k].element, {cx, top});
            continue;
        }
        float above = strut_above, below = strut_below, fixed = 0;
        for (size_t k = line.begin; k < line.end; ++k) {
            const Piece& p = pieces[k];
            if (p.kind == Piece::Word || p.kind == Piece::Open) {
                float a = 0, b = 0;
                line_extent(p.kind == Piece::Word ? p.element->parent_->style_ : p.element->style_, a, b);
                if (p.kind == Piece::Word && p.element->parent_ == &container) line_extent(cs, a, b);
                above = std::max(above, a);
                below = std::max(below, b);
            } else if (p.kind == Piece::Atomic) {
                const Element& a = *p.element;
                const float h = a.box_.GetSize(BoxArea::Margin).y;
                switch (a.style_.vertical_align) {
                    case VerticalAlign::Baseline:
                        above = std::max(above, a.baseline_);
                        below = std::max(below, h - a.baseline_);
                        break;
                    case VerticalAlign::Middle: {
                        const Element* parent = a.parent_;
                        const float xh = parent->style_.font ? parent->style_.font->x_height() : 0;
                        above = std::max(above, h / 2 + xh / 2);
                        below = std::max(below, h / 2 - xh / 2);
                        break;
                    }
                    default:
                        fixed = std::max(fixed, h);
                }
            }
        }
        const float line_height = std::max(above + below, fixed);
        const float baseline = top + above;
        float x = cx;
        if (width < cw) {
            if (cs.text_align == TextAlign::Center) x += (cw - width) / 2;
            if (cs.text_align == TextAlign::Right) x += cw - width;
        }
        for (auto& o : open) o.second = x;
        for (size_t k = line.begin; k < line.end; ++k) {
            Piece& p = pieces[k];
            if (p.dropped) continue;
            switch (p.kind) {
                case Piece::Word:
                case Piece::Space: {
                    if (k >= last) break;
                    auto& runs = p.element->runs_;
                    if (!runs.empty() && runs.back().origin.y == baseline &&
                        std::abs(runs.back().origin.x + runs.back().width - x) < 0.001f) {
                        runs.back().text += p.text;
                        runs.back().width += p.width;
                    } else {
                        runs.push_back({{x, baseline}, p.width, p.text});
                    }
                    x += p.width;
                    break;
                }
                case Piece::Open:
                    open.emplace_back(p.element, x + p.element->box_.margin[3]);
                    x += p.width;
                    break;
                case Piece::Close: {
                    x += p.width;
                    Element& el = *p.element;
                    auto found =
                        std::find_if(open.begin(), open.end(), [&](auto& o) { return o.first == &el; });
                    if (found != open.end()) {
                        add_fragment(el, found->second, x - el.box_.margin[1], baseline);
                        open.erase(found);
                    }
                    break;
                }
                case Piece::Atomic: {
                    Element& a = *p.element;
                    const float h = a.box_.GetSize(BoxArea::Margin).y;
                    float y = baseline - a.baseline_;
                    if (a.style_.vertical_align == VerticalAlign::Middle) {
                        const float xh = a.parent_->style_.font ? a.parent_->style_.font->x_height() : 0;
                        y = baseline - xh / 2 - h / 2;
                    } else if (a.style_.vertical_align == VerticalAlign::Top) {
                        y = top;
                    } else if (a.style_.vertical_align == VerticalAlign::Bottom) {
                        y = top + line_height - h;
                    }
                    const Vector2f margin_origin{a.position_.x - a.box_.margin[3],
                                                 a.position_.y - a.box_.margin[0]};
                    translate_subtree(a, Vector2f{x, y} - margin_origin);
                    x += p.width;
                    break;
                }
                case Piece::Absolute:
                    add_pending(*p.element, {x, top});
                    break;
                case Piece::Break:
                    break;
            }
        }
        // Boxes still open continue on the next line.
        for (auto& o : open) add_fragment(*o.first, o.second, x, baseline);
        container.baseline_ = baseline;
        top += line_height;
    }
    return top - cy;
}

void LayoutPass::add_fragment(Element& el, float left, float right, float baseline) {
    const ComputedStyle& s = el.style_;
    const float a = s.font ? s.font->ascent() : s.font_size * 0.8f;
    const float d = s.font ? s.font->descent() : s.font_size * 0.2f;
    const Box& b = el.box_;
    const Rectanglef f{{left, baseline - a - b.padding[0] - b.border[0]},
                       {std::max(left, right), baseline + d + b.padding[2] + b.border[2]}};
    el.fragments_.push_back(f);
    // The box of an inline element is the union of its pieces.
    Rectanglef u = el.fragments_.front();
    for (const auto& g : el.fragments_) {
        u.p0 = {std::min(u.p0.x, g.p0.x), std::min(u.p0.y, g.p0.y)};
        u.p1 = {std::max(u.p1.x, g.p1.x), std::max(u.p1.y, g.p1.y)};
    }
    el.position_ = u.p0;
    el.box_.content = {std::max(0.0f, u.Width() - horizontal_edges(b)),
                       std::max(0.0f, u.Height() - vertical_edges(b))};
}

// A flex item whose min-width is auto shrinks no narrower than its
// content (its longest word, or its whole text where lines do not
// break), nor than its own width if that is smaller, as in CSS; a box
// that clips its content may shrink to nothing.
float LayoutPass::automatic_min_width(Element& c, float cw, float max) {
    const ComputedStyle& s = c.style_;
    if (s.clips()) return 0;
    float m = content_intrinsic(c, cw, false).min;
    if (!s.width.is_auto()) m = std::min(m, s.width.resolve(cw));
    return std::min(m, max);
}

float LayoutPass::layout_flex(Element& e, float cx, float cy, float cw, float ch) {
    struct Item {
        Element* element;
        size_t index;
        bool text;
        float base = 0, min = 0, max = infinite, target = 0, extra = 0, factor = 0;
        bool frozen = false;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < e.children_.size(); ++i) {
        Element& c = *e.children_[i];
        if (is_text(c)) {
            if (whitespace_only(c.text_)) {
                c.runs_.clear();
                c.laid_out_ = true;
                continue;
            }
            Item item{&c, i, true};
            Intrinsic in;
            float line = 0;
            bool space = true;
            measure(c, cw, in, line, space);
            item.base = std::max(in.max, line);
            item.min = in.min;
            items.push_back(item);
            continue;
        }
        if (c.style_.display == Display::None) {
            hide(c);
            continue;
        }
        if (absolute(c)) {
            add_pending(c, {cx, cy});
            continue;
        }
        const ComputedStyle& s = c.style_;
        resolve_edges(c, cw);
        Item item{&c, i, false};
        item.extra = horizontal_edges(c.box_) + c.box_.margin[1] + c.box_.margin[3];
        if (!s.flex_basis.is_auto()) {
            item.base = s.flex_basis.resolve(cw);
        } else if (!s.width.is_auto()) {
            item.base = s.width.resolve(cw);
        } else {
            item.base = content_intrinsic(c, cw).max;
        }
        item.max = s.max_width.is_auto() ? infinite : s.max_width.resolve(cw);
        item.min = s.min_width.is_auto() ? automatic_min_width(c, cw, item.max) : s.min_width.resolve(cw);
        items.push_back(item);
    }
    float used = 0;
    for (auto& item : items) used += clamp_size(item.base, item.min, item.max) + item.extra;
    const bool grow = used < cw;
    for (auto& item : items) {
        const ComputedStyle& s = item.element->style_;
        item.factor = item.text ? (grow ? 0 : 1) : grow ? s.flex_grow : s.flex_shrink;
        if (!grow) item.factor *= item.base;
        item.target = clamp_size(item.base, item.min, item.max);
        if (item.factor == 0) item.frozen = true;
    }
    // Distribute the free space, freezing items that reach their limits.
    for (size_t round = 0; round <= items.size(); ++round) {
        float free = cw, factors = 0;
        for (auto& item : items) {
            free -= (item.frozen ? item.target : item.base) + item.extra;
            if (!item.frozen) factors += item.factor;
        }
        if (factors <= 0) break;
        float violation = 0;
        for (auto& item : items) {
            if (item.frozen) continue;
            const float raw = item.base + free * item.factor / factors;
            item.target = clamp_size(raw, item.min, item.max);
            item.target = std::max(0.0f, item.target);
            violation += item.target - raw;
        }
        if (std::abs(violation) < 0.001f) break;
        for (auto& item : items) {
            if (item.frozen) continue;
            const float raw = item.base + free * item.factor / factors;
            const float clamped = std::max(0.0f, clamp_size(raw, item.min, item.max));
            if ((violation > 0 && clamped > raw) || (violation < 0 && clamped < raw)) item.frozen = true;
        }
    }
    float total = 0;
    for (auto& item : items) total += item.target + item.extra;
    const float free = cw - total;
    float x = cx, gap = 0;
    const size_t count = items.size();
    if (free > 0 && count > 0) {
        switch (e.style_.justify_content) {
            case Justify::FlexStart:
                break;
            case Justify::FlexEnd:
                x += free;
                break;
            case Justify::Center:
                x += free / 2;
                break;
            case Justify::SpaceBetween:
                gap = count > 1 ? free / float(count - 1) : 0;
                break;
            case Justify::SpaceAround:
                gap = free / float(count);
                x += gap / 2;
                break;
            case Justify::SpaceEvenly:
                gap = free / float(count + 1);
                x += gap;
                break;
        }
    }
    std::vector<float> heights(count), lefts(count);
    float cross = 0;
    for (size_t k = 0; k < count; ++k) {
        Item& item = items[k];
        lefts[k] = x;
        if (item.text) {
            heights[k] = layout_inline(e, item.index, item.index + 1, x, cy, item.target);
        } else {
            heights[k] = layout_box(*item.element, x, cy, cw, ch, item.target, none, false);
        }
        cross = std::max(cross, heights[k]);
        x += item.target + item.extra + gap;
    }
    const float line_cross = ch >= 0 ? ch : cross;
    for (size_t k = 0; k < count; ++k) {
        Item& item = items[k];
        if (item.text) continue;
        Element& c = *item.element;
        const Align align = e.style_.align_items;
        if (align == Align::Stretch && c.style_.height.is_auto()) {
            const float h = line_cross - c.box_.margin[0] - c.box_.margin[2] - vertical_edges(c.box_);
            if (std::abs(heights[k] - line_cross) > 0.001f)
                layout_box(c, lefts[k], cy, cw, ch, item.target, std::max(0.0f, h), false);
        } else if (align == Align::FlexEnd) {
            translate_subtree(c, {0, line_cross - heights[k]});
        } else if (align == Align::Center) {
            translate_subtree(c, {0, (line_cross - heights[k]) / 2});
        }
    }
    return cross;
}

float LayoutPass::layout_select(Element& e, float cx, float cy, float cw, float ch) {
    for (auto& child : e.children_) hide(*child);
    if (e.internal_.size() < 2) return 0;
    Element& value = *e.internal_[0];
    Element& arrow = *e.internal_[1];
    resolve_edges(arrow, cw);
    const float arrow_w = arrow.style_.width.is_auto() ? 0 : arrow.style_.width.resolve(cw);
    const float arrow_outer =
        arrow_w + horizontal_edges(arrow.box_) + arrow.box_.margin[1] + arrow.box_.margin[3];
    resolve_edges(value, cw);
    const float value_w = std::max(
        0.0f, cw - arrow_outer - horizontal_edges(value.box_) - value.box_.margin[1] - value.box_.margin[3]);
    const float value_h = layout_box(value, cx, cy, cw, ch, value_w, none, false);
    const float arrow_h = layout_box(arrow, cx + cw - arrow_outer, cy, cw, ch, arrow_w, none, false);
    return std::max(value_h, arrow_h);
}

// An open drop-down box hangs below the control, as wide as its border box.
void LayoutPass::layout_select_box(Element& select) {
    for (auto& part : select.internal_) {
        if (part->tag_ != "selectbox") continue;
        Element& box = *part;
        if (box.style_.display == Display::None) {
            hide(box);
            return;
        }
        const Vector2f size = select.box_.GetSize(BoxArea::Border);
        resolve_edges(box, size.x);
        const float w =
            std::max(0.0f, size.x - horizontal_edges(box.box_) - box.box_.margin[1] - box.box_.margin[3]);
        layout_box(box, select.position_.x, select.position_.y + size.y, size.x, none, w, none, false);
        return;
    }
}

void LayoutPass::layout_scrollbar(Element& e, float cb_width) {
    for (auto& part : e.internal_) {
        if (part->tag_ != "scrollbarvertical") continue;
        Element& bar = *part;
        if (e.scrollbar_width_ <= 0) {
            hide(bar);
            return;
        }
        const Vector2f padding = e.position_ + Vector2f{e.box_.border[3], e.box_.border[0]};
        const Vector2f size = e.box_.GetSize(BoxArea::Padding);
        resolve_edges(bar, cb_width);
        const float inner_w = std::max(
            0.0f, e.scrollbar_width_ - horizontal_edges(bar.box_) - bar.box_.margin[1] - bar.box_.margin[3]);
        const float inner_h =
            std::max(0.0f, size.y - vertical_edges(bar.box_) - bar.box_.margin[0] - bar.box_.margin[2]);
        layout_box(bar, padding.x + size.x - e.scrollbar_width_, padding.y, size.x, size.y, inner_w, inner_h,
                   false);
        // The arrows keep their heights; the track takes the rest, and the
        // slider in it shows how much of the content the client area shows.
        Element *dec = nullptr, *track = nullptr, *inc = nullptr;
        for (auto& c : bar.children_) {
            if (c->tag_ == "sliderarrowdec") dec = c.get();
            if (c->tag_ == "slidertrack") track = c.get();
            if (c->tag_ == "sliderarrowinc") inc = c.get();
        }
        const Vector2f inside = bar.position_ + Vector2f{bar.box_.border[3] + bar.box_.padding[3],
                                                         bar.box_.border[0] + bar.box_.padding[0]};
        float y = inside.y;
        auto fixed_height = [&](Element* a) {
            if (!a) return 0.0f;
            const float h = a->style_.height.is_auto() ? 0 : a->style_.height.resolve(inner_h);
            return layout_box(*a, inside.x, y, inner_w, inner_h,
                              std::max(0.0f, inner_w - horizontal_edges(a->box_)), h, false);
        };
        y += fixed_height(dec);
        float inc_h = 0;
        if (inc) {
            resolve_edges(*inc, inner_w);
            inc_h = (inc->style_.height.is_auto() ? 0 : inc->style_.height.resolve(inner_h)) +
                    vertical_edges(inc->box_) + inc->box_.margin[0] + inc->box_.margin[2];
        }
        const float track_h = std::max(0.0f, inside.y + inner_h - y - inc_h);
        if (track) {
            layout_box(*track, inside.x, y, inner_w, inner_h, std::max(0.0f, inner_w),
                       std::max(0.0f, track_h), false);
            for (auto& c : track->children_) {
                if (c->tag_ != "sliderbar") continue;
                Element& slider = *c;
                const float client = e.GetClientHeight(), total = e.GetScrollHeight();
                const float min_h = slider.style_.min_height.resolve(track_h);
                const float h =
                    std::min(track_h, std::max(min_h, total > 0 ? track_h * client / total : track_h));
                const float range = total - client;
                const float at = range > 0 ? (track_h - h) * e.scroll_top_ / range : 0;
                resolve_edges(slider, inner_w);
                layout_box(slider, inside.x, y + at, inner_w, track_h,
                           std::max(0.0f, inner_w - horizontal_edges(slider.box_)),
                           std::max(0.0f, h - vertical_edges(slider.box_)), false);
            }
        }
        y += track_h;
        if (inc) fixed_height(inc);
        return;
    }
}

void LayoutPass::layout_absolutes(Element& cb) {
    auto found = pending_.find(&cb);
    if (found == pending_.end()) return;
    std::vector<Pending> list = std::move(found->second);
    pending_.erase(found);
    Vector2f origin, size;
    origin = cb.position_ + Vector2f{cb.box_.border[3], cb.box_.border[0]};
    size = cb.box_.GetSize(BoxArea::Padding);
    for (const Pending& p : list) {
        Element& e = *p.element;
        const ComputedStyle& s = e.style_;
        resolve_edges(e, size.x);
        const Box& b = e.box_;
        const float ex = horizontal_edges(b) + b.margin[1] + b.margin[3];
        const float ey = vertical_edges(b) + b.margin[0] + b.margin[2];
        const float left = s.left.resolve(size.x), right = s.right.resolve(size.x);
        const float top = s.top.resolve(size.y), bottom = s.bottom.resolve(size.y);
        float w = none;
        if (!s.width.is_auto()) {
            w = s.width.resolve(size.x);
        } else if (!s.left.is_auto() && !s.right.is_auto()) {
            w = size.x - left - right - ex;
        } else if (e.tag_ != "img") {
            const float available =
                size.x - (s.left.is_auto() ? 0 : left) - (s.right.is_auto() ? 0 : right) - ex;
            const Intrinsic in = content_intrinsic(e, size.x);
            w = std::min(std::max(in.min, available), in.max);
        }
        if (w >= 0) {
            w = clamp_size(w, s.min_width.resolve(size.x),
                           s.max_width.is_auto() ? infinite : s.max_width.resolve(size.x));
            w = std::max(0.0f, w);
        }
        float h = none;
        if (!s.height.is_auto()) {
            h = s.height.resolve(size.y);
        } else if (!s.top.is_auto() && !s.bottom.is_auto()) {
            h = std::max(0.0f, size.y - top - bottom - ey);
        }
        float x = p.static_position.x, y = p.static_position.y;
        if (!s.left.is_auto()) {
            x = origin.x + left;
        } else if (!s.right.is_auto() && w >= 0) {
            x = origin.x + size.x - right - w - ex;
        }
        if (!s.top.is_auto()) y = origin.y + top;
        const float outer_h = layout_box(e, x, y, size.x, size.y, w, h, false);
        if (s.top.is_auto() && !s.bottom.is_auto())
            translate_subtree(e, {0, origin.y + size.y - bottom - outer_h - y});
        if (s.left.is_auto() && !s.right.is_auto() && w < 0) {
            const float outer_w = e.box_.GetSize(BoxArea::Margin).x;
            translate_subtree(e, {origin.x + size.x - right - outer_w - x, 0});
        }
    }
}

void LayoutEngine::layout(ElementDocument& document, Vector2f viewport) {
    LayoutPass(document, viewport).run();
}

}  // namespace Rml
