// The process's handler of last resort for crashes that nothing else handles:
// one crash line on standard error and a dump file beside the user's bindings
// file. At most one crash is reported per process.
#pragma once

#include "engine/host/platform/crash_handler.h"

// Returns CRASH_EXECUTE_HANDLER for the first call, CRASH_CONTINUE_SEARCH for
// every later one (on any thread), which does nothing else.
int crash_filter(const zarn::host::platform::CrashRecord& record);

// Installs crash_filter for the fatal signals. The dump folder (the bindings
// file's folder) is looked up here, because nothing that allocates may run
// inside the handler.
void install_crash_filter();
