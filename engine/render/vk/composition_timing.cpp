/*
 * Asks the Windows desktop compositor when it last hit a vblank and how long a refresh lasts, and
 * converts both from performance counter ticks to nanoseconds. The entry point and the counter
 * frequency are looked up on first use and kept. Other systems get a version that reports failure.
 */
#include "engine/render/vk/composition_timing.h"

#ifdef _WIN32

#include "engine/render/vk/windows_headers.h"
// After windows.h, which it needs.
#include <dwmapi.h>

namespace zarn::render::vk {

namespace {

using TimingInfoCall = HRESULT(WINAPI*)(HWND, DWM_TIMING_INFO*);

// Looked up at run time: a system without dwmapi.dll still starts.
TimingInfoCall timing_info_call() {
    // The library is never unloaded, so the cached pointer stays valid; a failed lookup is cached
    // too.
    static const TimingInfoCall call = [] {
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        return dwm ? reinterpret_cast<TimingInfoCall>(
                         reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetCompositionTimingInfo")))
                   : nullptr;
    }();
    return call;
}

double counter_frequency() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

bool composition_timing(const Window&, int64_t& vblank_ns, int64_t& period_ns) {
    const TimingInfoCall call = timing_info_call();
    if (!call) return false;
    DWM_TIMING_INFO info{};
    info.cbSize = sizeof info;
    static_assert(sizeof(DWM_TIMING_INFO) == 292, "the compositor reads a 292-byte record");
    if (FAILED(call(nullptr, &info)) || info.qpcVBlank == 0 || info.qpcRefreshPeriod == 0) return false;
    const double frequency = counter_frequency();
    if (frequency <= 0) return false;
    // At 10,000,000 ticks per second, a period of 166,667 ticks becomes 16,666,700 ns. The product
    // is taken in double because ticks times 1e9 can overflow 64 bits.
    vblank_ns = static_cast<int64_t>(double(info.qpcVBlank) * 1e9 / frequency);
    period_ns = static_cast<int64_t>(double(info.qpcRefreshPeriod) * 1e9 / frequency);
    return true;
}

}  // namespace zarn::render::vk

#else

namespace zarn::render::vk {

// No compositor here offers its vblank times.
bool composition_timing(const Window&, int64_t&, int64_t&) {
    return false;
}

}  // namespace zarn::render::vk

#endif
