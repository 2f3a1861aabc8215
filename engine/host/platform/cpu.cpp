/*
 * Sets, captures and restores the calling thread's floating-point modes. On x86 a capture covers
 * both the SSE and the x87 control registers; elsewhere it holds only the rounding direction.
 */
#include "engine/host/platform/cpu.h"

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace zarn::host::platform {

void set_fp_environment(bool round_to_zero, bool flush_denormals) {
    std::fesetround(round_to_zero ? FE_TOWARDZERO : FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    constexpr unsigned FTZ_DAZ = _MM_FLUSH_ZERO_ON | 0x0040;  // MXCSR bits 15 and 6
    const unsigned csr = _mm_getcsr();
    // The two denormal bits change together; the rest of the register, with the rounding
    // fesetround has just set, is kept.
    _mm_setcsr(flush_denormals ? (csr | FTZ_DAZ) : (csr & ~FTZ_DAZ));
#else
    (void)flush_denormals;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
constexpr uint32_t MXCSR_FLAGS = 0x3F;  // the sticky exception flags, bits 0-5
}

FpModes fp_modes() {
    FpModes modes;
    modes.sse = _mm_getcsr() & ~MXCSR_FLAGS;
    asm volatile("fnstcw %0" : "=m"(modes.x87));
    return modes;
}

void set_fp_modes(const FpModes& modes) {
    // Flags come from the live register and modes from the saved value.
    _mm_setcsr((_mm_getcsr() & MXCSR_FLAGS) | (modes.sse & ~MXCSR_FLAGS));
    asm volatile("fldcw %0" : : "m"(modes.x87));
}
#else
FpModes fp_modes() {
    FpModes modes;
    modes.sse = static_cast<uint32_t>(std::fegetround());
    return modes;
}

void set_fp_modes(const FpModes& modes) {
    std::fesetround(static_cast<int>(modes.sse));
}
#endif

}  // namespace zarn::host::platform
