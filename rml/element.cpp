/*
 * Implements the element tree: box geometry, attributes, classes and local properties, lookup by
 * id or selector, scrolling, listeners and focus, and the showing and hiding of documents. Parents
 * own their children, and an element reaches its document through owner_ and the context through
 * that document. Changes do no styling or layout here; they end in set_dirty or set_style_dirty,
 * which leave marks on the document and the context for the next Update. A destroyed element tells
 * the context to forget it while owner_ still leads there, so destruction order matters.
 */
#include "rml/element.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "rml/context.h"
#include "rml/core.h"
#include "rml/markup.h"

namespace Rml {

// Layers run outward from the content, each stored as top, right, bottom, left, and depth says how
// many to add. Content 100 wide with 5 of padding, 1 of border and 10 of margin on each side gives
// 112 for Border and 132 for Margin.
Vector2f Box::GetSize(BoxArea area) const {
    Vector2f size = content;
    const float* layers[3] = {padding, border, margin};
    const int depth = area == BoxArea::Margin    ? 3
                      : area == BoxArea::Border  ? 2
                      : area == BoxArea::Padding ? 1
                                                 : 0;
    for (int k = 0; k < depth; ++k) {
        size.x += layers[k][1] + layers[k][3];
        size.y += layers[k][0] + layers[k][2];
    }
    return size;
}

float Box::GetEdge(BoxArea area, BoxEdge edge) const {
    const int side = int(edge);
    switch (area) {
        case BoxArea::Margin:
            return margin[side];
        case BoxArea::Border:
            return border[side];
        case BoxArea::Padding:
            return padding[side];
        default:
            return 0;
    }
}

// Offsets are from the top-left corner of the border box: the margin box starts before it, padding
// and content after it. Border itself falls to the default, 0, 0.
Vector2f Box::GetPosition(BoxArea area) const {
    switch (area) {
        case BoxArea::Margin:
            return {-margin[3], -margin[0]};
        case BoxArea::Padding:
            return {border[3], border[0]};
        case BoxArea::Content:
            return {border[3] + padding[3], border[0] + padding[0]};
        default:
            return {0, 0};
    }
}

Element::Element(const String& tag) : tag_(tag), text_node_(tag == "#text") {}

Element::~Element() {
    if (Context* context = GetContext()) context->forget(this);
    // Moved out first, so that an OnDetach which calls RemoveEventListener finds an empty list and
    // cannot upset this loop.
    auto listeners = std::move(listeners_);
    for (auto& l : listeners) l.listener->OnDetach(this);
    release_geometry();
}

void Element::release_geometry() {
    if (RenderInterface* render = GetRenderInterface())
        for (auto& item : geometry_) render->ReleaseGeometry(item.geometry);
    geometry_.clear();
    geometry_valid_ = false;
}

Context* Element::GetContext() const {
    return owner_ ? owner_->GetContext() : nullptr;
}

Element* Element::GetChild(int index) const {
    return index >= 0 && index < int(children_.size()) ? children_[size_t(index)].get() : nullptr;
}

// For changes that computed styles do not show, such as text, attributes or scrolling: it asks for
// layout as well. After set_style_dirty alone, restyle_in_place finds out whether boxes are
// affected.
void Element::set_dirty() {
    if (owner_) owner_->layout_needed_ = true;
    set_style_dirty();
}

void Element::set_style_dirty() {
    if (owner_) {
        owner_->dirty_ = true;
        if (Context* context = owner_->GetContext()) {
            context->paint_dirty_ = true;
            // Comparing with the last entry alone cheaply folds runs of calls on one element: A,
            // A, B, A is stored as A, B, A.
            if (context->restyle_roots_.empty() || context->restyle_roots_.back() != this)
                context->restyle_roots_.push_back(this);
        }
    }
}

void Element::SetId(const String& id) {
    SetAttribute("id", id);
}

// id_, classes_ and style_attribute_ hold the parsed form of three attributes and must change
// together with attributes_. For class, "a b a" stays as written in the attribute but gives the
// list a, b.
void Element::SetAttribute(const String& name, const String& value) {
    attributes_[name] = value;
    if (name == "id") {
        id_ = value;
    } else if (name == "class") {
        classes_.clear();
        size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
            const size_t start = i;
            while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) ++i;
            // Trailing spaces leave an empty last word, which is no class.
            if (i > start) {
                String c = value.substr(start, i - start);
                if (std::find(classes_.begin(), classes_.end(), c) == classes_.end()) classes_.push_back(c);
            }
        }
    } else if (name == "style") {
        style_attribute_.clear();
        parse_declarations(value, style_attribute_, "style attribute of <" + tag_ + ">");
    }
    set_dirty();
}

