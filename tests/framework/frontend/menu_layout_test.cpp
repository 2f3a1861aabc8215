// The in-game settings panel laid out and drawn at the window sizes players
// use, down to 640x360, where a dp is a fraction of a pixel: its boxes against
// headless Chromium's from the same markup and style sheet, every option
// inside its row, and every border drawn (the pictures are kept in
// artefacts/).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "menu_session.h"
#include "rml/browser_layout.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using menu_test::MenuSession;

struct Size {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
const Size sizes[] = {{640, 360}, {853, 480}, {1280, 720}, {2560, 1440}};

class MenuLayout : public MenuSession {
protected:
    // The in-game menu on the Graphics tab, laid out at the size with the
    // overlay's dp ratio (a dp is a pixel of a 720-line window).
    void open_panel(const Size& size, const std::string& tab = "graphics") {
        context->SetDimensions({size.width, size.height});
        context->SetDensityIndependentPixelRatio(float(size.height) / 720.0f);
        renderer.resize(uint32_t(size.width), uint32_t(size.height));
        open(kelvara::frontend::MenuMode::in_game, &port);
        menu->show_panel(tab);
        menu->update();
        context->Update();
    }
    void draw() {
        const Rml::Vector2i size = context->GetDimensions();
        renderer.resize(uint32_t(size.x), uint32_t(size.y));
        context->Render();
    }
    void keep(const std::string& name) {
        draw();
        std::vector<uint32_t> frame(size_t(renderer.width) * renderer.height, 0xFF000000u);
        kelvara::frontend::blend_over(frame.data(), renderer.width, renderer.height, renderer.pixels.data(),
                                      renderer.width, renderer.height, 0, 0);
        fs::create_directories(ARTEFACT_DIR);
        EXPECT_TRUE(zarn::png::write_file(fs::path(ARTEFACT_DIR) / name, frame.data(), renderer.width,
                                          renderer.height));
    }
    static void each_element(Rml::Element* e, const std::function<void(Rml::Element*)>& f) {
        if (!e || e->GetTagName() == "#text") return;
        f(e);
        for (int i = 0; i < e->GetNumChildren(); ++i) each_element(e->GetChild(i), f);
    }

    kelvara::PortDescriptor port = menu_test::game_port();
};

// The page as Chromium gets it: the menu's markup and the style sheet, at the
// window's size and dp ratio.
std::string browser_page(const std::string& markup, const Size& size) {
    const std::string rcss = zarn::test::read_text(fs::path(ZARN_FRONTEND_DIR) / "port.rcss");
    std::ostringstream page;
    page << "<rml>\n<!-- size: " << size.name() << " -->\n<!-- dp: " << float(size.height) / 720.0f
         << " -->\n<head><style>\n"
         << rcss << "\n/*css: body { width: " << size.width << "px; height: " << size.height << "px; } */\n"
         << "</style></head>\n<body><div id=\"page\">" << markup << "</div></body>\n</rml>\n";
    return page.str();
}

TEST_F(MenuLayout, ThePanelIsLaidOutAsChromiumLaysItOutAtEverySize) {
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name());
        open_panel(size);
        keep("menu-graphics-" + size.name() + ".png");
        zarn::test::TempDir dir("menu-layout");
        const fs::path page = dir / ("panel-" + size.name() + ".rml");
        const std::string text = browser_page(menu->element("page")->GetInnerRML(), size);
        zarn::test::write_file(page, text);
        std::string failure;
        const auto boxes = rml_test::browser_boxes(page, failure);
        ASSERT_EQ(failure, "");
        ASSERT_GT(boxes.size(), 30u);
        EXPECT_EQ(rml_test::compare_boxes(menu->document, boxes), "");

        // Where both agree, nothing may still stand outside its row: the
        // rows' area clips what does.
        Rml::Element* rows = menu->element("prows");
        ASSERT_NE(rows, nullptr);
        const float right = rows->GetAbsoluteLeft() + rows->GetClientLeft() + rows->GetClientWidth();
        Rml::ElementList options;
        rows->QuerySelectorAll(options, ".opt");
        ASSERT_FALSE(options.empty());
        for (Rml::Element* option : options) {
            const float end = option->GetAbsoluteLeft() + option->GetBox().GetSize(Rml::BoxArea::Border).x;
            EXPECT_LE(end, right) << option->GetId() << " is cut by the rows' edge";
        }
    }
}

