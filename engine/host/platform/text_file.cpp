/*
 * Wraps one C stdio stream, kept as an untyped pointer that is null while nothing is open, so
 * writing or closing then does nothing.
 */
#include "engine/host/platform/text_file.h"

#include <cstdio>

namespace zarn::host::platform {

TextFile::~TextFile() {
    close();
}

bool TextFile::create(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void TextFile::write(const char* text, size_t length) {
    if (file_) std::fwrite(text, 1, length, static_cast<std::FILE*>(file_));
}

void TextFile::close() {
    if (file_) std::fclose(static_cast<std::FILE*>(file_));
    file_ = nullptr;
}

}  // namespace zarn::host::platform
