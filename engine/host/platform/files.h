// Files as the engine needs them: what a path names, and replacing a file's
// whole contents so that a crash or a full disk leaves either the old file or
// the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::host::platform {

struct FileStatus {
    enum Kind { missing, regular, other, unreadable };
    Kind kind = missing;
    uint64_t size = 0;         // regular files only
    uint32_t permissions = 0;  // the permission bits, regular files only
};

// What path names now; a path that cannot be examined for any reason but its
// absence is unreadable.
FileStatus file_status(const std::string& path);

// The calling process may open path for writing (as access(W_OK) tells).
bool can_write(const std::string& path);

// The whole contents of the file at path; false, with out empty, when it
// cannot be opened or read to its end.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);

// Which step of a replacement failed: writing the temporary file or renaming
// it over the file; error is the errno that step gave.
struct ReplaceFailure {
    bool at_rename = false;
    int error = 0;
};

// Writes data to "<path>.tmp" beside the file (a stale one is removed first,
// and a link planted there is never followed), flushes it to the disk, gives
// it the permissions and renames it over path. False leaves path as it was,
// and says in failure (when given) what went wrong.
bool replace_file_durably(const std::string& path, const uint8_t* data, size_t size, uint32_t permissions,
                          ReplaceFailure* failure = nullptr);

// The absolute path of the running program's file; empty when the system
// cannot say.
std::string executable_path();

}  // namespace zarn::host::platform
