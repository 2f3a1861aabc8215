// Guest memory access: the inline main-RAM path that translated code takes,
// the same accesses through the memory interface and its decode, and
// register-block accesses through a map laid out like an assembled machine's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/console_map.h"
#include "engine/mem/console_memory.h"

namespace {

// Times guest memory accesses at three depths: a direct copy to or from RAM, a call through the
// memory interface, and a register block found by the decode. Each benchmark builds its own
// Machine, notes this process-wide counter, runs its loop and hands the noted value to
// report_allocations, which publishes the difference. The replaced operator new raises the counter
// for allocations anywhere in the program, so it is atomic.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counted so each benchmark can report the allocations of its access loop.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++g_allocations;
    // malloc(0) may return null without having failed, so an empty request asks for one byte and
    // null then means only exhaustion.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    // Forwarding makes an array allocation count once.
    return operator new(n);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using zarn::mem::ConsoleMemory;
using zarn::mem::MmioHandler;
using zarn::mem::RegisterFile;

// The console's map, register files standing in for the devices.
struct Machine {
    ConsoleMemory mem;
    // Owned through pointers so that the raw addresses handed to the map stay valid while the
    // vector grows.
    std::vector<std::unique_ptr<RegisterFile>> stand_ins;
    zarn::PlainBlocks plain;
    uint64_t catch_ups = 0;

    Machine() {
        zarn::ConsoleBlocks blocks;
        plain.fill(blocks);
        auto stand_in = [&](uint32_t base) {
            stand_ins.push_back(std::make_unique<RegisterFile>(base, 0x100));
            return stand_ins.back().get();
        };
        blocks.sh4_intc = stand_in(zarn::P4_SH4_INTC.start);
        blocks.tmu = stand_in(zarn::P4_TMU.start);
        blocks.holly_intc = stand_in(zarn::AREA_HOLLY_INTC.start);
        blocks.spg = stand_in(zarn::AREA_SPG.start);
        blocks.pvr = stand_in(zarn::AREA_PVR_REGISTERS.start);
        blocks.sys_block = stand_in(zarn::AREA_SYS_BLOCK.start);
        blocks.dmac = stand_in(zarn::P4_DMAC.start);
        blocks.g2_dma = stand_in(zarn::AREA_G2_DMA.start);
        blocks.scif = stand_in(zarn::P4_SCIF.start);
        blocks.maple = stand_in(zarn::AREA_MAPLE.start);
        blocks.aica = stand_in(zarn::AREA_AICA.start);
        blocks.rtc = stand_in(zarn::AREA_RTC.start);
        zarn::map_console(mem, blocks);
        // The callback holds this object's address, so a Machine has to stay where it was
        // constructed.
        mem.on_register_access = [this] { ++catch_ups; };
        mem.refresh_fast_path();
    }
};

// Any base without its own case gets the P4 label, so a new Arg may need a case here.
const char* label_of(uint32_t base) {
    switch (base) {
        case 0xA05F6900:
            return "area map, first entry";
        case 0xA0710000:
            return "area map, 13th entry";
        default:
            return "P4 map, 9th entry";
    }
}

void report_allocations(benchmark::State& state, uint64_t before) {
    // The total for the whole loop, not a figure per iteration.
    state.counters["allocs"] = static_cast<double>(g_allocations - before);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What translated code does inline while the fast paths are on.
void BM_InlineRamRead32(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    uint32_t addr = 0x8C010000;
    // Read after the Machine is built, so that its own allocations stay out of the result.
    uint64_t before = g_allocations;
    for (auto _ : state) {
        uint32_t v;
        // The mask turns the guest address into an offset: 0x8C010000 gives 0x010000.
        std::memcpy(&v, mem.fast_ram + (addr & 0xFFFFFF), 4);
        benchmark::DoNotOptimize(v);
        // Walks 1,024 words and wraps: after 0x8C010FFC the sum is 0x8C011000, whose masked bits
        // are 0, so the next address is 0x8C010000 again.
        addr = 0x8C010000 + ((addr + 4) & 0xFFC);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_InlineRamRead32);

void BM_InlineRamWrite32(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    uint32_t addr = 0x8C010000;
    uint64_t before = g_allocations;
    for (auto _ : state) {
        if (mem.fast_write == 1) std::memcpy(mem.fast_ram + (addr & 0xFFFFFF), &addr, 4);
        // Makes the compiler assume memory is observed here, so it cannot drop the store as dead.
        benchmark::ClobberMemory();
        addr = 0x8C010000 + ((addr + 4) & 0xFFC);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_InlineRamWrite32);

// Main RAM through the interface: a virtual call and the decode.
void BM_Read32Ram(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    uint32_t addr = 0x8C010000;
    uint64_t before = g_allocations;
    for (auto _ : state) {
        // The result is otherwise unused; this keeps it alive.
        benchmark::DoNotOptimize(mem.read32(addr));
        addr = 0x8C010000 + ((addr + 4) & 0xFFC);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_Read32Ram);

void BM_Write32Ram(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    uint32_t addr = 0x8C010000;
    uint64_t before = g_allocations;
    for (auto _ : state) {
        mem.write32(addr, addr);
        addr = 0x8C010000 + ((addr + 4) & 0xFFC);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_Write32Ram);

// A register block through the decode: the area map's first entry, and its
// last (the real-time clock, thirteen comparisons in).
void BM_Read32Register(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    const uint32_t base = static_cast<uint32_t>(state.range(0));
    state.SetLabel(label_of(base));
    uint64_t before = g_allocations;
    uint32_t i = 0;
    for (auto _ : state) {
        // The index rises by 1 but the mask keeps bits 2 to 4, so offsets stay aligned: 0 to 3
        // give offset 0, 4 to 7 give 4, 28 to 31 give 0x1C, and 32 starts over at 0.
        benchmark::DoNotOptimize(mem.read32(base + (i & 0x1C)));
        ++i;
    }
    report_allocations(state, before);
}
BENCHMARK(BM_Read32Register)->Arg(0xA05F6900)->Arg(0xA0710000)->Arg(0xFFE80000);

void BM_Write32Register(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    const uint32_t base = static_cast<uint32_t>(state.range(0));
    state.SetLabel(label_of(base));
    uint64_t before = g_allocations;
    uint32_t i = 0;
    for (auto _ : state) {
        // Same offsets as the read loop, each used four times running, but with a new value every
        // time.
        mem.write32(base + (i & 0x1C), i);
        ++i;
    }
    report_allocations(state, before);
}
BENCHMARK(BM_Write32Register)->Arg(0xA05F6900)->Arg(0xA0710000)->Arg(0xFFE80000);

}  // namespace
