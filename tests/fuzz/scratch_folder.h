// A folder of the fuzzer's own for harnesses whose parsers read and write
// files by path: in memory (/dev/shm) where there is one, so that each input's
// writes and flushes cost no disk; removed when the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string name = std::string(base) + "/krellmark-fuzz-XXXXXX";
        if (!mkdtemp(name.data())) std::abort();
        static std::string removed;
        removed = name;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return name;
    }();
    return folder;
}

// Writes data as the whole of file (in the scratch folder).
inline std::string write_scratch_file(const char* file, const uint8_t* data, size_t size) {
    const std::string path = scratch_folder() + "/" + file;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    return path;
}

// The whole of a file the parser wrote.
inline std::string read_scratch_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace fuzz
