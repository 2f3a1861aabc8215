// Layout and drawing of documents. Internal to the library.
#pragma once

#include "rml/element.h"
#include "rml/interfaces.h"

namespace Rml {

struct LayoutEngine {
    // Computes every element's style and makes the parts that elements draw
    // themselves (scrollbars, a select's value box); loads images.
    static void restyle(ElementDocument& document, float dp_ratio);
    // The same for one element and what lies below it, inheriting from its
    // parent's present style.
    static void restyle_subtree(Element& element, float dp_ratio);
    // Lays the document out in a viewport of the given size.
    static void layout(ElementDocument& document, Vector2f viewport);
};

struct Painter {
    // Compiles the element's own backgrounds, borders, text or image.
    static void generate(Element& element, RenderInterface& render);
};

}  // namespace Rml
