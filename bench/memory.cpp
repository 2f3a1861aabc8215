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

#include "engine/mem/console_memory.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counted so each benchmark can report the allocations of its access loop.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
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
using zarn::mem::NullRegion;
using zarn::mem::RegisterFile;

// A memory map with as many register blocks, in the same order, as the machine
// and the driver register; register files stand in for the devices.
struct Machine {
    ConsoleMemory mem;
    std::vector<std::unique_ptr<RegisterFile>> blocks;
    NullRegion null_region;
    uint64_t catch_ups = 0;

    Machine() {
        struct Range {
            uint32_t start, end;
        };
        const Range area[] = {
            {0x005F6900, 0x005F6940}, {0x005F80C8, 0x005F80E4}, {0x005F810C, 0x005F8110},
            {0x005F8000, 0x005FA000}, {0x10000000, 0x12000000}, {0x005F6800, 0x005F6900},
            {0x005F6940, 0x005F6960}, {0x005F7400, 0x005F7500}, {0x005F7800, 0x005F7900},
            {0x005F7C00, 0x005F7D00}, {0x005F6C00, 0x005F6D00}, {0x00700000, 0x00708000},
            {0x00710000, 0x00710100},
        };
        const Range p4[] = {
            {0xFFD00000, 0xFFD00010}, {0xFFD80000, 0xFFD80030}, {0xFFA00000, 0xFFA00044},
            {0xF0000000, 0xF8000000}, {0xFF800000, 0xFF800050}, {0xFF200000, 0xFF200024},
            {0xFFC00000, 0xFFC00010}, {0xFFC80000, 0xFFC80040}, {0xFFE80000, 0xFFE80028},
        };
        for (const Range& r : area) {
            blocks.push_back(
                std::make_unique<RegisterFile>(r.start, r.end - r.start > 0x10000 ? 0x40 : r.end - r.start));
            mem.map_area(r.start, r.end, blocks.back().get());
        }
        for (const Range& r : p4) {
            if (r.start == 0xF0000000) {
                mem.map_p4(r.start, r.end, &null_region);
                continue;
            }
            blocks.push_back(std::make_unique<RegisterFile>(r.start, r.end - r.start));
            mem.map_p4(r.start, r.end, blocks.back().get());
        }
        mem.on_register_access = [this] { ++catch_ups; };
        mem.refresh_fast_path();
    }
};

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
    state.counters["allocs"] = static_cast<double>(g_allocations - before);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What translated code does inline while the fast paths are on.
void BM_InlineRamRead32(benchmark::State& state) {
    Machine m;
    zarn::Memory& mem = m.mem;
    uint32_t addr = 0x8C010000;
    uint64_t before = g_allocations;
    for (auto _ : state) {
        uint32_t v;
        std::memcpy(&v, mem.fast_ram + (addr & 0xFFFFFF), 4);
        benchmark::DoNotOptimize(v);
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
        mem.write32(base + (i & 0x1C), i);
        ++i;
    }
    report_allocations(state, before);
}
BENCHMARK(BM_Write32Register)->Arg(0xA05F6900)->Arg(0xA0710000)->Arg(0xFFE80000);

}  // namespace
