// The library's adapters over SDL on SDL's OpenGL renderer (Mesa, in an X
// server of the test's own): the system interface against the window, the
// image loader on memory streams, and the render interface drawing into a
// target that is read back.
#include "framework/frontend/rml_sdl.h"

#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "framework/frontend/soft_renderer.h"
#include "rml/core.h"
#include "rml/rml_session.h"
#include "support/alloc_counter.h"

namespace kelvara::frontend {
namespace {

// Red goes into the lowest byte: rgba(1, 2, 3, 4) is 0x04030201, which lies in little-endian
// memory as the bytes 1, 2, 3, 4. That is the layout of SDL_PIXELFORMAT_ABGR8888, so these values
// compare directly with pixels read back. The arguments are not masked; one above 255 would spill
// into the next channel.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// The encoded bytes are returned as a string because MemoryFiles and TestStream both hold their
// contents as strings. The length travels with the string, so zero bytes inside the PNG do no
// harm. The vector must hold at least width * height pixels.
std::string png_text(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> png = zarn::png::encode(pixels.data(), width, height);
    return {png.begin(), png.end()};
}

// Files held in memory, served to the library by path.
class MemoryFiles : public Rml::FileInterface {
public:
    // An open handle points at the string in this map. Adding other entries leaves it valid, since
    // std::map does not move its nodes, but an entry must not be erased or given new contents
    // while a handle on it is open.
    std::map<std::string, std::string> files;
    // Goes up with a successful Open and down with Close. TearDown expects zero, so a loader that
    // leaves a file open on any path a test takes fails that test.
    int open_count = 0;

    Rml::FileHandle Open(const Rml::String& path) override {
        const auto found = files.find(path);
        // Handle 0 stands for a file that could not be opened. It is returned before the count is
        // raised, so a failed Open needs no Close.
        if (found == files.end()) return 0;
        ++open_count;
        return Rml::FileHandle(new OpenFile{&found->second, 0});
    }
    void Close(Rml::FileHandle file) override {
        --open_count;
        delete reinterpret_cast<OpenFile*>(file);
    }
    size_t Read(void* buffer, size_t size, Rml::FileHandle file) override {
        auto* f = reinterpret_cast<OpenFile*>(file);
        // The subtraction cannot wrap, because Read and Seek both keep the position at or below
        // the size. With 10 bytes held and the position at 8, a request for 4 gives 2, and the
        // next one gives 0.
        const size_t n = std::min(size, f->data->size() - f->at);
        std::memcpy(buffer, f->data->data() + f->at, n);
        f->at += n;
        return n;
    }
    bool Seek(Rml::FileHandle file, long offset, int origin) override {
        auto* f = reinterpret_cast<OpenFile*>(file);
        // An origin that is neither SEEK_SET nor SEEK_CUR is measured from the end.
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(f->at) : long(f->data->size());
        // The end itself is a valid position, so seeking to it and asking Tell gives the file's
        // size. A refused seek leaves the position as it was.
        if (base + offset < 0 || size_t(base + offset) > f->data->size()) return false;
        f->at = size_t(base + offset);
        return true;
    }
    size_t Tell(Rml::FileHandle file) override { return reinterpret_cast<OpenFile*>(file)->at; }

private:
    struct OpenFile {
        // Borrowed from the files map, not owned; Close deletes the OpenFile and leaves the string
        // alone.
        std::string* data;
        size_t at;
    };
};

// A hidden window with SDL's OpenGL renderer drawing into a target texture.
class SdlTest : public ::testing::Test {
protected:
    // pixel() uses this width as its row length, so it fits only a target made at the fixture's
    // own size. PageTest, which draws into a larger one, indexes its pixels itself.
    static constexpr int width = 32;
    static constexpr int height = 24;

    // The steps build on one another: video, window, renderer, target. A failed ASSERT returns
    // from here at once, and googletest still calls TearDown, which therefore has to cope with
    // whatever was not yet made.
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO))
            << "SDL video: " << SDL_GetError() << " (run under tests/support/with_xvfb.sh; scripts/setup.sh)";
        window = SDL_CreateWindow("adapter test", width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, "opengl");
        ASSERT_NE(renderer, nullptr) << "SDL's OpenGL renderer over Mesa: " << SDL_GetError()
                                     << " (run scripts/setup.sh)";
        // An ASSERT inside make_target returns from make_target alone. This wrapper notices the
        // fatal failure and stops SetUp as well.
        ASSERT_NO_FATAL_FAILURE(make_target(width, height));
        Rml::SetFileInterface(&files);
    }
    // Draws into a new target of this size from here on.
    void make_target(int w, int h) {
        // The old texture is unbound before it is destroyed, so the renderer is not left drawing
        // into a target that is going away. On the first call there is no old texture and this
        // changes nothing.
        SDL_SetRenderTarget(renderer, nullptr);
        if (target) SDL_DestroyTexture(target);
        target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        ASSERT_NE(target, nullptr) << SDL_GetError();
        ASSERT_TRUE(SDL_SetRenderTarget(renderer, target)) << SDL_GetError();
    }
    void TearDown() override {
        // The library holds a plain pointer to files, a member of this fixture, so the pointer is
        // taken back before the fixture is destroyed.
        Rml::SetFileInterface(nullptr);
        EXPECT_EQ(files.open_count, 0);
        // Taken down in the reverse order of creation: the texture belongs to the renderer and the
        // renderer to the window. Destroying the renderer first would free the texture with it and
        // leave target dangling.
        if (target) SDL_DestroyTexture(target);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The target's pixels, bytes R, G, B, A.
    std::vector<uint32_t> read_target() {
        // Reads from the current render target, and a null rectangle means the whole viewport. A
        // test that narrows the viewport has to widen it again before reading, or it gets fewer
        // pixels back. The returned surface is the caller's to destroy.
        SDL_Surface* read = SDL_RenderReadPixels(renderer, nullptr);
        EXPECT_NE(read, nullptr) << SDL_GetError();
        if (!read) return {};
        // The renderer chooses the format of what it reads back. Converting it puts the channels
        // in the order rgba() packs them.
        SDL_Surface* surface = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ABGR8888);
        SDL_DestroySurface(read);
        std::vector<uint32_t> pixels(size_t(surface->w) * size_t(surface->h));
        // Rows are copied one at a time because a surface's pitch may be larger than its width
        // times four, while the vector is packed without gaps.
        for (int y = 0; y < surface->h; ++y) {
            std::memcpy(&pixels[size_t(y) * size_t(surface->w)],
                        static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                        size_t(surface->w) * 4);
        }
        SDL_DestroySurface(surface);
        return pixels;
    }
    uint32_t pixel(const std::vector<uint32_t>& pixels, int x, int y) {
        // Row by row from the top left: with a width of 32, pixel 13,5 is element 173. Nothing
        // checks the range, so x and y must lie inside the target.
        return pixels[size_t(y * width + x)];
    }

    // Copies a texture's texels into the target's corner as they are.
    void copy_texture(SDL_Texture* texture, int w, int h) {
        // Blending is off so that the target receives the texel values themselves, not a mix with
        // what was there. The setting stays on the texture, so a test that checks the texture's
        // blend mode has to do it before calling this.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        // Nearest sampling with a destination of the texture's own size puts one texel on one
        // pixel, with no filtering between neighbours.
        SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
        const SDL_FRect at{0, 0, float(w), float(h)};
        ASSERT_TRUE(SDL_RenderTexture(renderer, texture, nullptr, &at)) << SDL_GetError();
    }

    // The null defaults let TearDown tell what SetUp managed to create when it stopped half way.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* target = nullptr;
    MemoryFiles files;
};

