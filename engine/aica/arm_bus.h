// The AICA's bus as its ARM7 sees it: the sound RAM and the chip's registers.
#pragma once

#include <cstdint>

namespace zarn::aica {

class ArmBus {
public:
    virtual ~ArmBus() = default;
    // The 2 MiB sound RAM, asked for at every access.
    virtual uint8_t* sound_ram() = 0;
    // Register offsets 0x0000-0x7FFF; sizes 1, 2 or 4.
    virtual uint32_t arm_read(uint32_t offset, int size) = 0;
    virtual void arm_write(uint32_t offset, uint32_t value, int size) = 0;
};

}  // namespace zarn::aica
