// zarn::aica::Rtc: the console's real-time clock next to the AICA: seconds
// counted from the start of 1950, accessed as two 16-bit halves, writable only
// after a write enable. It has no timer of its own: its owner advances it.
#pragma once

#include <cstdint>

#include "engine/mem/mmio.h"

namespace zarn::aica {

// The RTC's count at the Unix epoch: 1950 to 1970 in seconds.
constexpr uint32_t RTC_UNIX_OFFSET = 631152000;

constexpr uint32_t RTC_HIGH = 0x00;
constexpr uint32_t RTC_LOW = 0x04;
constexpr uint32_t RTC_WRITE_ENABLE = 0x08;

class Rtc : public mem::MmioHandler {
public:
    Rtc() = default;
    explicit Rtc(uint32_t seconds) : seconds(seconds) {}

    // The access size does not matter; the low 8 bits of the address select.
    uint32_t read(uint32_t address, uint32_t size) override;
    // Writing the high half locks the clock again.
    void write(uint32_t address, uint32_t value, uint32_t size) override;

    uint32_t seconds = 0;
    uint32_t write_enable = 0;
};

}  // namespace zarn::aica
