// The font engine: faces read by FreeType, one handle per face and pixel
// size with its metrics and glyph cache, and glyph pages uploaded as
// textures. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rml/style.h"
#include "rml/types.h"

namespace Rml {

class RenderInterface;
struct FontFace;

// Glyph coverage lives in pages of 256x256 texels (a larger glyph gets a page
// of its own), drawn as premultiplied white for the vertex colour to tint.
struct GlyphPage {
    int width = 0, height = 0;
    std::vector<byte> rgba;
    int cursor_x = 1, cursor_y = 1, row_height = 0;
    TextureHandle texture = 0;
    bool uploaded = false;
};

struct Glyph {
    float advance = 0;                             // pixels, unhinted
    int left = 0, top = 0, width = 0, height = 0;  // bitmap placement from the pen on the baseline
    GlyphPage* page = nullptr;
    int page_x = 0, page_y = 0;
};

class FontFaceHandle {
public:
    FontFaceHandle(FontFace* face, int size);
    int size() const { return size_; }
    // Rounded to whole pixels above and below the baseline.
    float ascent() const { return ascent_; }
    float descent() const { return descent_; }
    float x_height() const { return x_height_; }
    // The glyph of a code point, rasterised at first use (from a fallback
    // face when this one lacks it).
    const Glyph& glyph(char32_t code_point);
    float string_width(std::string_view utf8);
    const std::vector<std::unique_ptr<GlyphPage>>& pages() const { return pages_; }

private:
    void rasterise(Glyph& glyph, FontFace* face, uint32_t glyph_index);
    FontFace* face_;
    int size_;
    float ascent_ = 0, descent_ = 0, x_height_ = 0;
    std::unordered_map<char32_t, Glyph> glyphs_;
    std::vector<std::unique_ptr<GlyphPage>> pages_;
};

namespace fonts {
bool start();
void stop();
bool load_face(Span<const byte> data, int face_index, const String& family, Style::FontStyle style,
               Style::FontWeight weight, bool fallback);
// The handle for a family (compared without case), weight and size; the
// nearest weight of the family, else the first face loaded. Null when no
// face is loaded.
FontFaceHandle* handle(const String& family, int weight, float size);
// Uploads the glyph pages that changed since the last call.
void upload_pages(RenderInterface& render);
}  // namespace fonts

// Decodes one UTF-8 sequence at s[i], advancing i; U+FFFD for a bad one.
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace Rml