// A rectangle as the library's geometry: four corners, two triangles.
struct Quad {
    std::vector<Rml::Vertex> vertices;
    // Both triangles use the diagonal from corner 0 to corner 2, so together they cover the
    // rectangle without a gap.
    std::vector<int> indices{0, 1, 2, 0, 2, 3};
    Quad(float x0, float y0, float x1, float y1, Rml::ColourbPremultiplied colour) {
        // Corners run from the top left through top right and bottom right to bottom left. Texture
        // coordinates go from 0 to 1 on both axes, so a texture is stretched over the whole
        // rectangle whatever its size.
        vertices = {{{x0, y0}, colour, {0, 0}},
                    {{x1, y0}, colour, {1, 0}},
                    {{x1, y1}, colour, {1, 1}},
                    {{x0, y1}, colour, {0, 1}}};
    }
};

// ---- the system interface

TEST_F(SdlTest, SystemInterfaceSetsTheCursorOfEachNameAndKeepsItForUnknownNames) {
    SystemInterface_SDL system(window);
    EXPECT_EQ(system.window, window);
    // The order of the rows matters. The empty name sets the default cursor just before the
    // unknown names, so those must leave the default in place. They also show that matching is
    // case-sensitive and that "rmlui-scrol", one letter short of the scroll prefix, is not taken
    // for it.
    const struct {
        const char* name;
        SDL_Cursor* cursor;
    } cases[] = {
        {"pointer", system.cursor_pointer},
        {"arrow", system.cursor_default},
        {"move", system.cursor_move},
        {"rmlui-scroll-up", system.cursor_move},
        {"rmlui-scroll", system.cursor_move},
        {"resize", system.cursor_resize},
        {"cross", system.cursor_cross},
        {"text", system.cursor_text},
        {"unavailable", system.cursor_unavailable},
        {"", system.cursor_default},
        // Outside the table: the cursor stays.
        {"wait", system.cursor_default},
        {"rmlui-scrol", system.cursor_default},
        {"Pointer", system.cursor_default},
    };
    for (const auto& c : cases) {
        // A cursor that could not be created would be null, and the comparison below would then
        // say nothing about the name lookup.
        ASSERT_NE(c.cursor, nullptr) << c.name << ": " << SDL_GetError();
        system.SetMouseCursor(c.name);
        EXPECT_EQ(SDL_GetCursor(), c.cursor) << "cursor name '" << c.name << "'";
    }
}

TEST_F(SdlTest, SystemInterfaceCopiesTheClipboardBothWays) {
    SystemInterface_SDL system(window);
    // The two escaped bytes are one accented letter in UTF-8, so the round trip also covers text
    // outside ASCII.
    system.SetClipboardText("disc: Krell\xc3\xa9 1");
    // Starts with text in it, to show that reading the clipboard replaces the string and does not
    // append to it.
    Rml::String text = "old";
    system.GetClipboardText(text);
    EXPECT_EQ(text, "disc: Krell\xc3\xa9 1");
    // Set behind the interface's back: the next read must ask SDL again and not return the text
    // the interface itself stored last.
    SDL_SetClipboardText("from SDL");
    system.GetClipboardText(text);
    EXPECT_EQ(text, "from SDL");
}

TEST_F(SdlTest, SystemInterfaceMakesTheCaretTheTextInputArea) {
    SystemInterface_SDL system(window);
    // The fractions are chosen to tell truncation from rounding: 10.7 must become 10 and 15.9 must
    // become 15, where rounding would give 11 and 16.
    system.ActivateKeyboard({10.7f, 20.2f}, 15.9f);
    SDL_Rect area{};
    // Starts at a value the call is not expected to give, so the 0 checked below must have been
    // written by SDL.
    int cursor = -1;
    ASSERT_TRUE(SDL_GetTextInputArea(window, &area, &cursor)) << SDL_GetError();
    EXPECT_EQ(area.x, 10);
    EXPECT_EQ(area.y, 20);
    EXPECT_EQ(area.w, 1);
    EXPECT_EQ(area.h, 15);
    EXPECT_EQ(cursor, 0);
    EXPECT_TRUE(SDL_TextInputActive(window));
    system.DeactivateKeyboard();
    EXPECT_FALSE(SDL_TextInputActive(window));
}

