// The context's input: the pointer's hover chain and presses, the wheel,
// keys, focus with its keyboard navigation, and the select's drop-down box.
#include <algorithm>
#include <cmath>

#include "rml/context.h"
#include "rml/core.h"
#include "rml/layout.h"

namespace Rml {

namespace {

// The left and top edges belong to the rectangle and the right and bottom do not, so boxes at 0 to
// 10 and 10 to 20 never both claim x = 10. A rectangle whose p1 does not exceed its p0 holds no
// point.
bool contains(const Rectanglef& r, Vector2f p) {
    return p.x >= r.p0.x && p.x < r.p1.x && p.y >= r.p0.y && p.y < r.p1.y;
}

// The search starts at the element itself, so a select counts as its own; null in gives null out.
Element* select_of(Element* e) {
    for (; e; e = e->GetParentNode())
        if (auto* select = dynamic_cast<ElementFormControlSelect*>(e)) return select;
    return nullptr;
}

}  // namespace

bool Context::scrolls(const Element& e) {
    const Overflow o = e.style_.overflow_y;
    return o == Overflow::Auto || o == Overflow::Scroll;
}

// Asks the style alone; whether the element has a box is checked separately where the Tab order is
// collected.
bool Context::tabbable(const Element& e) {
    return e.style_.tab_index == TabIndex::Auto;
}

// Drops the pointers held to one element before it goes. Descendants are not visited, so each
// needs its own call.
void Context::forget(Element* element) {
    // Entries become null and are not erased, so the others keep their places for a dispatch that
    // is walking the path.
    for (Element*& e : dispatch_paths_)
        if (e == element) e = nullptr;
    for (Event* event : dispatch_events_) {
        if (event->target_ == element) event->target_ = nullptr;
        if (event->current_ == element) event->current_ = nullptr;
    }
    // These are the local pointers that input methods register with ElementWatch. Nulling them is
    // how a method learns, after a dispatch, that a handler removed its target.
    for (Element** watched : watched_)
        if (*watched == element) *watched = nullptr;
    // Left in the chain, the element would still be told to drop its hover state by the next
    // update_hover.
    std::erase(hover_chain_, element);
    std::erase(next_chain_, element);
    std::erase(tab_order_, element);
    std::erase(restyle_roots_, element);
    if (hover_ == element) hover_ = nullptr;
    if (pressed_ == element) pressed_ = nullptr;
    if (open_select_ == element) open_select_ = nullptr;
    // Until the next update rebuilds them, the paint list and its clips skip it.
    for (PaintEntry& entry : paint_)
        if (entry.element == element) entry.element = nullptr;
    // The clip itself stays, because paint entries and inner clips refer to clips by index.
    for (Clip& clip : clips_)
        if (clip.element == element) clip.element = nullptr;
    if (focus_ == element) {
        // The focus passes to the element's document, unless that is what goes.
        ElementDocument* document = element->owner_;
        focus_ = document != element ? document : nullptr;
        if (focus_) focus_->SetPseudoClass("focus", true);
    }
    paint_dirty_ = true;
}

// Fills one rectangle per clip, each already cut down by its ancestors. A parent must stand before
// its children in clips_, since its rectangle is read from the same pass.
void Context::update_clip_rects() {
    clip_rects_.resize(clips_.size());
    for (size_t k = 0; k < clips_.size(); ++k) {
        const Element* e = clips_[k].element;
        if (!e) {
            clip_rects_[k] = {};
            continue;
        }
        const Vector2f p0 = e->GetAbsoluteOffset(BoxArea::Padding);
        Rectanglef r{p0, p0 + Vector2f{e->GetClientWidth(), e->GetClientHeight()}};
        // A negative parent means no outer clip. Otherwise the overlap is kept: 10 to 110 inside 0
        // to 60 becomes 10 to 60. Without an overlap p1 falls below p0, and contains then refuses
        // every point.
        if (clips_[k].parent >= 0) {
            const Rectanglef& outer = clip_rects_[size_t(clips_[k].parent)];
            r.p0 = {std::max(r.p0.x, outer.p0.x), std::max(r.p0.y, outer.p0.y)};
            r.p1 = {std::min(r.p1.x, outer.p1.x), std::min(r.p1.y, outer.p1.y)};
        }
        clip_rects_[k] = r;
    }
}

// Searches the paint list backwards, so what is drawn last is hit first. Text nodes are passed
// over in favour of the elements around them, and an element without pointer events lets the point
// through to whatever lies beneath.
Element* Context::element_at(Vector2f point) {
    // The boxes of the last update; what changed since then is found after the next.
    update_clip_rects();
    for (size_t i = paint_.size(); i-- > 0;) {  // topmost first
        Element* e = paint_[i].element;
        if (!e || e->is_text() || e->style_.pointer_events == PointerEvents::None) continue;
        if (paint_[i].clip >= 0 && !contains(clip_rects_[size_t(paint_[i].clip)], point)) continue;
        const Vector2f at = e->GetAbsoluteOffset(BoxArea::Border);
        bool hit = false;
        if (e->style_.display == Display::Inline && !e->fragments_.empty()) {
            // Fragments are kept in layout coordinates, like position_. The shift carries them to
            // where the element now stands: with position_ at y 500 and an offset of 380, a
            // fragment at 500 to 520 is tested at 380 to 400.
            const Vector2f shift = at - e->position_;
            for (const Rectanglef& f : e->fragments_)
                hit = hit || contains({f.p0 + shift, f.p1 + shift}, point);
        } else {
            hit = contains(Rectanglef::FromPositionSize(at, e->box_.GetSize(BoxArea::Border)), point);
        }
        if (!hit) continue;
        // A part an element draws for itself (a scrollbar, a select's value
        // box) stands for that element; the drop-down's options are elements.
        while (e->part_ && e->parent_) e = e->parent_;
        return e;
    }
    return nullptr;
}

void Context::mouse_parameters(Dictionary& parameters, int button) const {
    parameters.Set("mouse_x", mouse_.x);
    parameters.Set("mouse_y", mouse_.y);
    // Callers pass -1 for events that concern no button, and the parameter is then absent.
    if (button >= 0) parameters.Set("button", button);
    parameters.Set("ctrl_key", (modifiers_ & Input::KM_CTRL) != 0);
    parameters.Set("shift_key", (modifiers_ & Input::KM_SHIFT) != 0);
    parameters.Set("alt_key", (modifiers_ & Input::KM_ALT) != 0);
}

// Brings the hover state in line with what lies under the pointer. All the input methods for the
// pointer call it first, since boxes can move under a pointer that stays still.
void Context::update_hover() {
    Element* next = mouse_seen_ ? element_at({float(mouse_.x), float(mouse_.y)}) : nullptr;
    if (next == hover_) return;
    next_chain_.clear();
    for (Element* e = next; e; e = e->parent_) next_chain_.push_back(e);
    // Only elements that left the chain lose the state; ancestors common to both chains keep it
    // without a flicker.
    for (Element* e : hover_chain_)
        if (std::find(next_chain_.begin(), next_chain_.end(), e) == next_chain_.end())
            e->SetPseudoClass("hover", false);
    for (Element* e : next_chain_) e->SetPseudoClass("hover", true);
    hover_chain_.swap(next_chain_);
    Element* previous = hover_;
    // The new state is stored before any event goes out, so a handler that calls back into the
    // context finds it settled.
    hover_ = next;
    // A Mouseout handler may remove the next element; the watch then nulls it and Mouseover is
    // skipped.
    ElementWatch watch_previous(*this, previous), watch_next(*this, next);
    Dictionary parameters;
    mouse_parameters(parameters, -1);
    if (previous) Dispatcher::dispatch(*previous, EventId::Mouseout, parameters);
    if (next) Dispatcher::dispatch(*next, EventId::Mouseover, parameters);
    const String& cursor = hover_ ? hover_->style_.cursor : String();
    if (cursor != cursor_) {
        cursor_ = cursor;
        GetSystemInterface()->SetMouseCursor(cursor_);
    }
}

bool Context::ProcessMouseMove(int x, int y, int key_modifier_state) {
    mouse_ = {x, y};
    mouse_seen_ = true;
    modifiers_ = key_modifier_state;
    update_hover();
    Element* target = hover_;
    if (target) {
        Dictionary parameters;
        mouse_parameters(parameters, -1);
        Dispatcher::dispatch(*target, EventId::Mousemove, parameters);
    }
    // Read again after the dispatch, because a handler may have removed the hovered element. True
    // means that no element is under the pointer.
    return hover_ == nullptr;
}

// Sends the event first, then moves the focus, then works the drop-down. The first two can run
// handlers that remove the target, so it is tested again after each.
bool Context::ProcessMouseButtonDown(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    update_hover();
    Element* target = hover_;
    if (!target) {
        if (open_select_) open_select_->HideSelectBox();
        return true;
    }
    ElementWatch watch(*this, target);
    if (button_index == 0) pressed_ = target;
    Dictionary parameters;
    mouse_parameters(parameters, button_index);
    Dispatcher::dispatch(*target, EventId::Mousedown, parameters);
    if (button_index != 0 || !target) return false;

    // A press focuses the nearest element that takes keyboard focus, else the document.
    Element* focusable = target;
    while (focusable && !tabbable(*focusable) && focusable->parent_) focusable = focusable->parent_;
    if (focusable) set_focus(tabbable(*focusable) ? focusable : focusable->owner_, false);
    if (!target) return false;

    // The drop-down: an option takes the selection, a press on a select
    // opens or closes its box, a press anywhere else closes an open one.
    ElementFormControlSelect* select = static_cast<ElementFormControlSelect*>(select_of(target));
    if (open_select_ && select == open_select_ && target->GetTagName() == "option") {
        const Element* box = target->parent_;
        for (int i = 0; i < box->GetNumChildren(); ++i)
            if (box->GetChild(i) == target) {
                // A local copy is needed because closing the box can lead to select_closed, which
                // clears open_select_.
                ElementFormControlSelect* chosen = open_select_;
                chosen->HideSelectBox();
                chosen->SetSelection(i);
                break;
            }
        // Going on would be wrong here: the box is now hidden, so the toggle below would open it
        // again.
        return false;
    }
    if (open_select_ && open_select_ != select) open_select_->HideSelectBox();
    if (select) {
        if (select->IsSelectBoxVisible()) {
            select->HideSelectBox();
        } else {
            select->ShowSelectBox();
        }
    }
    return false;
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    update_hover();
    Element* target = hover_;
    // Other buttons leave pressed_ alone, so releasing the right button during a left press does
    // not spoil the click.
    Element* pressed = button_index == 0 ? pressed_ : nullptr;
    if (button_index == 0) pressed_ = nullptr;
    if (!target) return true;
    // Both pointers are watched: if a Mouseup handler removes the pressed element, it becomes null
    // and no Click follows.
    ElementWatch watch(*this, target), watch_pressed(*this, pressed);
    Dictionary parameters;
    mouse_parameters(parameters, button_index);
    Dispatcher::dispatch(*target, EventId::Mouseup, parameters);
    // A click: the left button pressed and released over the same element.
    if (target && pressed == target) Dispatcher::dispatch(*target, EventId::Click, parameters);
    return false;
}

bool Context::ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state) {
    return ProcessMouseWheel(wheel_delta.y, key_modifier_state);
}

