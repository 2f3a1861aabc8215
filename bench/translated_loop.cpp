// A hand-written translated loop, as a translator emits it: a budget check at
// the back-edge of every iteration and main-RAM loads and stores on the inline
// paths. Reports guest instructions per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/function.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/runtime.h"

namespace {

using zarn::Memory;
using zarn::sh4::Context;

// Main RAM only; everything else reads 0.
class RamOnly : public Memory {
public:
    RamOnly() : ram(16u << 20) {
        fast_ram = ram.data();
        fast_write = 1;
    }
    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t, uint64_t) override {}
    void sq_write(uint32_t, uint32_t) override {}
    void sq_flush(uint32_t) override {}

    std::vector<uint8_t> ram;
};

// Hands out budget slices of SLICE cycles, like a machine between events.
class Slicer : public zarn::sh4::Hooks {
public:
    static constexpr uint64_t SLICE = 20000;
    void on_budget(Context& ctx, Memory&) override {
        ++calls;
        ctx.cycle_limit = ctx.cycles + SLICE;
    }
    void on_trapa(Context&, Memory&, uint32_t) override {}
    void on_rte(Context&, Memory&) override {}
    void on_untranslated_call(Context&, Memory&, uint32_t) override {}
    void on_cannot_resume(Context&, Memory&, uint32_t) override {}
    bool in_interrupt() const override { return false; }
    uint64_t calls = 0;
};

constexpr uint32_t INSTRUCTIONS_PER_ITERATION = 6;

// 0c010000  mov.l @r4+,r0
// 0c010002  add r0,r7
// 0c010004  mov.l r7,@r5
// 0c010006  add #4,r5
// 0c010008  dt r6
// 0c01000a  bf 0c010000
// 0c01000c  rts
// 0c01000e  nop
void copy_sum_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    if (ctx.cycles >= ctx.cycle_limit) {
        ctx.pc = entry ? entry : 0x0c010000;
        zarn::sh4::on_budget(ctx, mem);
    }
    if (entry != 0 && entry != 0x0c010000) return zarn::sh4::cannot_resume(ctx, mem, entry);
b_0c010000:
    ctx.r[0] = zarn::sh4::guest_read32(mem, ctx.r[4]);
    ctx.r[4] += 4;
    ctx.r[7] += ctx.r[0];
    zarn::sh4::guest_write32(mem, ctx.r[5], ctx.r[7]);
    ctx.r[5] += 4;
    ctx.r[6] -= 1;
    ctx.t = ctx.r[6] == 0;
    if (!ctx.t) {
        ctx.cycles += 7;
        if (ctx.cycles >= ctx.cycle_limit) {
            ctx.pc = 0x0c010000;
            zarn::sh4::on_budget(ctx, mem);
        }
        goto b_0c010000;
    }
    ctx.cycles += 6 + 2;
    if (entry == 0 && ctx.pr != entry_pr) zarn::sh4::non_local_return(ctx, mem, ctx.pr);
}

void run_loop(benchmark::State& state, zarn::sh4::Hooks* hooks) {
    RamOnly mem;
    Context ctx{};
    zarn::sh4::set_hooks(hooks);
    constexpr uint32_t ITERATIONS = 4096;  // 16 KiB in, 16 KiB out
    uint64_t instructions = 0;
    for (auto _ : state) {
        ctx.r[4] = 0x8c100000;
        ctx.r[5] = 0x8c200000;
        ctx.r[6] = ITERATIONS;
        copy_sum_body(ctx, mem, 0);
        instructions += uint64_t{ITERATIONS} * INSTRUCTIONS_PER_ITERATION + 2;
    }
    benchmark::DoNotOptimize(ctx.r[7]);
    zarn::sh4::set_hooks(nullptr);
    state.counters["guest_ips"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_TranslatedLoopNoBudgetCalls(benchmark::State& state) {
    run_loop(state, nullptr);
}
void BM_TranslatedLoopSlices(benchmark::State& state) {
    Slicer slicer;
    run_loop(state, &slicer);
}

BENCHMARK(BM_TranslatedLoopNoBudgetCalls);
BENCHMARK(BM_TranslatedLoopSlices);

}  // namespace
