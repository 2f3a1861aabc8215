// Styling: computes every element's style, whole documents or only the
// subtree below an element whose classes, pseudo-classes or local properties
// changed, and makes the parts that elements draw for themselves, because
// whether an element has a scrollbar follows from its style.
#include <algorithm>

#include "rml/core.h"
#include "rml/element_form_control_select.h"
#include "rml/layout.h"
#include "rml/texture.h"

namespace Rml {

struct Styler {
    static void restyle(Element& e, const StyleSheet& sheet, const ComputedStyle* parent, float dp,
                        const String& url) {
        compute_style(e, &sheet, parent, dp);
        if (e.is_text()) return;
        settle_display(e);
        if (e.tag_ == "img") load_image(e, url);
        if (auto* select = dynamic_cast<ElementFormControlSelect*>(&e)) show_selection(*select);
        keep_scrollbar_part(e);
        for (auto& child : e.children_) restyle(*child, sheet, &e.style_, dp, url);
        for (auto& p : e.internal_) restyle(*p, sheet, &e.style_, dp, url);
    }

    // The drop-down box is a block of block options while open, and gone
    // while closed. Only a select's own box: markup may name an element of
    // its own "selectbox".
    static void settle_display(Element& e) {
        if (e.part_ && e.tag_ == "selectbox") {
            const auto* select = static_cast<const ElementFormControlSelect*>(e.parent_);
            e.style_.display = select->box_open_ ? Display::Block : Display::None;
        } else if (e.tag_ == "option" && e.parent_ && e.parent_->part_ && e.parent_->tag_ == "selectbox" &&
                   e.style_.display == Display::Inline) {
            e.style_.display = Display::Block;
        }
    }

    // The value box shows the selected option.
    static void show_selection(ElementFormControlSelect& select) {
        select.adopt_options();
        const Element* chosen = select.part("selectbox")->GetChild(select.selection_);
        part(select, "selectvalue")->children_.front()->text_ = chosen ? text_content(*chosen) : String();
    }

    // A box that scrolls vertically has a scrollbar part of arrows and a
    // track with its slider; one that no longer scrolls loses it.
    static void keep_scrollbar_part(Element& e) {
        const bool scrolls =
            (e.style_.overflow_y == Overflow::Auto || e.style_.overflow_y == Overflow::Scroll) &&
            e.tag_ != "select" && !in_scrollbar(e);
        Element* bar = part(e, "scrollbarvertical");
        if (scrolls && !bar) {
            Element* made = add_part(e, "scrollbarvertical");
            add_child(*made, "sliderarrowdec");
            add_child(*add_child(*made, "slidertrack"), "sliderbar");
            add_child(*made, "sliderarrowinc");
        } else if (!scrolls && bar) {
            std::erase_if(e.internal_, [&](const ElementPtr& p) { return p.get() == bar; });
        }
    }

    // A scrollbar and its pieces never scroll themselves, whatever the style
    // sheet says: each would make the next scrollbar, without end.
    static bool in_scrollbar(const Element& e) {
        for (const Element* p = &e; p; p = p->parent_)
            if (p->part_ && p->tag_ == "scrollbarvertical") return true;
        return false;
    }

    static String text_content(const Element& e) {
        String out;
        for (const auto& c : e.children_) out += c->is_text() ? c->text_ : text_content(*c);
        return out;
    }

    static Element* part(Element& e, const char* tag) {
        for (auto& p : e.internal_)
            if (p->tag_ == tag) return p.get();
        return nullptr;
    }

    static Element* add_child(Element& parent, const char* tag) {
        parent.children_.push_back(std::make_unique<Element>(tag));
        Element* child = parent.children_.back().get();
        child->parent_ = &parent;
        child->owner_ = parent.owner_;
        return child;
    }

    static Element* add_part(Element& owner, const char* tag) {
        owner.internal_.push_back(std::make_unique<Element>(tag));
        Element* p = owner.internal_.back().get();
        p->part_ = true;
        p->parent_ = &owner;
        p->owner_ = owner.owner_;
        return p;
    }

    static void load_image(Element& e, const String& url) {
        const String src = e.GetAttribute<String>("src", "");
        if (src == e.texture_source_) return;
        e.texture_source_ = src;
        e.texture_ = 0;
        e.texture_size_ = {};
        if (src.empty()) return;
        String path;
        GetSystemInterface()->JoinPath(path, url, src);
        const LoadedTexture& t = load_texture(path);
        e.texture_ = t.handle;
        e.texture_size_ = t.size;
    }
};

void LayoutEngine::restyle(ElementDocument& document, float dp_ratio) {
    Styler::restyle(document, document.sheet_, nullptr, dp_ratio, document.GetSourceURL());
    // The document is a block whatever its style says.
    if (document.style_.display == Display::Inline) document.style_.display = Display::Block;
}

void LayoutEngine::restyle_subtree(Element& element, float dp_ratio) {
    ElementDocument* document = element.owner_;
    if (!document || &element == document) {
        if (document) restyle(*document, dp_ratio);
        return;
    }
    Styler::restyle(element, document->sheet_, element.parent_ ? &element.parent_->style_ : nullptr, dp_ratio,
                    document->GetSourceURL());
}

}  // namespace Rml