TEST_F(SdlTest, SystemInterfaceCountsSecondsOnThePerformanceCounter) {
    SystemInterface_SDL system(window);
    // SDL's tick count runs on the same counter: the time between two
    // readings of one clock lies between the times of the other clock read
    // just inside and just outside them, however long the thread is held off.
    const Uint64 outside0 = SDL_GetTicksNS();
    const double t0 = system.GetElapsedTime();
    const Uint64 inside0 = SDL_GetTicksNS();
    SDL_Delay(30);
    const Uint64 inside1 = SDL_GetTicksNS();
    const double t1 = system.GetElapsedTime();
    const Uint64 outside1 = SDL_GetTicksNS();
    EXPECT_GE(t0, 0.0);
    // Seconds as a double against whole nanoseconds: a rounding's leeway.
    constexpr double ROUNDING = 1e-9;
    // The inner pair of tick readings lies between t0 and t1, so its span can be no longer than
    // theirs. The outer pair encloses them and gives the upper limit in the same way.
    EXPECT_GE(t1 - t0, double(inside1 - inside0) / 1e9 - ROUNDING);
    EXPECT_LE(t1 - t0, double(outside1 - outside0) / 1e9 + ROUNDING);
    // SDL_Delay waits at least the time asked for, 30 ms or 30e6 ns. A span this long keeps the
    // two limits above from being met by a clock that stands still.
    EXPECT_GE(double(inside1 - inside0), 30e6);
}

// ---- the image loader

// A stream over bytes that may hide its size and that records its closing.
struct TestStream {
    std::string data;
    // When false the size callback answers -1, so the loader has to read until the end of the
    // stream without knowing its length beforehand.
    bool size_known = true;
    size_t at = 0;
    bool closed = false;

    // The stream is given the address of this object, so the TestStream must stay where it is and
    // outlive the stream. SDL_OpenIO copies the callback table, which is why a local one will do.
    SDL_IOStream* open() {
        SDL_IOStreamInterface io;
        // Clears the table and fills in the version SDL_OpenIO checks. The callbacks not set below
        // stay null, so the stream can be neither written nor sought.
        SDL_INIT_INTERFACE(&io);
        io.size = [](void* self) -> Sint64 {
            auto* s = static_cast<TestStream*>(self);
            return s->size_known ? Sint64(s->data.size()) : -1;
        };
        io.read = [](void* self, void* ptr, size_t size, SDL_IOStatus* status) -> size_t {
            auto* s = static_cast<TestStream*>(self);
            // Hands out what is left when more is asked for. The position never passes the size,
            // so the difference cannot wrap.
            const size_t n = std::min(size, s->data.size() - s->at);
            std::memcpy(ptr, s->data.data() + s->at, n);
            s->at += n;
            // SDL takes the reason for a read of zero bytes from this status; end of file marks it
            // as the normal end and not as an error.
            if (n == 0) *status = SDL_IO_STATUS_EOF;
            return n;
        };
        // Records the call and frees nothing, so the test can still look at closed after the
        // stream is gone.
        io.close = [](void* self) {
            static_cast<TestStream*>(self)->closed = true;
            return true;
        };
        return SDL_OpenIO(&io, this);
    }
};

TEST_F(SdlTest, ImageLoaderDecodesPngIntoRgbaRowsAndRefusesOtherTypes) {
    // The colours are not premultiplied, and some have an alpha of 128, 4 or 0. The comparison
    // below wants them back unchanged, so the loader must leave premultiplying to LoadTexture.
    const std::vector<uint32_t> image = {rgba(255, 0, 0, 128), rgba(1, 2, 3, 4),
                                         rgba(9, 8, 7, 255),   rgba(0, 0, 0, 0),
                                         rgba(50, 60, 70, 80), rgba(255, 255, 255, 255)};
    const std::string png = png_text(image, 3, 2);
    // The type is compared without regard to case, and a null or empty one is accepted. The row
    // with percent signs shows that the type is put into the message as plain text and not used as
    // a format.
    const struct {
        const char* type;
        bool size_known;
        const char* error;  // null: it loads
    } cases[] = {
        {"png", true, nullptr},
        {"PNG", true, nullptr},
        {"pNg", false, nullptr},
        {nullptr, true, nullptr},
        {"", false, nullptr},
        {"jpg", true, "IMG_LoadTyped_IO: only PNG is supported (got jpg)"},
        {"png.jpg", true, "IMG_LoadTyped_IO: only PNG is supported (got png.jpg)"},
        {"%s%n", true, "IMG_LoadTyped_IO: only PNG is supported (got %s%n)"},
    };
    for (const auto& c : cases) {
        // Covers both rules of ownership: with close set the loader closes the stream even when it
        // refuses the type, and without it the stream is still open and the caller's to close.
        for (bool close : {true, false}) {
            SCOPED_TRACE(std::string("type ") + (c.type ? c.type : "(null)") + (close ? ", closed" : ""));
            TestStream stream{png, c.size_known};
            SDL_IOStream* io = stream.open();
            ASSERT_NE(io, nullptr) << SDL_GetError();
            // Clears what earlier cases left behind, so a message found below comes from this
            // load.
            SDL_ClearError();
            SDL_Surface* surface = IMG_LoadTyped_IO(io, close, c.type);
            // Checked before the test closes the stream itself, since that would set the flag too.
            EXPECT_EQ(stream.closed, close);
            if (!close) SDL_CloseIO(io);
            if (c.error) {
                EXPECT_EQ(surface, nullptr);
                EXPECT_STREQ(SDL_GetError(), c.error);
                continue;
            }
            ASSERT_NE(surface, nullptr) << SDL_GetError();
            EXPECT_EQ(surface->format, SDL_PIXELFORMAT_ABGR8888);
            ASSERT_EQ(surface->w, 3);
            ASSERT_EQ(surface->h, 2);
            for (int y = 0; y < 2; ++y) {
                const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
                // Twelve bytes are three pixels of four bytes. The row's start is found through
                // the pitch, so padding at the end of a row is not compared.
                EXPECT_EQ(std::memcmp(row, &image[size_t(y) * 3], 12), 0) << "row " << y;
            }
            SDL_DestroySurface(surface);
        }
    }
}

TEST_F(SdlTest, ImageLoaderReportsAMissingStreamAndTheDecodersMessage) {
    EXPECT_EQ(IMG_LoadTyped_IO(nullptr, true, "png"), nullptr);
    EXPECT_STREQ(SDL_GetError(), "IMG_LoadTyped_IO: no stream");

    // The smallest valid image, cut in half below to get a file that begins as a PNG and then
    // breaks off.
    const std::string png = png_text({rgba(1, 2, 3, 4)}, 1, 1);
    for (const std::string& bytes :
         {std::string("not a png at all"), png.substr(0, png.size() / 2), std::string()}) {
        // The decoder is asked directly first, and its message becomes the expected text. The test
        // thus follows the decoder's wording and fixes just the prefix the loader adds.
        zarn::png::Image image;
        std::string message;
        ASSERT_FALSE(
            zarn::png::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, &message));
        TestStream stream{bytes};
        EXPECT_EQ(IMG_LoadTyped_IO(stream.open(), true, "png"), nullptr);
        EXPECT_TRUE(stream.closed);
        EXPECT_EQ(SDL_GetError(), "PNG: " + message);
    }
}