// Scrolls the nearest element around the pointer that can still move in the wheel's direction. One
// already at its end is passed over, so the wheel carries on to an outer one. True means nothing
// scrolled.
bool Context::ProcessMouseWheel(float wheel_delta, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    update_hover();
    // Zero has no direction, and a NaN would slip past both end checks below and reach the scroll
    // offset.
    if (wheel_delta == 0 || !std::isfinite(wheel_delta)) return true;
    for (Element* e = hover_; e; e = e->parent_) {
        if (!scrolls(*e)) continue;
        // With 500 pixels of content in a 300 pixel view the range is 200; at offset 200 a
        // positive delta goes to an ancestor.
        const float range = e->GetScrollHeight() - e->GetClientHeight();
        if (range <= 0 || (wheel_delta > 0 && e->scroll_top_ >= range) ||
            (wheel_delta < 0 && e->scroll_top_ <= 0))
            continue;
        // One wheel unit is three lines: a delta of 1 with a line height of 20 moves 60 pixels.
        e->SetScrollTop(e->scroll_top_ + wheel_delta * 3 * e->style_.line_height_value());
        return false;
    }
    return true;
}

// Without a focus, keys go to the last document in the show order, or nowhere if there is none.
Element* Context::key_target() const {
    if (focus_) return focus_;
    return show_order_.empty() ? nullptr : show_order_.back();
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Element* target = key_target();
    if (!target) return true;
    ElementWatch watch(*this, target);
    Dictionary parameters;
    parameters.Set("key_identifier", int(key));
    parameters.Set("ctrl_key", (modifiers_ & Input::KM_CTRL) != 0);
    parameters.Set("shift_key", (modifiers_ & Input::KM_SHIFT) != 0);
    parameters.Set("alt_key", (modifiers_ & Input::KM_ALT) != 0);
    parameters.Set("meta_key", (modifiers_ & Input::KM_META) != 0);
    const bool propagated = Dispatcher::dispatch(*target, EventId::Keydown, parameters);
    // The keys' own actions.
    if (key == Input::KI_TAB) {
        move_focus_by_tab((modifiers_ & Input::KM_SHIFT) != 0);
        return false;
    }
    if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER || key == Input::KI_SPACE) {
        // The focus is read afresh, since a Keydown handler may have moved it. A focused document
        // is not clicked.
        Element* focused = focus_;
        if (focused && focused != focused->owner_ && tabbable(*focused)) {
            // A click from the keyboard has no pointer position.
            Dictionary none;
            Dispatcher::dispatch(*focused, EventId::Click, none);
            return false;
        }
    }
    return propagated;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Element* target = key_target();
    if (!target) return true;
    Dictionary parameters;
    parameters.Set("key_identifier", int(key));
    return Dispatcher::dispatch(*target, EventId::Keyup, parameters);
}

