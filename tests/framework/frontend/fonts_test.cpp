// The user interface's fonts and file access: the four faces from beside the
// executable, the message for a missing one, paths outside ASCII, and the
// button-glyph font holding every code point the menus write.
#include "framework/frontend/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "framework/frontend/utf8_file_interface.h"
#include "rml/core.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using kelvara::frontend::load_fonts;

const fs::path built_fonts = fs::path(ZARN_FRONTEND_DIR) / "fonts";

// The wide text of a UTF-8 path, whatever the process's locale.
std::wstring wide(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += wchar_t(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

class Silent : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String& message) override {
        log += message + "\n";
        return true;
    }
    std::string log;
};

class Null : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) override {
        return 1;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {}
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return 1; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}
};

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        Rml::SetFileInterface(&files);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        ASSERT_TRUE(Rml::Initialise());
    }
    void TearDown() override {
        Rml::Shutdown();
        Rml::SetFileInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
    }
    // The width of a text laid out in the family and weight.
    float width(const std::string& family, int weight, const std::string& text) {
        Rml::Context* context = Rml::GetContext("fonts");
        if (!context) context = Rml::CreateContext("fonts", {800, 200});
        Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
            "<rml><head></head><body><span id='t' style='font-family: " + family +
            "; font-size: 32px; font-weight: " + std::to_string(weight) + "'>" + text +
            "</span></body></rml>");
        doc->Show();
        context->Update();
        const float w = doc->GetElementById("t")->GetBox().GetSize(Rml::BoxArea::Border).x;
        doc->Hide();
        return w;
    }
    // A folder laid out like the executable's, holding the given faces.
    static void make_font_folder(const fs::path& exe_dir, std::initializer_list<const char*> faces) {
        fs::create_directories(exe_dir / "frontend/fonts");
        for (const char* face : faces) fs::copy_file(built_fonts / face, exe_dir / "frontend/fonts" / face);
    }

    kelvara::frontend::Utf8FileInterface files;
    Silent system;
    Null render;
};

TEST_F(Fonts, LoadsTheFourFacesInTheirFamiliesAndWeights) {
    std::string error;
    ASSERT_TRUE(load_fonts(wide(fs::path(ZARN_FRONTEND_DIR).parent_path().string()), error)) << error;
    EXPECT_EQ(error, "");
    const float regular = width("Inter", 400, "Settings"), semi = width("Inter", 600, "Settings"),
                bold = width("Inter", 700, "Settings");
    EXPECT_LT(regular, semi);
    EXPECT_LT(semi, bold);
    // The pad's A button: a glyph of its own in the button-glyph font, 2440 units of its 2816 wide.
    EXPECT_NEAR(width("promptfont", 400, "\u21A7"), 32.0f * 2440 / 2816, 0.01f);
    EXPECT_NE(width("promptfont", 400, "\u21A7"), width("Inter", 400, "\u21A7"));
}

TEST_F(Fonts, AMissingBoldFaceStopsAfterTheTwoBeforeIt) {
    zarn::test::TempDir dir("fonts");
    make_font_folder(dir.path(), {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "promptfont.ttf"});
    std::string error;
    EXPECT_FALSE(load_fonts(wide(dir.path().string()), error));
    EXPECT_EQ(error, "cannot load font " + (dir.path() / "frontend/fonts/Inter-Bold.ttf").string());
    // Regular and semi-bold are there; bold falls back to the nearest, semi-bold.
    EXPECT_LT(width("Inter", 400, "Settings"), width("Inter", 600, "Settings"));
    EXPECT_EQ(width("Inter", 700, "Settings"), width("Inter", 600, "Settings"));
}