bool Element::HasAttribute(const String& name) const {
    return attributes_.count(name) != 0;
}

void Element::RemoveAttribute(const String& name) {
    if (!attributes_.erase(name)) return;
    if (name == "id") id_.clear();
    if (name == "class") classes_.clear();
    if (name == "style") style_attribute_.clear();
    set_dirty();
}

const String* Element::find_attribute(const String& name) const {
    auto found = attributes_.find(name);
    return found == attributes_.end() ? nullptr : &found->second;
}

template <>
String Element::GetAttribute<String>(const String& name, const String& default_value) const {
    const String* v = find_attribute(name);
    return v ? *v : default_value;
}

// Reads a leading integer after optional white space, so "12px" gives 12. Text without digits, a
// leading + or a number too large for int gives the default, as from_chars accepts none of these.
template <>
int Element::GetAttribute<int>(const String& name, const int& default_value) const {
    const String* v = find_attribute(name);
    if (!v) return default_value;
    int out = 0;
    const char* begin = v->data();
    while (begin < v->data() + v->size() && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    auto [ptr, ec] = std::from_chars(begin, v->data() + v->size(), out);
    return ec == std::errc() && ptr != begin ? out : default_value;
}

template <>
float Element::GetAttribute<float>(const String& name, const float& default_value) const {
    const String* v = find_attribute(name);
    if (!v) return default_value;
    float out = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    return ec == std::errc() && ptr != v->data() ? out : default_value;
}

// An attribute that is present but empty counts as true. Text other than the listed words, such as
// "yes", gives the default.
template <>
bool Element::GetAttribute<bool>(const String& name, const bool& default_value) const {
    const String* v = find_attribute(name);
    if (!v) return default_value;
    if (*v == "true" || *v == "1" || v->empty()) return true;
    if (*v == "false" || *v == "0") return false;
    return default_value;
}

namespace {

// Adds or removes the name; true when that changed the list.
bool set_name(std::vector<String>& names, const String& name, bool present) {
    auto found = std::find(names.begin(), names.end(), name);
    if (present == (found != names.end())) return false;
    if (present) {
        names.push_back(name);
    } else {
        names.erase(found);
    }
    return true;
}

}  // namespace

void Element::SetClass(const String& name, bool activate) {
    if (!set_name(classes_, name, activate)) return;
    // Writes the list back so that GetAttribute and GetInnerRML see it, without SetAttribute,
    // which would parse it again and ask for layout. Removing the last class leaves an empty
    // attribute behind.
    attributes_["class"] = GetClassNames();
    set_style_dirty();
}

bool Element::IsClassSet(const String& name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

String Element::GetClassNames() const {
    String out;
    for (const auto& c : classes_) out += (out.empty() ? "" : " ") + c;
    return out;
}

void Element::SetClassNames(const String& names) {
    SetAttribute("class", names);
}

// Names that have a bit live in pseudo_bits_, the others in a list. IsPseudoClassSet makes the
// same split, so the two must stay in step.
void Element::SetPseudoClass(const String& name, bool activate) {
    if (const uint8_t bit = pseudo_class_bit(name)) {
        if (bool(pseudo_bits_ & bit) == activate) return;
        pseudo_bits_ = activate ? pseudo_bits_ | bit : pseudo_bits_ & ~bit;
        // Hovering and focus restyle only pages whose sheets look at them.
        if (owner_ && (owner_->sheet_.pseudo_bits() & bit)) set_style_dirty();
    } else if (set_name(pseudo_classes_, name, activate)) {
        set_style_dirty();
    }
}

bool Element::IsPseudoClassSet(const String& name) const {
    if (const uint8_t bit = pseudo_class_bit(name)) return (pseudo_bits_ & bit) != 0;
    return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), name) != pseudo_classes_.end();
}

