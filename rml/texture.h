// Images loaded through the render interface, once per address. Internal to
// the library.
#pragma once

#include "rml/types.h"

namespace Rml {

struct LoadedTexture {
    TextureHandle handle = 0;
    Vector2i size;
};

// Loads the image at the (already resolved) address at its first use; a
// failure is logged once and keeps handle 0.
const LoadedTexture& load_texture(const String& source);

}  // namespace Rml
