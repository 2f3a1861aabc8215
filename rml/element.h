// The element tree: elements with their attributes, classes and local
// properties, their computed style and the boxes that layout gives them.
// Text is held by text elements (tag "#text"); the document is the body
// element of its page.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "rml/event.h"
#include "rml/style.h"
#include "rml/types.h"

namespace Rml {

class FontFaceHandle;
struct LayoutEngine;
struct Painter;
struct MarkupBuilder;

// An element's box: the content size and the padding, border and margin
// widths around it.
class Box {
public:
    Vector2f GetSize(BoxArea area = BoxArea::Content) const;
    float GetEdge(BoxArea area, BoxEdge edge) const;
    // The top-left corner of the area, from the top-left of the border area.
    Vector2f GetPosition(BoxArea area) const;

    Vector2f content;
    float padding[4] = {};  // top, right, bottom, left
    float border[4] = {};
    float margin[4] = {};
};

// A run of text on one line, drawn from its baseline origin.
struct TextRun {
    Vector2f origin;
    float width = 0;
    String text;
};

// Geometry compiled for drawing, with the texture it needs; textures of
// glyph pages are looked up at drawing time because pages are uploaded late.
struct RenderItem {
    CompiledGeometryHandle geometry = 0;
    TextureHandle texture = 0;
    const void* glyph_page = nullptr;
};

enum class ScrollAlignment { Start, Center, End, Nearest };
// The library does not animate: every scroll is instant.
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
    ScrollIntoViewOptions(ScrollAlignment vertical = ScrollAlignment::Start,
                          ScrollAlignment horizontal = ScrollAlignment::Nearest,
                          ScrollBehavior behavior = ScrollBehavior::Instant)
        : vertical(vertical), horizontal(horizontal), behavior(behavior) {}
    ScrollAlignment vertical;
    ScrollAlignment horizontal;  // nothing scrolls sideways
    ScrollBehavior behavior;
};

class Element {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const String& GetTagName() const { return tag_; }
    const String& GetId() const { return id_; }
    void SetId(const String& id);

    Element* GetParentNode() const { return parent_; }
    ElementDocument* GetOwnerDocument() const { return owner_; }
    Context* GetContext() const;
    int GetNumChildren() const { return int(children_.size()); }
    Element* GetChild(int index) const;

    // Attributes are text; the typed readers convert and fall back to the
    // default when the attribute is missing or does not read as the type.
    void SetAttribute(const String& name, const String& value);
    bool HasAttribute(const String& name) const;
    void RemoveAttribute(const String& name);
    template <typename T>
    T GetAttribute(const String& name, const T& default_value) const;

    void SetClass(const String& name, bool activate);
    bool IsClassSet(const String& name) const;
    String GetClassNames() const;
    void SetClassNames(const String& names);
    // :hover, :focus and the like, set by whoever tracks the pointer and focus.
    void SetPseudoClass(const String& name, bool activate);
    bool IsPseudoClassSet(const String& name) const;

    // Local properties override the style sheets and the style attribute.
    // False, with a logged warning, for an unknown property or a bad value.
    bool SetProperty(const String& name, const String& value);
    void RemoveProperty(const String& name);

    // Replaces the children with the parsed markup; errors are logged.
    void SetInnerRML(const String& rml);
    String GetInnerRML() const;

    Element* GetElementById(const String& id);
    Element* QuerySelector(const String& selectors);
    void QuerySelectorAll(ElementList& elements, const String& selectors);

    // Geometry, valid after the context's Update.
    const Box& GetBox() const { return box_; }
    // The top-left corner of the area, in the context's pixels.
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content) const;
    float GetAbsoluteLeft() const { return GetAbsoluteOffset(BoxArea::Border).x; }
    float GetAbsoluteTop() const { return GetAbsoluteOffset(BoxArea::Border).y; }
    // The client area is the padding area less any scrollbar.
    float GetClientLeft() const { return box_.border[3]; }
    float GetClientTop() const { return box_.border[0]; }
    float GetClientWidth() const;
    float GetClientHeight() const;
    float GetScrollTop() const { return scroll_top_; }
    void SetScrollTop(float scroll_top);
    float GetScrollHeight() const;
    // Whether the element takes part in layout (its display and its ancestors').
    bool IsVisible() const;

    // The listener is told of events of the type that reach this element in
    // the capture phase (in_capture_phase) or at the target and while bubbling.
    // It is not owned; adding it twice for the same type and phase adds nothing.
    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);

    // Gives the element the context's focus (:focus, and :focus-visible when
    // asked); false when it is not shown.
    bool Focus(bool focus_visible = false);
    // Scrolls every scrolling box around the element so that its border box
    // shows, as the options place it.
    void ScrollIntoView(const ScrollIntoViewOptions& options);
    // At the top of the view, or at the bottom.
    void ScrollIntoView(bool align_with_top = true);

    // Text elements only.
    const String& GetText() const { return text_; }
    void SetText(const String& text);

