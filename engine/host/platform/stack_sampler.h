// Sampling one thread's call stack from another. Stands in for suspending the
// thread, reading its context and unwinding it: the sampler sends the target a
// profiling signal (SIGPROF with tgkill), and the target's handler walks its
// own frame-pointer chain from the interrupted context into a preallocated slot
// while the sampler waits. The walk follows frame pointers, so it sees through
// code built with them (this project's); a function built without them (the C
// library's, for one) ends the walk early or hides its caller. An interrupted
// function that has no frame (a leaf) is given its caller from the return
// address at the stack pointer, when that follows a call instruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::host::platform {

constexpr size_t MAX_STACK_FRAMES = 64;

class StackSampler {
public:
    StackSampler() = default;
    ~StackSampler() { detach(); }
    StackSampler(const StackSampler&) = delete;
    StackSampler& operator=(const StackSampler&) = delete;

    // Makes the calling thread the one that sample() walks. At most one sampler
    // is attached in a process at a time; false when another one is, or when
    // the signal handler cannot be installed.
    bool attach_current_thread();
    // Ends the attachment (nothing when not attached). Not while sample() runs.
    void detach();

    // From another thread: the target's stack, innermost first (the interrupted
    // instruction, then the return addresses of its callers), at most capacity
    // addresses (and at most MAX_STACK_FRAMES). Returns how many were stored; 0
    // when not attached, when the target has ended, or when it did not take the
    // signal within 100 milliseconds.
    size_t sample(uintptr_t* frames, size_t capacity);

private:
    bool attached_ = false;
    int process_id_ = 0;
    int thread_id_ = 0;
};

// Raises the calling thread's scheduling priority to the highest the process
// may set (real-time round-robin); false when it stays as it was.
bool raise_thread_priority();

// The loaded module whose image contains address: its path as the loader
// knows it and its load bias, so that address - base is the address that
// addr2line takes for that file (an offset into a shared object or a
// position-independent executable, the address itself in a fixed-address one).
// False when no module contains the address.
bool module_at(uintptr_t address, const char** path, uintptr_t* base);

}  // namespace zarn::host::platform