TEST_F(Fonts, AFaceThatIsNoFontFailsToo) {
    zarn::test::TempDir dir("fonts");
    make_font_folder(dir.path(), {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Bold.ttf"});
    std::ofstream(dir / "frontend/fonts/promptfont.ttf") << "not a font";
    std::string error;
    // A folder given with its trailing separator.
    EXPECT_FALSE(load_fonts(wide(dir.path().string() + "/"), error));
    EXPECT_EQ(error, "cannot load font " + (dir.path() / "frontend/fonts/promptfont.ttf").string());
}

// A face that is a folder or a FIFO fails as one that is missing, at once.
TEST_F(Fonts, AFaceThatIsNoFileFailsAtOnce) {
    for (const bool fifo : {false, true}) {
        zarn::test::TempDir dir("fonts");
        make_font_folder(dir.path(), {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Bold.ttf"});
        const fs::path face = dir / "frontend/fonts/promptfont.ttf";
        if (fifo) {
            ASSERT_EQ(::mkfifo(face.c_str(), 0600), 0);
        } else {
            fs::create_directory(face);
        }
        std::string error;
        EXPECT_FALSE(load_fonts(wide(dir.path().string()), error)) << fifo;
        EXPECT_EQ(error, "cannot load font " + face.string());
        EXPECT_EQ(files.Open(face.string()), 0u) << fifo;
    }
}

TEST_F(Fonts, PathsOutsideAsciiOpen) {
    zarn::test::TempDir dir("fonts");
    const fs::path exe_dir = dir.path() / fs::path("Spiele \u00FCber \u5B57\u4F53");
    make_font_folder(exe_dir,
                     {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Bold.ttf", "promptfont.ttf"});
    std::string error;
    EXPECT_TRUE(load_fonts(wide(exe_dir.string()), error)) << error;

    // The file interface itself: open, read, seek and tell on such a path.
    const fs::path file = exe_dir / fs::path("\u00E9t\u00E9.txt");
    std::ofstream(file) << "0123456789";
    const Rml::FileHandle handle = files.Open(file.string());
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(files.Length(handle), 10u);
    EXPECT_TRUE(files.Seek(handle, 4, SEEK_SET));
    char buffer[8] = {};
    EXPECT_EQ(files.Read(buffer, sizeof buffer, handle), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(files.Tell(handle), 10u);
    EXPECT_FALSE(files.Seek(handle, -20, SEEK_SET));
    files.Close(handle);
    std::string whole;
    EXPECT_TRUE(files.LoadFile(file.string(), whole));
    EXPECT_EQ(whole, "0123456789");
    EXPECT_EQ(files.Open((exe_dir / "missing").string()), 0u);
}

// Every code point that the menus, the launcher screen, the player cards and
// the controls editor write in the button-glyph font.
std::set<unsigned> menu_code_points() {
    std::set<unsigned> out = {
        // keys
        0x23F4, 0x23F6, 0x23F5, 0x23F7, 0x242F, 0x2430, 0x2431, 0x2432, 0x2434, 0x2435, 0x2436, 0x2437,
        0x2438, 0x2439, 0x243A, 0x242D, 0x242B, 0x242E, 0x242C, 0x2433, 0x2429, 'L', 'R',
        // pad buttons
        0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199, 0x219F,
        0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7,
        // axes, both directions
        0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x21C1, 0x21BD, 0x21C3, 0x21BF, 0x2196, 0x21DC, 0x2197, 0x21DD,
        // the clear button, the controller and the keyboard
        0x2717, 0x243C, 0x243D};
    for (unsigned c = 0xFF21; c <= 0xFF3A; ++c) out.insert(c);  // letters
    for (unsigned c = 0xFF10; c <= 0xFF19; ++c) out.insert(c);  // digits
    for (unsigned c = 0x2460; c <= 0x246B; ++c) out.insert(c);  // F1 to F12
    return out;
}

TEST(PromptFont, HasADrawnGlyphAtEveryCodePointTheMenusUse) {
    // fontTools reads the font: each mapped code point and the number of
    // contours its glyph has.
    const std::string script =
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont(sys.argv[1])\n"
        "glyf = f['glyf']\n"
        "for cp, name in sorted(f.getBestCmap().items()):\n"
        "    print(cp, glyf[name].numberOfContours)\n";
    zarn::test::TempDir dir("promptfont");
    std::ofstream(dir / "cmap.py") << script;
    const std::string out =
        zarn::test::run(zarn::test::quote(PYTHON3) + " " + (dir / "cmap.py").string() + " " +
                        zarn::test::quote((built_fonts / "promptfont.ttf").string()));
    std::map<unsigned, int> contours;
    std::istringstream lines(out);
    unsigned cp = 0;
    int count = 0;
    while (lines >> cp >> count) contours[cp] = count;
    for (unsigned want : menu_code_points()) {
        ASSERT_TRUE(contours.count(want)) << "no glyph for U+" << std::hex << want;
        EXPECT_GT(contours[want], 0) << "an empty glyph for U+" << std::hex << want;
    }
}

}  // namespace
