/*
 * Serves a 32-bit count of seconds through two 16-bit registers, guarded by a one-bit enable that
 * a write to either half needs.
 */
#include "engine/aica/rtc.h"

namespace zarn::aica {

uint32_t Rtc::read(uint32_t address, uint32_t) {
    switch (address & 0xFF) {
        case RTC_HIGH:
            return seconds >> 16;
        case RTC_LOW:
            return seconds & 0xFFFF;
        case RTC_WRITE_ENABLE:
            return write_enable;
        default:
            return 0;
    }
}

void Rtc::write(uint32_t address, uint32_t value, uint32_t) {
    switch (address & 0xFF) {
        case RTC_HIGH:
            if (!write_enable) break;
            seconds = (seconds & 0xFFFF) | (value & 0xFFFF) << 16;
            // Because this ends the write access, the low half has to be written before the high
            // one; a low write that follows is ignored until the enable is set again.
            write_enable = 0;
            break;
        case RTC_LOW:
            if (write_enable) seconds = (seconds & 0xFFFF0000u) | (value & 0xFFFF);
            break;
        case RTC_WRITE_ENABLE:
            write_enable = value & 1;
            break;
        default:
            break;
    }
}

}  // namespace zarn::aica
