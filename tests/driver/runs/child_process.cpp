/*
 * Runs a program to its end and collects its output, exit code or ending signal. Both output
 * streams go to temporary files, which can be read by path while the child still writes. With a
 * watch function the parent polls, hands it the output so far and sends the chosen signal once it
 * returns true. Without one it simply waits.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/files.h"

extern char** environ;

using zarn::test::read_text;

ChildResult run_child(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::function<bool(const std::string&)>& watch, int signal_to_send) {
    char out_path[] = "/tmp/child_out_XXXXXX";
    char err_path[] = "/tmp/child_err_XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (const std::string& extra : env) {
        // The name keeps its '=', so "A=1" replaces "A=0" but leaves "AB=2" alone. Entries must
        // contain one.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        environment.push_back(extra);
    }
    // The pointers refer into args and environment, so neither may change from here until the
    // spawn.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    ChildResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        result.err = "cannot start " + args[0];
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        // WNOHANG returns 0 while the child runs, which keeps the loop going.
        const pid_t done = waitpid(pid, &status, watch ? WNOHANG : 0);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child and fills status, so SIGKILL is reported.
            waitpid(pid, &status, 0);
            break;
        }
        // The flag limits this to one signal; polling then continues until the child ends.
        if (watch && !signalled && watch(read_text(out_path))) {
            kill(pid, signal_to_send);
            signalled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(out_fd);
    close(err_fd);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    unlink(out_path);
    unlink(err_path);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
