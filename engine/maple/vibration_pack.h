// The vibration pack: each vibration command from the game becomes a call of
// the host's motor callback.
#pragma once

#include <functional>

#include "engine/maple/device.h"

namespace zarn::maple {

constexpr uint32_t FUNCTION_VIBRATION = 0x00010000;

class VibrationPack : public Device {
public:
    // Strength 0 to 1 and a duration in milliseconds.
    using Motor = std::function<void(float strength, uint32_t duration_ms)>;

    VibrationPack() = default;
    explicit VibrationPack(Motor motor) : rumble(std::move(motor)) {}

    uint32_t function_code() const override { return FUNCTION_VIBRATION; }
    uint8_t handle(uint8_t command, const uint32_t* payload, uint32_t words,
                   std::vector<uint8_t>& reply) override;

    Motor rumble;            // may be empty
    uint32_t condition = 0;  // the last condition word the game set
    uint32_t auto_stop_ms = 5000;
    uint64_t vibrations = 0;  // condition commands handled

private:
    void set_condition(uint32_t c);
};

}  // namespace zarn::maple
