/*
 * Opens files named in UTF-8 and turns wide strings into UTF-8. The two jobs are independent: one
 * fits a path to the host's open call, the other decodes each code point from one or two wide
 * units and hands it to a private encoder that appends one to four bytes.
 */
#include "engine/host/platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zarn::host::platform {

std::FILE* open_for_reading(const std::string& utf8_path) {
#ifdef _WIN32
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.data(),
                                          int(utf8_path.size()), nullptr, 0);
    // Malformed UTF-8 gives a count of 0 and is refused here; an empty path gives 0 too, but goes
    // on to the open call.
    if (count <= 0 && !utf8_path.empty()) return nullptr;
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8_path.data(), int(utf8_path.size()), wide.data(), count);
    return _wfopen(wide.c_str(), L"rb");
#else
    // Looked at first: opening a FIFO waits for a writer.
    struct stat st;
    if (::stat(utf8_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::fopen(utf8_path.c_str(), "rb");
#endif
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string wide_to_utf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = char32_t(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            cp &= 0xFFFF;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() &&
                (char32_t(text[i + 1]) & 0xFC00) == 0xDC00) {
                // U+1F600 arrives as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + ((char32_t(text[i + 1]) & 0xFFFF) - 0xDC00);
                ++i;
            }
        }
        // Valid UTF-16 pairs are already joined, so a surrogate left here stands alone; it is
        // replaced because UTF-8 may not encode one.
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace zarn::host::platform