// One name may yield several declarations. Each replaces the local one with the same id or is
// appended, so an id is not stored twice. A refused value changes nothing.
bool Element::SetProperty(const String& name, const String& value) {
    std::vector<Declaration> parsed;
    String reason;
    if (!parse_declaration(name, value, parsed, reason)) {
        Log::Message(Log::LT_WARNING, "SetProperty on <%s>: %s", tag_.c_str(), reason.c_str());
        return false;
    }
    for (auto& d : parsed) {
        auto same = std::find_if(local_properties_.begin(), local_properties_.end(),
                                 [&](const Declaration& o) { return o.id == d.id; });
        if (same != local_properties_.end()) {
            same->value = d.value;
        } else {
            local_properties_.push_back(d);
        }
    }
    set_style_dirty();
    return true;
}

void Element::RemoveProperty(const String& name) {
    // Only the ids of the parsed declarations are used and the probe's value is thrown away.
    // Several probes are tried because a property may refuse some kinds of value.
    std::vector<Declaration> parsed;
    String reason;
    // Any valid value names the same longhands.
    for (const char* probe : {"0px", "auto", "none", "#000", "normal", "0", "inline"}) {
        if (parse_declaration(name, probe, parsed, reason)) break;
    }
    for (auto& d : parsed)
        std::erase_if(local_properties_, [&](const Declaration& o) { return o.id == d.id; });
    set_style_dirty();
}

// Parts are covered as well as children, since GetContext and the dirty marks reach the document
// through owner_.
void Element::set_owner(ElementDocument* owner) {
    owner_ = owner;
    for (auto& child : children_) child->set_owner(owner);
    for (auto& part : internal_) part->set_owner(owner);
}

// In a tree built apart, owner_ is null and the cast gives null for a plain element, so its
// children stay unowned until set_owner hands the document down from the top.
void Element::adopt(Element* child) {
    child->parent_ = this;
    child->set_owner(owner_ ? owner_ : dynamic_cast<ElementDocument*>(this));
}

// Takes ownership of the child, which must not be null, as adopt dereferences it.
Element* Element::append_child(ElementPtr child) {
    Element* raw = child.get();
    children_.push_back(std::move(child));
    adopt(raw);
    set_style_dirty();
    return raw;
}

// Destroys the old children, so pointers that a caller kept to them are dead afterwards.
void Element::SetInnerRML(const String& rml) {
    children_.clear();
    MarkupBuilder::parse_fragment(rml, *this, "inner RML of <" + tag_ + ">");
    set_dirty();
}

// Writes the children as markup, without this element's own tag. Values from SetProperty do not
// appear, as they sit in local_properties_ and not in the attributes; internal parts are left out
// too.
String Element::GetInnerRML() const {
    String out;
    for (const auto& child : children_) {
        if (child->is_text()) {
            escape_rml(child->text_, out);
            continue;
        }
        out += "<" + child->tag_;
        for (const auto& [name, value] : child->attributes_) {
            out += " " + name + "=\"";
            escape_rml(value, out);
            out += "\"";
        }
        if (child->children_.empty() && (child->tag_ == "br" || child->tag_ == "img")) {
            out += "/>";
            continue;
        }
        out += ">" + child->GetInnerRML() + "</" + child->tag_ + ">";
    }
    return out;
}

// Searches depth first below this element, and the first match wins if ids repeat. An empty id is
// refused because it would match elements that have none.
Element* Element::GetElementById(const String& id) {
    if (id.empty()) return nullptr;
    for (auto& child : children_) {
        if (child->id_ == id) return child.get();
        if (Element* found = child->GetElementById(id)) return found;
    }
    return nullptr;
}

