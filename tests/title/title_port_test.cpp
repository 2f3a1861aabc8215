// The test title's port descriptor over a machine's memory: its aspect hook
// widens the title's projection float by the game's rules, at the title's
// address only, and the run's record of the writes follows.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "engine/system.h"
#include "framework/port/krellmark.h"
#include "framework/port_descriptor.h"
#include "framework/projection.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace {

float read_float(zarn::System& system, uint32_t address) {
    return std::bit_cast<float>(system.memory.read32(address));
}

void store_float(zarn::System& system, uint32_t address, float v) {
    system.memory.write32(address, std::bit_cast<uint32_t>(v));
}

// num / den worked out now, in this thread's rounding mode (the host's, to
// nearest, as the hook's is).
float divided(float num, float den) {
    volatile float d = den;
    return num / d;
}

TEST(TitlePort, ItsAspectHookWidensTheTitlesFloatOnly) {
    const kelvara::PortDescriptor* port = kelvara::registered_port();
    ASSERT_NE(port, nullptr);
    ASSERT_NE(port->set_aspect, nullptr);
    zarn::System system;
    store_float(system, PROJECTION_ADDRESS, PROJECTION_4_3);
    store_float(system, port::PROJECTION, 320.0f);  // the game's float, at the game's address
    const kelvara::ProjectionWrites& writes = kelvara::projection_writes();

    port->set_aspect(system, 16.0f / 9.0f);
    const float wide = divided(426.66669f, 16.0f / 9.0f);
    EXPECT_EQ(read_float(system, PROJECTION_ADDRESS), wide);
    EXPECT_EQ(read_float(system, port::PROJECTION), 320.0f);
    EXPECT_EQ(writes.address, PROJECTION_ADDRESS);
    EXPECT_EQ(writes.count, 1u);
    EXPECT_EQ(writes.last, wide);

    // Its own value at an unchanged aspect is not written again; a value of
    // the title's own is left until the title stores its 4:3 value again.
    port->set_aspect(system, 16.0f / 9.0f);
    EXPECT_EQ(writes.count, 1u);
    store_float(system, PROJECTION_ADDRESS, 100.0f);
    port->set_aspect(system, 2.0f);
    EXPECT_EQ(read_float(system, PROJECTION_ADDRESS), 100.0f);
    store_float(system, PROJECTION_ADDRESS, PROJECTION_4_3);
    port->set_aspect(system, 4.0f);
    EXPECT_EQ(read_float(system, PROJECTION_ADDRESS), divided(426.66669f, 3.5555556f)) << "taken to 32:9";
    EXPECT_EQ(writes.count, 2u);
}

}  // namespace
