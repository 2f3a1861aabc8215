/*
 * Loads fonts from memory through FreeType and draws their glyphs into RGBA pages that become
 * textures. One global engine owns the faces, a face owns a handle for each pixel size, and a
 * handle caches its glyphs and pages. The engine must be started before faces load or handles are
 * given out. Glyphs are drawn when first asked for, which marks their page as changed;
 * upload_pages later sends the changed pages to the renderer.
 */
#include "rml/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "rml/interfaces.h"

namespace Rml {

struct FontFace {
    // FreeType reads from this buffer without copying it, so it must stay unchanged until
    // FT_Done_Face.
    std::vector<byte> data;
    FT_Face face = nullptr;
    String family;  // lower case
    int weight = 400;
    bool fallback = false;
    std::map<int, std::unique_ptr<FontFaceHandle>> handles;
};

namespace {

constexpr int page_size = 256;

struct Engine {
    FT_Library library = nullptr;
    std::vector<std::unique_ptr<FontFace>> faces;
    // The renderer that last received pages; stop releases the textures through it, so it must
    // still exist then.
    RenderInterface* uploaded_to = nullptr;
};
Engine* engine = nullptr;

String lower(const String& s) {
    String out = s;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Needs i below s.size(). It moves i on by at least one byte, so loops over bad text still end;
// malformed input gives U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b >= 0xF8) return 0xFFFD;
    // The mask keeps the lead byte's payload bits. For E2 82 AC extra is 2 and the mask 0x0F, so
    // cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed; the next call starts with it.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

FontFaceHandle::FontFaceHandle(FontFace* face, int size) : face_(face), size_(size) {
    FT_Set_Pixel_Sizes(face->face, 0, FT_UInt(size));
    // Turns font units into pixels: at size 16 with 1000 units per em, an ascender of 800 gives
    // 12.8, rounded to 13.
    const float scale = float(size) / float(face->face->units_per_EM);
    // Whole pixels above and below the baseline, as browsers lay lines out.
    ascent_ = std::round(float(face->face->ascender) * scale);
    descent_ = std::round(float(-face->face->descender) * scale);
    // Half the size serves when the face has no usable "x".
    x_height_ = float(size) * 0.5f;
    const FT_UInt x = FT_Get_Char_Index(face->face, 'x');
    if (x && FT_Load_Glyph(face->face, x, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        x_height_ = float(face->face->glyph->metrics.height) / 64.0f;
}

void FontFaceHandle::rasterise(Glyph& glyph, FontFace* face, uint32_t glyph_index) {
    // Handles of several sizes share the face: set this one's size first.
    FT_Face ft = face->face;
    FT_Set_Pixel_Sizes(ft, 0, FT_UInt(size_));
    if (FT_Load_Glyph(ft, glyph_index, FT_LOAD_TARGET_LIGHT) != 0) return;
    // A 16.16 fixed-point value, kept fractional. It is set before rendering so that a glyph
    // without pixels, such as a space, still moves the pen.
    glyph.advance = float(ft->glyph->linearHoriAdvance) / 65536.0f;
    if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    glyph.left = ft->glyph->bitmap_left;
    glyph.top = ft->glyph->bitmap_top;
    glyph.width = int(bitmap.width);
    glyph.height = int(bitmap.rows);
    if (glyph.width == 0 || glyph.height == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;

    // Find room: the last page's current row, a new row, or a new page.
    GlyphPage* page = pages_.empty() ? nullptr : pages_.back().get();
    const int w = glyph.width, h = glyph.height;
    // One pixel is left free between glyphs. On a page 256 wide with the cursor at 200, a glyph 60
    // wide needs 261 and starts a new row.
    if (page && page->cursor_x + w + 1 > page->width) {
        page->cursor_x = 1;
        page->cursor_y += page->row_height + 1;
        page->row_height = 0;
    }
    if (!page || page->cursor_y + h + 1 > page->height || w + 2 > page->width) {
        auto fresh = std::make_unique<GlyphPage>();
        // A glyph too big for the usual page gets one made to measure: 300 pixels wide makes a
        // page of 302.
        fresh->width = std::max(page_size, w + 2);
        fresh->height = std::max(page_size, h + 2);
        fresh->rgba.assign(size_t(fresh->width) * fresh->height * 4, 0);
        pages_.push_back(std::move(fresh));
        page = pages_.back().get();
    }
    glyph.page = page;
    glyph.page_x = page->cursor_x;
    glyph.page_y = page->cursor_y;
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by pitch, which can differ from the width because of padding.
        const unsigned char* src = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
        byte* dst = &page->rgba[(size_t(glyph.page_y + y) * page->width + glyph.page_x) * 4];
        // The coverage goes into all four channels, which makes white with premultiplied alpha.
        for (int x = 0; x < w; ++x) std::memset(dst + x * 4, src[x], 4);
    }
    page->cursor_x += w + 1;
    page->row_height = std::max(page->row_height, h);
    page->uploaded = false;
}

const Glyph& FontFaceHandle::glyph(char32_t code_point) {
    auto found = glyphs_.find(code_point);
    if (found != glyphs_.end()) return found->second;
    // The entry exists before drawing, so a glyph that fails to load is cached too and not tried
    // again.
    Glyph& glyph = glyphs_[code_point];
    FontFace* face = face_;
    FT_UInt index = FT_Get_Char_Index(face->face, code_point);
    // Index 0 means the face lacks the character. The first fallback face that has it, in loading
    // order, is used; if none does, index 0 draws this face's own missing-glyph shape.
    if (index == 0) {
        for (auto& other : engine->faces) {
            if (!other->fallback || other.get() == face_) continue;
            if (FT_UInt i = FT_Get_Char_Index(other->face, code_point)) {
                face = other.get();
                index = i;
                break;
            }
        }
    }
    rasterise(glyph, face, index);
    return glyph;
}

float FontFaceHandle::string_width(std::string_view utf8) {
    float width = 0;
    for (size_t i = 0; i < utf8.size();) width += glyph(next_code_point(utf8, i)).advance;
    return width;
}

namespace fonts {

bool start() {
    if (engine) return true;
    auto fresh = std::make_unique<Engine>();
    // The global is set only after this succeeds, so a failed start can be tried again.
    if (FT_Init_FreeType(&fresh->library) != 0) return false;
    engine = fresh.release();
    return true;
}

void stop() {
    if (!engine) return;
    for (auto& face : engine->faces) {
        // Textures go first, while the handles still list their pages; then the face is closed,
        // and the library after all faces.
        for (auto& [size, handle] : face->handles)
            for (auto& page : handle->pages())
                if (page->texture && engine->uploaded_to) engine->uploaded_to->ReleaseTexture(page->texture);
        face->handles.clear();
        FT_Done_Face(face->face);
    }
    FT_Done_FreeType(engine->library);
    delete engine;
    engine = nullptr;
}

bool load_face(Span<const byte> data, int face_index, const String& family, Style::FontStyle,
               Style::FontWeight weight, bool fallback) {
    if (!engine) return false;
    auto face = std::make_unique<FontFace>();
    face->data.assign(data.begin(), data.end());
    if (face->data.empty() || FT_New_Memory_Face(engine->library, face->data.data(),
                                                 FT_Long(face->data.size()), face_index, &face->face) != 0)
        return false;
    // Bitmap-only fonts are refused because handles ask for arbitrary pixel sizes. The face must
    // be closed by hand, as FontFace has no destructor that does it.
    if (!FT_IS_SCALABLE(face->face)) {
        FT_Done_Face(face->face);
        return false;
    }
    face->family =
        lower(family.empty() && face->face->family_name ? String(face->face->family_name) : family);
    face->weight = weight == Style::FontWeight::Auto
                       ? ((face->face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400)
                       : int(weight);
    face->fallback = fallback;
    engine->faces.push_back(std::move(face));
    return true;
}

FontFaceHandle* handle(const String& family, int weight, float size) {
    if (!engine || engine->faces.empty()) return nullptr;
    const String key = lower(family);
    FontFace* best = nullptr;
    for (auto& face : engine->faces) {
        // With weights 400 and 700 loaded, asking for 500 finds 400, while 550 is a tie and finds
        // 700.
        if (face->family != key) continue;
        // Nearest weight; of two equally near, the heavier.
        if (!best || std::abs(face->weight - weight) < std::abs(best->weight - weight) ||
            (std::abs(face->weight - weight) == std::abs(best->weight - weight) &&
             face->weight > best->weight))
            best = face.get();
    }
    // An unknown family falls back to the first face loaded.
    if (!best) best = engine->faces.front().get();
    // Sizes that round to the same pixel count share a handle: 13.4 and 12.6 both use 13.
    const int pixels = std::clamp(int(std::lround(size)), 1, 1000);
    auto& slot = best->handles[pixels];
    if (!slot) slot = std::make_unique<FontFaceHandle>(best, pixels);
    return slot.get();
}

void upload_pages(RenderInterface& render) {
    if (!engine) return;
    engine->uploaded_to = &render;
    for (auto& face : engine->faces)
        for (auto& [size, handle] : face->handles)
            for (auto& page : handle->pages()) {
                if (page->uploaded) continue;
                // A changed page is sent again whole as a new texture, so its old handle is no
                // longer valid after this.
                if (page->texture) render.ReleaseTexture(page->texture);
                page->texture = render.GenerateTexture(page->rgba, {page->width, page->height});
                page->uploaded = true;
            }
}

}  // namespace fonts
}  // namespace Rml
