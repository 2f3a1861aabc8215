// The in-game overlay's renderer: the user-interface library's triangles
// rasterised on the CPU into premultiplied 32-bit pixels (red in bits 0-7,
// alpha in bits 24-31), and the blit that lays a finished image over a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "rml/interfaces.h"

struct SDL_Window;

namespace kelvara::frontend {

class SoftRenderer : public Rml::RenderInterface {
public:
    ~SoftRenderer() override;

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    // Reads a PNG through the library's file interface and premultiplies it;
    // 0, with the size untouched, when the file cannot be read or decoded.
    Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
    // The bytes are already premultiplied; 0 when they are fewer than the
    // size needs.
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source,
                                       Rml::Vector2i source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    // From p0 inclusive to p1 exclusive.
    void SetScissorRegion(Rml::Rectanglei region) override;

    // A cleared, fully transparent target of this size.
    void resize(uint32_t width, uint32_t height);

    void draw_triangle(const Rml::Vertex& a, const Rml::Vertex& b, const Rml::Vertex& c,
                       Rml::Vector2f translation, Rml::TextureHandle texture);

    // The target, width x height pixels, rows from the top; the overlay reads it after rendering.
    std::vector<uint32_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    bool scissor_on = false;
    Rml::Rectanglei scissor;
};

// Lays the premultiplied image (w x h) over the frame (W x H) with its
// top-left corner at (x, y), cut at the frame's edges; the frame is left
// opaque wherever the image lies.
void blend_over(uint32_t* frame, uint32_t W, uint32_t H, const uint32_t* image, uint32_t w, uint32_t h,
                uint32_t x, uint32_t y);
// The same with SSE2 alone, which blend_over falls back to on processors
// without AVX2; the tests hold the two to the same pixels.
void blend_over_sse2(uint32_t* frame, uint32_t W, uint32_t H, const uint32_t* image, uint32_t w, uint32_t h,
                     uint32_t x, uint32_t y);

}  // namespace kelvara::frontend
