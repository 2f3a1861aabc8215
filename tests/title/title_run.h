// Child runs of the test title's executables for tests: each in a folder
// that is also its per-user folders (XDG_CONFIG_HOME, with XDG_DATA_HOME in
// data/ below it), its standard output and error kept there in out.txt and
// err.txt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace zarn::test {

struct TitleRun {
    int status = -1;
    std::string out;     // standard output
    std::string err;     // standard error
    std::string serial;  // what the title wrote to its serial port: the end of out, after its heading
};

// The shell command that runs exe with args in folder; env holds NAME=VALUE
// words for its environment. Its output is not redirected.
inline std::string title_command(const std::filesystem::path& folder, const std::string& exe,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
    std::string command = "cd " + quote(folder.string()) + " && env " +
                          quote("XDG_CONFIG_HOME=" + folder.string()) + " " +
                          quote("XDG_DATA_HOME=" + (folder / "data").string());
    for (const std::string& e : env) command += " " + quote(e);
    command += " " + quote(exe);
    for (const std::string& a : args) command += " " + quote(a);
    return command;
}

// What a run in folder that ended with status wrote to out.txt and err.txt there.
inline TitleRun read_title_run(const std::filesystem::path& folder, int status) {
    TitleRun r{status, read_text(folder / "out.txt"), read_text(folder / "err.txt"), {}};
    const size_t at = r.out.find("serial output (");
    if (at != std::string::npos) r.serial = r.out.substr(r.out.find('\n', at) + 1);
    return r;
}

// Runs title_command to its end, its output kept in folder.
inline TitleRun run_title_in(const std::filesystem::path& folder, const std::string& exe,
                             const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int status = 0;
    run(title_command(folder, exe, args, env) + " > out.txt 2> err.txt", &status);
    return read_title_run(folder, status);
}

// The title's framework build with the configuration and folder's
// settings.ini, then args.
inline TitleRun run_kelvara_title(const std::string& exe, const std::string& config,
                                  const std::filesystem::path& folder, const std::vector<std::string>& env,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--config", config, "--settings", (folder / "settings.ini").string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_title_in(folder, exe, all, env);
}

}  // namespace zarn::test
