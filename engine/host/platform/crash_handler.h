// The host's last-resort crash handling: a handler of the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack stands in
// for an unhandled-exception filter, and a dump file of our own (registers,
// fault address, stack bytes, loaded modules) for a minidump. Everything here
// that runs inside the handler is async-signal-safe: raw system calls, fixed
// buffers, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::host::platform {

// What the filter learns about one crash: stands in for the exception pointers.
struct CrashRecord {
    uint32_t code = 0;                 // the exception code: the signal number
    uintptr_t address = 0;             // the instruction that crashed
    bool access_fault = false;         // a memory access failed: write and accessed are valid
    bool write = false;                // that access was a store
    uintptr_t accessed = 0;            // the address it tried to reach
    const void* info = nullptr;        // the signal's siginfo_t
    const void* os_context = nullptr;  // the thread's ucontext_t at the crash
};

// Filter verdicts. Either way the process then ends with the signal: the
// first lets the handler end it, the second leaves the signal to the default
// disposition.
constexpr int CRASH_CONTINUE_SEARCH = 0;
constexpr int CRASH_EXECUTE_HANDLER = 1;
using CrashFilter = int (*)(const CrashRecord& record);

// Installs filter for every fatal signal of the process and gives the calling
// thread its alternate stack. Returns false when a handler could not be set.
bool install_crash_handler(CrashFilter filter);
// Gives the calling thread an alternate signal stack, so that a crash from a
// stack overflow can still be reported. Once per thread; later calls do nothing.
bool install_crash_stack();

// Text built in a fixed buffer and written with write(2); printf-like pieces.
class SignalSafeText {
public:
    SignalSafeText& add(const char* text);
    SignalSafeText& add(const char* text, size_t length);
    SignalSafeText& add_hex(uint64_t value, int min_digits = 1, bool upper = false);
    SignalSafeText& add_decimal(uint64_t value);
    // As printf's %p renders it: "0x" and lower-case digits, "(nil)" for 0.
    SignalSafeText& add_pointer(uintptr_t value);
    const char* c_str() const { return buffer_; }
    size_t size() const { return length_; }
    void clear() {
        length_ = 0;
        buffer_[0] = '\0';
    }
    // Writes the text to fd and empties it; false when not all of it was written.
    bool flush(int fd);

private:
    char buffer_[8192] = {};
    size_t length_ = 0;
};

// The loaded module whose mapping contains address: its file path (cut to fit
// path_size, always terminated) and its load base. False when no file-backed
// module holds the address.
bool find_module(uintptr_t address, char* path, size_t path_size, uintptr_t* base);
// The kernel's id of the calling thread.
unsigned long current_thread_id();
// Writes the crash dump to path, replacing any file of that name. False when
// the file cannot be created or not all of it could be written.
bool write_crash_dump(const char* path, const CrashRecord& record);

}  // namespace zarn::host::platform
