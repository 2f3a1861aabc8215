// A context: a surface of a given size holding documents, laid out by Update
// and drawn by Render through the render interface.
#pragma once

#include <memory>
#include <vector>

#include "rml/element.h"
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

private:
    friend class ElementDocument;
    friend class Element;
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

    String name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    bool layout_dirty_ = true;
    bool paint_dirty_ = true;
    std::vector<std::unique_ptr<ElementDocument>> documents_;
    std::vector<ElementDocument*> show_order_;
    std::vector<PaintEntry> paint_;
    std::vector<Clip> clips_;
    std::vector<Rectanglef> clip_rects_;
};

}  // namespace Rml
