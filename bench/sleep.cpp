// How close the live window's sleeps come to their deadlines: the overshoot
// of the pacing's precise sleep (with and without a spin over the last part
// of the wait) and of the platform's high-resolution sleep, for deadlines 1 ms
// and 5 ms ahead, as min, median and max in microseconds; and what a call
// for a deadline already gone by costs. On a loaded machine the figures grow:
// they are the machine's, which is why no test holds them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/live/pace.h"
#include "engine/host/platform/clock.h"
#include "support/switches.h"

namespace {

int64_t now() {
    return static_cast<int64_t>(zarn::host::platform::now_ns());
}

// Sleeps to a deadline `ahead` ns away at every iteration and reports how
// late each woke.
template <typename Sleep>
void overshoot(benchmark::State& state, Sleep sleep) {
    const int64_t ahead = state.range(0) * 1000;
    std::vector<double> late_us;
    for (auto _ : state) {
        const int64_t deadline = now() + ahead;
        sleep(deadline);
        late_us.push_back(static_cast<double>(now() - deadline) / 1000.0);
    }
    std::sort(late_us.begin(), late_us.end());
    state.counters["min_us"] = late_us.front();
    state.counters["median_us"] = late_us[late_us.size() / 2];
    state.counters["max_us"] = late_us.back();
}

// range(0): microseconds ahead; range(1): the spin in microseconds, 0 for none.
void BM_PreciseSleepOvershoot(benchmark::State& state) {
    const std::string spin = std::to_string(static_cast<double>(state.range(1)) / 1000.0);
    zarn::test::ScopedSwitch spin_ms("ZARN_SPIN_MS", state.range(1) > 0 ? spin.c_str() : nullptr);
    overshoot(state, [](int64_t deadline) { sleep_until_precise(deadline); });
}
BENCHMARK(BM_PreciseSleepOvershoot)
    ->ArgsProduct({{1000, 5000}, {0, 500}})
    ->ArgNames({"ahead_us", "spin_us"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

void BM_HighResolutionSleepOvershoot(benchmark::State& state) {
    overshoot(state, [](int64_t deadline) {
        zarn::host::platform::sleep_until_ns(static_cast<uint64_t>(deadline));
    });
}
BENCHMARK(BM_HighResolutionSleepOvershoot)
    ->Arg(1000)
    ->Arg(5000)
    ->ArgName("ahead_us")
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// A deadline 1 ms gone by: the call returns without sleeping.
void BM_PreciseSleepPastDeadline(benchmark::State& state) {
    for (auto _ : state) sleep_until_precise(now() - 1'000'000);
}
BENCHMARK(BM_PreciseSleepPastDeadline);

}  // namespace