// ---- textures

TEST_F(SdlTest, LoadTextureReadsThroughTheFileInterfaceAndPremultiplies) {
    const std::string png =
        png_text({rgba(255, 0, 0, 128), rgba(10, 20, 30, 255), rgba(200, 100, 50, 0)}, 3, 1);
    // One path has its extension in capitals. The other has a dot in its directory and none in its
    // file name, so it must load as a file without a type and not as one of type "v2/plain".
    files.files["art/red.PNG"] = png;
    files.files["art.v2/plain"] = png;
    RenderInterface_SDL render(renderer);
    for (const char* source : {"art/red.PNG", "art.v2/plain"}) {
        SCOPED_TRACE(source);
        Rml::Vector2i size;
        const Rml::TextureHandle texture = render.LoadTexture(size, source);
        ASSERT_NE(texture, 0u) << SDL_GetError();
        EXPECT_EQ(size, Rml::Vector2i(3, 1));
        auto* sdl_texture = reinterpret_cast<SDL_Texture*>(texture);
        SDL_BlendMode mode{};
        ASSERT_TRUE(SDL_GetTextureBlendMode(sdl_texture, &mode));
        EXPECT_EQ(mode, render.blend_mode);

        // A colour found in none of the texels, so the pixel just right of the image shows that
        // three were drawn and no more.
        SDL_SetRenderDrawColor(renderer, 9, 9, 9, 9);
        SDL_RenderClear(renderer);
        copy_texture(sdl_texture, 3, 1);
        const auto pixels = read_target();
        // Premultiplied from the file's values: 255 * 128 / 255 is 128, an alpha of 255 leaves the
        // colour alone, and an alpha of 0 turns 200, 100, 50 into zeros.
        EXPECT_EQ(pixel(pixels, 0, 0), rgba(128, 0, 0, 128));
        EXPECT_EQ(pixel(pixels, 1, 0), rgba(10, 20, 30, 255));
        EXPECT_EQ(pixel(pixels, 2, 0), rgba(0, 0, 0, 0));
        EXPECT_EQ(pixel(pixels, 3, 0), rgba(9, 9, 9, 9));
        render.ReleaseTexture(texture);
    }
}

TEST_F(SdlTest, LoadTextureFailsQuietlyWithTheReasonInSdlsError) {
    const std::string png = png_text({rgba(1, 2, 3, 4)}, 1, 1);
    files.files["art/red.jpg"] = png;
    files.files["art/empty.png"] = "";
    // Twenty bytes end inside the PNG's header chunk, after the eight-byte signature.
    files.files["art/broken.png"] = png.substr(0, 20);
    RenderInterface_SDL render(renderer);
    // The error column is compared as a prefix. "PNG: " leaves the decoder's own words open, and
    // the empty entry for the missing file accepts any message.
    const struct {
        const char* source;
        std::string error;
    } cases[] = {
        {"art/red.jpg", "IMG_LoadTyped_IO: only PNG is supported (got jpg)"},
        {"art/empty.png", "IMG_LoadTyped_IO: no stream"},
        {"art/broken.png", "PNG: "},
        {"art/missing.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        SDL_ClearError();
        // An unlikely size to start with, so that a failed load that wrote to it would be noticed.
        Rml::Vector2i size{-7, -7};
        EXPECT_EQ(render.LoadTexture(size, c.source), 0u);
        EXPECT_EQ(size, Rml::Vector2i(-7, -7));
        EXPECT_EQ(std::string(SDL_GetError()).substr(0, c.error.size()), c.error);
    }
}

TEST_F(SdlTest, GenerateTextureTakesPremultipliedBytesAsTheyAre) {
    // Four texels in row order, sixteen bytes for 2 by 2, with colours already multiplied by their
    // alpha. If they were multiplied again, 64, 32, 16 at an alpha of 128 would come out at about
    // half.
    const std::vector<Rml::byte> bytes = {255, 0, 0, 255, 64, 32, 16, 128, 0, 0, 0, 0, 1, 2, 3, 4};
    RenderInterface_SDL render(renderer);
    const Rml::TextureHandle texture = render.GenerateTexture(bytes, {2, 2});
    ASSERT_NE(texture, 0u) << SDL_GetError();
    SDL_BlendMode mode{};
    SDL_GetTextureBlendMode(reinterpret_cast<SDL_Texture*>(texture), &mode);
    EXPECT_EQ(mode, render.blend_mode);
    copy_texture(reinterpret_cast<SDL_Texture*>(texture), 2, 2);
    const auto pixels = read_target();
    EXPECT_EQ(pixel(pixels, 0, 0), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(pixels, 1, 0), rgba(64, 32, 16, 128));
    EXPECT_EQ(pixel(pixels, 0, 1), rgba(0, 0, 0, 0));
    EXPECT_EQ(pixel(pixels, 1, 1), rgba(1, 2, 3, 4));
    render.ReleaseTexture(texture);

    // Fewer bytes than the size needs, or no size: nothing is read.
    EXPECT_EQ(render.GenerateTexture(Rml::Span<const Rml::byte>(bytes).first(15), {2, 2}), 0u);
    EXPECT_EQ(render.GenerateTexture(bytes, {0, 2}), 0u);
    // Both sides are negative because their product is positive: -2 times -2 texels of four bytes
    // makes 16, just what the span holds. A check of the byte count alone would let this size
    // through.
    EXPECT_EQ(render.GenerateTexture(bytes, {-2, -2}), 0u);
    render.ReleaseTexture(0);
}

// ---- drawing

TEST_F(SdlTest, BeginFrameClearsTheWholeTargetToOpaqueBlackAndBlendsPremultiplied) {
    RenderInterface_SDL render(renderer);
    // The renderer is put into a state BeginFrame must undo: a small viewport, no blending and a
    // translucent draw colour left over from other drawing.
    const SDL_Rect corner{4, 4, 8, 8};
    SDL_SetRenderViewport(renderer, &corner);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 200, 100, 50, 25);
    SDL_RenderClear(renderer);
    render.BeginFrame();
    SDL_Rect viewport{};
    SDL_GetRenderViewport(renderer, &viewport);
    EXPECT_EQ(viewport.w, width);
    EXPECT_EQ(viewport.h, height);
    SDL_BlendMode mode{};
    SDL_GetRenderDrawBlendMode(renderer, &mode);
    EXPECT_EQ(mode, render.blend_mode);
    const auto pixels = read_target();
    // Counts the whole target, so a clear limited to the 8 by 8 corner, or one that left the alpha
    // of 25, would fail.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), rgba(0, 0, 0, 255)), width * height);
}

