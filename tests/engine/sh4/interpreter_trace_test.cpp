// The interpreter's fetch trace under ZARN_DEVINTERP_TRACE.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

// The trace ends inside a delayed branch: the branch and its slot are the last
// two lines, and the step limit after them is still kept to the step.
TEST(InterpreterTrace, ABranchAndItsSlotAreTracedLastAndTheStepLimitStillHolds) {
    test::ScopedSwitch limit("ZARN_DEVINTERP_TRACE", "0x10");
    auto mem = std::make_unique<test::FlatMemory>();
    // bra +1 ; mov #2,r2 (slot) ; mov #9,r1 (skipped) ; mov #3,r3 ; mov #4,r4
    const uint32_t at = 0x8C010000;
    const uint16_t words[] = {0xA001, 0xE202, 0xE109, 0xE303, 0xE404};
    for (unsigned i = 0; i < 5; ++i) mem->poke16(at + 2 * i, words[i]);
    Context ctx{};
    ctx.pc = at;
    ctx.cycle_limit = ~uint64_t{0};
    InterpLimits limits;
    limits.max_steps = 17;
    InterpStats stats;
    stats.steps = 14;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_interpreter(ctx, *mem, 0, limits, &stats), INTERP_MAX_STEPS);
    std::istringstream lines(testing::internal::GetCapturedStderr());
    std::string line;
    std::vector<std::string> starts;
    while (std::getline(lines, line)) starts.push_back(line.substr(0, 23));
    EXPECT_EQ(starts, (std::vector<std::string>{"  interp 8c010000  a001", "  interp 8c010002  e202"}));
    EXPECT_EQ(stats.steps, 17u);
    EXPECT_EQ(ctx.pc, at + 8);
    EXPECT_EQ(ctx.r[2], 2u);
    EXPECT_EQ(ctx.r[3], 3u);
    EXPECT_EQ(ctx.r[4], 0u);
    EXPECT_EQ(ctx.r[1], 0u);
}

}  // namespace
}  // namespace zarn::sh4
