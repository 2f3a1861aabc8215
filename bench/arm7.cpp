// ARM instructions per second of the ARM7 core on a compute-bound program (a
// fill, a bitwise CRC-32 and a division per round), and of qemu-arm on the
// same program's Linux-user build, with the ratio of the two.
//
// The guest programs are built with the tests (target guest_arm7_bench).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/peer_timing.h"
#include "engine/aica/arm7_harness.h"

namespace {

const std::string GUEST = std::string(ZARN_BINARY_DIR) + "/tests/engine/aica/arm7_bench";

double qemu_seconds() {
    return zarn::bench::best_child_seconds([] {
        int status = -1;
        zarn::test::run_qemu(GUEST, &status);
        return status == 0;
    });
}

void BM_Arm7ComputeLoop(benchmark::State& state) {
    uint64_t instructions = 0, per_run = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = zarn::bench::thread_seconds();
        const zarn::test::GuestRun run = zarn::test::run_bare(GUEST, ARM7_GUEST_ADDRESS);
        seconds += zarn::bench::thread_seconds() - t0;
        if (!run.exited) {
            state.SkipWithError("guest program missing or not finished: build target guest_arm7_bench");
            return;
        }
        per_run = run.instructions;
        instructions += per_run;
    }
    // Per second of this thread's CPU time, so that a busy machine counts less.
    const double ips = static_cast<double>(instructions) / seconds;
    state.counters["arm_ips"] = ips;
    state.counters["arm_insns"] = static_cast<double>(per_run);
    // The same program under qemu-arm (its start-up included), measured here
    // so that the ratio comes from one run.
    if (const double q = qemu_seconds(); q > 0) {
        const double qemu_ips = static_cast<double>(per_run) / q;
        state.counters["qemu_arm_ips"] = qemu_ips;
        state.counters["core_over_qemu"] = ips / qemu_ips;
    }
}
BENCHMARK(BM_Arm7ComputeLoop)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->ComputeStatistics("min", zarn::bench::smallest);

}  // namespace
