#include "engine/host/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr size_t PIECE = 1 << 16;
    bool ok = true;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + PIECE);
        const ssize_t n = ::read(fd, out.data() + at, PIECE);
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

bool replace_file_durably(const std::string& path, const uint8_t* data, size_t size, uint32_t permissions,
                          ReplaceFailure* failure) {
    const std::string temp = path + ".tmp";
    const auto fail = [&](bool at_rename) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (failure) *failure = {at_rename, error};
        return false;
    };
    // A stale temporary from an interrupted save is ours to drop; O_EXCL and
    // O_NOFOLLOW keep a link planted there from redirecting the write.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(false);
    const mode_t mode = static_cast<mode_t>(permissions);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(false);
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, data, size) && ::fsync(fd) == 0;
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        if (!written) errno = write_error;
        return fail(false);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(true);
    // The rename itself reaches the disk with the folder; best effort, as some
    // file systems cannot flush a folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string executable_path() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace zarn::host::platform
