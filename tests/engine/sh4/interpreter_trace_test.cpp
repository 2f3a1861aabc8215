// The interpreter's fetch trace under ZARN_DEVINTERP_TRACE.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/sh4/flat_memory.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "support/switches.h"

namespace zarn::sh4 {
namespace {

TEST(InterpreterTrace, TracesTheFirstFetchesOfARunThatStartsWithZeroedStats) {
    test::ScopedSwitch limit("ZARN_DEVINTERP_TRACE", "0x10");
    auto mem = std::make_unique<test::FlatMemory>();
    // 20 x mov #1,r1 ... then bra self ; nop
    uint32_t at = 0x8C010000;
    for (int i = 0; i < 20; ++i, at += 2) mem->poke16(at, 0xE101);
    mem->poke16(at, 0xAFFE);
    mem->poke16(at + 2, 0x0009);
    Context ctx{};
    ctx.pc = 0x8C010000;
    ctx.cycle_limit = ~uint64_t{0};
    ctx.r[15] = 0x8C0FFFF0;
    ctx.pr = 0x1234;
    ctx.sr = 0x40000000;
    ctx.t = 1;
    ctx.spc = 0x55;
    ctx.ssr = 0x66;
    InterpLimits limits;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_interpreter(ctx, *mem, at, limits, nullptr), INTERP_STOPPED);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(interp_trace_limit(), 16u);
    std::istringstream lines(trace);
    std::string line, first;
    int count = 0;
    while (std::getline(lines, line)) {
        if (count++ == 0) first = line;
    }
    EXPECT_EQ(count, 16);
    EXPECT_EQ(first,
              "  interp 8c010000  e101  mov #1,r1                    r0=00000000 r15=8c0ffff0 pr=00001234 "
              "sr=40000001 spc=00000055 ssr=00000066");
    // A run given stats that already counted 16 steps traces nothing.
    InterpStats stats;
    stats.steps = 16;
    ctx.pc = 0x8C010000;
    testing::internal::CaptureStderr();
    run_interpreter(ctx, *mem, at, limits, &stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zarn::sh4