TEST_F(SdlTest, GeometryIsDrawnTranslatedWithPremultipliedColoursOverTheFrame) {
    RenderInterface_SDL render(renderer);
    render.BeginFrame();
    const Quad white(0, 0, 8, 8, {255, 255, 255, 255});
    const Quad half_red(0, 0, 4, 4, {128, 0, 0, 128});
    const Rml::CompiledGeometryHandle a = render.CompileGeometry(white.vertices, white.indices);
    const Rml::CompiledGeometryHandle b = render.CompileGeometry(half_red.vertices, half_red.indices);
    // White covers x 10 to 17 and y 2 to 9. The red drawn next covers x 12 to 15 and y 4 to 7, so
    // pixel 16,7 is the first to its right that is still white.
    render.RenderGeometry(a, {10, 2}, 0);
    render.RenderGeometry(b, {12, 4}, 0);  // half over the white, half over black
    // Four rows from 20 on reach row 23, the last of the target, and the columns start at its left
    // edge, so an offset by one pixel shows at either side.
    render.RenderGeometry(b, {0, 20}, 0);
    // Released before the target is read: once RenderGeometry has returned, the drawing may no
    // longer depend on the handle.
    render.ReleaseGeometry(a);
    render.ReleaseGeometry(b);
    const auto pixels = read_target();
    // Over white: 128 + 255 * 127 / 255 = 255 for red, 127 for green and blue.
    EXPECT_EQ(pixel(pixels, 10, 2), rgba(255, 255, 255, 255));
    EXPECT_EQ(pixel(pixels, 13, 5), rgba(255, 127, 127, 255));
    EXPECT_EQ(pixel(pixels, 15, 7), rgba(255, 127, 127, 255));
    EXPECT_EQ(pixel(pixels, 16, 7), rgba(255, 255, 255, 255));
    EXPECT_EQ(pixel(pixels, 18, 7), rgba(0, 0, 0, 255));
    // Over black: the colour itself, alpha kept opaque.
    EXPECT_EQ(pixel(pixels, 0, 20), rgba(128, 0, 0, 255));
    EXPECT_EQ(pixel(pixels, 3, 23), rgba(128, 0, 0, 255));
    EXPECT_EQ(pixel(pixels, 4, 20), rgba(0, 0, 0, 255));
    EXPECT_EQ(pixel(pixels, 0, 19), rgba(0, 0, 0, 255));
}

TEST_F(SdlTest, TexturedGeometryIsModulatedByTheVertexColour) {
    RenderInterface_SDL render(renderer);
    const std::vector<Rml::byte> texels = {200, 100, 50, 255, 128, 0, 0, 128};
    const Rml::TextureHandle texture = render.GenerateTexture(texels, {2, 1});
    ASSERT_NE(texture, 0u);
    render.BeginFrame();
    const Quad opaque(0, 0, 2, 1, {255, 255, 255, 255});
    // White at half strength, premultiplied, so colour and alpha of the texture are scaled
    // together.
    const Quad faded(0, 0, 2, 1, {128, 128, 128, 128});
    // The opaque quad goes to row 0 and the faded one to row 1, one pixel for each texel.
    for (const auto& [quad, y] : {std::pair{&opaque, 0}, std::pair{&faded, 1}}) {
        const auto g = render.CompileGeometry(quad->vertices, quad->indices);
        render.RenderGeometry(g, {0, float(y)}, texture);
        render.ReleaseGeometry(g);
    }
    render.ReleaseTexture(texture);
    const auto pixels = read_target();
    // Allows a difference of one step in each of the four channels, as the products do not come
    // out whole: 200 * 128 / 255 is 100.4.
    const auto near = [](uint32_t got, uint32_t want) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int(got >> shift & 255) - int(want >> shift & 255)) > 1) return false;
        return true;
    };
    EXPECT_PRED2(near, pixel(pixels, 0, 0), rgba(200, 100, 50, 255));
    EXPECT_PRED2(near, pixel(pixels, 1, 0), rgba(128, 0, 0, 255));
    EXPECT_PRED2(near, pixel(pixels, 0, 1), rgba(100, 50, 25, 255));
    // Texel and vertex colour multiply to 128 * 128 / 255, about 64. Over opaque black the red is
    // kept as it is and the alpha stays at 255.
    EXPECT_PRED2(near, pixel(pixels, 1, 1), rgba(64, 0, 0, 255));
}

