// A session of the user-interface library for tests: the library started
// with interfaces that record what they are given, Inter loaded from the
// build's font folder, and the log kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "framework/frontend/soft_renderer.h"
#include "rml/core.h"

namespace rml_test {

inline std::string font_dir() {
    return ZARN_FRONTEND_DIR "/fonts";
}

class RecordingSystem : public Rml::SystemInterface {
public:
    double GetElapsedTime() override { return time; }
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
        messages.emplace_back(type, message);
        return true;
    }
    // The messages of the given type or more severe, joined by new lines.
    std::string log(Rml::Log::Type worst = Rml::Log::LT_WARNING) const {
        std::string out;
        for (const auto& [type, text] : messages)
            if (type <= worst) out += text + "\n";
        return out;
    }
    double time = 0;
    std::vector<std::pair<Rml::Log::Type, std::string>> messages;
};

// Counts what it is given and draws nothing.
class NullRender : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) override {
        ++compiled;
        return ++next;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {
        ++rendered;
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override { ++released; }
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return ++next; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}
    uintptr_t next = 0;
    int compiled = 0, rendered = 0, released = 0;
};

inline std::vector<Rml::byte> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Session {
public:
    explicit Session(Rml::RenderInterface* render = nullptr, bool fonts = true) {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render ? render : &null_render);
        EXPECT_TRUE(Rml::Initialise());
        if (fonts) {
            const std::pair<const char*, int> faces[] = {
                {"Inter-Regular.ttf", 400}, {"Inter-SemiBold.ttf", 600}, {"Inter-Bold.ttf", 700}};
            for (const auto& [file, weight] : faces) {
                const auto data = read_file(font_dir() + "/" + file);
                EXPECT_TRUE(Rml::LoadFontFace(data, 0, "Inter", Rml::Style::FontStyle::Normal,
                                              Rml::Style::FontWeight(weight)))
                    << file;
            }
        }
    }
    ~Session() {
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
        Rml::SetFileInterface(nullptr);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Rml::Context* context(Rml::Vector2i size = {640, 480}, const char* name = "test") {
        Rml::Context* c = Rml::CreateContext(name, size);
        EXPECT_NE(c, nullptr);
        return c;
    }

    RecordingSystem system;
    NullRender null_render;
};

// A whole document around a body's markup and a style sheet.
inline std::string page(const std::string& rcss, const std::string& body) {
    return "<rml><head><style>" + rcss + "</style></head><body>" + body + "</body></rml>";
}

// A page loaded, shown and laid out in a context of its own, drawn by the
// software renderer on demand.
class Page {
public:
    Page(const std::string& rcss, const std::string& body, Rml::Vector2i size = {320, 240})
        : session(&renderer), size(size) {
        context = session.context(size);
        document = context->LoadDocumentFromMemory(rml_test::page(rcss, body), "page.rml");
        if (document) {
            document->Show();
            context->Update();
        }
    }
    Rml::Element* get(const std::string& id) { return document ? document->GetElementById(id) : nullptr; }
    // The border box as "x,y wxh", in whole pixels where they are whole.
    std::string box(const std::string& id) {
        Rml::Element* e = get(id);
        if (!e) return "missing";
        const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f s = e->GetBox().GetSize(Rml::BoxArea::Border);
        auto n = [](float v) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", double(v));
            return std::string(text);
        };
        return n(at.x) + "," + n(at.y) + " " + n(s.x) + "x" + n(s.y);
    }
    // Renders afresh and answers the pixel, premultiplied, red in bits 0-7.
    uint32_t pixel(int x, int y) {
        context->Update();
        renderer.resize(uint32_t(size.x), uint32_t(size.y));
        context->Render();
        return renderer.pixels[size_t(y) * size_t(size.x) + size_t(x)];
    }
    kelvara::frontend::SoftRenderer renderer;
    Session session;
    Rml::Vector2i size;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

}  // namespace rml_test
