// A child run of the test title's framework build for tests: in a folder that
// is also its per-user folders, with the title's configuration and a
// settings.ini there, the output kept there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace zarn::test {

struct KelvaraRun {
    int status = -1;
    std::string out;
    std::string err;
};

// env holds NAME=VALUE words for the child's environment.
inline KelvaraRun run_kelvara_title(const std::string& exe, const std::string& config,
                                    const std::filesystem::path& folder, const std::vector<std::string>& env,
                                    const std::vector<std::string>& args) {
    std::string command = "cd " + quote(folder.string()) + " && env " +
                          quote("XDG_CONFIG_HOME=" + folder.string()) + " " +
                          quote("XDG_DATA_HOME=" + (folder / "data").string());
    for (const std::string& e : env) command += " " + quote(e);
    command += " " + quote(exe) + " --config " + quote(config) + " --settings " +
               quote((folder / "settings.ini").string());
    for (const std::string& a : args) command += " " + quote(a);
    int status = 0;
    run(command + " > out.txt 2> err.txt", &status);
    return {status, read_text(folder / "out.txt"), read_text(folder / "err.txt")};
}

}  // namespace zarn::test
