/*
 * Registers the interface's font faces with RmlUi from the frontend/fonts folder under the
 * program's directory. It builds the folder path once, then goes through the face table in order
 * and reports the first failure to the caller.
 */
#include "framework/frontend/fonts.h"

#include "engine/host/platform/utf8_path.h"
#include "rml/core.h"

namespace kelvara::frontend {

namespace {

struct Face {
    const char* file;
    const char* family;
    Rml::Style::FontWeight weight;
};

// The three Inter files share one family name and differ in weight, so styles choose between them
// by font weight.
constexpr Face faces[] = {
    {"Inter-Regular.ttf", "Inter", Rml::Style::FontWeight(400)},
    {"Inter-SemiBold.ttf", "Inter", Rml::Style::FontWeight(600)},
    {"Inter-Bold.ttf", "Inter", Rml::Style::FontWeight(700)},
    {"promptfont.ttf", "promptfont", Rml::Style::FontWeight(400)},
};

}  // namespace

bool load_fonts(const std::wstring& exe_dir, std::string& error) {
    std::string folder = zarn::host::platform::wide_to_utf8(exe_dir);
    // Adds a separator only where one is lacking: "C:\Game" ends up as "C:/Game/frontend/fonts/".
    // An empty directory stays empty, which makes the path relative.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    folder += "frontend/fonts/";
    for (char& c : folder)
        if (c == '\\') c = '/';
    for (const Face& face : faces) {
        const std::string path = folder + face.file;
        Rml::String data;
        if (!Rml::GetFileInterface()->LoadFile(path, data) ||
            !Rml::LoadFontFace({reinterpret_cast<const Rml::byte*>(data.data()), data.size()}, 0, face.family,
                               Rml::Style::FontStyle::Normal, face.weight, false)) {
            // The first face that fails ends the loop with its path in error; on success error
            // keeps whatever it held.
            error = "cannot load font " + path;
            return false;
        }
    }
    return true;
}

}  // namespace kelvara::frontend
