// One guest second of the sound chip at full load (64 voices with filters and
// LFOs, a 128-step DSP program). Reports host time per guest second, the
// fraction of one core the sound chip needs, and the heap allocations made
// while mixing, which must be none.
#include <benchmark/benchmark.h>

#include "bench/peer_timing.h"
#include "support/alloc_counter.h"
#include "tests/engine/aica/full_load.h"

namespace {

void AicaOneGuestSecond(benchmark::State& state) {
    zarn::aica::test::AicaMachine m;
    zarn::aica::test::set_up_full_load(m);
    int64_t checksum = 0;
    m.aica.sample_sink = [&checksum](int16_t l, int16_t r) { checksum += l - r; };
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = zarn::test::heap_allocations();
        for (int i = 0; i < 44100; ++i) m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
        allocated += zarn::test::heap_allocations() - before;
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["core_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["voices"] = m.aica.mixer.active_channels();
    state.counters["dsp_steps"] = m.aica.mixer.program_length;
}
BENCHMARK(AicaOneGuestSecond)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);
// The two halves of that load on their own: the voices with the DSP stopped,
// and the DSP program over silent voices.
void AicaVoicesOnly(benchmark::State& state) {
    zarn::aica::test::AicaMachine m;
    zarn::aica::test::set_up_full_load(m);
    for (uint32_t i = 0; i < 512; ++i) m.write16(zarn::aica::MPRO + 4 * i, 0);
    for (auto _ : state) {
        for (int i = 0; i < 44100; ++i) m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
    }
    state.counters["core_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AicaVoicesOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

void AicaDspOnly(benchmark::State& state) {
    zarn::aica::test::AicaMachine m;
    zarn::aica::test::set_up_full_load(m);
    for (uint32_t v = 0; v < 64; ++v) m.aica.mixer.channels[v].playing = false;
    for (auto _ : state) {
        for (int i = 0; i < 44100; ++i) m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
    }
    state.counters["core_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AicaDspOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

}  // namespace
