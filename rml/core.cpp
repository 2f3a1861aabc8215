/*
 * Keeps the library's process-wide state in one State object, reached through state(): the
 * interfaces in use, the contexts by name and the loaded images by source. Initialise has to
 * succeed before CreateContext and LoadFontFace, which refuse until then, and CreateContext also
 * needs a render interface, since there is no default one. System and file services fall back to
 * the defaults defined here, which log to stderr and read through C stdio. Shutdown empties the
 * contexts and textures and stops the fonts, after which Initialise can run again.
 */
#include "rml/core.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>

#include "rml/font.h"
#include "rml/texture.h"

namespace Rml {

namespace {

class DefaultSystem final : public SystemInterface {};

class DefaultFiles final : public FileInterface {
public:
    // Only a regular file: opening a FIFO waits for a writer, and a folder
    // or a device is never a document, a style sheet or a font.
    FileHandle Open(const String& path) override {
        // The error_code overload answers false for a missing path instead of throwing. LoadFile
        // takes the handle 0 as failure, and a null from fopen becomes the same 0.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return 0;
        return FileHandle(std::fopen(path.c_str(), "rb"));
    }
    void Close(FileHandle file) override { std::fclose(reinterpret_cast<std::FILE*>(file)); }
    size_t Read(void* buffer, size_t size, FileHandle file) override {
        return std::fread(buffer, 1, size, reinterpret_cast<std::FILE*>(file));
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        return std::fseek(reinterpret_cast<std::FILE*>(file), offset, origin) == 0;
    }
    size_t Tell(FileHandle file) override {
        const long at = std::ftell(reinterpret_cast<std::FILE*>(file));
        return at < 0 ? 0 : size_t(at);
    }
};

// A null system or files pointer means that the default object below is used; a null render has no
// substitute, so code that uses it checks first.
struct State {
    SystemInterface* system = nullptr;
    RenderInterface* render = nullptr;
    FileInterface* files = nullptr;
    DefaultSystem default_system;
    DefaultFiles default_files;
    bool initialised = false;
    std::map<String, std::unique_ptr<Context>> contexts;
    std::map<String, LoadedTexture> textures;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

SystemInterface::~SystemInterface() = default;

// Time counts from the first call, not from Initialise: start is fixed then, so that call returns
// about 0.
double SystemInterface::GetElapsedTime() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int SystemInterface::TranslateString(String& translated, const String& input) {
    translated = input;
    return 0;
}

// Resolves a path against the folder of the document: "ui/menu.rml" and "a.png" give "ui/a.png". A
// path that starts with a slash, a backslash or a drive such as "C:" or "C|" is kept whole.
// Segments like ".." are not folded.
void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path) {
    auto absolute = [](const String& p) {
        return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && (p[1] == ':' || p[1] == '|')));
    };
    String joined;
    if (absolute(path)) {
        joined = path;
    } else {
        const size_t slash = document_path.find_last_of("/\\");
        joined = (slash == String::npos ? String() : document_path.substr(0, slash + 1)) + path;
    }
    // A drive may be written with | for its colon: "C|/a.png" becomes "C:/a.png".
    for (char& c : joined)
        if (c == '|') c = ':';
    translated_path = joined;
}

bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    static const char* const names[] = {"always", "error", "assert", "warning", "info", "debug"};
    std::fprintf(stderr, "rml %s: %s\n", type >= 0 && type < Log::LT_MAX ? names[type] : "?",
                 message.c_str());
    return true;
}

void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String&) {}
void SystemInterface::GetClipboardText(String&) {}
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

RenderInterface::~RenderInterface() = default;

FileInterface::~FileInterface() = default;

// Measures by seeking to the end, then puts the position back so that a caller may ask in the
// middle of reading. A failed seek counts as length 0.
size_t FileInterface::Length(FileHandle file) {
    const size_t at = Tell(file);
    if (!Seek(file, 0, SEEK_END)) return 0;
    const size_t length = Tell(file);
    Seek(file, long(at), SEEK_SET);
    return length;
}