TEST_F(SdlTest, ScissorIsStoredWhileDisabledAndAppliedOnceEnabled) {
    RenderInterface_SDL render(renderer);
    // Corners become a position and a size: from 2,1 to 6,4 is 4 wide and 3 high, the far corner
    // left out.
    render.SetScissorRegion(Rml::Rectanglei::FromCorners({2, 1}, {6, 4}));
    EXPECT_FALSE(render.scissor_enabled);
    EXPECT_FALSE(SDL_RenderClipEnabled(renderer));
    EXPECT_EQ(render.scissor.x, 2);
    EXPECT_EQ(render.scissor.y, 1);
    EXPECT_EQ(render.scissor.w, 4);
    EXPECT_EQ(render.scissor.h, 3);

    render.EnableScissorRegion(true);
    EXPECT_TRUE(SDL_RenderClipEnabled(renderer));
    SDL_Rect clip{};
    SDL_GetRenderClipRect(renderer, &clip);
    EXPECT_TRUE(clip.x == 2 && clip.y == 1 && clip.w == 4 && clip.h == 3);

    // The frame begins with the clip on. The last loop wants black outside the regions, so the
    // clear has to reach past the clip, and green inside them alone, so the clip has to survive
    // BeginFrame.
    render.BeginFrame();
    // As large as the target, so what is green at the end shows exactly where drawing was let
    // through.
    const Quad all(0, 0, float(width), float(height), {0, 255, 0, 255});
    const auto g = render.CompileGeometry(all.vertices, all.indices);
    render.RenderGeometry(g, {}, 0);
    // While enabled a new region applies at once; an inverted one clips all.
    render.SetScissorRegion(Rml::Rectanglei::FromCorners({20, 10}, {22, 11}));
    SDL_GetRenderClipRect(renderer, &clip);
    EXPECT_TRUE(clip.x == 20 && clip.y == 10 && clip.w == 2 && clip.h == 1);
    render.RenderGeometry(g, {}, 0);
    // Taken as they stand, these corners would give a width of -20 and a height of -15. Both are
    // held at 0, and the draw that follows must leave no pixel behind.
    render.SetScissorRegion(Rml::Rectanglei::FromCorners({30, 20}, {10, 5}));
    EXPECT_TRUE(render.scissor.w == 0 && render.scissor.h == 0);
    render.RenderGeometry(g, {}, 0);
    render.EnableScissorRegion(false);
    EXPECT_FALSE(render.scissor_enabled);
    EXPECT_FALSE(SDL_RenderClipEnabled(renderer));
    render.ReleaseGeometry(g);

    const auto pixels = read_target();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Twelve pixels from the first region and two from the second; the inverted region
            // adds none.
            const bool inside = (x >= 2 && x < 6 && y >= 1 && y < 4) || (x >= 20 && x < 22 && y == 10);
            ASSERT_EQ(pixel(pixels, x, y), inside ? rgba(0, 255, 0, 255) : rgba(0, 0, 0, 255))
                << x << "," << y;
        }
    }
}

TEST_F(SdlTest, VertexScratchGrowsByHalfAgainAndSteadyDrawingAllocatesNothing) {
    RenderInterface_SDL render(renderer);
    render.BeginFrame();
    EXPECT_EQ(render.vertex_capacity, 0u);
    // The vertices lie on one point, so the triangles cover nothing; only their number counts
    // here. The loop tests i + 2 < n because n - 2 would wrap for an empty mesh. Four vertices
    // give one triangle, and six and seven give two.
    const auto with_vertices = [&](size_t n) {
        std::vector<Rml::Vertex> v(n, Rml::Vertex{{1, 1}, {255, 255, 255, 255}, {}});
        std::vector<int> indices;
        for (size_t i = 0; i + 2 < n; i += 3) indices.insert(indices.end(), {int(i), int(i + 1), int(i + 2)});
        return render.CompileGeometry(v, indices);
    };
    const Rml::CompiledGeometryHandle none = with_vertices(0), four = with_vertices(4),
                                      six = with_vertices(6), seven = with_vertices(7);
    render.RenderGeometry(none, {}, 0);
    EXPECT_EQ(render.vertex_capacity, 0u);
    render.RenderGeometry(four, {}, 0);
    // Room for the four needed plus half of that: 4 + 2.
    EXPECT_EQ(render.vertex_capacity, 6u);
    // Kept to show that a mesh of six, which just fills the capacity, is drawn from the same
    // memory.
    const SDL_Vertex* scratch = render.vertices.get();
    render.RenderGeometry(six, {}, 0);
    EXPECT_EQ(render.vertex_capacity, 6u);
    EXPECT_EQ(render.vertices.get(), scratch);
    render.RenderGeometry(seven, {}, 0);
    // Growth is reckoned from the number needed, not from the old capacity: 7 + 7 / 2 is 10, where
    // half again on 6 would give 9.
    EXPECT_EQ(render.vertex_capacity, 10u);
    // Drawing handle 0 is part of the test; it must return without touching the scratch.
    render.RenderGeometry(0, {}, 0);

    // Taken after the largest mesh has been drawn once, so the growth itself is not counted. The
    // forty draws that follow all fit into ten vertices.
    const uint64_t before = zarn::test::thread_heap_allocations();
    for (int i = 0; i < 10; ++i)
        for (auto g : {four, six, seven, none}) render.RenderGeometry(g, {float(i), 0}, 0);
    EXPECT_EQ(zarn::test::thread_heap_allocations(), before);
    EXPECT_EQ(render.vertex_capacity, 10u);
    for (auto g : {none, four, six, seven}) render.ReleaseGeometry(g);
    render.ReleaseGeometry(0);
}

// ---- a page drawn by both renderers

// Boxes with borders of four colours, translucent layers, a clipped child,
// text in two colours and an image with graded alpha.
constexpr int page_width = 160;
// The sizes are repeated in the style sheets of both pages, and the backdrop image is made to
// them. They have to be changed together.
constexpr int page_height = 120;
// The image's path is relative to the address the page is loaded under, page/page.rml, and so
// becomes page/art.png. The spill box is larger than the clip box around it, so the page cannot
// come out right without the scissor.
const char* const page_rml = R"(<rml><head><style>
body { width: 160px; height: 120px; background-color: rgba(40, 80, 120, 200);
       font-family: Inter; font-size: 14px; line-height: 18px; color: #f0e0c0; }
div { display: block; }
#panel { position: absolute; left: 8px; top: 6px; width: 70px; height: 40px; background-color: #c03020;
         border-top-width: 2px; border-right-width: 4px; border-bottom-width: 3px; border-left-width: 1px;
         border-top-color: #ffffff; border-right-color: #00ff00; border-bottom-color: rgba(0, 0, 255, 128);
         border-left-color: #ffff00; }
#veil { position: absolute; left: 40px; top: 20px; width: 60px; height: 50px;
        background-color: rgba(255, 255, 255, 96); }
#clip { position: absolute; left: 90px; top: 60px; width: 50px; height: 30px; overflow: hidden;
        background-color: rgba(0, 0, 0, 128); }
#spill { width: 100px; height: 100px; margin-left: 10px; background-color: rgba(0, 200, 100, 180); }
#label { position: absolute; left: 6px; top: 84px; }
#faint { color: rgba(255, 255, 255, 100); }
img { position: absolute; left: 110px; top: 8px; width: 16px; height: 12px; }
</style></head><body>
<div id="panel"></div><div id="veil"></div>
<div id="clip"><div id="spill"></div></div>
<div id="label">Krellmark <span id="faint">1.0 beta</span></div>
<img src="art.png"/>
</body></rml>)";

