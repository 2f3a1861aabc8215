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

// The contents of the regular file at path, read up to limit + 1 bytes: more
// than limit bytes in out means the file is larger than limit. False, with
// out empty, when path is missing, is not a regular file (a folder, a device
// or a FIFO, which could block or never end) or cannot be opened or read.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& out);

// What read_bounded_file found.
enum class BoundedRead { read, unreadable, too_large };

// The whole contents of the regular file at path when it holds at most limit
// bytes. unreadable as read_file answers false; too_large, with out empty,
// for a larger file, which is read no further than limit + 1 bytes (not at
// all when its size already says so); size, when given, receives the file's
// size in either case.
BoundedRead read_bounded_file(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                              uint64_t* size = nullptr);

// "SIZE bytes, larger than LIMIT", the limit in MiB when it is a whole number
// of them: what a message says of a file read_bounded_file refused.
std::string size_over_limit(uint64_t size, uint64_t limit);

// The largest text file of settings the engine and the framework read whole
// (a bindings file, settings, HUD overrides): hundreds of times what such a
// file holds, so only a file that is not one of them goes past it.
constexpr size_t MAX_SETTINGS_TEXT_BYTES = size_t{1} << 20;

// Which step of a replacement failed: writing the temporary file, or
// replacing the file (the rename, or a file this process may not write);
// error is the errno that step gave.
struct ReplaceFailure {
    bool at_rename = false;
    int error = 0;
};

// Replaces the file at path as writing it in place would, but so that a
// crash or a full disk leaves either the old contents or the new: a symbolic
// link at path is followed and its target replaced; a file that exists and
// that this process may not write is refused. The data goes to "<target>.tmp"
// beside the target (a stale one is removed first, and a link planted there
// is never followed), is flushed to the disk, gets the permissions and, where
// the process may give it, the old file's owner, and is renamed over the
// target. False leaves the file as it was, and says in failure (when given)
// what went wrong.
bool replace_file_durably(const std::string& path, const uint8_t* data, size_t size, uint32_t permissions,
                          ReplaceFailure* failure = nullptr);

// Writes an output the program names itself (a screenshot, a frame capture,
// a texture dump) at path so that nothing planted there can redirect it: a
// symbolic link at path is refused (errno ELOOP) and left alone; otherwise
// the data goes to "<path>.tmp", created anew and never through a link, and
// that is renamed over path, which replaces the name and never writes into
// what it pointed at. An existing plain file is replaced. False, with no
// temporary file left, when any step fails.
bool write_output_file(const std::string& path, const void* data, size_t size);

// The absolute path of the running program's file; empty when the system
// cannot say.
std::string executable_path();

}  // namespace zarn::host::platform
