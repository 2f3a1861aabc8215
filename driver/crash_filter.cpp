#include "driver/crash_filter.h"

#include <atomic>
#include <cstring>
#include <string>

#include "engine/host/platform/clock.h"
#include "engine/render/vk/bindings_path.h"

using namespace zarn::host::platform;

namespace {

std::atomic<int> crashed{0};
// Everything of the bindings path up to and including its last separator.
char dump_folder[4096] = "";

constexpr size_t MODULE_PATH_MAX = 260;

}  // namespace

int crash_filter(const CrashRecord& record) {
    if (crashed.exchange(1) == 1) return CRASH_CONTINUE_SEARCH;

    char module[MODULE_PATH_MAX + 1] = "?";
    uintptr_t base = 0;
    uint64_t offset = 0;
    if (find_module(record.address, module, sizeof module, &base)) offset = record.address - base;

    SignalSafeText text;
    text.add("\ncrash: exception 0x").add_hex(record.code, 8, true);
    text.add(" at ").add_pointer(record.address);
    text.add(" (").add(module).add(" + 0x").add_hex(offset).add(")");
    text.add(" on thread ").add_decimal(current_thread_id());
    if (record.access_fault)
        text.add(", ").add(record.write ? "write" : "read").add(" of ").add_pointer(record.accessed);
    text.add("\n");
    text.flush(2);

    text.add(dump_folder).add("crash-").add_decimal(wall_seconds()).add(".dmp");
    char path[sizeof dump_folder + 40];
    std::memcpy(path, text.c_str(), text.size() + 1);
    text.clear();
    if (write_crash_dump(path, record)) {
        text.add("crash: minidump written to ").add(path).add("\n");
        text.flush(2);
    }
    // Nothing to flush: these lines went straight to the descriptor, standard
    // error holds nothing back and main makes standard output unbuffered
    // (fflush is not safe inside a signal handler).
    return CRASH_EXECUTE_HANDLER;
}

void install_crash_filter() {
    const std::string bindings = zarn::render::vk::bindings_path();
    const size_t separator = bindings.find_last_of("/\\");
    dump_folder[0] = '\0';
    if (separator != std::string::npos && separator + 1 < sizeof dump_folder) {
        std::memcpy(dump_folder, bindings.data(), separator + 1);
        dump_folder[separator + 1] = '\0';
    }
    install_crash_handler(crash_filter);
}
