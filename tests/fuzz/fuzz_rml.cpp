// libFuzzer harness for the user-interface library's readers. The input is
// split at its first NUL byte into a style sheet and a body's markup; both go
// into a whole document, which is laid out and drawn, and the markup is also
// read as the inner RML of an element, as a selector and as a property value.
// A document that does not load must have logged why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rml/core.h"

namespace {

class CountingSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override {
        ++messages;
        return true;
    }
    int messages = 0;
};

class CheckingRender : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override {
        for (int i : indices)
            if (i < 0 || size_t(i) >= vertices.size()) std::abort();  // an index past the vertices
        return ++live;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {}
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i size) override {
        if (size.x < 0 || size.y < 0 || source.size() != size_t(size.x) * size_t(size.y) * 4) std::abort();
        return ++live;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei region) override {
        if (region.p1.x < region.p0.x || region.p1.y < region.p0.y) std::abort();
    }
    uintptr_t live = 0;
};

CountingSystem system_interface;
CheckingRender render_interface;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Rml::SetSystemInterface(&system_interface);
    Rml::SetRenderInterface(&render_interface);
    if (!Rml::Initialise()) std::abort();
    std::ifstream in(ZARN_FRONTEND_DIR "/fonts/Inter-Regular.ttf", std::ios::binary);
    const std::vector<Rml::byte> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!Rml::LoadFontFace(font, 0, "Inter", Rml::Style::FontStyle::Normal)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string rcss = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string body = split == std::string::npos ? input : input.substr(split + 1);

    Rml::Context* context = Rml::CreateContext("fuzz", {320, 240});
    if (!context) std::abort();
    const int before = system_interface.messages;
    Rml::ElementDocument* doc =
        context->LoadDocumentFromMemory("<rml><head><style>body { font-family: Inter; }" + rcss +
                                        "</style></head><body>" + body + "</body></rml>");
    if (!doc) {
        if (system_interface.messages == before) std::abort();  // refused without a word
    } else {
        doc->Show();
        context->Update();
        context->Render();
        // The same markup as an element's inner RML, then as a selector and a value.
        doc->SetInnerRML("<div id='host' style='width: 50%'></div>");
        if (Rml::Element* host = doc->GetElementById("host")) {
            host->SetInnerRML(body);
            Rml::ElementList found;
            doc->QuerySelectorAll(found, body);
            doc->QuerySelector(rcss);
            host->SetProperty("width", body);
            host->SetAttribute("style", rcss);
        }
        context->SetDimensions({97, 401});
        context->SetDensityIndependentPixelRatio(1.5f);
        context->Update();
        context->Render();
    }
    // The markup alone as a whole document: refused with a reason unless it is one.
    const int messages = system_interface.messages;
    if (!context->LoadDocumentFromMemory(body) && system_interface.messages == messages) std::abort();
    Rml::RemoveContext("fuzz");
    return 0;
}
