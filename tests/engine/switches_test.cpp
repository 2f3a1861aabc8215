/*
 * Checks how switch values are read from the environment, how process-wide overrides cover them,
 * and when values that are read once and kept get refreshed. Both layers are shared by the whole
 * process, so the tests undo what they set, either with unsetenv or through a ScopedSwitch that
 * ends with its block.
 */
#include "engine/switches.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "support/switches.h"

namespace zarn::switches {
namespace {

TEST(Switches, SetOnAndMillisecondsFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        bool on;
        bool set;
    };
    // The cases fit one rule: a value is on unless it is empty or begins with the character 0. So
    // 0x1 is off, while a space before the 0 turns the switch on.
    const Case cases[] = {{nullptr, false, false}, {"", false, true}, {"0", false, true},
                          {"0x1", false, true},    {"1", true, true}, {"yes", true, true},
                          {" 0", true, true}};
    for (const Case& c : cases) {
        if (c.value) {
            setenv("ZARN_TEST_SWITCH", c.value, 1);
        } else {
            unsetenv("ZARN_TEST_SWITCH");
        }
        EXPECT_EQ(is_on("ZARN_TEST_SWITCH"), c.on) << (c.value ? c.value : "unset");
        EXPECT_EQ(is_set("ZARN_TEST_SWITCH"), c.set) << (c.value ? c.value : "unset");
    }
    unsetenv("ZARN_TEST_SWITCH");
    EXPECT_EQ(milliseconds_as_ns("ZARN_TEST_SWITCH"), std::nullopt);
    // Fractions of a nanosecond are cut towards zero: -0.0000019 ms is -1.9 ns and gives -1. Text
    // that is no number and nan give 0, and values out of range stop at the int64 limits.
    const struct {
        const char* value;
        int64_t ns;
    } ms[] = {{"1.5", 1'500'000}, {"-0.0000019", -1},   {"x", 0},
              {"nan", 0},         {"1e300", INT64_MAX}, {"-inf", INT64_MIN}};
    for (const auto& m : ms) {
        setenv("ZARN_TEST_SWITCH", m.value, 1);
        EXPECT_EQ(milliseconds_as_ns("ZARN_TEST_SWITCH"), m.ns) << m.value;
    }
    unsetenv("ZARN_TEST_SWITCH");
}

TEST(Switches, OverridesWinOverTheEnvironmentAndRefreshOnceReadValues) {
    // The variable must be set before the first profile() call, which keeps what it reads.
    setenv("ZARN_PROFILE", "1", 1);
    EXPECT_TRUE(profile());
    {
        test::ScopedSwitch off("ZARN_PROFILE", nullptr);  // unset in this process
        EXPECT_FALSE(is_set("ZARN_PROFILE"));
        EXPECT_FALSE(profile());
        {
            // The inner override covers the outer one, and its end brings back the outer unset
            // state, not the environment's 1.
            test::ScopedSwitch zero("ZARN_PROFILE", "0");
            EXPECT_TRUE(is_set("ZARN_PROFILE"));
            EXPECT_FALSE(profile());
        }
        EXPECT_FALSE(profile());
    }
    EXPECT_TRUE(profile());
    unsetenv("ZARN_PROFILE");
    // A once-read switch keeps its value when only the environment changes.
    EXPECT_TRUE(profile());
    // Dropping the overrides also drops the kept value, so the next call sees that the variable is
    // gone.
    clear_overrides();
    EXPECT_FALSE(profile());
}

TEST(Switches, OnceReadValuesOfEachKind) {
    test::ScopedSwitch trace("ZARN_DEVINTERP_TRACE", "0x10");
    EXPECT_EQ(devinterp_trace(), 16u);
    // A second override of the same name may overlap the first, as scopes end in reverse order. A
    // leading 0 means octal here.
    test::ScopedSwitch octal("ZARN_DEVINTERP_TRACE", "010");
    EXPECT_EQ(devinterp_trace(), 8u);
    // The list is hexadecimal without a prefix, so 144 means 0x144.
    test::ScopedSwitch watch("ZARN_PVR_WATCH", "c8,144");
    EXPECT_EQ(pvr_watch(), (std::vector<unsigned long>{0xC8, 0x144}));
    test::ScopedSwitch margin("ZARN_SYNC_MARGIN_MS", "2.25");
    EXPECT_EQ(sync_margin_ns(), 2'250'000);
    EXPECT_TRUE(phase_lock());
    {
        test::ScopedSwitch off("ZARN_PHASE_LOCK", "0");
        EXPECT_FALSE(phase_lock());
        test::ScopedSwitch on("ZARN_PHASE_LOCK", "1");
        EXPECT_TRUE(phase_lock());
        // Empty leaves this switch on, unlike is_on, which takes empty as off.
        test::ScopedSwitch empty("ZARN_PHASE_LOCK", "");
        EXPECT_TRUE(phase_lock());
    }
    EXPECT_EQ(spin_us(), 0);
    {
        // 1.2345 ms is 1234.5 µs and is cut to 1234; anything below 1 µs becomes 0.
        test::ScopedSwitch spin("ZARN_SPIN_MS", "1.2345");
        EXPECT_EQ(spin_us(), 1234);
        test::ScopedSwitch below("ZARN_SPIN_MS", "0.0009");
        EXPECT_EQ(spin_us(), 0);
    }
    test::ScopedSwitch nonlocal("ZARN_TRACE_NONLOCAL", "");
    EXPECT_TRUE(trace_nonlocal());
    test::ScopedSwitch arm7("ZARN_ARM7_WATCH", "0x1c,3");
    EXPECT_EQ(arm7_watch().pc, 0x1Cu);
    EXPECT_EQ(arm7_watch().count, 3);
}

TEST(Switches, Arm7WatchTakesAnAddressInAnyBaseAndADecimalCount) {
    // Without a comma the count is 8, and a count that is no number gives 0. The address follows
    // its prefix, so 010 is 8, but the count 010 is 10.
    const struct {
        const char* text;
        uint32_t pc;
        int32_t count;
    } cases[] = {{nullptr, 0xFFFFFFFF, 0}, {"0x1000", 0x1000, 8}, {"010", 8, 8},          {"4096,2", 4096, 2},
                 {"0x10,x", 0x10, 0},      {"0x10,-1", 0x10, -1}, {"0x10,010", 0x10, 10}, {"", 0, 8}};
    for (const auto& c : cases) {
        const Arm7Watch watch = read_arm7_watch(c.text);
        EXPECT_EQ(watch.pc, c.pc) << (c.text ? c.text : "unset");
        EXPECT_EQ(watch.count, c.count) << (c.text ? c.text : "unset");
    }
}

}  // namespace
}  // namespace zarn::switches
