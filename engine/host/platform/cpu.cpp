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
    _mm_setcsr(flush_denormals ? (csr | FTZ_DAZ) : (csr & ~FTZ_DAZ));
#else
    (void)flush_denormals;
#endif
}

}  // namespace zarn::host::platform
