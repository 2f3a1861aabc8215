// What the DXGI flip-model presenter decides without asking Windows: the
// queue depth (1 to 3 presents waiting for the display), which frames
// are skipped to keep the queue that short, and the statistics of a run. The
// clock is the caller's: every decision takes the present time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zarn::render::vk {

// Millisecond timings of one kind of call.
struct CallTimes {
    double total = 0;
    double max = 0;
    uint64_t count = 0;

    void add(double ms);
    double mean() const { return count ? total / double(count) : 0.0; }
};

struct DxgiPresentPolicy {
    // Present modes.
    static constexpr int vsync = 0;
    static constexpr int latest = 1;     // no wait for the display, no tearing
    static constexpr int immediate = 2;  // tearing where allowed
    // Slot of `pending` for a pending count that could not be read.
    static constexpr int pending_unknown = 4;

    CallTimes acquire_ms;  // AcquireSync waits
    CallTimes copy_ms;     // copy into the back buffer and ReleaseSync
    CallTimes present_ms;  // Present calls (count = presents made)
    uint64_t skipped = 0;  // frames dropped because the queue was too long
    int queue_depth = 1;   // presents allowed to be pending
    int min_queue_depth = 1;
    std::deque<int64_t> late;    // when recent presents ran too long (steady clock, ns), oldest first
    int64_t hold_until = 0;      // the depth is not lowered before this time
    int64_t last_shallower = 0;  // the last lowering; 0 for never
    int64_t hold_s = 10;         // seconds of hold after the next raise
    uint64_t deepened = 0;
    double seconds_deeper = 0;  // time spent with a depth above 1
    int max_queue_depth = 1;
    int64_t last_present = 0;  // the previous present; 0 for none
    uint64_t pending[5] = {};  // histogram of the pending count per present: 0, 1, 2, 3+, unknown

    // Starts (and keeps) the depth at least at `depth`, clamped to 1-3.
    void set_min_depth(int depth);
    // The policy's part of one present, at time now_ns: counts the pending
    // presents (nothing, or a negative count, when they could not be read),
    // lowers the depth once its hold has run out, raises it when two presents
    // within 30 s found the queue too long, and answers whether this frame is
    // to be skipped (only in vsync mode, when the queue is longer than the
    // depth allows). The caller counts a skip in `skipped` once it has the
    // image.
    bool skip_frame(std::optional<int32_t> pending_presents, int mode, int64_t now_ns);

    // The statistics line the presenter prints when it goes, newline
    // included; empty when nothing was presented.
    std::string statistics() const;
};

// What the presenter calls itself: the adapter, and whether tearing is
// allowed.
std::string dxgi_presenter_name(const std::string& adapter_name, bool tearing);

}  // namespace zarn::render::vk
