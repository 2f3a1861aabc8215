/*
 * Turns a fatal signal into a CrashRecord, passes it to the installed filter if there is one, then
 * lets the process die of the same signal. The handlers and the filter are process-wide, but the
 * alternate stack belongs to one thread, so further threads call install_crash_stack themselves. A
 * filter can use write_crash_dump and find_module, which read the memory map through MapsReader;
 * the dump builds its text in SignalSafeText. These keep to fixed buffers and system calls because
 * the crash may have struck inside malloc or stdio with a lock held.
 */
#include "engine/host/platform/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/host/platform/clock.h"

namespace zarn::host::platform {

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The filter runs on this stack too: one MapsReader takes over 8 KB of it and one SignalSafeText
// another 8 KB.
constexpr size_t ALT_STACK_SIZE = 256 * 1024;
// Bytes of the crashed thread's stack kept in a dump, from its stack pointer up.
constexpr uintptr_t DUMP_STACK_BYTES = 16 * 1024;

// Atomic because a handler may run on one thread while another installs a filter.
std::atomic<CrashFilter> installed_filter{nullptr};
thread_local bool thread_has_stack = false;

// write may take only part of the data, so the loop moves on by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One mapping of /proc/self/maps: "start-end perms offset dev inode   path".
struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uintptr_t offset = 0;
    bool readable = false;
    const char* path = "";  // points into the reader's line
    // The whole line as read. Like path, it holds only until the same reader's next call of next.
    const char* line = "";
};

// Reads /proc/self/maps line by line with raw system calls.
class MapsReader {
public:
    MapsReader() { fd_ = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }
    ~MapsReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // From "1000-3000 r-xp 00000800 08:01 42 /lib/x" start becomes 0x1000, end 0x3000 and offset
    // 0x800, and path begins at the slash. A mapping without a name gets an empty path, not a null
    // one.
    bool next(Mapping& mapping) {
        if (!next_line()) return false;
        const char* p = line_;
        mapping = Mapping{};
        mapping.line = line_;
        mapping.start = read_hex(p);
        if (*p == '-') ++p;
        mapping.end = read_hex(p);
        while (*p == ' ') ++p;
        mapping.readable = *p == 'r';
        skip_field(p);  // perms
        mapping.offset = read_hex(p);
        skip_field(p);  // dev
        skip_field(p);  // inode
        while (*p == ' ') ++p;
        mapping.path = p;
        return true;
    }

private:
    // Leaves p on the first character that is not a lower-case hex digit: "1f-" gives 1 * 16 + 15
    // = 31 and stops at the dash. No digits give 0.
    static uintptr_t read_hex(const char*& p) {
        while (*p == ' ') ++p;
        uintptr_t value = 0;
        for (;; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                value = value * 16 + static_cast<uintptr_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
            } else {
                return value;
            }
        }
    }
    static void skip_field(const char*& p) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }

    // A line longer than the line buffer is cut; the rest of it is skipped.
    bool next_line() {
        size_t n = 0;
        // Tells an empty line from the end of the file, and lets a last line without a newline
        // still be returned.
        bool any = false;
        for (;;) {
            // One read may bring several lines or end inside one, so buffer_ and pos_ carry over
            // from call to call.
            if (pos_ == len_) {
                if (fd_ < 0) break;
                const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                len_ = static_cast<size_t>(got);
                pos_ = 0;
            }
            any = true;
            const char c = buffer_[pos_++];
            if (c == '\n') break;
            if (n + 1 < sizeof line_) line_[n++] = c;
        }
        line_[n] = '\0';
        return any;
    }

    int fd_ = -1;
    char buffer_[4096];
    size_t len_ = 0;
    size_t pos_ = 0;
    char line_[4096 + 256];
};

void copy_text(char* dest, size_t size, const char* src) {
    if (size == 0) return;
    size_t i = 0;
    for (; src[i] && i + 1 < size; ++i) dest[i] = src[i];
    dest[i] = '\0';
}

// The readable mapping that holds address, by its start and end. A guard
// page (a stack run into it) is mapped but not readable.
bool find_mapping(uintptr_t address, uintptr_t* start, uintptr_t* end) {
    MapsReader maps;
    Mapping m;
    while (maps.next(m)) {
        if (address >= m.start && address < m.end) {
            if (!m.readable) return false;
            *start = m.start;
            *end = m.end;
            return true;
        }
    }
    return false;
}

