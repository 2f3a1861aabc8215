// ARM instructions per second of the ARM7 core on a compute-bound program (a
// fill, a bitwise CRC-32 and a division per round), and of qemu-arm on the
// same program's Linux-user build, with the ratio of the two.
//
// The guest programs are built with the tests (target guest_arm7_bench).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "engine/aica/arm7_harness.h"

namespace {

const std::string GUEST = std::string(ZARN_BINARY_DIR) + "/tests/engine/aica/arm7_bench";

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The best of three runs, in user plus system CPU time of the child; 0 when
// it did not finish.
double qemu_seconds() {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        rusage before, after;
        getrusage(RUSAGE_CHILDREN, &before);
        int status = -1;
        zarn::test::run_qemu(GUEST, &status);
        getrusage(RUSAGE_CHILDREN, &after);
        if (status != 0) return 0;
        const auto seconds = [](const rusage& r) {
            return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
        };
        best = std::min(best, seconds(after) - seconds(before));
    }
    return best;
}

void BM_Arm7ComputeLoop(benchmark::State& state) {
    uint64_t instructions = 0, per_run = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        const zarn::test::GuestRun run = zarn::test::run_bare(GUEST, ARM7_GUEST_ADDRESS);
        seconds += thread_seconds() - t0;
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
BENCHMARK(BM_Arm7ComputeLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
