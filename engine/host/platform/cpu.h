// The host processor state that guest code depends on: the floating-point
// environment and the stack pointer.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Rounding toward zero or to nearest, and denormals flushed to zero (both as
// results and as operands) or kept, for the calling thread.
void set_fp_environment(bool round_to_zero, bool flush_denormals);

// The calling thread's floating-point modes (rounding direction, denormal
// flushing) as a value to put back later. Exception flags are no part of
// it: putting modes back leaves the flags as they are.
struct FpModes {
    uint32_t sse = 0;  // MXCSR
    uint16_t x87 = 0;  // the x87 control word
};
FpModes fp_modes();
void set_fp_modes(const FpModes& modes);

// The calling thread's stack pointer; inline, so it is the caller's own.
[[gnu::always_inline]] inline uintptr_t stack_pointer() {
    uintptr_t sp;
#if defined(__x86_64__)
    asm volatile("mov %%rsp, %0" : "=r"(sp));
#else
    sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
    return sp;
}

}  // namespace zarn::host::platform
