// The runtime's two diagnostic traces. The returns trace opens its file at
// the first return of the process, so both switches are set before main.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/sh4/runtime.h"
#include "engine/switches.h"
#include "flat_memory.h"
#include "support/files.h"
#include "translated_fixtures.h"

namespace zarn::sh4 {
namespace {

namespace fx = test::fixtures;

// The process id in the name keeps test processes that run side by side from sharing one file.
const std::string returns_path = [] {
    std::string path = testing::TempDir() + "zarn_trace_returns_" + std::to_string(getpid()) + ".txt";
    switches::override_switch("ZARN_TRACE_NONLOCAL", "");  // on whatever its value, empty included
    switches::override_switch("ZARN_TRACE_RETURNS", path.c_str());
    return path;
}();

// With r1 at 3, the first pass leaves PINGER for r3, which is PINGER again, and differs from the
// pr it noted, so the return is non-local. The second pass enters with pr already equal to r3 and
// returns normally. The third brings r1 to 0 and leaves for r6, the pr that run_guest started
// with, which ends the run.
TEST(RuntimeTrace, NonLocalReturnsAndResumes) {
    Context ctx{};
    test::FlatMemory mem;
    // The largest limit keeps cycles below it, so no budget check interrupts the traced sequence.
    ctx.cycle_limit = ~uint64_t{0};
    ctx.pc = 0x0c0f1000;
    ctx.pr = 0x0c0f0000;
    ctx.r[15] = 0x0c800000;
    ctx.r[1] = 3;
    ctx.r[3] = fx::PINGER;
    ctx.r[6] = 0x0c0f0000;
    testing::internal::CaptureStderr();
    run_guest(ctx, mem, fx::PINGER);
    // Offset 0xa is a resume point within the body, not its main entry, so its RTS is not checked
    // and logs no nonlocal line.
    resume_guest(ctx, mem, fx::PINGER + 0xa);
    EXPECT_THROW(resume_guest(ctx, mem, 0x0c0e0000), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nonlocal: rts from pc 0x0c0f1000 to 0x0c010300 (r15 0x0c800000)\n"
              "resume: 0x0c010300 -> entry 0x0c010300 (pr 0x0c010300 r15 0x0c800000)\n"
              "run_guest: resumed code returned (pc 0x0c010300), continuing at pr 0x0c010300\n"
              "resume: 0x0c010300 -> entry 0x0c010300 (pr 0x0c010300 r15 0x0c800000)\n"
              "nonlocal: rts from pc 0x0c010300 to 0x0c0f0000 (r15 0x0c800000)\n"
              "resume: 0x0c01030a -> inside 0x0c010300 (pr 0x0c0f0000 r15 0x0c800000)\n"
              "resume: 0x0c0e0000 -> untranslated 0x00000000 (pr 0x0c0f0000 r15 0x0c800000)\n");
}

TEST(RuntimeTrace, ReturnsGoToTheNamedFile) {
    Context ctx{};
    test::FlatMemory mem;
    // A different value in each register makes a swapped or missing column visible.
    for (uint32_t i = 0; i < 16; ++i) ctx.r[i] = 0x100 * i;
    ctx.pr = 0x0c026b3a;
    ctx.sr = 0x700000f0;
    ctx.t = 1;
    trace_return(ctx, mem, 0x0c026cf2);
    ctx.sr = 0x700000f1;  // the stored bit 0 does not count, t does
    ctx.t = 0;
    trace_return(ctx, mem, 0x0c026cf4);
    // The trace still holds its file open, so buffered lines must be flushed before the file is
    // read.
    std::fflush(nullptr);
    EXPECT_EQ(test::read_text(returns_path),
              "0c026cf2 00000000 00000100 00000200 00000300 00000400 00000500 00000600 00000700 00000800 "
              "00000900 00000a00 00000b00 00000c00 00000d00 00000e00 00000f00 0c026b3a 700000f1\n"
              "0c026cf4 00000000 00000100 00000200 00000300 00000400 00000500 00000600 00000700 00000800 "
              "00000900 00000a00 00000b00 00000c00 00000d00 00000e00 00000f00 0c026b3a 700000f0\n");
    std::remove(returns_path.c_str());
}

}  // namespace
}  // namespace zarn::sh4
