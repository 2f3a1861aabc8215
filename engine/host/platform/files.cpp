#include "engine/host/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zarn::host::platform {

namespace {

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Linux gives up on a chain of more links than this (ELOOP).
constexpr int MAX_LINKS = 40;

// What path names once every symbolic link at its end is followed; a link to
// nothing yields the name it points at, which writing in place would create.
bool follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return false;
        link.resize(static_cast<size_t>(n));
        const std::filesystem::path next(link);
        target = next.is_absolute() ? link : (std::filesystem::path(target).parent_path() / next).string();
    }
    errno = ELOOP;
    return false;
}

}  // namespace

FileStatus file_status(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return {errno == ENOENT ? FileStatus::missing : FileStatus::unreadable, 0, 0};
    }
    if (!S_ISREG(st.st_mode)) return {FileStatus::other, 0, 0};
    return {FileStatus::regular, static_cast<uint64_t>(st.st_size),
            static_cast<uint32_t>(st.st_mode & 07777)};
}

bool can_write(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // some devices act when opened.
    if (file_status(path).kind != FileStatus::regular) return false;
    // Non-blocking in case a FIFO took the file's place since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const size_t wanted = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    constexpr size_t PIECE = 1 << 16;
    bool ok = true;
    while (out.size() < wanted) {
        const size_t at = out.size();
        const size_t piece = std::min(PIECE, wanted - at);
        out.resize(at + piece);
        const ssize_t n = ::read(fd, out.data() + at, piece);
        if (n < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

BoundedRead read_bounded_file(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                              uint64_t* size) {
    out.clear();
    const FileStatus status = file_status(path);
    if (size) *size = status.size;
    if (status.kind == FileStatus::regular && status.size > limit) return BoundedRead::too_large;
    if (!read_file(path, limit, out)) return BoundedRead::unreadable;
    if (out.size() <= limit) {
        if (size) *size = out.size();
        return BoundedRead::read;
    }
    // It grew past the limit since it was looked at.
    if (size) *size = std::max<uint64_t>(out.size(), file_status(path).size);
    out.clear();
    return BoundedRead::too_large;
}

std::string size_over_limit(uint64_t size, uint64_t limit) {
    constexpr uint64_t MIB = uint64_t{1} << 20;
    const std::string bound = limit % MIB == 0 && limit != 0 ? std::to_string(limit / MIB) + " MiB"
                                                             : std::to_string(limit) + " bytes";
    return std::to_string(size) + " bytes, larger than " + bound;
}

bool replace_file_durably(const std::string& path, const uint8_t* data, size_t size, uint32_t permissions,
                          ReplaceFailure* failure) {
    const auto refuse = [&](bool at_rename) {
        if (failure) *failure = {at_rename, errno};
        return false;
    };
    std::string target;
    if (!follow_links(path, target)) return refuse(true);
    // Writing in place needs write access to the file itself; the rename only
    // needs it to the folder, so ask for it here.
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return refuse(true);
    const std::string temp = target + ".tmp";
    const auto fail = [&](bool at_rename) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return refuse(at_rename);
    };
    // A stale temporary from an interrupted save is ours to drop; O_EXCL and
    // O_NOFOLLOW keep a link planted there from redirecting the write.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(false);
    const mode_t mode = static_cast<mode_t>(permissions);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(false);
    // The file keeps its owner where this process may give it (as root it may).
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, data, size) && ::fsync(fd) == 0;
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        if (!written) errno = write_error;
        return fail(false);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(true);
    // The rename itself reaches the disk with the folder; best effort, as some
    // file systems cannot flush a folder.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool write_output_file(const std::string& path, const void* data, size_t size) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    const std::string temp = path + ".tmp";
    // A stale temporary is ours to drop; a link planted there goes with it.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, static_cast<const uint8_t*>(data), size);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

std::string executable_path() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace zarn::host::platform