// Moves the focus and reports it with Blur, then Focus. Pseudo-classes and focus_ change before
// either event, so handlers see the new state.
bool Context::set_focus(Element* element, bool visible) {
    // Focusing the same element again sends no events. It can add focus-visible but not remove it,
    // so pressing an element reached by Tab keeps its mark.
    if (element == focus_) {
        if (element && visible) element->SetPseudoClass("focus-visible", true);
        return true;
    }
    Element* previous = focus_;
    focus_ = element;
    if (previous) {
        previous->SetPseudoClass("focus", false);
        previous->SetPseudoClass("focus-visible", false);
    }
    if (element) {
        element->SetPseudoClass("focus", true);
        element->SetPseudoClass("focus-visible", visible);
    }
    ElementWatch watch_previous(*this, previous), watch_next(*this, element);
    Dictionary none;
    if (previous) Dispatcher::dispatch(*previous, EventId::Blur, none);
    if (element) Dispatcher::dispatch(*element, EventId::Focus, none);
    return true;
}

void Context::move_focus_by_tab(bool backward) {
    Element* root = focus_ ? focus_->owner_ : key_target();
    if (!root) return;
    // Every element in the document that takes keyboard focus, in document order.
    tab_order_.clear();
    struct Walk {
        static void collect(Element& e, std::vector<Element*>& out) {
            // A hidden element ends the walk for its whole subtree, while one that merely has no
            // box is left out and its children are still visited.
            if (e.is_text() || e.style_.display == Display::None) return;
            if (tabbable(e) && e.laid_out_) out.push_back(&e);
            for (auto& child : e.children_) collect(*child, out);
        }
    };
    Walk::collect(*root, tab_order_);
    if (tab_order_.empty()) return;
    const auto at = std::find(tab_order_.begin(), tab_order_.end(), focus_);
    size_t next;
    // The focus is often not in the list, as when the document holds it; Tab then starts at the
    // first entry and a backward step at the last.
    if (at == tab_order_.end()) {
        next = backward ? tab_order_.size() - 1 : 0;
    } else {
        const size_t index = size_t(at - tab_order_.begin());
        // Both directions wrap. Adding the size before subtracting keeps the unsigned index from
        // going below zero: of 4 entries, backward from 0 gives (0 + 3) % 4 = 3.
        next =
            backward ? (index + tab_order_.size() - 1) % tab_order_.size() : (index + 1) % tab_order_.size();
    }
    Element* chosen = tab_order_[next];
    set_focus(chosen, true);
}

void Context::select_opened(ElementFormControlSelect* select) {
    // The old box closes before the new select is stored, which keeps at most one recorded as
    // open.
    if (open_select_ && open_select_ != select) open_select_->HideSelectBox();
    open_select_ = select;
}

void Context::select_closed(ElementFormControlSelect* select) {
    // The comparison keeps a late close of one select from clearing another that has opened since.
    if (open_select_ == select) open_select_ = nullptr;
}

}  // namespace Rml
