/*
 * Builds RML text by plain concatenation and converts between UTF-8, wide strings and file-system
 * paths. Attribute values are escaped on the way in; content, tags and class names go in as they
 * are, so a caller escapes plain text before passing it as content. The path helpers hide that
 * Windows paths are wide while other hosts take bytes.
 */
#include "framework/frontend/markup.h"

#include "engine/host/platform/utf8_path.h"
#include "rml/core.h"

namespace kelvara::frontend {

namespace {

// Tests ASCII ranges directly, so the result does not depend on the locale.
bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string span(std::string_view cls, std::string_view text) {
    std::string out = "<span class=\"";
    out += cls;
    out += "\">";
    out += text;
    out += "</span>";
    return out;
}

}  // namespace

// Works byte by byte and keeps the length: "settings/graphics" becomes "settings_graphics".
// Different texts can meet in one id, as "a-b" and "a_b" do.
std::string id_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (!is_alnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

std::string glyph_span(std::string_view text) {
    return span("glyph", text);
}

std::string hint_span(std::string_view text) {
    return span("hint-text", text);
}

std::string key_span(std::string_view text) {
    return span("key", text);
}

std::string rml_element(std::string_view tag, std::initializer_list<Attribute> attributes,
                        std::string_view content) {
    std::string out = "<";
    out += tag;
    for (const Attribute& a : attributes) {
        out += ' ';
        out += a.name;
        out += "=\"";
        // Without the escape a quote inside the value would end the attribute early.
        out += Rml::escape_rml(a.value);
        out += '"';
    }
    out += '>';
    out += content;
    out += "</";
    out += tag;
    out += '>';
    return out;
}

std::string div(std::initializer_list<Attribute> attributes, std::string_view content) {
    return rml_element("div", attributes, content);
}

std::string utf8(char32_t code_point) {
    return zarn::host::platform::wide_to_utf8(std::wstring(1, wchar_t(code_point)));
}

std::string slash_path(const std::wstring& path) {
    std::string out = zarn::host::platform::wide_to_utf8(path);
    // Replacing after the conversion is sound: in UTF-8 no byte of a longer sequence equals a
    // backslash.
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The lead byte sets how many bytes follow and the least value such a length may encode. For C3 A9
// the lead leaves 3, and 3 shifted by 6 with 29 hex added gives U+00E9.
std::wstring utf8_to_wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    auto put = [&out](char32_t cp) {
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits into D83D and
                // DE00.
                out += wchar_t(0xD800 + (cp >> 10));
                out += wchar_t(0xDC00 + (cp & 0x3FF));
                return;
            }
        }
        out += wchar_t(cp);
    };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = lead;
        char32_t least = 0;
        if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3, cp = lead & 0x07, least = 0x10000;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2, cp = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1, cp = lead & 0x1F, least = 0x80;
        } else if (lead >= 0x80) {
            // A stray continuation byte or a lead that UTF-8 never uses costs one byte and yields
            // one U+FFFD.
            put(0xFFFD);
            ++i;
            continue;
        }
        size_t n = 1;
        for (; n <= size_t(extra); ++n) {
            if (i + n >= text.size()) break;
            const unsigned char c = static_cast<unsigned char>(text[i + n]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects sequences cut short, overlong forms, surrogates and values past U+10FFFF. Only
        // the n bytes that belonged together are skipped, so E2 82 41 gives U+FFFD and then the
        // letter A.
        if (n <= size_t(extra) || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            put(0xFFFD);
            i += n;
            continue;
        }
        put(cp);
        i += n;
    }
    return out;
}

std::filesystem::path fs_path(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    return std::filesystem::path(zarn::host::platform::wide_to_utf8(path));
#endif
}

std::filesystem::path fs_path(const std::string& utf8_path) {
#ifdef _WIN32
    // Goes through wide text because Windows would read a narrow string in its own code page.
    return std::filesystem::path(utf8_to_wide(utf8_path));
#else
    return std::filesystem::path(utf8_path);
#endif
}

std::string path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return zarn::host::platform::wide_to_utf8(path.wstring());
#else
    return path.string();
#endif
}

}  // namespace kelvara::frontend
