/*
 * Holds a select's options in a drop-down part of its own and remembers the chosen one by its
 * index there. Options first arrive as ordinary children; counting, fetching, choosing or showing
 * them moves them across first, while the const value reader copes with either place. A change of
 * the choice or of the open state marks the page for layout, and the element's context, if it has
 * one, hears of each opening and closing.
 */
#include "rml/element_form_control_select.h"

#include "rml/context.h"

namespace Rml {

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : Element(tag) {}

Element* ElementFormControlSelect::part(const char* tag) const {
    for (const auto& p : internal_)
        if (p->tag_ == tag) return p.get();
    return nullptr;
}

void ElementFormControlSelect::adopt_options() {
    // The parts are built once; later calls only pick up option children added since.
    if (!part("selectbox")) {
        for (const char* tag : {"selectvalue", "selectarrow", "selectbox"}) {
            internal_.push_back(std::make_unique<Element>(tag));
            Element* made = internal_.back().get();
            made->part_ = true;
            made->parent_ = this;
            made->set_owner(owner_);
        }
        Element* value = part("selectvalue");
        value->children_.push_back(std::make_unique<Element>("#text"));
        value->children_.back()->parent_ = value;
        value->children_.back()->owner_ = owner_;
    }
    Element* box = part("selectbox");
    bool moved = false;
    for (auto it = children_.begin(); it != children_.end();) {
        if ((*it)->tag_ != "option") {
            ++it;
            continue;
        }
        // Taken before the move below, which leaves the child's slot null.
        Element* option = it->get();
        box->children_.push_back(std::move(*it));
        it = children_.erase(it);
        option->parent_ = box;
        // An option marked selected takes the selection, else the first does.
        if (option->HasAttribute("selected") || selection_ < 0) selection_ = int(box->children_.size()) - 1;
        moved = true;
    }
    // Nothing moved means no new layout, so the accessors can call this each time.
    if (moved) set_dirty();
}

int ElementFormControlSelect::GetNumOptions() {
    adopt_options();
    return part("selectbox")->GetNumChildren();
}

Element* ElementFormControlSelect::GetOption(int index) {
    adopt_options();
    return part("selectbox")->GetChild(index);
}

String ElementFormControlSelect::GetValue() const {
    const Element* box = part("selectbox");
    const Element* option = box ? box->GetChild(selection_) : nullptr;
    if (!option) {
        // Options not adopted yet: read the markup as it stands.
        int index = 0, chosen = -1;
        // Gives the same choice as adopt_options: the last option marked selected, else the first.
        // With options a, b (selected) and c, chosen goes from 0 to 1 and stays there.
        for (const auto& child : children_) {
            if (child->tag_ != "option") continue;
            if (chosen < 0 || child->HasAttribute("selected")) chosen = index;
            ++index;
        }
        index = 0;
        for (const auto& child : children_)
            if (child->tag_ == "option" && index++ == chosen) option = child.get();
    }
    return option ? option->GetAttribute<String>("value", "") : String();
}

void ElementFormControlSelect::SetValue(const String& value) {
    const int count = GetNumOptions();
    for (int i = 0; i < count; ++i)
        if (GetOption(i)->GetAttribute<String>("value", "") == value) {
            SetSelection(i);
            return;
        }
}

int ElementFormControlSelect::GetSelection() const {
    return selection_;
}

void ElementFormControlSelect::SetSelection(int index) {
    // GetNumOptions may adopt options and so set selection_ before the last comparison:
    // SetSelection(0) on a fresh select whose first option is chosen by adoption returns here and
    // sends no event.
    if (index < 0 || index >= GetNumOptions() || index == selection_) return;
    // Stored before the dispatch, so that GetValue and the listeners see the new choice.
    selection_ = index;
    set_dirty();
    Dictionary parameters;
    parameters.Set("value", GetValue());
    Dispatcher::dispatch(*this, EventId::Change, parameters);
}

void ElementFormControlSelect::ShowSelectBox() {
    if (box_open_) return;
    adopt_options();
    box_open_ = true;
    set_dirty();
    if (Context* context = GetContext()) context->select_opened(this);
}

void ElementFormControlSelect::HideSelectBox() {
    if (!box_open_) return;
    box_open_ = false;
    set_dirty();
    if (Context* context = GetContext()) context->select_closed(this);
}

}  // namespace Rml
