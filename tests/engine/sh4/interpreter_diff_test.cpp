// The interpreter against qemu-sh4: each guest program's bare build run by the
// interpreter must print exactly what its Linux-user build prints under qemu.
#include <gtest/gtest.h>

#include <string>

#include "engine/sh4/interpreter_harness.h"

namespace zarn::test {
namespace {

class InterpreterVsQemu : public ::testing::TestWithParam<const char*> {};

TEST_P(InterpreterVsQemu, SameOutput) {
    const std::string base = std::string(INTERP_GUEST_DIR) + "/interp_" + GetParam();
    int status = 0;
    const std::string expected = zarn::test::run(std::string(QEMU_SH4) + " " + base + "-linux.elf", &status);
    ASSERT_EQ(status, 0) << "qemu-sh4 failed on " << base << "-linux.elf";
    ASSERT_NE(expected.find("done\n"), std::string::npos) << "the reference run did not finish";

    const BareRun run = run_bare(base, SH4_NM);
    ASSERT_TRUE(run.loaded) << "cannot load " << base << "-bare.bin";
    EXPECT_EQ(run.result, sh4::INTERP_STOPPED);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(compare_lines(expected, run.output), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpreterVsQemu,
                         ::testing::Values("alu", "memory", "branch", "fpu", "random_1", "random_2",
                                           "random_3", "bench"));

}  // namespace
}  // namespace zarn::test
