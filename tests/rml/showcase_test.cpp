// A page of every element and property the library provides, laid out at
// 1280x720 and drawn by the software renderer into a PNG kept in the build
// folder (tests/rml/showcase-1280x720.png) for people to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/host/platform/utf8_path.h"
#include "engine/png/png.h"
#include "framework/frontend/fonts.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"
#include "rml/rml_session.h"

namespace {

namespace fs = std::filesystem;

TEST(Showcase, EveryElementAndPropertyDrawnAt1280x720) {
    const fs::path out_dir = fs::path(ZARN_BINARY_DIR) / "tests/rml";
    fs::create_directories(out_dir);
    // The picture the page's image shows: a gradient with a transparent corner.
    std::vector<uint32_t> picture(96 * 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            picture[y * 96 + x] =
                (x * 255 / 95) | (y * 255 / 63) << 8 | 0x80u << 16 | (x + y < 24 ? 0u : 255u) << 24;
    ASSERT_TRUE(zarn::png::write_file(out_dir / "showcase.png", picture.data(), 96, 64));

    kelvara::frontend::SoftRenderer renderer;
    kelvara::frontend::Utf8FileInterface files;
    rml_test::Session session(&renderer, false);
    Rml::SetFileInterface(&files);
    std::string error;
    ASSERT_TRUE(kelvara::frontend::load_fonts(fs::path(ZARN_FRONTEND_DIR).parent_path().wstring(), error))
        << error;
    Rml::Context* context = session.context({1280, 720});
    context->SetDensityIndependentPixelRatio(720.0f / 720.0f);
    std::ifstream in(fs::path(ZARN_SOURCE_DIR) / "tests/rml/showcase.rml");
    std::stringstream text;
    text << in.rdbuf();
    Rml::ElementDocument* doc =
        context->LoadDocumentFromMemory(text.str(), (out_dir / "showcase.rml").string());
    ASSERT_NE(doc, nullptr) << session.system.log();
    doc->Show();
    context->Update();
    // The drop-down open with the pointer on an option, and a button focused from the keyboard.
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(doc->GetElementById("anchor"));
    ASSERT_NE(select, nullptr);
    select->ShowSelectBox();
    context->Update();
    const Rml::Vector2f option = select->GetOption(2)->GetAbsoluteOffset();
    context->ProcessMouseMove(int(option.x) + 4, int(option.y) + 4, 0);
    doc->GetElementById("save")->Focus(true);
    context->Update();
    renderer.resize(1280, 720);
    context->Render();
    ASSERT_TRUE(zarn::png::write_file(out_dir / "showcase-1280x720.png", renderer.pixels.data(), 1280, 720));
    // Every rule and every value of the page was understood.
    EXPECT_EQ(session.system.log(Rml::Log::LT_WARNING), "");

    auto at = [&](float x, float y) { return renderer.pixels[size_t(y) * 1280 + size_t(x)]; };
    EXPECT_EQ(at(2, 2), rml_test::rgba(0x20, 0x28, 0x38));  // the body's background
    // The image is drawn, its transparent corner showing what lies behind.
    const Rml::Vector2f pic = doc->GetElementById("pic")->GetAbsoluteOffset(Rml::BoxArea::Content);
    EXPECT_EQ(at(pic.x + 90, pic.y + 60), picture[60 * 96 + 90]);
    EXPECT_EQ(at(pic.x + 1, pic.y + 1), rml_test::rgba(0x20, 0x28, 0x38));
    // The list scrolls, with a bar in its track; the hidden paragraph takes no room.
    Rml::Element* list = doc->GetElementById("list");
    EXPECT_LT(list->GetClientWidth(), list->GetBox().GetSize(Rml::BoxArea::Padding).x);
    EXPECT_GT(list->GetScrollHeight(), list->GetClientHeight());
    // The panel stands at the bottom left, 20 pixels above the bottom.
    Rml::Element* panel = doc->GetElementById("panel");
    EXPECT_EQ(panel->GetAbsoluteLeft(), 24);
    EXPECT_EQ(panel->GetAbsoluteTop() + panel->GetBox().GetSize(Rml::BoxArea::Border).y, 700);
}

}  // namespace
