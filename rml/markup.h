// The RML reader: markup into elements, with entities decoded. Internal to
// the library.
#pragma once

#include <string_view>

#include "rml/element.h"

namespace Rml {

struct MarkupBuilder {
    // Parses a whole document into doc: head (title, style sheets linked and
    // inline) and body. False, with the reason logged, when the text has no
    // rml root with a body.
    static bool parse_document(std::string_view text, ElementDocument& doc);
    // Parses markup into children of parent. Errors are logged; what parsed
    // before an error stays.
    static void parse_fragment(std::string_view text, Element& parent, std::string_view source);
};

// Appends the text with &, <, > and " written as entities.
void escape_rml(std::string_view text, String& out);

}  // namespace Rml