// The stack may hold bytes that the address sanitizer keeps poisoned.
__attribute__((no_sanitize_address)) uint8_t read_stack_byte(uintptr_t address) {
    return *reinterpret_cast<const volatile uint8_t*>(address);
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
    CrashRecord record;
    record.code = static_cast<uint32_t>(signal_number);
    record.info = info;
    record.os_context = context;
    // A signal sent by a process, as abort does, has no fault address; access_fault says when this
    // value counts as one.
    record.accessed = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    record.address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    // Bit 1 of the page-fault error code marks a store.
    const bool page_fault = uc->uc_mcontext.gregs[REG_TRAPNO] == 14;
    // The error code has this meaning only for a page fault, which is trap 14 on x86.
    record.write = page_fault && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    // The two codes mean an unmapped address and one whose permissions forbid the access. A
    // SIGSEGV with another code, or a SIGBUS, leaves this false.
    record.access_fault =
        signal_number == SIGSEGV && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR);
    // Loaded once, so the pointer tested is the pointer called. The verdict it returns is not used
    // here.
    if (CrashFilter filter = installed_filter.load()) filter(record);

    // End with the signal itself: it stays blocked until the handler returns,
    // and is then taken with the default disposition.
    struct sigaction default_action {};
    // With the handler still in place, the signal raised below would enter it again instead of
    // ending the process.
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

}  // namespace

bool install_crash_stack() {
    if (thread_has_stack) return true;
    void* memory = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = ALT_STACK_SIZE;
    // On failure the memory goes back and the thread's flag stays false, so a later call tries
    // again.
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, ALT_STACK_SIZE);
        return false;
    }
    thread_has_stack = true;  // the stack lives as long as the process
    return true;
}

bool install_crash_handler(CrashFilter filter) {
    // Stored before any handler is set, so that the first signal caught already finds the filter.
    installed_filter.store(filter);
    bool ok = install_crash_stack();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK is what leaves room to run after a stack overflow. A thread without an alternate
    // stack runs the handler on its ordinary one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The call stands before "&& ok" so that the remaining signals are still set up after one has
    // failed.
    for (int signal_number : FATAL_SIGNALS) ok = sigaction(signal_number, &action, nullptr) == 0 && ok;
    return ok;
}

SignalSafeText& SignalSafeText::add(const char* text) {
    return add(text, std::strlen(text));
}

SignalSafeText& SignalSafeText::add(const char* text, size_t length) {
    // At most 8191 characters fit before the terminator. Text beyond that is dropped without
    // notice, so long output must be flushed in pieces.
    for (size_t i = 0; i < length && length_ + 1 < sizeof buffer_; ++i) buffer_[length_++] = text[i];
    buffer_[length_] = '\0';
    return *this;
}

// Digits are filled in from the right end of text: 0x2f with min_digits 4 puts f at 15, 2 at 14
// and zeros at 13 and 12, then adds the four characters from 12 on, "002f". The first loop runs at
// least once, so 0 gives "0".
SignalSafeText& SignalSafeText::add_hex(uint64_t value, int min_digits, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[16];
    int n = 0;
    do {
        text[15 - n++] = digits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);
    while (n < min_digits && n < 16) text[15 - n++] = '0';
    return add(text + 16 - n, static_cast<size_t>(n));
}

