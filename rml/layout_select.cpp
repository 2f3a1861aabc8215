// The select control's own boxes: its value and its arrow side by side in the
// control, and the drop-down box of options below it while it is open.
#include <algorithm>

#include "rml/layout_pass.h"

namespace Rml {

// The options themselves are children that the control does not show; the
// value box takes the width the arrow leaves.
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
    Element* part = internal_part(select, "selectbox");
    if (!part) return;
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
}

}  // namespace Rml
