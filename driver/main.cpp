// The driver's entry point: the process set-up, the argument rewrite by the
// extensions and the option parse; everything after that is run_driver.
#include <cstdio>

#include "driver/crash_filter.h"
#include "driver/options.h"
#include "driver/run.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    install_crash_filter();
    prepare_arguments(argc, argv);
    // Hooks installed at start-up keep references into the options until the end.
    RunOptions options;
    if (auto code = parse_run_options(argc, argv, options)) return *code;
    return run_driver(options, argv[0]);
}
