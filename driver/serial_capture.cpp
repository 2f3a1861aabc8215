/*
 * Collects the guest's serial output, matching registers by low address byte; other reads give 0.
 */
#include "driver/serial_capture.h"

uint32_t SerialCapture::read(uint32_t addr, uint32_t) {
    return (addr & 0xFF) == STATUS ? STATUS_READY : 0;
}

void SerialCapture::write(uint32_t addr, uint32_t value, uint32_t) {
    if ((addr & 0xFF) == TRANSMIT_DATA) text.push_back(static_cast<char>(value & 0xFF));
}
