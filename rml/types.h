// The value types of the user-interface library: vectors, rectangles,
// colours, vertices, handles and the enumerations that its interfaces and
// elements take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Rml {

using String = std::string;
using byte = unsigned char;
// A non-owning view: it copies nothing, so the array or vector behind it must outlive it. Use
// Span<const T> for read-only access.
template <typename T>
using Span = std::span<T>;

// Both components start at zero. The scale factor has the component type, so multiplying a
// Vector2i by 1.5f first truncates the factor to 1 and leaves the vector unchanged.
template <typename T>
struct Vector2 {
    T x{};
    T y{};
    constexpr Vector2() = default;
    constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
    constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
    constexpr Vector2& operator+=(Vector2 o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    // Compares exactly, with no tolerance, so float vectors that differ only by rounding are
    // unequal.
    constexpr bool operator==(const Vector2&) const = default;
};
using Vector2i = Vector2<int>;
using Vector2f = Vector2<float>;

// An axis-aligned rectangle from corner p0 (inclusive) to corner p1.
template <typename T>
struct Rectangle {
    Vector2<T> p0;
    Vector2<T> p1;
    // The corners are stored as given, not sorted: if b lies left of or above a, Width() or
    // Height() is negative.
    static constexpr Rectangle FromCorners(Vector2<T> a, Vector2<T> b) { return {a, b}; }
    // Position (10, 20) with size (30, 40) stores p1 as (40, 60), and Size() subtracts p0 again to
    // give (30, 40).
    static constexpr Rectangle FromPositionSize(Vector2<T> pos, Vector2<T> size) { return {pos, pos + size}; }
    constexpr T Left() const { return p0.x; }
    constexpr T Top() const { return p0.y; }
    constexpr T Right() const { return p1.x; }
    constexpr T Bottom() const { return p1.y; }
    constexpr T Width() const { return p1.x - p0.x; }
    constexpr T Height() const { return p1.y - p0.y; }
    constexpr Vector2<T> Position() const { return p0; }
    constexpr Vector2<T> Size() const { return p1 - p0; }
    constexpr bool operator==(const Rectangle&) const = default;
};
using Rectanglei = Rectangle<int>;
using Rectanglef = Rectangle<float>;

// Eight bits per channel. The premultiplied kind has its colour channels
// already multiplied by alpha, as render interfaces receive them.
template <bool Premultiplied>
struct Colour {
    // A default colour is opaque black, not transparent.
    byte red = 0;
    byte green = 0;
    byte blue = 0;
    byte alpha = 255;
    constexpr Colour() = default;
    constexpr Colour(byte r, byte g, byte b, byte a = 255) : red(r), green(g), blue(b), alpha(a) {}
    constexpr bool operator==(const Colour&) const = default;
    // The constraint removes this conversion from the premultiplied kind, so multiplying by alpha
    // twice does not compile.
    constexpr Colour<true> ToPremultiplied() const requires(!Premultiplied) {
        // Adding 127 before the division rounds to nearest: channel 3 at alpha 128 gives (384 +
        // 127) / 255 = 2, where plain truncation would give 1. The product is computed as int, and
        // the largest result is 255, so the cast back to byte loses nothing.
        auto mul = [this](byte c) { return byte((int(c) * alpha + 127) / 255); };
        return {mul(red), mul(green), mul(blue), alpha};
    }
};
using Colourb = Colour<false>;
using ColourbPremultiplied = Colour<true>;

// The colour is the premultiplied type, so a Colourb has to pass through ToPremultiplied() before
// it can be stored here.
struct Vertex {
    Vector2f position;
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};

using TextureHandle = uintptr_t;
using CompiledGeometryHandle = uintptr_t;
using FileHandle = uintptr_t;

// Declarations are enough for pointers, but code that destroys an ElementPtr needs the full
// definition of Element.
class Element;
class ElementDocument;
class Context;
using ElementPtr = std::unique_ptr<Element>;
using ElementList = std::vector<Element*>;

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

// The areas of an element's box, from the outside in.
enum class BoxArea { Margin, Border, Padding, Content, Auto };
// The same order as the four-entry margin, padding and border arrays of ComputedStyle, so Bottom
// has the value 2 and matches index 2 there.
enum class BoxEdge { Top, Right, Bottom, Left };

namespace Style {
enum class FontStyle : uint8_t { Normal, Italic };
// The enumerators equal the numeric weights, which need 16 bits because 400 and 700 exceed a byte.
enum class FontWeight : uint16_t { Auto = 0, Normal = 400, Bold = 700 };
}  // namespace Style

namespace Log {
// LT_MAX is 6, the number of real types before it, so new types belong above it.
enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };
// Formats the message and hands it to the system interface.
void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace Log

namespace Input {
// Key identifiers, numbered as the library's users store them.
// clang-format off
enum KeyIdentifier : unsigned char {
    // Because these numbers are stored, existing values must not shift; the gaps between groups
    // are part of the numbering.
    KI_UNKNOWN = 0,
    KI_SPACE = 1,
    KI_0 = 2, KI_1, KI_2, KI_3, KI_4, KI_5, KI_6, KI_7, KI_8, KI_9,
    // Letters run without a gap from 12 to KI_Z = 37, directly below KI_OEM_1, so a letter's key
    // is KI_A plus its offset in the alphabet.
    KI_A = 12, KI_B, KI_C, KI_D, KI_E, KI_F, KI_G, KI_H, KI_I, KI_J, KI_K, KI_L, KI_M,
    KI_N, KI_O, KI_P, KI_Q, KI_R, KI_S, KI_T, KI_U, KI_V, KI_W, KI_X, KI_Y, KI_Z,
    KI_OEM_1 = 38, KI_OEM_PLUS = 39, KI_OEM_COMMA = 40, KI_OEM_MINUS = 41, KI_OEM_PERIOD = 42,
    KI_OEM_2 = 43, KI_OEM_3 = 44, KI_OEM_4 = 45, KI_OEM_5 = 46, KI_OEM_6 = 47, KI_OEM_7 = 48,
    KI_NUMPAD0 = 51, KI_NUMPAD1, KI_NUMPAD2, KI_NUMPAD3, KI_NUMPAD4, KI_NUMPAD5, KI_NUMPAD6,
    KI_NUMPAD7, KI_NUMPAD8, KI_NUMPAD9,
    KI_NUMPADENTER = 61, KI_MULTIPLY = 62, KI_ADD = 63, KI_SUBTRACT = 65, KI_DECIMAL = 66,
    KI_DIVIDE = 67, KI_OEM_NEC_EQUAL = 68,
    KI_BACK = 69, KI_TAB = 70, KI_CLEAR = 71, KI_RETURN = 72, KI_PAUSE = 73, KI_CAPITAL = 74,
    KI_ESCAPE = 81,
    KI_PRIOR = 86, KI_NEXT = 87, KI_END = 88, KI_HOME = 89,
    KI_LEFT = 90, KI_UP = 91, KI_RIGHT = 92, KI_DOWN = 93,
    KI_INSERT = 98, KI_DELETE = 99, KI_HELP = 100,
    // Counts on from 107, making KI_F12 118 and KI_F15 121.
    KI_F1 = 107, KI_F2, KI_F3, KI_F4, KI_F5, KI_F6, KI_F7, KI_F8, KI_F9, KI_F10, KI_F11, KI_F12,
    KI_F13, KI_F14, KI_F15,
    KI_NUMLOCK = 131, KI_SCROLL = 132,
    KI_LSHIFT = 138, KI_RSHIFT = 139, KI_LCONTROL = 140, KI_RCONTROL = 141, KI_LMENU = 142,
    KI_RMENU = 143,
    KI_LMETA = 175, KI_RMETA = 176,
};
// clang-format on
enum KeyModifier {
    // Each modifier is its own bit, so Ctrl with Shift is 1 | 2 = 3.
    KM_CTRL = 1 << 0,
    KM_SHIFT = 1 << 1,
    KM_ALT = 1 << 2,
    KM_META = 1 << 3,
    // Lock states share the mask with held keys: Ctrl with Caps Lock on is 17, so test with &
    // rather than comparing the whole mask to KM_CTRL.
    KM_CAPSLOCK = 1 << 4,
    KM_NUMLOCK = 1 << 5,
    KM_SCROLLLOCK = 1 << 6,
};
}  // namespace Input

}  // namespace Rml
