// Files named by UTF-8 paths, whatever the host's own path encoding.
#pragma once

#include <cstdio>
#include <string>

namespace zarn::host::platform {

// Opens the file for binary reading; null when it cannot be opened (on POSIX
// hosts, also when it is no regular file: a folder, a device or a FIFO, which
// could block). On POSIX hosts the UTF-8 bytes are the path; on Windows the
// path is converted to UTF-16 and opened through the wide-character call, so
// that names outside the ANSI code page open too.
std::FILE* open_for_reading(const std::string& utf8_path);

// UTF-8 text of a wide string (UTF-16 where wchar_t has 16 bits, UTF-32
// otherwise); a lone surrogate becomes U+FFFD.
std::string wide_to_utf8(const std::wstring& text);

}  // namespace zarn::host::platform
