// Guest cycles per host second of the machine running a guest loop with the
// timer unit's channel 0 interrupting every 16,000 cycles and the sync
// generator's line event armed: the budget checks, event runs and deliveries
// of an idle-looking game, with the loop and its handler in the interpreter.
#include <benchmark/benchmark.h>

#include <initializer_list>

#include "engine/sh4/interpreter.h"
#include "engine/system.h"

namespace {

constexpr uint32_t VBR = 0x0C000000;
constexpr uint32_t LOOP = 0x0C010000;

void put(zarn::System& system, uint32_t address, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
        system.memory.write16(address, w);
        address += 2;
    }
}

void MachineLoopWithTimerAndSpg(benchmark::State& state) {
    zarn::System system;
    system.install();
    system.interpret = true;
    system.context.vbr = VBR;
    // Handler: clear TCR0.UNF and return.
    // mov.l @(8,pc),r1 / mov.w @r1,r0 / and #0xff,r0 / mov.w r0,@r1 / rte / nop / .long TCR0
    put(system, VBR + 0x600, {0xD102, 0x6011, 0xC9FF, 0x2101, 0x002B, 0x0009, 0x0010, 0xFFD8});
    // Loop: add #1,r0 / bra loop / nop
    put(system, LOOP, {0x7001, 0xAFFD, 0x0009});
    system.memory.write16(0xFFD00004, 0x2000);  // IPRA: TMU0 at level 2
    system.memory.write32(0xFFD80008, 1000);    // TCOR0
    system.memory.write32(0xFFD8000C, 1000);    // TCNT0
    system.memory.write16(0xFFD80010, 0x0020);  // TCR0: underflow interrupt, clock / 4
    system.memory.write8(0xFFD80004, 1);        // TSTR: channel 0 counts
    system.context.sr = 0x40000000;             // MD, bank 0, interrupts open
    system.context.pc = LOOP;

    const zarn::sh4::InterpLimits limits{true, 0, 0, false, 1'000'000};
    const uint64_t start_cycles = system.context.cycles;
    const uint64_t start_interrupts = system.interrupts;
    for (auto _ : state) {
        zarn::sh4::run_interpreter(system.context, system.memory, 0xFFFFFFFF, limits, nullptr);
    }
    const double cycles = static_cast<double>(system.context.cycles - start_cycles);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["real_time_x"] = benchmark::Counter(cycles / 200e6, benchmark::Counter::kIsRate);
    state.counters["interrupts"] = static_cast<double>(system.interrupts - start_interrupts);
}
BENCHMARK(MachineLoopWithTimerAndSpg)->Unit(benchmark::kMillisecond);

}  // namespace
