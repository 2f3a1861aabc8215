// Our ARM7 against qemu-arm (an ARM architecture version 4 core): each test
// program's bare build run on our core must write exactly the records that
// its Linux-user build writes under qemu-arm.
#include <gtest/gtest.h>

#include <string>

#include "engine/aica/arm7_harness.h"

namespace zarn::test {
namespace {

class Arm7VsQemu : public ::testing::TestWithParam<const char*> {};

TEST_P(Arm7VsQemu, SameRecords) {
    const std::string base = std::string(ARM7_GUEST_DIR) + "/" + GetParam();
    int status = -1;
    const std::string expected = run_qemu(base, &status);
    ASSERT_EQ(status, 0) << "qemu-arm failed on " << base << "-linux.elf";
    ASSERT_FALSE(expected.empty());

    const GuestRun run = run_bare(base, ARM7_GUEST_ADDRESS);
    ASSERT_TRUE(run.loaded) << "cannot load " << base << "-bare.bin";
    ASSERT_TRUE(run.exited) << "stopped at pc 0x" << std::hex << run.pc << " after " << std::dec
                            << run.instructions << " instructions";
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.exceptions, 0u);
    EXPECT_EQ(compare_records(expected, run.output, base + "-bare.elf"), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Arm7VsQemu,
                         ::testing::Values("arm7_suite", "arm7_random_1", "arm7_random_2", "arm7_random_3",
                                           "arm7_random_4", "arm7_bench"));

}  // namespace
}  // namespace zarn::test
