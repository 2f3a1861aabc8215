// The user-interface library: a subset of a well-known document interface
// (namespace Rml). Include this header for all of it; README.md lists what
// is provided.
#pragma once

#include <string_view>

#include "rml/context.h"
#include "rml/element.h"
#include "rml/element_form_control_select.h"
#include "rml/event.h"
#include "rml/interfaces.h"
#include "rml/types.h"

namespace Rml {

// Sets up the font engine and the default interfaces where none were given.
// False, with the reason logged, when FreeType cannot start.
bool Initialise();
// Destroys every context with its documents, the fonts and the textures.
void Shutdown();

// The interfaces stay the caller's; set them before Initialise.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
void SetFileInterface(FileInterface* file_interface);
FileInterface* GetFileInterface();

// Null when the library is not initialised, there is no render interface,
// the name is taken or a dimension is negative.
Context* CreateContext(const String& name, Vector2i dimensions);
Context* GetContext(const String& name);
bool RemoveContext(const String& name);

// Loads a font face from memory (the bytes are copied) as the given family,
// style and weight; Auto takes the weight from the face. A fallback face
// supplies glyphs that the chosen face lacks. False, with the reason logged,
// when FreeType cannot read it.
bool LoadFontFace(Span<const byte> data, int face_index, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);

// The text with &, <, > and " written as entities, so that it stands as
// plain text between tags or in an attribute value of markup; every other
// byte is kept.
String escape_rml(std::string_view text);

}  // namespace Rml