// An element comes before its descendants, so the list is in document order. The break lists it
// once even if several selectors match. With first_only the walk stops as soon as out has an
// entry, so out must start empty.
void Element::collect_selected(ElementList& out, const std::vector<Selector>& selectors, bool first_only) {
    for (auto& child : children_) {
        if (first_only && !out.empty()) return;
        for (const auto& s : selectors)
            if (matches(s, *child)) {
                out.push_back(child.get());
                break;
            }
        child->collect_selected(out, selectors, first_only);
    }
}

Element* Element::QuerySelector(const String& selectors) {
    ElementList found;
    std::vector<Selector> parsed;
    if (!parse_selector_list(selectors, parsed)) {
        Log::Message(Log::LT_WARNING, "QuerySelector: unsupported selector '%s'", selectors.c_str());
        return nullptr;
    }
    collect_selected(found, parsed, true);
    return found.empty() ? nullptr : found.front();
}

void Element::QuerySelectorAll(ElementList& elements, const String& selectors) {
    // Cleared before parsing, so that a bad selector leaves no stale results.
    elements.clear();
    std::vector<Selector> parsed;
    if (!parse_selector_list(selectors, parsed)) {
        Log::Message(Log::LT_WARNING, "QuerySelectorAll: unsupported selector '%s'", selectors.c_str());
        return;
    }
    collect_selected(elements, parsed, false);
}

// position_ is kept without scrolling, so the ancestors' scroll is taken off here. With y 300, 1
// of border and 4 of padding the content is at 305, or at 255 if the parent is scrolled by 50. A
// part does not move with the content of the element it belongs to, so that element's scroll is
// skipped. This element's own scroll does not count.
Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
    Vector2f at = position_ + box_.GetPosition(area);
    const Element* child = this;
    for (const Element* p = parent_; p; child = p, p = p->parent_)
        if (p->scroll_top_ != 0 && !child->part_) at.y -= p->scroll_top_;
    return at;
}

// The scroll bar takes its room inside the padding box: 100 wide with a bar of 12 leaves 88. A box
// narrower than its bar gives 0.
float Element::GetClientWidth() const {
    return std::max(0.0f, box_.GetSize(BoxArea::Padding).x - scrollbar_width_);
}

float Element::GetClientHeight() const {
    return box_.GetSize(BoxArea::Padding).y;
}

float Element::GetScrollHeight() const {
    return std::max(scroll_height_, GetClientHeight());
}

// With 500 of content in a view of 200 the limit is 300, so 350 is stored as 300. Comparing after
// the clamp means that scrolling on at the end asks for no new layout.
void Element::SetScrollTop(float scroll_top) {
    const float limit = std::max(0.0f, GetScrollHeight() - GetClientHeight());
    const float value = std::clamp(scroll_top, 0.0f, limit);
    if (value == scroll_top_) return;
    scroll_top_ = value;
    set_dirty();
}

bool Element::IsVisible() const {
    for (const Element* e = this; e; e = e->parent_)
        if (e->style_.display == Display::None || !e->laid_out_) return false;
    return true;
}