protected:
    // Something changed that may move boxes: the page is styled and laid out again.
    void set_dirty();
    // Only what the style sheets look at changed (a class, a pseudo-class, a
    // local property): the page is styled again, and laid out only when a
    // style that boxes depend on changed.
    void set_style_dirty();

private:
    friend class Context;
    friend class ElementDocument;
    friend struct LayoutEngine;
    friend class LayoutPass;
    friend class RmlParser;
    friend struct Styler;
    friend struct Painter;
    friend struct MarkupBuilder;
    friend struct Dispatcher;
    friend class ElementFormControlSelect;
    friend void compute_style(Element&, const StyleSheet*, const ComputedStyle*, float);
    friend bool matches(const Selector&, const Element&);
    friend bool matches_simple(const SimpleSelector&, const Element&);

    struct Listener {
        EventId id;
        String type;
        EventListener* listener;
        bool capture;
    };

    Element* append_child(ElementPtr child);
    void adopt(Element* child);
    void set_owner(ElementDocument* owner);
    void release_geometry();
    bool is_text() const { return text_node_; }
    const String* find_attribute(const String& name) const;
    void collect_selected(ElementList& out, const std::vector<Selector>& selectors, bool first_only);

    String tag_;
    bool text_node_;  // the tag is "#text"
    String id_;
    Element* parent_ = nullptr;
    ElementDocument* owner_ = nullptr;
    std::vector<ElementPtr> children_;
    // Parts the element draws for itself: a scrollbar, a select's value box.
    std::vector<ElementPtr> internal_;
    bool part_ = false;  // one of its parent's own parts
    std::map<String, String> attributes_;
    std::vector<String> classes_;
    uint8_t pseudo_bits_ = 0;
    std::vector<String> pseudo_classes_;  // those without a bit
    std::vector<Declaration> style_attribute_;
    std::vector<Declaration> local_properties_;
    String text_;
    std::vector<Listener> listeners_;

    ComputedStyle style_;
    Box box_;
    Vector2f position_;  // the border box's top-left in the document, before scrolling
    bool laid_out_ = false;
    std::vector<Rectanglef> fragments_;  // an inline element's border boxes, one per line
    std::vector<TextRun> runs_;
    float baseline_ = 0;  // of an atomic inline: from the top of its margin box
    float scroll_top_ = 0;
    float scroll_height_ = 0;
    float scrollbar_width_ = 0;  // the width the vertical scrollbar takes from the client area
    TextureHandle texture_ = 0;  // an image's
    Vector2i texture_size_;
    String texture_source_;
    std::vector<RenderItem> geometry_;
    Rectanglef geometry_bounds_;  // of all its vertices, in the document before scrolling
    bool geometry_valid_ = false;
};

class ElementDocument : public Element {
public:
    ElementDocument(Context* context, const String& source_url);
    ~ElementDocument() override;

    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto,
              ScrollFlag scroll = ScrollFlag::Auto);
    void Hide();
    bool IsShown() const { return shown_; }
    const String& GetTitle() const { return title_; }
    const String& GetSourceURL() const { return source_url_; }
    Context* GetContext() const { return context_; }

private:
    friend class Context;
    friend class Element;
    friend struct MarkupBuilder;
    friend class RmlParser;
    friend struct Styler;
    friend struct LayoutEngine;
    Context* context_;
    String source_url_;
    String title_;
    // Linked (true, the address) and inline (false, the text) style sheets in order.
    std::vector<std::pair<bool, String>> sheets_;
    StyleSheet sheet_;
    bool shown_ = false;
    bool dirty_ = true;          // to be styled again
    bool layout_needed_ = true;  // and laid out again, whatever the styles
};

template <>
String Element::GetAttribute<String>(const String& name, const String& default_value) const;
template <>
int Element::GetAttribute<int>(const String& name, const int& default_value) const;
template <>
float Element::GetAttribute<float>(const String& name, const float& default_value) const;
template <>
bool Element::GetAttribute<bool>(const String& name, const bool& default_value) const;

}  // namespace Rml
