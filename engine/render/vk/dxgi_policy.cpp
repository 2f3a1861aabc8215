/*
 * Sets how many presents may wait for the display and turns that limit into a skip decision for
 * each frame. skip_frame works in a fixed order: it tallies, perhaps lowers the depth, judges the
 * frame against the depth that results, and perhaps raises it. Lowering waits for a hold that
 * grows with repeated raises, so a machine that keeps falling behind is tried at a shorter queue
 * less often. statistics turns the counters gathered on the way into text.
 */
#include "engine/render/vk/dxgi_policy.h"

#include <algorithm>
#include <cstdio>

namespace zarn::render::vk {

namespace {

constexpr int max_depth = 3;
constexpr int64_t ns_per_s = 1'000'000'000;
// A too-long present counts towards a raise for 30 s, that instant included.
constexpr int64_t late_window_ns = 30 * ns_per_s;
// A raise more than 120 s after the last lowering starts the hold afresh.
constexpr int64_t hold_reset_ns = 120 * ns_per_s;
constexpr int64_t first_hold_s = 10;
constexpr int64_t longest_hold_s = 240;

}  // namespace

void CallTimes::add(double ms) {
    total += ms;
    max = std::max(max, ms);
    ++count;
}

void DxgiPresentPolicy::set_min_depth(int depth) {
    // The floor moves with the depth, because skip_frame lowers the depth only while it is above
    // min_queue_depth. A depth of 0 becomes 1, and 5 becomes 3.
    queue_depth = min_queue_depth = std::clamp(depth, 1, max_depth);
}

bool DxgiPresentPolicy::skip_frame(std::optional<int32_t> pending_presents, int mode, int64_t now_ns) {
    const bool known = pending_presents && *pending_presents >= 0;
    ++pending[known ? std::min<int32_t>(*pending_presents, 3) : pending_unknown];

    // The time since the last call is charged to the depth that held during it, so this comes
    // before either change of depth.
    if (last_present != 0 && queue_depth >= 2) seconds_deeper += double(now_ns - last_present) / 1e9;
    last_present = now_ns;

    if (queue_depth > min_queue_depth && now_ns >= hold_until) {
        --queue_depth;
        late.clear();
        last_shallower = now_ns;
        // The last raise has already doubled hold_s: after a first raise with its 10 s hold, a
        // further step down must wait another 20 s.
        hold_until = now_ns + hold_s * ns_per_s;
    }

    // At depth 1 a frame is skipped from 2 pending presents on, at depth 3 from 4 on. A count that
    // could not be read never skips.
    if (mode != vsync || !known || *pending_presents < queue_depth + 1) return false;
    late.push_back(now_ns);
    while (!late.empty() && now_ns - late.front() > late_window_ns) late.pop_front();
    if (late.size() >= 2 && queue_depth < max_depth) {
        if (last_shallower != 0 && now_ns - last_shallower > hold_reset_ns) hold_s = first_hold_s;
        ++queue_depth;
        max_queue_depth = std::max(max_queue_depth, queue_depth);
        late.clear();
        ++deepened;
        hold_until = now_ns + hold_s * ns_per_s;
        // Repeated raises hold for 10, 20, 40, 80, 160 and then 240 s, where 2 * 160 is cut to the
        // longest hold.
        hold_s = std::min(2 * hold_s, longest_hold_s);
    }
    // The frame that causes a raise is still skipped; the deeper queue counts from the next call.
    return true;
}

std::string DxgiPresentPolicy::statistics() const {
    if (present_ms.count == 0) return {};
    char line[512];
    int n = std::snprintf(
        line, sizeof line,
        "dxgi: %llu presents, %llu skipped (queue too long), queue deepened %llu times (to %d at "
        "most), %.0f s deeper than 1, ending at %d; game thread in",
        static_cast<unsigned long long>(present_ms.count), static_cast<unsigned long long>(skipped),
        static_cast<unsigned long long>(deepened), max_queue_depth, seconds_deeper, queue_depth);
    std::string out(line, static_cast<size_t>(std::max(n, 0)));
    const struct {
        const char* name;
        const CallTimes& times;
    } groups[] = {{"AcquireSync", acquire_ms}, {"copy", copy_ms}, {"Present", present_ms}};
    for (const auto& g : groups) {
        n = std::snprintf(line, sizeof line, " %s mean %.2f max %.1f ms", g.name, g.times.mean(),
                          g.times.max);
        out.append(line, static_cast<size_t>(std::max(n, 0)));
    }
    n = std::snprintf(
        line, sizeof line, "; pending at present 0:%llu 1:%llu 2:%llu 3+:%llu unknown:%llu\n",
        static_cast<unsigned long long>(pending[0]), static_cast<unsigned long long>(pending[1]),
        static_cast<unsigned long long>(pending[2]), static_cast<unsigned long long>(pending[3]),
        static_cast<unsigned long long>(pending[4]));
    out.append(line, static_cast<size_t>(std::max(n, 0)));
    return out;
}

std::string dxgi_presenter_name(const std::string& adapter_name, bool tearing) {
    return "DXGI flip model (D3D11 on " + adapter_name + (tearing ? ", tearing allowed)" : ")");
}

}  // namespace zarn::render::vk