class PageTest : public SdlTest {
protected:
    // The base fixture has to succeed first; if it does not, this returns before preparing images
    // nobody will draw.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SdlTest::SetUp());
        // The factors keep the channels within a byte: red reaches 15 * 17 = 255, green falls from
        // 255 to 35, and alpha reaches (15 + 11) * 9 = 234. The picture thus runs from fully
        // transparent to nearly opaque.
        std::vector<uint32_t> art(16 * 12);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 16; ++x) art[y * 16 + x] = rgba(x * 17, 255 - y * 20, 200, (x + y) * 9);
        files.files["page/art.png"] = png_text(art, 16, 12);
        // Opaque, a colour of its own in every pixel.
        std::vector<uint32_t> backdrop(size_t(page_width) * page_height);
        // Red ends at 159 * 255 / 160 = 253 and green at 238, so neither spills over. Red rises
        // with x and green with y, so a picture shifted by a pixel does not match itself.
        for (uint32_t y = 0; y < uint32_t(page_height); ++y)
            for (uint32_t x = 0; x < uint32_t(page_width); ++x)
                backdrop[y * page_width + x] = rgba(x * 255 / page_width, y * 2, (x ^ y) & 255, 255);
        files.files["page/backdrop.png"] = png_text(backdrop, page_width, page_height);
    }

    // Defined further down, since its body needs SoftRendererWithSharedEdges to be complete.
    void compare_renderers(const char* rml, const std::string& name);

    // Lays the page out in a session of the library with this renderer and
    // hands the context to draw.
    template <typename Draw>
    void draw_page(Rml::RenderInterface& render, const char* rml, Draw draw) {
        // The session lives for this call alone, so the renderer passed in outlives it and can
        // still be asked to release what the library holds.
        rml_test::Session session(&render);
        // Set after the session is made, so that the page's images are looked up in files from
        // here on.
        Rml::SetFileInterface(&files);
        Rml::Context* context = session.context({page_width, page_height});
        ASSERT_NE(context, nullptr);
        // The second argument is the page's address, against which its relative image paths are
        // resolved.
        Rml::ElementDocument* document = context->LoadDocumentFromMemory(rml, "page/page.rml");
        ASSERT_NE(document, nullptr) << session.system.log();
        document->Show();
        context->Update();
        // Runs while session and document are alive. Pixels have to be taken inside draw or from
        // the renderer's own buffer.
        draw(*context);
        // An empty log means that nothing was reported while loading or drawing. Without this
        // check an image missing in both renderers would compare as equal.
        EXPECT_EQ(session.system.log(), "");
    }
};

