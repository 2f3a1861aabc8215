// Running the interpreter's guest programs: the bare build loaded into a flat
// RAM and interpreted up to gio_halt, the Linux-user build under qemu-sh4,
// and the two outputs compared line by line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sh4/context.h"
#include "engine/sh4/flat_memory.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "support/files.h"
#include "support/guest_image.h"

namespace zarn::test {

constexpr uint32_t GUEST_LOAD_ADDRESS = 0x0C010000;

struct BareRun {
    bool loaded = false;
    int result = -1;  // run_interpreter's
    std::string output;
    uint32_t exit_code = 0;
    sh4::InterpStats stats;
};

// Loads <base>-bare.bin at 0x0C010000 and interprets it from _start until it
// branches to gio_halt; checks are off (no budget calls).
inline BareRun run_bare(const std::string& base, const std::string& nm, uint64_t max_steps = 400'000'000) {
    BareRun run;
    const auto symbols = read_symbols(nm, base + "-bare.elf");
    const std::vector<uint8_t> image = read_bytes(base + "-bare.bin");
    if (image.empty() || !symbols.count("_start") || !symbols.count("gio_halt") || !symbols.count("gio_out"))
        return run;
    run.loaded = true;
    auto mem = std::make_unique<FlatMemory>();
    std::copy(image.begin(), image.end(), mem->ram.begin() + (GUEST_LOAD_ADDRESS & 0xFFFFFF));
    sh4::Context ctx{};
    sh4::write_fpscr(ctx, 0);
    ctx.pc = symbols.at("_start");
    ctx.cycle_limit = ~uint64_t{0};
    sh4::InterpLimits limits;
    limits.max_steps = max_steps;
    run.result = sh4::run_interpreter(ctx, *mem, symbols.at("gio_halt"), limits, &run.stats);
    sh4::write_fpscr(ctx, 0);
    const uint32_t len = mem->peek32(symbols.at("gio_out_len"));
    const uint32_t out = symbols.at("gio_out") & 0xFFFFFF;
    if (out + len <= mem->ram.size()) run.output.assign(mem->ram.begin() + out, mem->ram.begin() + out + len);
    run.exit_code = mem->peek32(symbols.at("gio_exit_code"));
    return run;
}

// Empty when the outputs agree; otherwise the first differing lines.
inline std::string compare_lines(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected), a(actual);
    std::string le, la, report;
    int line = 0, shown = 0, mismatches = 0;
    for (;;) {
        const bool more_e = static_cast<bool>(std::getline(e, le));
        const bool more_a = static_cast<bool>(std::getline(a, la));
        if (!more_e && !more_a) break;
        ++line;
        if (more_e && more_a && le == la) continue;
        ++mismatches;
        if (shown++ < 8) {
            report += "line " + std::to_string(line) + "\n  qemu:   " + (more_e ? le : "<end>") +
                      "\n  interp: " + (more_a ? la : "<end>") + "\n";
        }
    }
    if (mismatches) report += std::to_string(mismatches) + " mismatching lines\n";
    return report;
}

}  // namespace zarn::test
