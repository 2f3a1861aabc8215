/*
 * Plays the vibration pack's side of the bus: it answers identity and settings requests with fixed
 * or stored words and turns condition words into motor calls. handle picks the answer, and
 * set_condition works out strength and duration, the latter capped by auto_stop_ms, which a block
 * write can change.
 */
#include "engine/maple/vibration_pack.h"

#include <algorithm>

namespace zarn::maple {

namespace {

const DeviceInfo INFO = {
    FUNCTION_VIBRATION,
    {0x00000101, 0, 0},
    "Vibration Pack",
    200,
    1600,
    "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ",
};

// The pack's fixed answer to a media-information request.
constexpr uint32_t VIBRATION_CAPABILITIES = 0x3B07E010;

}  // namespace

uint8_t VibrationPack::handle(uint8_t command, const uint32_t* payload, uint32_t words,
                              std::vector<uint8_t>& reply) {
    switch (command) {
        case CMD_DEVICE_INFO:
        case CMD_EXTENDED_DEVICE_INFO:
            return device_info_reply(INFO, command == CMD_EXTENDED_DEVICE_INFO, reply);
        case CMD_RESET:
        case CMD_SHUTDOWN:
            // An empty std::function throws when called, hence the test.
            if (rumble) rumble(0.0f, 0);
            return REPLY_DONE;
        case CMD_GET_CONDITION:
            append_u32(reply, FUNCTION_VIBRATION);
            append_u32(reply, condition);
            return REPLY_DATA;
        case CMD_MEDIA_INFO:
            append_u32(reply, FUNCTION_VIBRATION);
            append_u32(reply, VIBRATION_CAPABILITIES);
            return REPLY_DATA;
        case CMD_BLOCK_READ:  // the auto-stop setting
            append_u32(reply, FUNCTION_VIBRATION);
            append_u32(reply, 0);
            reply.push_back(0x02);
            reply.push_back(0x00);
            append_u16(reply, static_cast<uint16_t>((auto_stop_ms - 250) / 1000));
            return REPLY_DATA;
        case CMD_BLOCK_WRITE:
            // Bits 16 to 23 count quarter seconds above the first: 19 gives 19 * 250 + 250 = 5000
            // ms, the default. A shorter frame changes nothing but is still acknowledged.
            if (words >= 3) auto_stop_ms = ((payload[2] >> 16) & 0xFF) * 250 + 250;
            return REPLY_DONE;
        case CMD_SET_CONDITION:
            if (words >= 2) set_condition(payload[1]);
            return REPLY_DONE;
        default:
            return REPLY_UNKNOWN_COMMAND;
    }
}

void VibrationPack::set_condition(uint32_t c) {
    condition = c;
    uint32_t a = (c >> 8) & 7;
    uint32_t b = (c >> 12) & 7;
    uint32_t f = (c >> 16) & 0xFF;
    uint32_t m = (c >> 24) & 0xFF;
    // The step's magnitude; its sign (bit 15) only matters through |I|.
    uint32_t step = (c & 0x8000) || (c & 0x0800) ? m : 0;

    float strength = std::min(static_cast<float>(a + b) / 7.0f, 1.0f);
    uint32_t duration = auto_stop_ms;
    // f = 0 would divide by zero, and bit 0 without a step means running until the auto-stop. For
    // c = 0x020AF000, a = 0, b = 7, f = 10 and step = 2: strength 1.0 for 7 * 2 * 1000 / 10 = 1400
    // ms.
    if (f != 0 && !((c & 1) && step == 0)) {
        duration = step == 0 ? std::min(auto_stop_ms, 1000 / f)
                             : std::min(auto_stop_ms, std::max(a, b) * step * 1000 / f);
    }
    ++vibrations;
    if (rumble) rumble(strength, strength > 0.0f ? duration : 0);
}

}  // namespace zarn::maple
