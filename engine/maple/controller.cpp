/*
 * Answers the bus's frames for one pad: identity requests from a fixed record, condition requests
 * from the state as it stands at that moment, reset and shutdown with a bare acknowledgement that
 * leaves the state alone.
 */
#include "engine/maple/controller.h"

namespace zarn::maple {

namespace {

const DeviceInfo INFO = {
    FUNCTION_CONTROLLER,
    {0xFE060F00, 0, 0},
    "Console Controller",
    430,
    500,
    "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF",
};

// Bits 0, 8 and 11-15 have no button in the pad state, so they read released.
constexpr uint16_t ABSENT_BUTTONS = 0xF901;

}  // namespace

uint8_t Controller::handle(uint8_t command, const uint32_t* payload, uint32_t words,
                           std::vector<uint8_t>& reply) {
    switch (command) {
        case CMD_DEVICE_INFO:
        case CMD_EXTENDED_DEVICE_INFO:
            return device_info_reply(INFO, command == CMD_EXTENDED_DEVICE_INFO, reply);
        case CMD_RESET:
        case CMD_SHUTDOWN:
            return REPLY_DONE;
        case CMD_GET_CONDITION:
            // The word count is tested first, so an empty payload is never read.
            if (words == 0 || payload[0] != FUNCTION_CONTROLLER) return REPLY_UNKNOWN_FUNCTION;
            ++polls;
            append_u32(reply, FUNCTION_CONTROLLER);
            // A set bit means released, so the OR forces the absent buttons up. The whole answer
            // is 4 + 2 + 6 = 12 bytes, three full words.
            append_u16(reply, static_cast<uint16_t>(state.buttons | ABSENT_BUTTONS));
            for (uint8_t b : {state.right_trigger, state.left_trigger, state.stick_x, state.stick_y,
                              state.stick2_x, state.stick2_y}) {
                reply.push_back(b);
            }
            return REPLY_DATA;
        default:
            return REPLY_UNKNOWN_COMMAND;
    }
}

}  // namespace zarn::maple
