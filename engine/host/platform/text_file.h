// A text file written line by line, for diagnostic traces of the engine.
#pragma once

#include <cstddef>
#include <string>

namespace zarn::host::platform {

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Creates the file anew (truncating one that exists); false when it cannot be.
    bool create(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    void write(const char* text, size_t length);
    void close();

private:
    void* file_ = nullptr;
};

}  // namespace zarn::host::platform
