// Text as the library draws it against FreeType's own rendering of the same
// string: each glyph rasterised by FreeType at the same size and laid at the
// pen positions its advances give, composited the same way.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cmath>
#include <ostream>
#include <string>

#include "framework/frontend/soft_renderer.h"
#include "rml/rml_session.h"

namespace {

struct Canvas {
    int width, height;
    std::vector<int> coverage;  // 0..255
};

// FreeType's picture of the text: the pen starts at (x, baseline) and moves
// by each glyph's unhinted advance; a glyph's bitmap is placed at the pen
// rounded to a whole pixel.
Canvas freetype_text(const std::string& font_path, int pixel_size, const std::u32string& text, int x,
                     int baseline, int width, int height) {
    Canvas canvas{width, height, std::vector<int>(size_t(width) * height)};
    FT_Library library;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(library, font_path.c_str(), 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size));
    double pen = x;
    for (char32_t c : text) {
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_TARGET_LIGHT), 0);
        EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        const int left = int(std::lround(pen)) + face->glyph->bitmap_left;
        const int top = baseline - face->glyph->bitmap_top;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                const int px = left + int(col), py = top + int(row);
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                int& d = canvas.coverage[size_t(py) * width + px];
                const int s = b.buffer[row * b.pitch + col];
                d = std::min(255, (d * (255 - s) + 127) / 255 + s);  // premultiplied white over
            }
        pen += double(face->glyph->linearHoriAdvance) / 65536.0;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return canvas;
}

struct TextCase {
    const char* name;  // the test's name: letters and digits only
    const char* utf8;
    std::u32string code_points;
    int size;
    const char* face;
    int weight;
};

// The name, so that a listing of the tests shows no bytes of the case.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextAgainstFreeType : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextAgainstFreeType, GlyphsMatchFreeTypesRendering) {
    const TextCase& c = GetParam();
    kelvara::frontend::SoftRenderer renderer;
    rml_test::Session session(&renderer);
    const int width = 420, height = 60;
    Rml::Context* context = session.context({width, height});
    // The line box is exactly the font's ascent and descent, so that the
    // baseline lies at the top plus the ascent, a whole pixel.
    const std::string rcss =
        "body { font-family: Inter; color: #fff; } div { display: block; position: absolute; "
        "left: 10px; top: 7px; white-space: nowrap; line-height: 1.0; }";
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
        rml_test::page(rcss, "<div id='t' style='font-size: " + std::to_string(c.size) +
                                 "px; font-weight: " + std::to_string(c.weight) + "'>" + c.utf8 + "</div>"));
    ASSERT_NE(doc, nullptr);
    doc->Show();
    context->Update();
    renderer.resize(width, height);
    context->Render();

    // The baseline: the top of the line plus the ascent, found from FreeType's metrics.
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    const std::string path = rml_test::font_dir() + "/" + c.face;
    ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    const double scale = double(c.size) / face->units_per_EM;
    const double ascent = std::round(face->ascender * scale), descent = std::round(-face->descender * scale);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    const double leading = c.size - (ascent + descent);
    const int baseline = 7 + int(ascent + std::floor(leading / 2));

    const Canvas want = freetype_text(path, c.size, c.code_points, 10, baseline, width, height);
    int worst = 0, differing = 0, inked = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = renderer.pixels[size_t(y) * width + x];
            const int got = int(p >> 24);
            ASSERT_TRUE((p & 0xFF) == uint32_t(got) && ((p >> 8) & 0xFF) == uint32_t(got))
                << "white text is premultiplied grey";
            const int diff = std::abs(got - want.coverage[size_t(y) * width + x]);
            worst = std::max(worst, diff);
            differing += diff > 2;
            inked += want.coverage[size_t(y) * width + x] > 0;
        }
    EXPECT_GT(inked, 50);
    // Equal but for rounding where glyphs touch.
    EXPECT_LE(worst, 2) << differing << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    Strings, TextAgainstFreeType,
    ::testing::Values(TextCase{"Regular15", "Settings and Controls", U"Settings and Controls", 15,
                               "Inter-Regular.ttf", 400},
                      TextCase{"Bold18", "HUD editor 0123456789", U"HUD editor 0123456789", 18,
                               "Inter-Bold.ttf", 700},
                      TextCase{"SemiBold24Accents", "caf\u00E9 \u2014 r\u00E9glages",
                               U"caf\u00E9 \u2014 r\u00E9glages", 24, "Inter-SemiBold.ttf", 600},
                      TextCase{"Regular9", "tiny text, quite small", U"tiny text, quite small", 9,
                               "Inter-Regular.ttf", 400}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