// An empty file succeeds with empty data. A short read returns false but leaves the bytes that did
// arrive in out_data, so callers must go by the result.
bool FileInterface::LoadFile(const String& path, String& out_data) {
    const FileHandle file = Open(path);
    if (!file) return false;
    const size_t length = Length(file);
    // Far above any document, style sheet or font; a folder opened as a file
    // reports the largest offset there is.
    constexpr size_t MAX_LOAD_BYTES = size_t{64} << 20;
    if (length > MAX_LOAD_BYTES) {
        Close(file);
        return false;
    }
    out_data.resize(length);
    const size_t got = length ? Read(out_data.data(), length, file) : 0;
    Close(file);
    out_data.resize(got);
    return got == length;
}

void Log::Message(Type type, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    GetSystemInterface()->LogMessage(type, buffer);
}

void SetSystemInterface(SystemInterface* system_interface) {
    state().system = system_interface;
}
SystemInterface* GetSystemInterface() {
    return state().system ? state().system : &state().default_system;
}
void SetRenderInterface(RenderInterface* render_interface) {
    state().render = render_interface;
}
RenderInterface* GetRenderInterface() {
    return state().render;
}
void SetFileInterface(FileInterface* file_interface) {
    state().files = file_interface;
}
FileInterface* GetFileInterface() {
    return state().files ? state().files : &state().default_files;
}

bool Initialise() {
    State& s = state();
    if (s.initialised) return true;
    // The flag is set after the fonts have started, so a failed call can be repeated.
    if (!fonts::start()) {
        Log::Message(Log::LT_ERROR, "FreeType cannot start");
        return false;
    }
    s.initialised = true;
    return true;
}

void Shutdown() {
    State& s = state();
    if (!s.initialised) return;
    // Contexts go first: destroying their elements releases geometry through the render interface,
    // which must therefore still be alive here. Textures and fonts follow once those documents are
    // gone.
    s.contexts.clear();
    for (auto& [source, texture] : s.textures)
        if (texture.handle && s.render) s.render->ReleaseTexture(texture.handle);
    s.textures.clear();
    fonts::stop();
    s.initialised = false;
}

Context* CreateContext(const String& name, Vector2i dimensions) {
    State& s = state();
    if (!s.initialised) {
        Log::Message(Log::LT_ERROR, "CreateContext before Initialise");
        return nullptr;
    }
    if (!s.render) {
        Log::Message(Log::LT_ERROR, "CreateContext without a render interface");
        return nullptr;
    }
    // A taken name is refused, since replacing its context would destroy one that callers may
    // still point to. A zero dimension passes.
    if (dimensions.x < 0 || dimensions.y < 0 || s.contexts.count(name)) return nullptr;
    auto& slot = s.contexts[name];
    slot = std::make_unique<Context>(name, dimensions);
    return slot.get();
}

Context* GetContext(const String& name) {
    auto found = state().contexts.find(name);
    return found == state().contexts.end() ? nullptr : found->second.get();
}

bool RemoveContext(const String& name) {
    return state().contexts.erase(name) != 0;
}

bool LoadFontFace(Span<const byte> data, int face_index, const String& family, Style::FontStyle style,
                  Style::FontWeight weight, bool fallback_face) {
    if (!state().initialised) {
        Log::Message(Log::LT_ERROR, "LoadFontFace before Initialise");
        return false;
    }
    if (!fonts::load_face(data, face_index, family, style, weight, fallback_face)) {
        Log::Message(Log::LT_ERROR, "cannot read the font face for family '%s'", family.c_str());
        return false;
    }
    return true;
}

// Loads a source once, then answers from the map. A failure is stored too, so it is neither tried
// nor logged again until Shutdown clears the map. References stay valid as other images are added,
// because std::map does not move its nodes.
const LoadedTexture& load_texture(const String& source) {
    State& s = state();
    auto found = s.textures.find(source);
    if (found != s.textures.end()) return found->second;
    LoadedTexture& texture = s.textures[source];
    if (s.render) texture.handle = s.render->LoadTexture(texture.size, source);
    if (!texture.handle) Log::Message(Log::LT_WARNING, "cannot load the image %s", source.c_str());
    return texture;
}

}  // namespace Rml
