/*
 * Checks that faults with the same address, size and direction share one counted entry, while the
 * total goes up with each record. Entries come back in unsigned address order with reads ahead of
 * writes, and the text report is compared with exact strings. The capacity test fills the list and
 * then shows that a new access is only counted as dropped, while one already listed still gains a
 * count.
 */
#include "engine/mem/fault_log.h"

#include <gtest/gtest.h>

namespace zarn::mem {
namespace {

TEST(FaultLog, CountsRepeatsAndSortsByAddressReadsFirst) {
    FaultLog log;
    log.record(0x00400000, 4, true);
    log.record(0x00400000, 4, false);
    log.record(0x00400000, 4, true);
    log.record(0x00000010, 1, false);
    log.record(0xFFFFFFFF, 2, true);
    log.record(0x00400000, 2, true);  // differs in size only: a distinct entry
    EXPECT_EQ(log.total, 6u);
    auto e = log.entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].addr, 0x10u);
    EXPECT_EQ(e[1].addr, 0x00400000u);
    EXPECT_FALSE(e[1].write);
    EXPECT_TRUE(e[2].write);
    EXPECT_TRUE(e[3].write);
    // The two writes at 0x00400000 are the 4-byte one, seen twice, and the 2-byte one; summing
    // them leaves their order open.
    EXPECT_EQ(e[2].count + e[3].count, 3u);
    EXPECT_EQ(e[4].addr, 0xFFFFFFFFu);  // unsigned order

    FaultLog small;
    small.record(0x08000000, 4, false);
    small.record(0x08000000, 4, false);
    small.record(0xFFFFFFF0, 1, true);
    EXPECT_EQ(small.report(), "0x08000000 r4 x2\n0xfffffff0 w1 x1\n");
}

TEST(FaultLog, KeepsAtMost4096DistinctEntries) {
    FaultLog log;
    // The last address is 0x08003FFC, as 4 * 4095 is 0x3FFC; it ends the listing checked below.
    for (uint32_t i = 0; i < FaultLog::capacity; ++i) log.record(0x08000000 + 4 * i, 4, false);
    EXPECT_EQ(log.dropped, 0u);
    log.record(0x09000000, 4, false);  // the 4,097th distinct access
    EXPECT_EQ(log.total, 4097u);
    EXPECT_EQ(log.dropped, 1u);
    log.record(0x08000000, 4, false);  // a listed one still counts
    EXPECT_EQ(log.total, 4098u);
    EXPECT_EQ(log.dropped, 1u);

    auto e = log.entries();
    ASSERT_EQ(e.size(), FaultLog::capacity);
    EXPECT_EQ(e[0].count, 2u);
    std::string report = log.report();
    EXPECT_EQ(report.find("0x09000000"), std::string::npos);
    const std::string tail = "0x08003ffc r4 x1\n(1 more unique faults not recorded)\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zarn::mem
