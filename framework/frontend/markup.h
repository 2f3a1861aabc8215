// Small pieces of the menus' generated RML: elements with escaped attribute
// values, element ids made from values, the spans of the hint lines, and the
// paths and code points that the markup carries as UTF-8. Plain text is
// escaped with the library's Rml::escape_rml.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvara::frontend {

// Every byte that is no ASCII letter or digit becomes '_'.
std::string id_safe(std::string_view text);
// The text, not escaped, in a span of class glyph (a button glyph),
// hint-text (its label) or key (a keyboard key's name).
std::string glyph_span(std::string_view text);
std::string hint_span(std::string_view text);
std::string key_span(std::string_view text);

// One attribute of a generated element; its value is plain text.
struct Attribute {
    std::string_view name;
    std::string_view value;
};
// <tag a="v" ...>content</tag>, every attribute value escaped and the
// content (markup) as it stands.
std::string rml_element(std::string_view tag, std::initializer_list<Attribute> attributes,
                        std::string_view content = {});
// The same as a div.
std::string div(std::initializer_list<Attribute> attributes, std::string_view content = {});

// A code point as UTF-8.
std::string utf8(char32_t code_point);

// The path in UTF-8, backslashes replaced by '/'.
std::string slash_path(const std::wstring& path);
// The UTF-8 text as a wide string (UTF-32 here, UTF-16 where wchar_t has 16
// bits); a malformed sequence becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
// A wide path as the file system takes it (its UTF-8 bytes here), and a
// file-system path as UTF-8 text.
std::filesystem::path fs_path(const std::wstring& path);
std::filesystem::path fs_path(const std::string& utf8_path);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace kelvara::frontend
