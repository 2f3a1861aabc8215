/*
 * Builds an escaped copy of the text byte by byte; a backslash already present is not doubled, so
 * the result cannot be reliably turned back.
 */
#include "engine/host/platform/printable.h"

#include <cstdio>

namespace zarn::host::platform {

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped,
        // breaking UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zarn::host::platform