// The software renderer draws a pixel whose centre lies exactly on an edge
// from every triangle that has the edge; where two textured triangles share
// one, such pixels are laid on twice. This one notes them, so that the
// comparison can leave them out.
class SoftRendererWithSharedEdges : public SoftRenderer {
public:
    // One flag per pixel in row order. Flags are set and not cleared, so they gather over
    // everything drawn with this object; it serves one page at the page's size.
    std::vector<bool> twice = std::vector<bool>(size_t(page_width * page_height));

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override {
        const Rml::CompiledGeometryHandle handle = SoftRenderer::CompileGeometry(vertices, indices);
        // Keeps a copy of its own, since the spans are mere views and the base class does not hand
        // the mesh back. The handle is the base's, so both know the mesh by the same key.
        meshes[handle] = {{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
        return handle;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override {
        // Noted at drawing time because the translation decides which pixel centres an edge meets.
        // The lookup with at() throws for a handle that was not compiled here or was already
        // released.
        if (texture) note_shared_edges(meshes.at(handle), translation);
        SoftRenderer::RenderGeometry(handle, translation, texture);
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle handle) override {
        meshes.erase(handle);
        SoftRenderer::ReleaseGeometry(handle);
    }

private:
    struct Mesh {
        std::vector<Rml::Vertex> vertices;
        std::vector<int> indices;
    };
    void note_shared_edges(const Mesh& mesh, Rml::Vector2f t) {
        // Counts how many triangles use an edge. The key holds the smaller index first, so
        // direction does not matter. For indices 0, 1, 2, 0, 2, 3 just the edge 0-2 is counted
        // twice. Edges are matched by index: two vertices at the same place with different indices
        // do not make a shared edge.
        std::map<std::pair<int, int>, int> edges;
        for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3)
            for (int e = 0; e < 3; ++e) {
                // The remainder closes the triangle: after corners 0-1 and 1-2 comes 2-0.
                const int a = mesh.indices[k + size_t(e)], b = mesh.indices[k + size_t(e + 1) % 3];
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        for (const auto& [edge, count] : edges) {
            if (count < 2) continue;
            const Rml::Vector2f a = mesh.vertices[size_t(edge.first)].position + t;
            const Rml::Vector2f b = mesh.vertices[size_t(edge.second)].position + t;
            // Walks the edge's bounding box, cut to the page so that no index falls outside twice.
            // The 1 added takes in the pixel that holds the far end.
            for (int y = std::max(0, int(std::min(a.y, b.y)));
                 y < std::min(page_height, int(std::max(a.y, b.y)) + 1); ++y)
                for (int x = std::max(0, int(std::min(a.x, b.x)));
                     x < std::min(page_width, int(std::max(a.x, b.x)) + 1); ++x) {
                    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                    // Comparing cross products avoids a division, so upright and level edges need
                    // no special case; the other four conditions cut the line down to the edge.
                    // From 0,0 to 8,8 the centre 3.5,3.5 gives 28 on both sides and is marked.
                    // From 0,0 to 8,4 a centre would need px = 2 * py, a whole number, so none is.
                    if ((px - a.x) * (b.y - a.y) == (py - a.y) * (b.x - a.x) && px >= std::min(a.x, b.x) &&
                        px <= std::max(a.x, b.x) && py >= std::min(a.y, b.y) && py <= std::max(a.y, b.y))
                        twice[size_t(y * page_width + x)] = true;
                }
        }
    }
    std::map<Rml::CompiledGeometryHandle, Mesh> meshes;
};

// Draws the page with both renderers, keeps both pictures as NAME-sdl.png and
// NAME-soft.png, and compares them pixel by pixel.
void PageTest::compare_renderers(const char* rml, const std::string& name) {
    // Replaces the fixture's small target before anything is drawn; read_target then returns
    // page_width * page_height pixels.
    ASSERT_NO_FATAL_FAILURE(make_target(page_width, page_height));
    std::vector<uint32_t> sdl;
    RenderInterface_SDL render(renderer);
    draw_page(render, rml, [&](Rml::Context& context) {
        // The picture of the third frame, as the launcher's screenshots take it.
        for (int frame = 0; frame < 3; ++frame) {
            // Follows the order a frame needs: bring the layout up to date, clear the target, then
            // let the library draw into it.
            context.Update();
            render.BeginFrame();
            context.Render();
        }
        // Read once, after the last frame. BeginFrame clears the target, so the earlier frames do
        // not show through.
        sdl = read_target();
    });

    SoftRendererWithSharedEdges soft;
    soft.resize(page_width, page_height);
    // One frame is enough here, as draw_page has already updated the context.
    draw_page(soft, rml, [&](Rml::Context& context) { context.Render(); });
    // BeginFrame starts the SDL picture from opaque black, so the software picture is laid over
    // the same ground before the two are compared.
    std::vector<uint32_t> reference(size_t(page_width * page_height), rgba(0, 0, 0, 255));
    blend_over(reference.data(), page_width, page_height, soft.pixels.data(), page_width, page_height, 0, 0);

    // Must hold before the loops below, which index both pictures with one number.
    ASSERT_EQ(sdl.size(), reference.size());
    // Joined to the slash at compile time, so the macro has to be a string literal.
    const std::string dir = RML_SDL_OUTPUT_DIR "/";
    // Written before the comparison, so that both pictures are there to look at when it fails.
    zarn::png::write_file(dir + name + "-sdl.png", sdl.data(), page_width, page_height);
    zarn::png::write_file(dir + name + "-soft.png", reference.data(), page_width, page_height);
    // Rounding differs by a step or two: SDL divides by 255 in floating point
    // and premultiplies loaded images truncating, the software renderer rounds.
    constexpr int tolerance = 2;
    int differing = 0, worst = 0, shared_edge_pixels = 0;
    std::string first_mismatch;
    // Prints the packed value, alpha first and red last: opaque red appears as 0xff0000ff. Ten
    // characters and the closing zero fit into the sixteen.
    const auto hex = [](uint32_t p) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", p);
        return std::string(text);
    };
    for (int y = 0; y < page_height; ++y) {
        for (int x = 0; x < page_width; ++x) {
            const size_t i = size_t(y * page_width + x);
            int largest = 0;
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(largest,
                                   std::abs(int(sdl[i] >> shift & 255) - int(reference[i] >> shift & 255)));
            // Counts every difference, even one within the tolerance and on shared edges. The
            // number is printed and not tested.
            differing += largest > 0;
            // Pixels laid on twice stay out of the worst difference, but those beyond the
            // tolerance are counted, so that the exemption has a limit.
            if (soft.twice[i]) {
                shared_edge_pixels += largest > tolerance;
                continue;
            }
            worst = std::max(worst, largest);
            if (largest > tolerance && first_mismatch.empty()) {
                first_mismatch = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + hex(sdl[i]) +
                                 " against " + hex(reference[i]);
            }
        }
    }
    EXPECT_LE(worst, tolerance) << "first beyond it: " << first_mismatch;
    std::printf("%s: %d of %zu pixels differ, by at most %d; %d more on shared edges\n", name.c_str(),
                differing, sdl.size(), worst, shared_edge_pixels);
    // Keeps the exemption small: a fault that spreads along the diagonals of the textured quads
    // would exceed it.
    EXPECT_LT(shared_edge_pixels, 16);
    // The page is drawn, not blank: there is something to compare.
    EXPECT_GT(
        std::count_if(reference.begin(), reference.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }),
        page_width * page_height / 2);
}

TEST_F(PageTest, DrawsAPageAsTheSoftwareRendererDoesOverBlack) {
    compare_renderers(page_rml, "page");
}

// The same over an opaque picture: a textured, coloured backdrop with bands
// of colour, seen through a shade and a nearly opaque panel (as the
// launcher's settings panel lies over its screen), translucent boxes, text
// and an image with graded alpha. What lies behind a translucent layer shows
// only here, where the destination is not black.
const char* const backdrop_rml = R"(<rml><head><style>
body { width: 160px; height: 120px; background-color: #204060;
       font-family: Inter; font-size: 14px; line-height: 18px; color: #f0e0c0; }
div { display: block; }
#backdrop { position: absolute; left: 0; top: 0; width: 160px; height: 120px; }
.band { position: absolute; left: 0; width: 160px; height: 20px; }
#b0 { top: 10px; background-color: #e0c020; } #b1 { top: 60px; background-color: #20e0a0; }
#shade { position: absolute; left: 0; top: 0; width: 80px; height: 120px; background-color: #000000b4; }
#panel { position: absolute; left: 10px; top: 30px; width: 100px; height: 60px; background-color: #111725f4;
         border: 1px solid #2f3a55; }
#glass { position: absolute; left: 90px; top: 5px; width: 60px; height: 100px;
         background-color: rgba(255, 64, 32, 100); }
#under { position: absolute; left: 4px; top: 44px; font-size: 20px; font-weight: 700; color: #ffffff; }
#label { position: absolute; left: 14px; top: 70px; }
#faint { color: rgba(255, 255, 255, 120); }
#icon { position: absolute; left: 120px; top: 70px; width: 16px; height: 12px; }
</style></head><body>
<img id="backdrop" src="backdrop.png"/>
<div class="band" id="b0"></div><div class="band" id="b1"></div>
<div id="under">Krellmark</div><div id="shade"></div><div id="panel"></div><div id="glass"></div>
<div id="label">Krellmark <span id="faint">beta</span></div>
<img id="icon" src="art.png"/>
</body></rml>)";

// The shade's alpha, b4, is 180 of 255, so about 29 percent of the picture behind it remains. The
// panel's, f4, is 244 and leaves 11 parts in 255, little enough that an error in blending the
// background would be easy to miss by eye.
TEST_F(PageTest, DrawsTranslucentLayersOverAPictureAsTheSoftwareRendererDoes) {
    compare_renderers(backdrop_rml, "backdrop");
}

}  // namespace
}  // namespace kelvara::frontend
