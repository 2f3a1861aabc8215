// One guest second of the sound chip at full load: 64 voices keyed on (half
// ADPCM, half 16-bit PCM), each with its filter and both LFO modulations, and
// a 128-step DSP program with ring-buffer traffic at every odd step. Reports
// host time per guest second (the fraction of one core the sound chip needs)
// and the heap allocations made while mixing, which must be none.
#include "engine/aica/aica.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every allocation of the process is counted; the pair below is the standard
// malloc-backed one, so the compiler's mismatch warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace zarn::aica;

struct Machine {
    zarn::sched::Scheduler scheduler;
    zarn::sh4::Intc sh4_intc;
    zarn::holly::Intc intc{sh4_intc};
    zarn::mem::ConsoleMemory memory;
    Aica aica{scheduler, intc, memory};

    void w(uint32_t offset, uint32_t value) { aica.write(AICA_BASE + offset, value, 2); }
};

void set_up(Machine& m) {
    uint8_t* ram = m.memory.wave_ram.get();
    // 16-bit sine at 0, ADPCM bytes at 0x40000, the DSP ring at 0x100000.
    for (uint32_t i = 0; i < 0x8000; ++i) {
        const int16_t s = static_cast<int16_t>(20000 * std::sin(i * 0.031));
        ram[2 * i] = static_cast<uint8_t>(s);
        ram[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        seed = seed * 1103515245u + 12345u;
        ram[0x40000 + i] = static_cast<uint8_t>(seed >> 16);
    }
    m.w(MASTER, 0x000F);
    m.w(RING_BUFFER, 3u << 13 | 0x200);
    for (uint32_t v = 0; v < 64; ++v) {
        const uint32_t base = v * 0x80;
        const bool adpcm = v & 1;
        const uint32_t start = adpcm ? 0x40000 : 0;
        m.w(base + CH_KEY, (adpcm ? 2u << 7 : 0u) | KEY_LPCTL | (start >> 16));
        m.w(base + CH_SA_LOW, start & 0xFFFF);
        m.w(base + CH_LSA, 100);
        m.w(base + CH_LEA, 0x7F00);
        m.w(base + CH_ENV1, 0x0040 | 28);     // AR 28, D1R 1
        m.w(base + CH_ENV2, 0x0400 | 0x3E0);  // KRS 1, DL 31
        // OCT -1, 0 and 1.
        m.w(base + CH_PITCH, (v % 3 == 0 ? 15u : v % 3 - 1) << 11 | (v * 13 & 0x3FF));
        m.w(base + CH_LFO, 20u << 10 | 2u << 8 | 3u << 5 | 2u << 3 | 3);  // triangle pitch and amplitude
        m.w(base + CH_SEND, 0xC0 | (v & 15));
        m.w(base + CH_DIRECT, 0x0B00 | (v & 0x1F));
        m.w(base + CH_FLV0, 0x1000);
        m.w(base + CH_FLV0 + 4, 0x1C00);
        m.w(base + CH_FLV0 + 8, 0x1800);
        m.w(base + CH_FLV0 + 12, 0x1800);
        m.w(base + CH_FLV0 + 16, 0x1000);
        m.w(base + CH_FENV1, 20u << 8 | 10);
        m.w(base + CH_FENV2, 5u << 8 | 10);
        m.w(base + CH_LEVEL, 0x1008);  // TL 16, Q 8
    }
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t at = MPRO + 16 * i;
        m.w(COEF + 4 * i, 0x1000 + i * 8);
        m.w(at, (i + 3) << 9 | 0x100 | (i << 1 & 0xFE));  // TRA, TWT, TWA
        m.w(at + 4,
            0x8000 | (i % 3) << 13 | (32 + (i & 15)) << 7 | 0x40 | (i & 31) << 1);  // XSEL, YSEL, IRA, IWT
        m.w(at + 8, ((i & 1) ? 0x6000 : 0) | ((i & 7) == 7 ? 0x1000 | (i >> 3 & 15) << 8 : 0) | 0x40 | 0x8 |
                        (i & 1));  // MWT/MRD, EWT, FRCL, YRL, BSEL
        m.w(at + 12, (i & 63) << 9);
        m.w(MADRS + 4 * (i & 63), i * 97);
    }
    for (uint32_t i = 0; i < 16; ++i) m.w(EFSDL_EFPAN + 4 * i, 0x0900 | i);
    // Keying voice 63 on with every KYONB set starts all 64.
    for (uint32_t v = 0; v < 64; ++v) m.w(v * 0x80 + CH_KEY, m.aica.reg(v * 0x80) | KEY_KYONB);
    m.w(63 * 0x80 + CH_KEY, m.aica.reg(63 * 0x80) | KEY_KYONB | KEY_KYONEX);
}

void AicaOneGuestSecond(benchmark::State& state) {
    Machine m;
    set_up(m);
    int64_t checksum = 0;
    m.aica.sample_sink = [&checksum](int16_t l, int16_t r) { checksum += l - r; };
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load(std::memory_order_relaxed);
        for (int i = 0; i < 44100; ++i) m.scheduler.run_until(m.scheduler.due[m.aica.event_id]);
        allocated += allocations.load(std::memory_order_relaxed) - before;
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["core_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["voices"] = m.aica.mixer.active_channels();
    state.counters["dsp_steps"] = m.aica.mixer.program_length;
}
BENCHMARK(AicaOneGuestSecond)->Unit(benchmark::kMillisecond);

}  // namespace
