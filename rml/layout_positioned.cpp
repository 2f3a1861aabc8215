// Positioned boxes: the offset of a relatively positioned box, and absolutely
// positioned boxes, which wait until their containing block has its size and
// are then placed by their offsets or where the flow left them.
#include <algorithm>
#include <vector>

#include "rml/layout_pass.h"

namespace Rml {

// The nearest positioned ancestor that makes a block, else the document.
Element& LayoutPass::containing_block(Element& e) {
    for (Element* a = e.parent_; a; a = a->parent_)
        if (a == &document_ || (a->style_.positioned() && a->style_.display != Display::Inline)) return *a;
    return document_;
}

// Left wins over right and top over bottom; a percentage of an unknown
// height counts as one of zero.
Vector2f LayoutPass::relative_offset(const ComputedStyle& s, float cb_width, float cb_height) {
    const float dx = !s.left.is_auto()    ? s.left.resolve(cb_width)
                     : !s.right.is_auto() ? -s.right.resolve(cb_width)
                                          : 0;
    const float dy = !s.top.is_auto()      ? s.top.resolve(std::max(cb_height, 0.0f))
                     : !s.bottom.is_auto() ? -s.bottom.resolve(std::max(cb_height, 0.0f))
                                           : 0;
    return {dx, dy};
}

// Offsets are from the containing block's padding box.
void LayoutPass::layout_absolutes(Element& cb) {
    auto found = pending_.find(&cb);
    if (found == pending_.end()) return;
    std::vector<Pending> list = std::move(found->second);
    pending_.erase(found);
    const Vector2f origin = cb.position_ + Vector2f{cb.box_.border[3], cb.box_.border[0]};
    const Vector2f size = cb.box_.GetSize(BoxArea::Padding);
    for (const Pending& p : list) layout_absolute(p, origin, size);
}

// A box anchored only by its right or bottom offset is laid out first and
// then moved to it, once its own size is known.
void LayoutPass::layout_absolute(const Pending& p, Vector2f origin, Vector2f size) {
    Element& e = *p.element;
    const ComputedStyle& s = e.style_;
    resolve_edges(e, size.x);
    const Box& b = e.box_;
    const float ex = horizontal_edges(b) + b.margin[1] + b.margin[3];
    const float left = s.left.resolve(size.x), right = s.right.resolve(size.x);
    const float top = s.top.resolve(size.y), bottom = s.bottom.resolve(size.y);
    const float w = absolute_width(e, size);
    const float h = absolute_height(e, size);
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

// The given width, else the space between both offsets, else shrink to fit;
// an image of auto width takes its own (none here, for layout_box to find).
float LayoutPass::absolute_width(Element& e, Vector2f size) {
    const ComputedStyle& s = e.style_;
    const Box& b = e.box_;
    const float ex = horizontal_edges(b) + b.margin[1] + b.margin[3];
    const float left = s.left.resolve(size.x), right = s.right.resolve(size.x);
    float w = none;
    if (!s.width.is_auto()) {
        w = s.width.resolve(size.x);
    } else if (!s.left.is_auto() && !s.right.is_auto()) {
        w = size.x - left - right - ex;
    } else if (e.tag_ != "img") {
        const float available = size.x - (s.left.is_auto() ? 0 : left) - (s.right.is_auto() ? 0 : right) - ex;
        const Intrinsic in = content_intrinsic(e, size.x);
        w = std::min(std::max(in.min, available), in.max);
    }
    if (w >= 0) {
        w = clamp_size(w, s.min_width.resolve(size.x),
                       s.max_width.is_auto() ? infinite : s.max_width.resolve(size.x));
        w = std::max(0.0f, w);
    }
    return w;
}

// The given height, else the space between both offsets, else none: the
// content decides.
float LayoutPass::absolute_height(const Element& e, Vector2f size) {
    const ComputedStyle& s = e.style_;
    const Box& b = e.box_;
    const float ey = vertical_edges(b) + b.margin[0] + b.margin[2];
    const float top = s.top.resolve(size.y), bottom = s.bottom.resolve(size.y);
    if (!s.height.is_auto()) return s.height.resolve(size.y);
    if (!s.top.is_auto() && !s.bottom.is_auto()) return std::max(0.0f, size.y - top - bottom - ey);
    return none;
}

}  // namespace Rml
