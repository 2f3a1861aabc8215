// The RML reader: markup into elements, with entities decoded. Internal to
// the library.
#pragma once

#include <cstddef>
#include <string_view>

#include "rml/element.h"

namespace Rml {

// The deepest an element may sit below its document. Real pages nest a few
// dozen levels; this leaves room for many times that, while every recursion
// of the library over the tree (style matching, layout, painting, tearing
// down) stays far from the end of any thread's stack.
constexpr size_t MAX_ELEMENT_DEPTH = 512;

struct MarkupBuilder {
    // Parses a whole document into doc: head (title, style sheets linked and
    // inline) and body. False, with the reason logged, when the text has no
    // rml root with a body or nests elements deeper than MAX_ELEMENT_DEPTH.
    static bool parse_document(std::string_view text, ElementDocument& doc);
    // Parses markup into children of parent. Errors are logged; what parsed
    // before an error stays. An element that would sit deeper than
    // MAX_ELEMENT_DEPTH is such an error.
    static void parse_fragment(std::string_view text, Element& parent, std::string_view source);
};

// Appends the text with &, <, > and " written as entities.
void escape_rml(std::string_view text, String& out);

}  // namespace Rml
