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
        open(1, &port);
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

}  // namespace
