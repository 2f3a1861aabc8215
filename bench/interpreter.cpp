// Guest instructions per second of the SH-4 interpreter on a compute-bound
// guest program (a fill and a bitwise CRC-32), and of qemu-sh4 on the same
// program's Linux-user build, with the ratio of the two.
//
// The guest programs are built with the tests (target guest_interp_bench).
// QEMU_SH4 and SH4_NM in the environment override the tool names.
#include "engine/sh4/interpreter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/helpers.h"

namespace {

const std::string GUEST = std::string(ZARN_BINARY_DIR) + "/tests/engine/sh4/interp_bench";
constexpr uint32_t LOAD_ADDRESS = 0x0C010000;

std::string tool(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    return v ? v : fallback;
}

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

// Main RAM only; the program touches nothing else.
class RamOnly : public zarn::Memory {
public:
    RamOnly() : ram(16u << 20, 0) {
        fast_ram = ram.data();
        fast_write = 1;
    }
    uint8_t read8(uint32_t a) override { return ram[a & 0xFFFFFF]; }
    uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(read8(a) | read8(a + 1) << 8); }
    uint32_t read32(uint32_t a) override { return read16(a) | static_cast<uint32_t>(read16(a + 2)) << 16; }
    uint64_t read64(uint32_t a) override { return read32(a) | static_cast<uint64_t>(read32(a + 4)) << 32; }
    void write8(uint32_t a, uint8_t v) override { ram[a & 0xFFFFFF] = v; }
    void write16(uint32_t a, uint16_t v) override {
        write8(a, static_cast<uint8_t>(v));
        write8(a + 1, static_cast<uint8_t>(v >> 8));
    }
    void write32(uint32_t a, uint32_t v) override {
        write16(a, static_cast<uint16_t>(v));
        write16(a + 2, static_cast<uint16_t>(v >> 16));
    }
    void write64(uint32_t a, uint64_t v) override {
        write32(a, static_cast<uint32_t>(v));
        write32(a + 4, static_cast<uint32_t>(v >> 32));
    }
    void sq_write(uint32_t, uint32_t) override {}
    void sq_flush(uint32_t) override {}
    std::vector<uint8_t> ram;
};

struct Program {
    std::vector<uint8_t> image;
    uint32_t start = 0;
    uint32_t halt = 0;
    bool ok() const { return !image.empty() && start && halt; }
};

Program load_program() {
    Program p;
    std::ifstream f(GUEST + "-bare.bin", std::ios::binary);
    p.image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::istringstream lines(run_command(tool("SH4_NM", "sh4-linux-gnu-nm") + " " + GUEST + "-bare.elf"));
    std::string addr, type, name;
    while (lines >> addr >> type >> name) {
        if (name == "_start") p.start = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
        if (name == "gio_halt") p.halt = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    }
    return p;
}

// One whole run of the program; returns the guest instructions it executed.
uint64_t interpret_once(const Program& p, RamOnly& mem) {
    std::fill(mem.ram.begin(), mem.ram.end(), 0);
    std::copy(p.image.begin(), p.image.end(), mem.ram.begin() + (LOAD_ADDRESS & 0xFFFFFF));
    zarn::sh4::Context ctx{};
    zarn::sh4::write_fpscr(ctx, 0);
    ctx.pc = p.start;
    ctx.cycle_limit = ~uint64_t{0};
    zarn::sh4::InterpLimits limits;
    zarn::sh4::InterpStats stats;
    zarn::sh4::run_interpreter(ctx, mem, p.halt, limits, &stats);
    return stats.steps;
}

// The best of three runs, in user plus system CPU time of the child.
double qemu_seconds() {
    const std::string command = tool("QEMU_SH4", "qemu-sh4") + " " + GUEST + "-linux.elf";
    return zarn::bench::best_child_seconds(
        [&] { return run_command(command).find("done") != std::string::npos; });
}

void BM_InterpreterComputeLoop(benchmark::State& state) {
    const Program program = load_program();
    if (!program.ok()) {
        state.SkipWithError("guest program missing: build target guest_interp_bench");
        return;
    }
    RamOnly mem;
    uint64_t steps = 0, per_run = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = zarn::bench::thread_seconds();
        per_run = interpret_once(program, mem);
        seconds += zarn::bench::thread_seconds() - t0;
        steps += per_run;
    }
    // Per second of this thread's CPU time, so that a busy machine counts less.
    const double ips = static_cast<double>(steps) / seconds;
    state.counters["guest_ips"] = ips;
    state.counters["guest_insns"] = static_cast<double>(per_run);
    // The same program under qemu-sh4 (its start-up included), measured here so
    // that the ratio comes from one run.
    if (const double q = qemu_seconds(); q > 0) {
        const double qemu_ips = static_cast<double>(per_run) / q;
        state.counters["qemu_guest_ips"] = qemu_ips;
        state.counters["interp_over_qemu"] = ips / qemu_ips;
    }
}
BENCHMARK(BM_InterpreterComputeLoop)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->ComputeStatistics("min", zarn::bench::smallest);

}  // namespace
