// Block layout: block children stacked down the content box with their
// vertical margins collapsed, and the inline content between them set in
// anonymous runs of lines.
#include <algorithm>
#include <cmath>

#include "rml/layout_pass.h"

namespace Rml {

// Two adjoining margins make one: the larger when both are positive, the more
// negative when both are negative, else their sum.
float LayoutPass::collapse(float a, float b) {
    if (a >= 0 && b >= 0) return std::max(a, b);
    if (a < 0 && b < 0) return std::min(a, b);
    return a + b;
}

float LayoutPass::layout_flow(Element& e, float cx, float cy, float cw, float ch) {
    auto& children = e.children_;
    const size_t n = children.size();
    if (!has_block_child(e)) return layout_inline(e, 0, n, cx, cy, cw);
    Flow flow{cy, 0};
    for (size_t i = 0; i < n;) {
        Element& child = *children[i];
        if (!is_text(child) && child.style_.display == Display::None) {
            hide(child);
            ++i;
            continue;
        }
        if (in_flow_block(child)) {
            flow_block(e, child, cx, cw, ch, flow);
            ++i;
            continue;
        }
        bool content = false;
        const size_t j = inline_run_end(e, i, content);
        flow_inline_run(e, i, j, content, cx, cw, flow);
        i = j;
    }
    return flow.cursor + flow.margin - cy;
}

bool LayoutPass::has_block_child(const Element& e) {
    bool any_block = false;
    for (auto& child : e.children_)
        if (in_flow_block(*child) && child->style_.display != Display::None) any_block = true;
    return any_block;
}

// The bottom margin is left open, to collapse with what comes next.
void LayoutPass::flow_block(Element& parent, Element& child, float cx, float cw, float ch, Flow& flow) {
    resolve_edges(child, cw);
    const float top_margin = child.box_.margin[0];
    const float top = flow.cursor + collapse(flow.margin, top_margin) - top_margin;
    const float outer_h = layout_box(child, cx, top, cw, ch, none, none, true);
    flow.cursor = top + outer_h - child.box_.margin[2];
    flow.margin = child.box_.margin[2];
    if (!std::isnan(child.baseline_)) parent.baseline_ = child.baseline_;
}

size_t LayoutPass::inline_run_end(const Element& e, size_t begin, bool& content) {
    auto& children = e.children_;
    size_t j = begin;
    while (j < children.size() && !in_flow_block(*children[j])) {
        const Element& c = *children[j];
        if (is_text(c) ? !whitespace_only(c.text_) : (!absolute(c) && c.style_.display != Display::None))
            content = true;
        ++j;
    }
    return j;
}

// A run with nothing to show makes no line and lets the margins around it
// collapse; its absolutely positioned boxes still wait where it stands.
void LayoutPass::flow_inline_run(Element& e, size_t begin, size_t end, bool content, float cx, float cw,
                                 Flow& flow) {
    if (content) {
        flow.cursor += flow.margin;
        flow.margin = 0;
        const float run_h = layout_inline(e, begin, end, cx, flow.cursor, cw);
        flow.cursor += run_h;
        return;
    }
    for (size_t k = begin; k < end; ++k) {
        Element& c = *e.children_[k];
        if (is_text(c)) {
            c.runs_.clear();
            c.laid_out_ = true;
        } else if (absolute(c) && c.style_.display != Display::None) {
            add_pending(c, {cx, flow.cursor + flow.margin});
        } else {
            hide(c);
        }
    }
}

}  // namespace Rml