// Each side of a border, drawn in a colour of its own, shows as a line of
// that colour in the pixel rows or columns its box covers.
TEST_F(MenuLayout, EveryBorderIsDrawnAtEverySize) {
    constexpr uint32_t marker = 0xFFFF00FFu;  // opaque magenta, premultiplied
    for (const Size& size : sizes) {
        for (const char* tab : {"general", "controls", "graphics", "sound"}) {
            SCOPED_TRACE(size.name() + " " + tab);
            open_panel(size, tab);
            keep(std::string("menu-") + tab + "-" + size.name() + ".png");
            std::vector<Rml::Element*> bordered;
            each_element(menu->element("panel"), [&](Rml::Element* e) {
                for (int edge = 0; edge < 4; ++edge)
                    if (e->GetBox().GetEdge(Rml::BoxArea::Border, Rml::BoxEdge(edge)) > 0) {
                        bordered.push_back(e);
                        return;
                    }
            });
            ASSERT_GT(bordered.size(), 10u);
            for (Rml::Element* e : bordered) {
                e->SetProperty("border-color", "#ff00ff");
                context->Update();
                draw();
                const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
                const Rml::Vector2f box = e->GetBox().GetSize(Rml::BoxArea::Border);
                const auto edge = [&](Rml::BoxEdge side) {
                    return e->GetBox().GetEdge(Rml::BoxArea::Border, side);
                };
                // The strip of each side, and the span along it that no other side shares.
                struct Side {
                    Rml::BoxEdge edge;
                    bool rows;  // a run of rows (top, bottom) or of columns (left, right)
                    float from, to, along_from, along_to;
                };
                const float top = edge(Rml::BoxEdge::Top), right = edge(Rml::BoxEdge::Right),
                            bottom = edge(Rml::BoxEdge::Bottom), left = edge(Rml::BoxEdge::Left);
                const Side sides[4] = {
                    {Rml::BoxEdge::Top, true, at.y, at.y + top, at.x + left, at.x + box.x - right},
                    {Rml::BoxEdge::Bottom, true, at.y + box.y - bottom, at.y + box.y, at.x + left,
                     at.x + box.x - right},
                    {Rml::BoxEdge::Left, false, at.x, at.x + left, at.y + top, at.y + box.y - bottom},
                    {Rml::BoxEdge::Right, false, at.x + box.x - right, at.x + box.x, at.y + top,
                     at.y + box.y - bottom},
                };
                for (const Side& s : sides) {
                    if (edge(s.edge) <= 0 || s.along_to - s.along_from < 2) continue;
                    const int a0 = int(std::ceil(s.along_from)), a1 = int(std::floor(s.along_to));
                    bool seen = false;
                    for (int line = int(std::floor(s.from)); line < int(std::ceil(s.to)) && !seen; ++line) {
                        int hits = 0;
                        for (int k = a0; k < a1; ++k) {
                            const int x = s.rows ? k : line, y = s.rows ? line : k;
                            if (x >= 0 && y >= 0 && x < int(renderer.width) && y < int(renderer.height))
                                hits += renderer.pixels[size_t(y) * renderer.width + size_t(x)] == marker;
                        }
                        seen = hits >= (a1 - a0) * 9 / 10;
                    }
                    EXPECT_TRUE(seen) << e->GetId() << "." << e->GetClassNames() << " side " << int(s.edge)
                                      << " of " << at.x << "," << at.y << " " << box.x << "x" << box.y;
                }
                e->RemoveProperty("border-color");
            }
        }
    }
}

// A key cap as drawn, from the ink in the element's box: the box of the
// whole picture (its outline), and the box of the ink more than `inset`
// pixels inside it, which is the lettering once inset passes the outline's
// width with its anti-aliasing.
struct Keycap {
    int top = 0, bottom = -1, left = 0, right = -1;  // inclusive
    int label_top = 0, label_bottom = -1, label_left = 0, label_right = -1;
    int inset = 0;
};

Keycap read_keycap(const kelvara::frontend::SoftRenderer& r, Rml::Element* e, float dp) {
    const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
    const int x0 = std::max(0, int(std::floor(at.x))),
              x1 = std::min(int(r.width), int(std::ceil(at.x + size.x)));
    const int y0 = std::max(0, int(std::floor(at.y)) - 2),
              y1 = std::min(int(r.height), int(std::ceil(at.y + size.y)) + 2);
    // The caps are drawn in the light text colour over the panel's dark
    // background (or over nothing): ink is bright green.
    const auto ink = [&](int x, int y) {
        return ((r.pixels[size_t(y) * r.width + size_t(x)] >> 8) & 0xFF) >= 0x58;
    };
    Keycap k;
    k.top = k.left = INT32_MAX;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (ink(x, y)) {
                k.top = std::min(k.top, y);
                k.bottom = std::max(k.bottom, y);
                k.left = std::min(k.left, x);
                k.right = std::max(k.right, x);
            }
    // The outline is 1dp wide.
    k.inset = 1 + int(std::ceil(dp));
    k.label_top = k.label_left = INT32_MAX;
    for (int y = k.top + k.inset; y <= k.bottom - k.inset; ++y)
        for (int x = k.left + k.inset; x <= k.right - k.inset; ++x)
            if (ink(x, y)) {
                k.label_top = std::min(k.label_top, y);
                k.label_bottom = std::max(k.label_bottom, y);
                k.label_left = std::min(k.label_left, x);
                k.label_right = std::max(k.label_right, x);
            }
    return k;
}

