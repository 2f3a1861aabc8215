// A context: a surface of a given size holding documents, laid out by Update
// and drawn by Render through the render interface.
#pragma once

#include <memory>
#include <vector>

#include "rml/element.h"
#include "rml/element_form_control_select.h"
#include "rml/types.h"

namespace Rml {

class Context {
public:
    Context(const String& name, Vector2i dimensions);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const { return name_; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    // How many pixels one dp is.
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // Parses a document; relative addresses inside it (style sheets, images)
    // resolve against source_url. Null, with the reason logged, when the text
    // is no RML document.
    ElementDocument* LoadDocumentFromMemory(const String& rml, const String& source_url = "[from memory]");
    int GetNumDocuments() const { return int(documents_.size()); }
    ElementDocument* GetDocument(int index) const;

    // Restyles and lays out what changed and compiles its geometry.
    bool Update();
    // Draws the shown documents, in the order they were shown.
    bool Render();

    // Input. Positions are the context's pixels; buttons are 0 (left), 1
    // (right) and 2 (middle); modifiers are Input::KeyModifier bits.
    // The mouse answers are true when the pointer is over no element (the
    // move), or when nothing took the input (buttons, wheel); the keys' are
    // true when no listener stopped the key and no default action took it.
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    // Positive deltas scroll down, by three lines of the scrolled box each.
    bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
    bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
    bool ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state);

    // The focused element (may be a document); null when none is.
    Element* GetFocusElement() const { return focus_; }
    // The element under the pointer at its last move; null when none is.
    Element* GetHoverElement() const { return hover_; }

private:
    friend class ElementDocument;
    friend class Element;
    friend class ElementFormControlSelect;
    friend struct Dispatcher;
    friend class ElementWatch;
    struct PaintEntry {
        Element* element;
        int clip;  // index into clips_, -1 for none
    };
    struct Clip {
        Element* element;
        int parent;
    };
    void bring_to_front(ElementDocument* document);
    void remove_from_show_order(ElementDocument* document);
    void build_paint_list();
    void collect_paint(Element* element, int clip, std::vector<std::pair<Element*, int>>& deferred);
    void collect_tree(Element* root);
    void update_clip_rects();
    // Styles again the subtrees of the document's restyle roots, after
    // set_style_dirty alone; false when a style that boxes depend on changed,
    // which leaves the whole page to style and lay out. Elements whose
    // drawing alone changed draw again.
    bool restyle_in_place(ElementDocument& document);
    // Calls visit for the element, then its children and its parts, depth first.
    template <typename Visit>
    static void visit_tree(Element& element, const Visit& visit);

    // An element is being destroyed: nothing may keep pointing at it.
    void forget(Element* element);
    // The topmost element whose box holds the point, as last laid out.
    Element* element_at(Vector2f point);
    void update_hover();
    bool set_focus(Element* element, bool visible);
    Element* key_target() const;
    void move_focus_by_tab(bool backward);
    void select_opened(ElementFormControlSelect* select);
    void select_closed(ElementFormControlSelect* select);
    void mouse_parameters(Dictionary& parameters, int button) const;
    static bool scrolls(const Element& element);
    static bool tabbable(const Element& element);  // takes keyboard focus

    String name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    bool layout_dirty_ = true;
    bool paint_dirty_ = true;
    std::vector<std::unique_ptr<ElementDocument>> documents_;
    std::vector<ElementDocument*> show_order_;
    // The elements set_style_dirty named since the last update: what a
    // selector can see changed there, in their subtrees only.
    std::vector<Element*> restyle_roots_;
    std::vector<std::pair<Element*, ComputedStyle>> styles_before_;  // restyle_in_place's
    std::vector<PaintEntry> paint_;
    std::vector<Clip> clips_;
    std::vector<Rectanglef> clip_rects_;
    std::vector<Element*> overlays_;

    // Input state.
    Element* hover_ = nullptr;
    Element* focus_ = nullptr;
    Element* pressed_ = nullptr;  // where the left button went down
    ElementFormControlSelect* open_select_ = nullptr;
    std::vector<Element*> hover_chain_, next_chain_;  // the hover element and its ancestors
    std::vector<Element*> tab_order_;
    Vector2i mouse_;
    bool mouse_seen_ = false;
    int modifiers_ = 0;
    String cursor_;
    // Dispatches under way: their paths (flat, nested ones after outer
    // ones), their events and listener snapshots, and the local pointers that
    // input handling keeps across a dispatch; all cleared of an element as it
    // is destroyed.
    std::vector<Element*> dispatch_paths_;
    std::vector<Event*> dispatch_events_;
    std::vector<Element::Listener> dispatch_listeners_;
    std::vector<Element**> watched_;
    // Events raised from listeners since the outermost dispatch began.
    size_t raised_events_ = 0;
};

// Keeps a local pointer to an element valid across dispatches: it becomes
// null when the element is destroyed.
class ElementWatch {
public:
    ElementWatch(Context& context, Element*& pointer) : context_(context) {
        context_.watched_.push_back(&pointer);
    }
    ~ElementWatch() { context_.watched_.pop_back(); }
    ElementWatch(const ElementWatch&) = delete;
    ElementWatch& operator=(const ElementWatch&) = delete;

private:
    Context& context_;
};

}  // namespace Rml
