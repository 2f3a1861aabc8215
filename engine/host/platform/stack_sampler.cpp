#include "engine/host/platform/stack_sampler.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#if !defined(__x86_64__)
#error "the stack walk reads x86-64 frames and registers"
#endif

namespace zarn::host::platform {

namespace {

constexpr int SAMPLE_SIGNAL = SIGPROF;
// A target that has not taken the signal by then counts as not sampled.
constexpr long ANSWER_TIMEOUT_NS = 100'000'000;

// Request states of the one slot. The sampler moves IDLE to REQUESTED and back
// (a withdrawn request); the handler moves REQUESTED to WALKING to DONE; the
// sampler takes the frames and sets IDLE. Whoever wins REQUESTED decides
// whether the handler may touch the frames, so a late signal is harmless.
enum : int { IDLE, REQUESTED, WALKING, DONE };

// Everything the handler touches: written before the request is published.
struct Slot {
    std::atomic<int> state{IDLE};
    std::atomic<int> thread_id{0};  // 0 while no thread is attached
    uintptr_t stack_low = 0;
    uintptr_t stack_high = 0;
    size_t capacity = 0;
    size_t count = 0;
    uintptr_t frames[MAX_STACK_FRAMES] = {};
    uintptr_t stack_word = 0;
    sem_t answered;
};

Slot slot;
std::atomic<StackSampler*> owner{nullptr};
struct sigaction previous_action;
std::once_flag install_once;
bool handler_installed = false;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free state word");

// Walks the frame-pointer chain of the interrupted context, and keeps the word
// at the stack pointer, which is the return address when the interrupted
// function has not set up a frame (a leaf, or a prologue or epilogue). Reads
// only words between the interrupted stack pointer and the top of the thread's
// stack, which are mapped; the words there are not the sanitizer's to check.
__attribute__((no_sanitize_address, no_sanitize_undefined)) size_t walk_frames(const ucontext_t* context,
                                                                               uintptr_t* frames,
                                                                               size_t capacity, uintptr_t low,
                                                                               uintptr_t high,
                                                                               uintptr_t* stack_word) {
    const uintptr_t pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    const uintptr_t sp = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
    uintptr_t fp = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RBP]);
    *stack_word = 0;
    if (pc == 0 || capacity == 0) return 0;
    size_t count = 0;
    frames[count++] = pc;
    if (sp < low || sp % sizeof(uintptr_t) != 0 || sp > high - sizeof(uintptr_t)) return count;
    *stack_word = *reinterpret_cast<const uintptr_t*>(sp);
    // Each frame holds the caller's frame pointer, then the return address.
    while (count < capacity) {
        if (fp < sp || fp % sizeof(uintptr_t) != 0 || fp > high - 2 * sizeof(uintptr_t)) break;
        const uintptr_t* frame = reinterpret_cast<const uintptr_t*>(fp);
        const uintptr_t next = frame[0];
        const uintptr_t ret = frame[1];
        if (ret == 0) break;
        frames[count++] = ret;
        // Callers' frames lie higher; anything else is not a frame pointer.
        if (next <= fp) break;
        fp = next;
    }
    return count;
}

// The executable segment of a loaded module that holds [low, high), if any.
struct CodeQuery {
    uintptr_t low = 0;
    uintptr_t high = 0;
    uintptr_t segment_start = 0;
    bool found = false;
};

int find_code_segment(dl_phdr_info* info, size_t, void* data) {
    auto* query = static_cast<CodeQuery*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (query->low >= start && query->high <= start + header.p_memsz) {
            query->segment_start = start;
            query->found = true;
            return 1;
        }
    }
    return 0;
}

bool code_segment(uintptr_t low, uintptr_t high, uintptr_t* start) {
    CodeQuery query;
    query.low = low;
    query.high = high;
    dl_iterate_phdr(find_code_segment, &query);
    *start = query.segment_start;
    return query.found;
}

// Length of an indirect call (FF /2) from its ModRM and SIB bytes.
int indirect_call_length(uint8_t modrm, uint8_t sib) {
    const int mod = modrm >> 6;
    const int rm = modrm & 7;
    int length = 2;
    if (mod == 3) return length;
    if (rm == 4) {
        ++length;
        if (mod == 0 && (sib & 7) == 5) length += 4;
    }
    if (mod == 0 && rm == 5) length += 4;
    if (mod == 1) length += 1;
    if (mod == 2) length += 4;
    return length;
}

