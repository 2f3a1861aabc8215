/*
 * Turns HUD override files into Override records and back. Loading reads the whole file under a
 * size cap, cuts it into lines, strips comments and lets read_line sort each into skipped,
 * accepted or malformed, the first malformed one ending the load. Saving builds the full text in
 * memory and then replaces the file. List order is kept both ways, which matters because a later
 * override takes precedence over an earlier one.
 */
#include "framework/hud/overrides.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/host/platform/files.h"
#include "engine/host/platform/numbers.h"

namespace kelvara::hud {

namespace {

namespace platform = zarn::host::platform;

constexpr const char* EXPECTED = ": expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]";
constexpr const char* HEADER =
    "# kelvara HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
    "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
    "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n";
// Texture words with pixel format 7 are not textures: a strip's key is never one.
constexpr uint32_t TCW_FORMAT_BITS = 0x38000000;

// Indexed by Anchor's numeric value, so the order has to follow the enum; parse_anchor turns a
// position back into the value, 3 for "right".
constexpr const char* ANCHOR_NAMES[] = {"auto", "left", "center", "right", "stretch"};

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Adds to what the line has collected so far, passing over empty items and repeats: "0x10,,0x10"
// adds one word.
void add_texture_words(std::string_view list, std::vector<uint32_t>& tcw) {
    while (!list.empty()) {
        const size_t comma = std::min(list.find(','), list.size());
        const std::string item(list.substr(0, comma));
        list.remove_prefix(std::min(comma + 1, list.size()));
        if (item.empty()) continue;
        uint32_t word = platform::parse_ulong(item.c_str());
        // All three bits have to be set for this: 0x38000001 becomes 0, the key of untextured
        // pieces, while 0x18000000 stays as it is.
        if ((word & TCW_FORMAT_BITS) == TCW_FORMAT_BITS) word = 0;
        if (std::find(tcw.begin(), tcw.end(), word) == tcw.end()) tcw.push_back(word);
    }
}

enum class Line { skipped, accepted, malformed };

// One line, its comment already cut.
Line read_line(std::string_view line, Override& o) {
    // The record starts afresh on every line. Keys may come in any order; a repeated rect, anchor
    // or full replaces the earlier one, while repeated tcw lists add up.
    o = Override{0, 0, 0, 0, {}, Anchor::automatic, false};
    bool has_rect = false, has_anchor = false;
    size_t at = 0;
    while (at < line.size()) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < line.size() && !is_blank(line[end])) ++end;
        const std::string_view token = line.substr(at, end - at);
        at = end;
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos) return Line::malformed;
        const std::string_view key = token.substr(0, equals);
        const std::string value(token.substr(equals + 1));
        if (key == "rect") {
            float r[4];
            if (std::sscanf(value.c_str(), "%f,%f,%f,%f", &r[0], &r[1], &r[2], &r[3]) != 4) {
                return Line::malformed;
            }
            o.x0 = r[0], o.y0 = r[1], o.x1 = r[2], o.y1 = r[3];
            has_rect = true;
        } else if (key == "anchor") {
            if (!parse_anchor(value, o.anchor)) return Line::malformed;
            has_anchor = true;
        } else if (key == "tcw") {
            add_texture_words(value, o.tcw);
        } else if (key == "full") {
            o.full = value == "1" || value == "true";
        } else {
            return Line::malformed;
        }
    }
    if (has_rect && has_anchor) return Line::accepted;
    // One of the two without the other is an error, but a line with neither is skipped, whether it
    // is blank or holds just tcw or full.
    return has_rect || has_anchor ? Line::malformed : Line::skipped;
}

void append_format(std::string& out, const char* format, auto... values) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length the text would have had, so a result of 300 is cut to the 255
    // characters that the buffer holds.
    if (n > 0) out.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

const char* anchor_name(Anchor anchor) {
    const auto i = static_cast<uint8_t>(anchor);
    return i < std::size(ANCHOR_NAMES) ? ANCHOR_NAMES[i] : ANCHOR_NAMES[0];
}

bool parse_anchor(const std::string& word, Anchor& anchor) {
    for (uint8_t i = 0; i < std::size(ANCHOR_NAMES); ++i) {
        if (word == ANCHOR_NAMES[i]) {
            anchor = static_cast<Anchor>(i);
            return true;
        }
    }
    return false;
}

bool load_hud_overrides(std::vector<Override>& out, const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    switch (platform::read_bounded_file(path, platform::MAX_SETTINGS_TEXT_BYTES, bytes, &size)) {
        case platform::BoundedRead::read:
            break;
        case platform::BoundedRead::unreadable:
            return true;
        case platform::BoundedRead::too_large:
            // Refused like a malformed file, so that the editor never saves over it.
            if (error)
                *error = path + " is " + platform::size_over_limit(size, platform::MAX_SETTINGS_TEXT_BYTES) +
                         "; not read";
            return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    // Blank and comment lines are counted too, so the number in the error matches the one a text
    // editor shows.
    for (unsigned number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this lands beyond text.size() and ends the loop.
        at = end + 1;
        // Files written on Windows end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = line.substr(0, line.find('#'));
        Override o;
        switch (read_line(line, o)) {
            case Line::skipped:
                break;
            case Line::accepted:
                out.push_back(std::move(o));
                break;
            case Line::malformed:
                if (error) *error = path + ":" + std::to_string(number) + EXPECTED;
                return false;
        }
    }
    return true;
}

bool save_hud_overrides(const std::vector<Override>& overrides, const std::string& path, std::string* error) {
    std::error_code ignored;
    // A bare file name has an empty parent and needs no directory. An error in creating one is
    // ignored here because the write below then fails and is reported.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    std::string text = HEADER;
    for (const Override& o : overrides) {
        // Coordinates are stored as whole pixels: 12.4 is written as 12.
        append_format(text, "rect=%.0f,%.0f,%.0f,%.0f anchor=%s", o.x0, o.y0, o.x1, o.y1,
                      anchor_name(o.anchor));
        for (size_t i = 0; i < o.tcw.size(); ++i) {
            // The first word brings the key and the others a comma, so {1, 2} gives "
            // tcw=0x00000001,0x00000002"; an empty list writes no key and reads back as any piece.
            append_format(text, "%s0x%08x", i == 0 ? " tcw=" : ",", o.tcw[i]);
        }
        if (o.full) text += " full=1";
        text += '\n';
    }
    const platform::FileStatus st = platform::file_status(path);
    // An existing regular file keeps its permissions through the replacement; otherwise 0644, in
    // octal, lets the owner write and everyone read.
    const uint32_t permissions = st.kind == platform::FileStatus::regular ? st.permissions : 0644;
    platform::ReplaceFailure failure;
    if (platform::replace_file_durably(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                       permissions, &failure)) {
        return true;
    }
    if (error) {
        *error = failure.at_rename ? "cannot replace " + path + ": " + std::strerror(failure.error)
                                   : "cannot write " + path + ".tmp";
    }
    return false;
}

}  // namespace kelvara::hud
