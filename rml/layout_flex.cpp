// Flex layout of a single row: items sized from their basis, grown or shrunk
// into the row with those that hit a limit frozen, spread along it by
// justify-content and lined up across it by align-items.
#include <algorithm>
#include <cmath>

#include "rml/layout_pass.h"

namespace Rml {

// One item of the row: a child box, or a text child, which is an item of its own.
struct LayoutPass::FlexItem {
    Element* element;
    size_t index;
    bool text;
    float base = 0, min = 0, max = infinite, target = 0, extra = 0, factor = 0;
    bool frozen = false;
};

float LayoutPass::layout_flex(Element& e, float cx, float cy, float cw, float ch) {
    std::vector<FlexItem> items;
    collect_flex_items(e, cx, cy, cw, items);
    resolve_flexible_lengths(items, cw);
    float total = 0;
    for (auto& item : items) total += item.target + item.extra;
    const float free = cw - total;
    float x = cx, gap = 0;
    const size_t count = items.size();
    if (free > 0 && count > 0) justify(e.style_.justify_content, free, count, x, gap);
    std::vector<float> heights(count), lefts(count);
    float cross = 0;
    for (size_t k = 0; k < count; ++k) {
        FlexItem& item = items[k];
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
    align_flex_items(e, items, heights, lefts, cy, cw, ch, line_cross);
    return cross;
}

void LayoutPass::collect_flex_items(Element& e, float cx, float cy, float cw, std::vector<FlexItem>& items) {
    for (size_t i = 0; i < e.children_.size(); ++i) {
        Element& c = *e.children_[i];
        if (is_text(c)) {
            if (whitespace_only(c.text_)) {
                c.runs_.clear();
                c.laid_out_ = true;
                continue;
            }
            items.push_back(text_flex_item(c, i, cw));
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
        items.push_back(box_flex_item(c, i, cw));
    }
}

LayoutPass::FlexItem LayoutPass::text_flex_item(Element& c, size_t index, float cw) {
    FlexItem item{&c, index, true};
    Intrinsic in;
    float line = 0;
    bool space = true;
    measure(c, cw, in, line, space);
    item.base = std::max(in.max, line);
    item.min = in.min;
    return item;
}

// The basis is flex-basis, else the width, else the content's width unbroken.
LayoutPass::FlexItem LayoutPass::box_flex_item(Element& c, size_t index, float cw) {
    const ComputedStyle& s = c.style_;
    resolve_edges(c, cw);
    FlexItem item{&c, index, false};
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
    return item;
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

// Items grow by their grow factors into free space, or shrink by their shrink
// factors scaled by their bases; text items only shrink. An item clamped by
// its limits freezes there and the rest share the space again.
void LayoutPass::resolve_flexible_lengths(std::vector<FlexItem>& items, float cw) {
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
}

void LayoutPass::justify(Justify justify, float free, size_t count, float& x, float& gap) {
    switch (justify) {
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

// A stretched item of auto height is laid out again at the row's height,
// unless it already has it; the others move down within the row.
void LayoutPass::align_flex_items(Element& e, std::vector<FlexItem>& items, const std::vector<float>& heights,
                                  const std::vector<float>& lefts, float cy, float cw, float ch,
                                  float line_cross) {
    for (size_t k = 0; k < items.size(); ++k) {
        FlexItem& item = items[k];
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
}

}  // namespace Rml
