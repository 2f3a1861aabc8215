// The serial port stand-in, reached through the memory map as the guest
// reaches it.
#include "driver/serial_capture.h"

#include <gtest/gtest.h>

#include "engine/mem/console_memory.h"

namespace {

TEST(SerialCapture, CollectsTransmittedBytesAndIsAlwaysReady) {
    zarn::mem::ConsoleMemory memory;
    SerialCapture serial;
    memory.map_p4(0xFFE80000, 0xFFE80028, &serial);

    memory.write8(0xFFE8000C, 0x41);
    memory.write32(0xFFE8000C, 0x12345642);
    memory.write16(0xFFE8000C, 0x0043);
    memory.write8(0xFFE8000C, 0x00);  // counted, though printing stops there
    // Mode, bit rate, control, status and FIFO control take nothing.
    for (uint32_t offset : {0x00u, 0x04u, 0x08u, 0x10u, 0x18u, 0x1Cu, 0x20u, 0x24u}) {
        memory.write8(0xFFE80000 + offset, 0x5A);
        memory.write32(0xFFE80000 + offset, 0x5A);
    }
    EXPECT_EQ(serial.text, std::string("ABC\0", 4));

    EXPECT_EQ(memory.read8(0xFFE80010), 0x60);
    EXPECT_EQ(memory.read16(0xFFE80010), 0x60);
    EXPECT_EQ(memory.read32(0xFFE80010), 0x60u);
    EXPECT_EQ(memory.read32(0xFFE80000), 0u);
    EXPECT_EQ(memory.read8(0xFFE8000C), 0);
    EXPECT_EQ(memory.read16(0xFFE80014), 0);
}

TEST(SerialCapture, BurstsGoThroughWordWrites) {
    SerialCapture serial;
    const uint32_t words[8] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
    serial.write_block(0xFFE80000, words);  // only the word at 0x0C is the data register
    EXPECT_EQ(serial.text, "4");
}

}  // namespace
