// Runs an executable in a child process with its standard output and error
// captured, optionally stopping it early.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string out;
    std::string err;
};

// env holds extra NAME=VALUE entries over the current environment. While the
// child runs, watch (when given) is called with the output so far, every few
// milliseconds; true sends the child signal_to_send.
ChildResult run_child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::function<bool(const std::string& out)>& watch = {}, int signal_to_send = 0);
