/*
 * Backs the user-interface library with SDL on two sides: one object answers its calls for time,
 * cursor, clipboard and text input, the other draws its meshes into an SDL_Renderer. Meshes and
 * textures cross to the library as handles that are plain pointers cast to integers, each valid
 * until the matching release call. A frame starts with BeginFrame, then geometry is drawn under
 * whatever scissor state is current. Image files go from the library's file interface through the
 * PNG decoder to a surface, are premultiplied there, and end as textures that share one blend mode
 * with untextured geometry.
 */
#include "framework/frontend/rml_sdl.h"

#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "rml/core.h"

namespace kelvara::frontend {

SystemInterface_SDL::SystemInterface_SDL(SDL_Window* window_)
    : window(window_),
      cursor_default(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT)),
      cursor_move(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_MOVE)),
      cursor_pointer(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER)),
      cursor_resize(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NWSE_RESIZE)),
      cursor_cross(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR)),
      cursor_text(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_TEXT)),
      cursor_unavailable(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NOT_ALLOWED)) {}

// A cursor that could not be created is null here and is skipped.
SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* cursor : {cursor_default, cursor_move, cursor_pointer, cursor_resize, cursor_cross,
                               cursor_text, cursor_unavailable}) {
        if (cursor) SDL_DestroyCursor(cursor);
    }
}

double SystemInterface_SDL::GetElapsedTime() {
    // Both statics belong to the function, so all instances share one starting point. The counters
    // are subtracted as integers before the conversion to double, which keeps small differences
    // exact however large the counter is.
    static const Uint64 start = SDL_GetPerformanceCounter();
    static const double frequency = double(SDL_GetPerformanceFrequency());
    return double(SDL_GetPerformanceCounter() - start) / frequency;
}

void SystemInterface_SDL::SetMouseCursor(const Rml::String& name) {
    SDL_Cursor* cursor = nullptr;
    // An empty name means the plain arrow. Every name beginning with "rmlui-scroll" shares the
    // move cursor, and a name that matches nothing leaves cursor null, so the current one stays.
    if (name.empty() || name == "arrow") {
        cursor = cursor_default;
    } else if (name == "move" || name.starts_with("rmlui-scroll")) {
        cursor = cursor_move;
    } else if (name == "pointer") {
        cursor = cursor_pointer;
    } else if (name == "resize") {
        cursor = cursor_resize;
    } else if (name == "cross") {
        cursor = cursor_cross;
    } else if (name == "text") {
        cursor = cursor_text;
    } else if (name == "unavailable") {
        cursor = cursor_unavailable;
    }
    if (cursor) SDL_SetCursor(cursor);
}

void SystemInterface_SDL::SetClipboardText(const Rml::String& text) {
    SDL_SetClipboardText(text.c_str());
}

// SDL hands over an allocated string that the caller must free with SDL_free, so it is copied into
// text first. A null result gives empty text, and SDL_free accepts null.
void SystemInterface_SDL::GetClipboardText(Rml::String& text) {
    char* copy = SDL_GetClipboardText();
    text = copy ? copy : "";
    SDL_free(copy);
}

void SystemInterface_SDL::ActivateKeyboard(Rml::Vector2f caret_position, float line_height) {
    // Fractions are cut off: a caret at (120.7, 48.2) with line height 18.9 gives the area {120,
    // 48, 1, 18}.
    const SDL_Rect area{int(caret_position.x), int(caret_position.y), 1, int(line_height)};
    SDL_SetTextInputArea(window, &area, 0);
    SDL_StartTextInput(window);
}

void SystemInterface_SDL::DeactivateKeyboard() {
    SDL_StopTextInput(window);
}

namespace {

// The library keeps no mesh beyond CompileGeometry, so the record holds its
// own copy until the library releases it.
struct Geometry {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
};

}  // namespace

// Source colour is added unscaled because it already carries its alpha. For example, 0.5 at alpha
// 0.5 over a destination of 0.4 gives 0.5 + 0.4 * 0.5 = 0.7.
RenderInterface_SDL::RenderInterface_SDL(SDL_Renderer* renderer_)
    : renderer(renderer_),
      blend_mode(SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                            SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                            SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD)) {}

// Frees the scratch vertices only. Geometry and textures still held as handles are not tracked
// here, so they must be released through ReleaseGeometry and ReleaseTexture.
RenderInterface_SDL::~RenderInterface_SDL() = default;