// Whether address is a return address for a call that could have reached the
// function holding pc: it follows a call instruction in loaded code, and a
// direct call in the same code segment goes to an address at or below pc.
bool follows_call(uintptr_t address, uintptr_t pc) {
    constexpr uintptr_t LONGEST_CALL = 7;
    uintptr_t segment = 0;
    if (address < LONGEST_CALL || !code_segment(address - LONGEST_CALL, address, &segment)) return false;
    const auto* code = reinterpret_cast<const uint8_t*>(address);
    if (code[-5] == 0xE8) {
        int32_t displacement = 0;
        std::memcpy(&displacement, code - 4, sizeof displacement);
        const uintptr_t target = address + static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
        uintptr_t target_segment = 0;
        uintptr_t pc_segment = 0;
        if (!code_segment(target, target + 1, &target_segment)) return false;
        // A call into another module goes through a stub of the caller's.
        if (!code_segment(pc, pc + 1, &pc_segment) || pc_segment != target_segment) return true;
        return target <= pc && pc - target < (1u << 20);
    }
    for (int length = 2; length <= static_cast<int>(LONGEST_CALL); ++length) {
        if (code[-length] != 0xFF) continue;
        const uint8_t modrm = code[-length + 1];
        const uint8_t sib = length > 2 ? code[-length + 2] : 0;
        if (((modrm >> 3) & 7) == 2 && indirect_call_length(modrm, sib) == length) return true;
    }
    return false;
}

void on_sample_signal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    int expected = REQUESTED;
    if (gettid() == slot.thread_id.load() && slot.state.compare_exchange_strong(expected, WALKING)) {
        slot.count = walk_frames(static_cast<const ucontext_t*>(context), slot.frames, slot.capacity,
                                 slot.stack_low, slot.stack_high, &slot.stack_word);
        slot.state.store(DONE);
        sem_post(&slot.answered);
    } else if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
        previous_action.sa_sigaction(signal, info, context);
    } else if ((previous_action.sa_flags & SA_SIGINFO) == 0 && previous_action.sa_handler != SIG_DFL &&
               previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signal);
    }
    // A stray profiling signal under the default disposition would end the
    // process; it is dropped instead.
    errno = saved_errno;
}

// Installed once and kept: a signal still pending from a withdrawn request must
// never meet the default disposition.
void install_handler() {
    if (sem_init(&slot.answered, 0, 0) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_sample_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    handler_installed = sigaction(SAMPLE_SIGNAL, &action, &previous_action) == 0;
}

bool current_stack_bounds(uintptr_t* low, uintptr_t* high) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
    void* address = nullptr;
    size_t size = 0;
    const bool found = pthread_attr_getstack(&attributes, &address, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!found) return false;
    *low = reinterpret_cast<uintptr_t>(address);
    *high = *low + size;
    return true;
}

void wait_answer() {
    while (sem_wait(&slot.answered) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool StackSampler::attach_current_thread() {
    if (attached_) return true;
    std::call_once(install_once, install_handler);
    if (!handler_installed) return false;
    StackSampler* none = nullptr;
    if (!owner.compare_exchange_strong(none, this)) return false;
    uintptr_t low = 0;
    uintptr_t high = 0;
    if (!current_stack_bounds(&low, &high)) {
        owner.store(nullptr);
        return false;
    }
    slot.stack_low = low;
    slot.stack_high = high;
    thread_id_ = gettid();
    process_id_ = getpid();
    slot.thread_id.store(thread_id_);
    attached_ = true;
    return true;
}

void StackSampler::detach() {
    if (!attached_) return;
    slot.thread_id.store(0);
    attached_ = false;
    owner.store(nullptr);
}

size_t StackSampler::sample(uintptr_t* frames, size_t capacity) {
    if (!attached_) return 0;
    slot.capacity = capacity < MAX_STACK_FRAMES ? capacity : MAX_STACK_FRAMES;
    slot.count = 0;
    slot.state.store(REQUESTED);
    if (tgkill(process_id_, thread_id_, SAMPLE_SIGNAL) != 0) {
        slot.state.store(IDLE);
        return 0;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += ANSWER_TIMEOUT_NS;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    while (sem_clockwait(&slot.answered, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR) continue;
        int expected = REQUESTED;
        if (slot.state.compare_exchange_strong(expected, IDLE)) return 0;
        // The handler took the request just now: its answer follows.
        wait_answer();
        break;
    }
    size_t count = slot.count;
    const uintptr_t stack_word = slot.stack_word;
    for (size_t i = 0; i < count; ++i) frames[i] = slot.frames[i];
    slot.state.store(IDLE);
    // A function without a frame of its own hides its caller from the chain;
    // the return address at the stack pointer names it.
    if (count >= 1 && slot.capacity >= 2 && follows_call(stack_word, frames[0])) {
        if (count == slot.capacity) --count;
        for (size_t i = count; i > 1; --i) frames[i] = frames[i - 1];
        frames[1] = stack_word;
        ++count;
    }
    return count;
}

bool raise_thread_priority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_RR);
    return pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0;
}

bool module_at(uintptr_t address, const char** path, uintptr_t* base) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
            0 ||
        map == nullptr) {
        return false;
    }
    *path = info.dli_fname != nullptr ? info.dli_fname : "";
    *base = static_cast<uintptr_t>(map->l_addr);
    return true;
}

}  // namespace zarn::host::platform
