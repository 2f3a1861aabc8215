// A stop request leaves through everything between the hook that throws it
// and the game body, with its reason and with guest state as it was.
#include "driver/stop_run.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"

namespace {

static_assert(!std::is_base_of_v<std::exception, StopRun>, "a handler of faults must not take a stop");

struct StoppingBlock : zarn::mem::MmioHandler {
    uint32_t read(uint32_t, uint32_t) override { throw StopRun{"first unmapped memory access"}; }
    void write(uint32_t, uint32_t, uint32_t) override { throw StopRun{"first TA FIFO data"}; }
};

// What a fault handler on the way out does: it must let the stop pass.
template <typename F>
const char* run_body(F body) {
    try {
        try {
            body();
        } catch (const std::exception&) {
            return "fault";
        }
    } catch (const StopRun& stop) {
        return stop.reason;
    }
    return "returned from the entry function";
}

TEST(StopRun, LeavesRegisterAccessesAndSchedulerEventsWithItsReason) {
    zarn::mem::ConsoleMemory memory;
    StoppingBlock block;
    memory.map_area(0x005F8000, 0x005FA000, &block);

    EXPECT_STREQ(run_body([&] {
                     memory.write32(0x8C000100, 0xCAFEF00D);
                     memory.write32(0xA05F8000, 1);
                 }),
                 "first TA FIFO data");
    EXPECT_EQ(memory.read32(0x8C000100), 0xCAFEF00Du);
    EXPECT_STREQ(run_body([&] { memory.read32(0xA05F8000); }), "first unmapped memory access");

    zarn::sched::Scheduler scheduler;
    int fired = 0;
    const uint32_t limit = scheduler.add("watchdog", [&](uint64_t, uint64_t) {
        ++fired;
        throw StopRun{"frame limit"};
    });
    scheduler.schedule(limit, 100);
    EXPECT_STREQ(run_body([&] { scheduler.run_until(1000); }), "frame limit");
    EXPECT_EQ(fired, 1);

    EXPECT_STREQ(run_body([] { throw std::runtime_error("bad"); }), "fault");
    EXPECT_STREQ(run_body([] {}), "returned from the entry function");
}

}  // namespace