void RenderInterface_SDL::BeginFrame() {
    SDL_SetRenderViewport(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    // SDL draws untextured geometry with the renderer's blend mode and textured geometry with the
    // texture's own, so the same mode is set here and on each texture created below.
    SDL_SetRenderDrawBlendMode(renderer, blend_mode);
}

Rml::CompiledGeometryHandle RenderInterface_SDL::CompileGeometry(Rml::Span<const Rml::Vertex> vertices_,
                                                                 Rml::Span<const int> indices) {
    // Ownership passes to the caller through the handle; ReleaseGeometry is what deletes it.
    auto* geometry = new Geometry{{vertices_.begin(), vertices_.end()}, {indices.begin(), indices.end()}};
    return reinterpret_cast<Rml::CompiledGeometryHandle>(geometry);
}

void RenderInterface_SDL::RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation,
                                         Rml::TextureHandle texture) {
    const auto* geometry = reinterpret_cast<const Geometry*>(handle);
    if (!geometry) return;
    const size_t count = geometry->vertices.size();
    if (count > vertex_capacity) {
        // Growth is measured from the new count, not the old capacity: with room for 150, a mesh
        // of 160 vertices makes it 240. The old contents are dropped, which is fine because each
        // call rewrites the first count entries before drawing.
        vertex_capacity = count + count / 2;
        vertices = std::make_unique<SDL_Vertex[]>(vertex_capacity);
    }
    for (size_t i = 0; i < count; ++i) {
        const Rml::Vertex& in = geometry->vertices[i];
        SDL_Vertex& out = vertices[i];
        out.position = {in.position.x + translation.x, in.position.y + translation.y};
        out.color = {in.colour.red / 255.0f, in.colour.green / 255.0f, in.colour.blue / 255.0f,
                     in.colour.alpha / 255.0f};
        out.tex_coord = {in.tex_coord.x, in.tex_coord.y};
    }
    // A texture handle of 0 becomes a null texture, and SDL then draws with the vertex colours
    // alone.
    SDL_RenderGeometry(renderer, reinterpret_cast<SDL_Texture*>(texture), vertices.get(), int(count),
                       geometry->indices.data(), int(geometry->indices.size()));
}

void RenderInterface_SDL::ReleaseGeometry(Rml::CompiledGeometryHandle handle) {
    delete reinterpret_cast<Geometry*>(handle);
}

void RenderInterface_SDL::EnableScissorRegion(bool enable) {
    // Applies the region stored last, so SetScissorRegion may be called before or after enabling;
    // while clipping is off it only stores the rectangle.
    SDL_SetRenderClipRect(renderer, enable ? &scissor : nullptr);
    scissor_enabled = enable;
}

void RenderInterface_SDL::SetScissorRegion(Rml::Rectanglei region) {
    // SDL takes a rectangle of negative size as no clipping at all; an
    // inverted region clips everything instead.
    scissor = {region.Left(), region.Top(), std::max(0, region.Width()), std::max(0, region.Height())};
    if (scissor_enabled) SDL_SetRenderClipRect(renderer, &scissor);
}

Rml::TextureHandle RenderInterface_SDL::LoadTexture(Rml::Vector2i& texture_dimensions,
                                                    const Rml::String& source) {
    Rml::FileInterface* files = Rml::GetFileInterface();
    const Rml::FileHandle file = files->Open(source);
    if (!file) return 0;
    files->Seek(file, 0, SEEK_END);
    std::vector<uint8_t> bytes(files->Tell(file));
    files->Seek(file, 0, SEEK_SET);
    // Trims the buffer to what was really read, so a short read leaves no zero bytes at the end
    // for the decoder.
    bytes.resize(bytes.empty() ? 0 : files->Read(bytes.data(), bytes.size(), file));
    files->Close(file);

    // The type is the file name's extension: a dot in a folder's name is none.
    const size_t slash = source.find_last_of("/\\");
    // "ui/logo.png" has its slash at 2 and its dot at 7, giving "png". "ui.v2/logo" has its dot at
    // 2 and its slash at 5, giving no type, which the loader treats as PNG.
    const size_t dot = source.rfind('.');
    const bool has_type = dot != Rml::String::npos && (slash == Rml::String::npos || dot > slash);
    const std::string type = has_type ? source.substr(dot + 1) : "";

    // The stream only borrows bytes, which outlive the call. SDL makes no stream for an empty
    // buffer, so an empty file ends in the loader's null-stream branch and returns 0.
    SDL_Surface* surface =
        IMG_LoadTyped_IO(SDL_IOFromConstMem(bytes.data(), bytes.size()), true, type.c_str());
    if (!surface) return 0;
    texture_dimensions = {surface->w, surface->h};
    // The loop below relies on four bytes per pixel with alpha last. The loader's ABGR8888 is the
    // same as RGBA32 on little-endian machines, so conversion happens only where the byte order
    // differs.
    if (surface->format != SDL_PIXELFORMAT_RGBA32 && surface->format != SDL_PIXELFORMAT_BGRA32) {
        SDL_Surface* converted = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(surface);
        if (!converted) return 0;
        surface = converted;
    }
    // Both formats keep alpha in the fourth byte.
    for (int y = 0; y < surface->h; ++y) {
        // Rows are found by pitch, since a surface may pad them beyond four bytes per pixel.
        uint8_t* p = static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch);
        for (int x = 0; x < surface->w; ++x, p += 4) {
            const unsigned alpha = p[3];
            // The division rounds down: 200 at alpha 128 becomes 25600 / 255 = 100. Alpha 255
            // leaves a colour unchanged and alpha 0 makes it black.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * alpha / 255);
        }
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_DestroySurface(surface);
    if (!texture) return 0;
    // Replaces the mode taken from the surface; straight-alpha blending would multiply the colours
    // by alpha a second time.
    SDL_SetTextureBlendMode(texture, blend_mode);
    return reinterpret_cast<Rml::TextureHandle>(texture);
}

