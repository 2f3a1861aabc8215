// The user-interface library over SDL3, as the launcher runs it: a system
// interface over an SDL window (time, cursors, clipboard, text input) and a
// render interface over an SDL_Renderer (geometry, scissor, textures). Images
// load through IMG_LoadTyped_IO, which reads PNG only, with our own decoder.
#pragma once

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_surface.h>

#include <memory>

#include "rml/interfaces.h"

namespace kelvara::frontend {

class SystemInterface_SDL : public Rml::SystemInterface {
public:
    explicit SystemInterface_SDL(SDL_Window* window);
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    // Seconds since the first call, on SDL's performance counter.
    double GetElapsedTime() override;
    // An unknown name, or one whose cursor SDL could not create, changes
    // nothing.
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    // The text-input area becomes a 1-pixel-wide caret of the line's height.
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

    SDL_Window* window;  // not owned
    // Null where SDL could not create one.
    SDL_Cursor* cursor_default;
    SDL_Cursor* cursor_move;
    SDL_Cursor* cursor_pointer;
    SDL_Cursor* cursor_resize;
    SDL_Cursor* cursor_cross;
    SDL_Cursor* cursor_text;
    SDL_Cursor* cursor_unavailable;
};

// Draws with premultiplied alpha: vertex colours and textures arrive
// premultiplied, and images it loads itself are premultiplied on loading.
class RenderInterface_SDL : public Rml::RenderInterface {
public:
    explicit RenderInterface_SDL(SDL_Renderer* renderer);
    ~RenderInterface_SDL() override;
    RenderInterface_SDL(const RenderInterface_SDL&) = delete;
    RenderInterface_SDL& operator=(const RenderInterface_SDL&) = delete;

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    // Reads the file through the library's file interface; 0 on any failure,
    // with the reason in SDL's error string.
    Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source,
                                       Rml::Vector2i source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;

    // Before each render: the whole target as viewport, cleared to opaque
    // black, and drawing in blend_mode.
    void BeginFrame();

    SDL_Renderer* renderer;  // not owned
    // Premultiplied blending, src + dst * (1 - src alpha), for colour and
    // alpha alike.
    SDL_BlendMode blend_mode;
    SDL_Rect scissor{};
    bool scissor_enabled = false;
    // Scratch space for converted vertices; it only grows, by half again
    // each time a geometry does not fit, so steady drawing allocates nothing.
    std::unique_ptr<SDL_Vertex[]> vertices;
    size_t vertex_capacity = 0;
};

// Reads the whole stream and decodes it as PNG into an SDL_PIXELFORMAT_ABGR8888
// surface (bytes R, G, B, A, straight alpha). A missing type counts as PNG;
// any other type is refused. Null on failure with SDL's error string set. The
// stream is closed when close_stream is set, whatever the outcome.
SDL_Surface* IMG_LoadTyped_IO(SDL_IOStream* stream, bool close_stream, const char* type);

}  // namespace kelvara::frontend
