// The vertical scrollbar of a box that scrolls: it takes its width from the
// content box's right side when the content needs it, and its slider shows
// how much of the content is in view and where.
#include <algorithm>

#include "rml/layout_pass.h"

namespace Rml {

// The scrollbar's margin box width, or 0 for a box without one.
float LayoutPass::scrollbar_footprint(Element& e, float cb_width) {
    Element* part = internal_part(e, "scrollbarvertical");
    if (!part) return 0;
    resolve_edges(*part, cb_width);
    const float w = part->style_.width.is_auto() ? 0 : part->style_.width.resolve(cb_width);
    return w + horizontal_edges(part->box_) + part->box_.margin[1] + part->box_.margin[3];
}

// overflow scroll always shows the scrollbar; auto shows it once the content
// overflows the height (or the most it may grow to) by more than rounding.
float LayoutPass::fit_scrollbar(Element& e, Vector2f content, float cb_width, float w, float h, float max_h,
                                float content_height) {
    const float limit = h >= 0 ? h : max_h;
    const float footprint = scrollbar_footprint(e, cb_width);
    if (footprint > 0 && (e.style_.overflow_y == Overflow::Scroll || content_height > limit + 0.5f)) {
        e.scrollbar_width_ = std::min(footprint, w);
        content_height = layout_content(e, content.x, content.y, w - e.scrollbar_width_, h);
    }
    return content_height;
}

// The bar stands at the right of the padding box, as tall as it.
void LayoutPass::layout_scrollbar(Element& e, float cb_width) {
    Element* part = internal_part(e, "scrollbarvertical");
    if (!part) return;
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
    layout_scrollbar_parts(e, bar, inner_w, inner_h);
}

// The arrows keep their heights; the track takes the rest, and the slider in
// it shows how much of the content the client area shows.
void LayoutPass::layout_scrollbar_parts(Element& e, Element& bar, float inner_w, float inner_h) {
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
        layout_box(*track, inside.x, y, inner_w, inner_h, std::max(0.0f, inner_w), std::max(0.0f, track_h),
                   false);
        for (auto& c : track->children_)
            if (c->tag_ == "sliderbar") layout_slider(e, *c, inside.x, y, inner_w, track_h);
    }
    y += track_h;
    if (inc) fixed_height(inc);
}

// The slider is as tall as the share of the content in view, but no shorter
// than its min-height, and sits as far down the track as the view is down
// the content.
void LayoutPass::layout_slider(Element& e, Element& slider, float x, float y, float inner_w, float track_h) {
    const float client = e.GetClientHeight(), total = e.GetScrollHeight();
    const float min_h = slider.style_.min_height.resolve(track_h);
    const float h = std::min(track_h, std::max(min_h, total > 0 ? track_h * client / total : track_h));
    const float range = total - client;
    const float at = range > 0 ? (track_h - h) * e.scroll_top_ / range : 0;
    resolve_edges(slider, inner_w);
    layout_box(slider, x, y + at, inner_w, track_h, std::max(0.0f, inner_w - horizontal_edges(slider.box_)),
               std::max(0.0f, h - vertical_edges(slider.box_)), false);
}

}  // namespace Rml
