// The three interfaces through which the library reaches its host: time and
// logging, drawing, and files.
#pragma once

#include "rml/types.h"

namespace Rml {

class SystemInterface {
public:
    virtual ~SystemInterface();
    // Seconds since an arbitrary start; the default counts from the first call.
    virtual double GetElapsedTime();
    // The text shown for a text node; the default copies it and answers 0.
    virtual int TranslateString(String& translated, const String& input);
    // A path relative to a document resolved against the document's own
    // path; an absolute path is taken as it is. '|' (a drive letter in a file
    // address) comes back as ':'.
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    // The default writes the message to standard error; the answer is ignored.
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();
};

// Everything the library draws reaches the host as indexed triangles with
// premultiplied vertex colours, optionally textured, clipped by one scissor
// rectangle.
class RenderInterface {
public:
    virtual ~RenderInterface();
    virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation,
                                TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    // 0 when the source cannot be loaded.
    virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
    // The bytes are width x height premultiplied RGBA pixels, rows from the top.
    virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
};

class FileInterface {
public:
    virtual ~FileInterface();
    // 0 when the file cannot be opened.
    virtual FileHandle Open(const String& path) = 0;
    virtual void Close(FileHandle file) = 0;
    virtual size_t Read(void* buffer, size_t size, FileHandle file) = 0;
    // origin is SEEK_SET, SEEK_CUR or SEEK_END.
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    virtual size_t Tell(FileHandle file) = 0;
    // The default seeks to the end and back.
    virtual size_t Length(FileHandle file);
    // The default opens, reads the whole file and closes it.
    virtual bool LoadFile(const String& path, String& out_data);
};

}  // namespace Rml