// Lettering that a player reads: at least 40% of its cap's height, and
// beside it a clear gap to the outline.
void expect_legible(const Keycap& k, const std::string& what) {
    ASSERT_GE(k.bottom, 0) << what << ": nothing drawn";
    ASSERT_GE(k.label_bottom, 0) << what << ": no lettering";
    const int height = k.bottom - k.top + 1;
    EXPECT_GE((k.label_bottom - k.label_top + 1) * 10, height * 4)
        << what << ": lettering " << k.label_bottom - k.label_top + 1 << " px in a " << height << " px cap";
    EXPECT_GT(k.label_left, k.left + k.inset) << what << ": lettering against the outline's left";
    EXPECT_LT(k.label_right, k.right - k.inset) << what << ": lettering against the outline's right";
}

// The keys of the footer's hint, Return, Escape, Q and E, are drawn alike:
// outlines of one height on one line, with lettering to read.
TEST_F(MenuLayout, TheHintsKeysAreAlikeAndLegibleAtEverySize) {
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name());
        open_panel(size, "general");
        draw();
        Rml::Element* hints = menu->element("phints");
        ASSERT_NE(hints, nullptr);
        std::vector<Keycap> keys;
        for (int i = 0; i < hints->GetNumChildren(); ++i) {
            Rml::Element* span = hints->GetChild(i);
            if (span->IsClassSet("hint-text")) continue;
            keys.push_back(read_keycap(renderer, span, float(size.height) / 720.0f));
            expect_legible(keys.back(), "key " + std::to_string(keys.size()));
        }
        ASSERT_EQ(keys.size(), 4u);
        for (const Keycap& k : keys) {
            EXPECT_NEAR(k.top, keys[0].top, 1);
            EXPECT_NEAR(k.bottom, keys[0].bottom, 1);
        }
    }
}

// Every key cap of the glyph font, at the size the hints and the controls
// editor's boxes draw them.
TEST_F(MenuLayout, EveryKeyCapOfTheGlyphFontIsLegibleAtEverySize) {
    std::vector<std::pair<char32_t, std::string>> caps = {
        {0x242B, "Tab"}, {0x242C, "Caps"},  {0x242D, "Bksp"},  {0x242E, "Enter"},
        {0x242F, "Esc"}, {0x2430, "PrtSc"}, {0x2431, "ScrLk"}, {0x2432, "Pause"},
        {0x2433, "Num"}, {0x2434, "Ins"},   {0x2435, "Home"},  {0x2436, "PgUp"},
        {0x2437, "Del"}, {0x2438, "End"},   {0x2439, "PgDn"},  {0x243A, "Space"}};
    for (char32_t c = 0; c < 26; ++c) caps.push_back({0xFF21 + c, std::string(1, char('A' + c))});
    for (char32_t c = 0; c < 10; ++c) caps.push_back({0xFF10 + c, std::string(1, char('0' + c))});
    for (char32_t n = 1; n <= 12; ++n) caps.push_back({0x2460 + n - 1, "F" + std::to_string(n)});
    const auto utf8 = [](char32_t c) {
        std::string out;
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
        return out;
    };
    std::string body;
    for (size_t i = 0; i < caps.size(); ++i) {
        if (i % 8 == 0) body += i ? "</p><p>" : "<p>";
        body += "<span class=\"glyph\" id=\"k" + std::to_string(i) + "\">" + utf8(caps[i].first) + "</span> ";
    }
    // The pad's pictures follow, to be looked at in the kept picture.
    body += "</p><p>";
    for (char32_t c : {0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21E5, 0x21E7, 0x2198, 0x2199,
                       0x2196, 0x2197, 0x21DC, 0x21DD, 0x2276, 0x2277, 0x2278, 0x2279})
        body += "<span class=\"glyph\">" + utf8(c) + "</span> ";
    body += "</p><p>";
    for (char32_t c : {0x219F, 0x21A1, 0x219E, 0x21A0, 0x21BA, 0x21BB, 0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x23F4,
                       0x23F5, 0x23F6, 0x23F7, 0x2429, 0x2717, 0x243C, 0x243D})
        body += "<span class=\"glyph\">" + utf8(c) + "</span> ";
    body += "</p>";
    const std::string rml =
        "<rml><head><link type=\"text/rcss\" href=\"port.rcss\"/><style>p { line-height: 40dp; "
        "}</style></head><body>" +
        body + "</body></rml>";
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name());
        context->SetDimensions({size.width, size.height});
        context->SetDensityIndependentPixelRatio(float(size.height) / 720.0f);
        Rml::ElementDocument* sheet =
            context->LoadDocumentFromMemory(rml, std::string(ZARN_FRONTEND_DIR) + "/keys.rml");
        ASSERT_NE(sheet, nullptr);
        sheet->Show();
        context->Update();
        keep("glyph-keys-" + size.name() + ".png");
        int top = -1, bottom = -1;
        for (size_t i = 0; i < caps.size(); ++i) {
            const Keycap k = read_keycap(renderer, sheet->GetElementById("k" + std::to_string(i)),
                                         float(size.height) / 720.0f);
            expect_legible(k, caps[i].second);
            // Every cap of a line as tall as the first.
            if (i % 8 == 0) top = k.top, bottom = k.bottom;
            EXPECT_NEAR(k.top, top, 1) << caps[i].second;
            EXPECT_NEAR(k.bottom, bottom, 1) << caps[i].second;
        }
        sheet->Hide();
    }
}

}  // namespace
