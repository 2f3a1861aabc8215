/*
 * Finds, loads and saves the controller bindings as one text file in the user's preference folder.
 * The reader and the writer take the path as an argument and share no state. Reading stops at a
 * size limit; writing first works out which file the path really names and whether it may be
 * replaced, then swaps in the whole text at once.
 */
#include "engine/render/vk/bindings_path.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/host/platform/files.h"

namespace zarn::render::vk {

std::string bindings_path() {
    char* folder = SDL_GetPrefPath("morvane", "morvane");
    if (!folder) return {};
    std::string path = std::string(folder) + "bindings.txt";
    // SDL hands ownership of the folder string to the caller; path already holds its own copy.
    SDL_free(folder);
    return path;
}

bool read_bindings_text(const std::string& path, std::string& text) {
    namespace platform = host::platform;
    // Cleared before the read, so a failure leaves empty text and not the caller's earlier
    // contents.
    text.clear();
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    switch (platform::read_bounded_file(path, platform::MAX_SETTINGS_TEXT_BYTES, bytes, &size)) {
        case platform::BoundedRead::read:
            text.assign(bytes.begin(), bytes.end());
            return true;
        case platform::BoundedRead::too_large:
            std::fprintf(stderr, "bindings: %s is %s; the defaults are used\n", path.c_str(),
                         platform::size_over_limit(size, platform::MAX_SETTINGS_TEXT_BYTES).c_str());
            return false;
        case platform::BoundedRead::unreadable:
            break;
    }
    return false;
}

bool write_bindings_file(const std::string& path, const Bindings& bindings) {
    constexpr uint32_t NEW_FILE_PERMISSIONS = 0644;
    namespace platform = host::platform;
    const std::string text = format_bindings(bindings);
    std::string file = path;
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
        if (error) return false;
        file = target.string();
    }
    uint32_t permissions = NEW_FILE_PERMISSIONS;
    const platform::FileStatus status = platform::file_status(file);
    if (status.kind == platform::FileStatus::regular) {
        // Replacing a file can succeed where writing into it would not, so a read-only file has to
        // be refused explicitly.
        if (!platform::can_write(file)) return false;
        // An existing file keeps its mode; 0644 applies to a new one.
        permissions = status.permissions;
    } else if (status.kind != platform::FileStatus::missing) {
        // Directories, devices and other special files are refused.
        return false;
    }
    return platform::replace_file_durably(file, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                          permissions);
}

}  // namespace zarn::render::vk