Rml::TextureHandle RenderInterface_SDL::GenerateTexture(Rml::Span<const Rml::byte> source,
                                                        Rml::Vector2i dimensions) {
    // Fewer bytes than the size says would be read past their end.
    if (dimensions.x <= 0 || dimensions.y <= 0 ||
        source.size() / 4 / size_t(dimensions.x) < size_t(dimensions.y)) {
        SDL_SetError("GenerateTexture: %zu bytes for %dx%d pixels", source.size(), dimensions.x,
                     dimensions.y);
        return 0;
    }
    // The surface borrows the caller's pixels without copying them, so it must not outlive this
    // call. Creating the texture only reads them, which is why the const_cast does no harm. Unlike
    // in LoadTexture, nothing is multiplied, because these pixels arrive premultiplied.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(dimensions.x, dimensions.y, SDL_PIXELFORMAT_ABGR8888,
                                                 const_cast<Rml::byte*>(source.data()), dimensions.x * 4);
    if (!surface) return 0;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_DestroySurface(surface);
    if (!texture) return 0;
    SDL_SetTextureBlendMode(texture, blend_mode);
    return reinterpret_cast<Rml::TextureHandle>(texture);
}

void RenderInterface_SDL::ReleaseTexture(Rml::TextureHandle texture) {
    if (texture) SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(texture));
}

SDL_Surface* IMG_LoadTyped_IO(SDL_IOStream* stream, bool close_stream, const char* type) {
    if (!stream) {
        SDL_SetError("IMG_LoadTyped_IO: no stream");
        return nullptr;
    }
    const Sint64 size = SDL_GetIOSize(stream);
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    // The reported size only sets the first read; the loop after it collects anything left and
    // stops when a read returns 0.
    bytes.resize(bytes.empty() ? 0 : SDL_ReadIO(stream, bytes.data(), bytes.size()));
    // A stream of unknown size is read on to its end.
    uint8_t chunk[4096];
    while (const size_t got = SDL_ReadIO(stream, chunk, sizeof chunk))
        bytes.insert(bytes.end(), chunk, chunk + got);
    // Closing comes after the last read and before the type check, so a refused type or a failed
    // decode still closes the stream.
    if (close_stream) SDL_CloseIO(stream);

    if (type && *type && SDL_strcasecmp(type, "png") != 0) {
        SDL_SetError("IMG_LoadTyped_IO: only PNG is supported (got %s)", type);
        return nullptr;
    }
    zarn::png::Image image;
    std::string error;
    if (!zarn::png::decode(bytes.data(), bytes.size(), image, &error)) {
        SDL_SetError("PNG: %s", error.c_str());
        return nullptr;
    }
    SDL_Surface* surface = SDL_CreateSurface(int(image.width), int(image.height), SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return nullptr;
    for (uint32_t y = 0; y < image.height; ++y) {
        // Copies row by row because the surface's pitch may be wider than the tightly packed
        // image. The source offset counts whole pixels, while the destination offset and the
        // length count bytes.
        std::memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                    image.rgba.data() + size_t(y) * image.width, size_t(image.width) * 4);
    }
    return surface;
}

}  // namespace kelvara::frontend