SignalSafeText& SignalSafeText::add_decimal(uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char text[20];
    int n = 0;
    do {
        text[19 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return add(text + 20 - n, static_cast<size_t>(n));
}

SignalSafeText& SignalSafeText::add_pointer(uintptr_t value) {
    if (value == 0) return add("(nil)");
    return add("0x").add_hex(value);
}

bool SignalSafeText::flush(int fd) {
    const bool ok = write_all(fd, buffer_, length_);
    // Emptied even after a failed write, so the same text is not sent again with the next flush.
    length_ = 0;
    buffer_[0] = '\0';
    return ok;
}

bool find_module(uintptr_t address, char* path, size_t path_size, uintptr_t* base) {
    MapsReader maps;
    Mapping m;
    // A module's first mapping is the one at file offset 0; later ones of the
    // same file follow it.
    char module_path[4096 + 256] = "";
    uintptr_t module_base = 0;
    while (maps.next(m)) {
        // Files and the kernel's vdso; the heap, the stacks and anonymous memory are no module.
        if (m.path[0] != '/' && std::strcmp(m.path, "[vdso]") != 0) continue;
        // Noted before the address test, because the address may lie in a later mapping of the
        // same file.
        if (m.offset == 0) {
            copy_text(module_path, sizeof module_path, m.path);
            module_base = m.start;
        }
        if (address < m.start || address >= m.end) continue;
        // With a file mapped at 0x1000 from offset 0 and at 0x3000 from offset 0x2000, address
        // 0x3010 gets the noted base 0x1000. If the last offset-0 mapping had another path, start
        // minus offset is used: 0x3000 - 0x2000 = 0x1000.
        copy_text(path, path_size, m.path);
        *base = std::strcmp(module_path, m.path) == 0 ? module_base : m.start - m.offset;
        return true;
    }
    return false;
}

unsigned long current_thread_id() {
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

bool write_crash_dump(const char* path, const CrashRecord& record) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    SignalSafeText text;
    // Writes even when an earlier part failed, while ok remembers the failure.
    auto flush = [&] { ok = text.flush(fd) && ok; };

    text.add("crash dump\nsignal ").add_decimal(record.code);
    if (record.info) {
        // Printed as unsigned, so a negative code wraps: -6, which Linux gives for a signal sent
        // to one thread, appears as 4294967290.
        text.add("\nsignal code ")
            .add_decimal(static_cast<uint32_t>(static_cast<const siginfo_t*>(record.info)->si_code));
    }
    text.add("\nthread ").add_decimal(current_thread_id());
    text.add("\ntime ").add_decimal(wall_seconds());
    text.add("\naddress 0x").add_hex(record.address, 16);
    text.add("\naccessed 0x").add_hex(record.accessed, 16);
    if (record.access_fault) text.add(record.write ? " write" : " read");
    text.add("\n");
    flush();

    // Stays 0 without a context or on another processor, and the stack part is then left out.
    uintptr_t stack_pointer = 0;
#if defined(__x86_64__)
    if (record.os_context) {
        // Must follow the index order of gregs on x86-64 Linux, where rsp is 15 and rip is 16.
        static constexpr const char* NAMES[] = {
            "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
            "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
        const auto* uc = static_cast<const ucontext_t*>(record.os_context);
        text.add("registers\n");
        for (int i = 0; i < NGREG && i < static_cast<int>(sizeof NAMES / sizeof NAMES[0]); ++i) {
            text.add(NAMES[i])
                .add(" 0x")
                .add_hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[i]), 16)
                .add("\n");
            flush();
        }
        stack_pointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    }
#endif

    text.add("modules\n");
    flush();
    {
        MapsReader maps;
        Mapping m;
        while (maps.next(m)) {
            // A line is at most 4351 characters, so it fits the emptied buffer; the whole map
            // might not, hence the flush for each line.
            text.add(m.line).add("\n");
            flush();
        }
    }

    // Only the stack mapping's own bytes are read, so the dump cannot fault.
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (stack_pointer != 0 && find_mapping(stack_pointer, &start, &end)) {
        // Compares distances, since adding to the stack pointer first could overflow. With 4096
        // bytes left in the mapping, last is end; with 20000 left, it is 16384 bytes up.
        const uintptr_t last =
            end - stack_pointer < DUMP_STACK_BYTES ? end : stack_pointer + DUMP_STACK_BYTES;
        text.add("stack 0x").add_hex(stack_pointer, 16).add(" ").add_decimal(last - stack_pointer).add("\n");
        flush();
        for (uintptr_t row = stack_pointer; row < last; row += 16) {
            text.add("0x").add_hex(row, 16).add(":");
            // The last row may be short: 40 bytes give rows of 16, 16 and 8.
            for (uintptr_t a = row; a < row + 16 && a < last; ++a) {
                text.add(" ").add_hex(read_stack_byte(a), 2);
            }
            text.add("\n");
            flush();
        }
    }
    // close runs whatever ok holds, and its own failure counts because a delayed write error can
    // surface there.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace zarn::host::platform
