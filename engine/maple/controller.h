// The standard pad: answers device information and condition requests with
// the state the host input last wrote.
#pragma once

#include "engine/maple/device.h"
#include "engine/maple/pad_state.h"

namespace zarn::maple {

constexpr uint32_t FUNCTION_CONTROLLER = 0x01000000;

class Controller : public Device {
public:
    uint32_t function_code() const override { return FUNCTION_CONTROLLER; }
    uint8_t handle(uint8_t command, const uint32_t* payload, uint32_t words,
                   std::vector<uint8_t>& reply) override;

    PadState state;      // all released, triggers 0, axes centred
    uint64_t polls = 0;  // condition requests answered
};

}  // namespace zarn::maple