// The same listener, event and phase are registered once, so OnAttach is not repeated for them.
void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    if (!listener) return;
    for (const auto& l : listeners_)
        if (l.listener == listener && l.type == event && l.capture == in_capture_phase) return;
    listeners_.push_back({event_id(event), event, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
        if (it->listener == listener && it->type == event && it->capture == in_capture_phase) {
            // Erased before the callback, and the loop ends after it, because OnDetach may itself
            // change listeners_.
            listeners_.erase(it);
            listener->OnDetach(this);
            return;
        }
}

// Refuses text, elements outside a shown document and those that are, or sit in, something with
// display none. Unlike IsVisible it does not ask for laid_out_.
bool Element::Focus(bool focus_visible) {
    Context* context = GetContext();
    if (!context || !owner_ || !owner_->IsShown() || is_text()) return false;
    for (const Element* e = this; e; e = e->parent_)
        if (e->style_.display == Display::None) return false;
    return context->set_focus(this, focus_visible);
}

void Element::ScrollIntoView(bool align_with_top) {
    ScrollIntoView(ScrollIntoViewOptions(align_with_top ? ScrollAlignment::Start : ScrollAlignment::End));
}

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
    // From the innermost scrolling box out: each scroll moves the element
    // within the boxes around it, which the next step then sees.
    for (Element* box = parent_; box; box = box->parent_) {
        const Overflow o = box->style_.overflow_y;
        if ((o != Overflow::Auto && o != Overflow::Scroll) ||
            box->GetScrollHeight() <= box->GetClientHeight())
            continue;
        const float view_top = box->GetAbsoluteOffset(BoxArea::Padding).y,
                    view_height = box->GetClientHeight();
        const float top = GetAbsoluteOffset(BoxArea::Border).y, height = box_.GetSize(BoxArea::Border).y;
        // Above is negative when the element starts before the view, below is positive when it
        // ends after it. For a view from 100 to 300 and an element 40 high at 350, above is 250
        // and below is 90: Start scrolls by 250, End by 90 and Center by 170, which puts the
        // element's middle at 200.
        const float above = top - view_top, below = top + height - (view_top + view_height);
        float delta = 0;
        switch (options.vertical) {
            case ScrollAlignment::Start:
                delta = above;
                break;
            case ScrollAlignment::End:
                delta = below;
                break;
            case ScrollAlignment::Center:
                delta = (above + below) / 2;
                break;
            case ScrollAlignment::Nearest:
                if (above < 0 && below > 0) break;  // it fills the view already
                // An element taller than the view is aligned by its top, as its end could be shown
                // only by hiding its start.
                if (above < 0 || height > view_height) {
                    delta = above;
                } else if (below > 0) {
                    delta = below;
                }
                break;
        }
        // SetScrollTop clamps, so near either end the box may move less than delta. The new value
        // counts in GetAbsoluteOffset at once, with no layout between the steps.
        if (delta != 0) box->SetScrollTop(box->GetScrollTop() + delta);
    }
}

void Element::SetText(const String& text) {
    text_ = text;
    // Text is no part of the computed style, so layout has to be asked for directly.
    set_dirty();
}

ElementDocument::ElementDocument(Context* context, const String& source_url)
    : Element("body"), context_(context), source_url_(source_url) {
    // A document is its own owner, so the dirty marks work on it as on its elements.
    owner_ = this;
}

ElementDocument::~ElementDocument() {
    // The children go while the document is whole, so that each can tell
    // the context it is gone.
    children_.clear();
    internal_.clear();
    // Must happen here: once owner_ is null, ~Element finds no context and does not call forget
    // itself.
    if (context_) context_->forget(this);
    owner_ = nullptr;  // the element part that remains belongs to no document
}

namespace {

// An element counts as within itself. Null is within nothing, so having no focus reads as focus
// outside the document.
bool within(const Element* element, const Element* ancestor) {
    for (const Element* e = element; e; e = e->GetParentNode())
        if (e == ancestor) return true;
    return false;
}

}  // namespace

// Without a context only the flag is kept. Focus flags other than Document and Auto leave the
// focus where it is.
void ElementDocument::Show(ModalFlag, FocusFlag focus, ScrollFlag) {
    shown_ = true;
    if (!context_) return;
    context_->bring_to_front(this);
    set_dirty();
    // Automatic focus keeps an element of this document that has it, else
    // focuses the document itself.
    if ((focus == FocusFlag::Document && context_->focus_ != this) ||
        (focus == FocusFlag::Auto && !within(context_->focus_, this)))
        context_->set_focus(this, false);
}

void ElementDocument::Hide() {
    shown_ = false;
    if (!context_) return;
    context_->remove_from_show_order(this);
    set_dirty();
    if (context_->open_select_ && context_->open_select_->GetOwnerDocument() == this)
        context_->open_select_->HideSelectBox();
    // Focus held by another document is left alone. As shown_ is already false, Focus on this
    // document's elements is meant to wait until the next Show.
    if (within(context_->focus_, this)) context_->set_focus(nullptr, false);
}

}  // namespace Rml
