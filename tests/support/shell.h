// Temporary folders and peer tools for tests that make their fixtures at run
// time with real programs (genisoimage, isoinfo, chdman, ...).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/files.h"

namespace zarn::test {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zarn-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// s as one word of a shell command.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and returns its standard output. Its exit status goes
// to status when given; without status a failing command throws.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + command);
    read_rest(p, out);
    const int st = pclose(p);
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (status) {
        *status = code;
    } else if (code != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return out;
}

// The command's standard output and error together, then "exit N" with its
// exit status: one text to compare whole, which shows both when it differs.
inline std::string transcript(const std::string& command) {
    int status = 0;
    const std::string out = run(command + " 2>&1", &status);
    return out + "exit " + std::to_string(status);
}

}  // namespace zarn::test
