// Anything plugged into a Maple port or sub-unit. Devices never see the bus:
// given one frame's command byte and payload words, they append reply bytes
// to a buffer, and the bus wraps those into the reply frame.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zarn::maple {

// Reply codes of the devices.
constexpr uint8_t REPLY_DEVICE_INFO = 5;
constexpr uint8_t REPLY_EXTENDED_DEVICE_INFO = 6;
constexpr uint8_t REPLY_DONE = 7;
constexpr uint8_t REPLY_DATA = 8;
constexpr uint8_t REPLY_BAD_REQUEST = 0xFB;  // too short, out of range, or the card's file failed
constexpr uint8_t REPLY_UNKNOWN_COMMAND = 0xFD;
constexpr uint8_t REPLY_UNKNOWN_FUNCTION = 0xFE;

// Command codes. Every device answers the first four; the others each mean
// what the addressed function makes of them.
constexpr uint8_t CMD_DEVICE_INFO = 1;
constexpr uint8_t CMD_EXTENDED_DEVICE_INFO = 2;
constexpr uint8_t CMD_RESET = 3;
constexpr uint8_t CMD_SHUTDOWN = 4;
constexpr uint8_t CMD_GET_CONDITION = 9;
constexpr uint8_t CMD_MEDIA_INFO = 10;
constexpr uint8_t CMD_BLOCK_READ = 11;
constexpr uint8_t CMD_BLOCK_WRITE = 12;
constexpr uint8_t CMD_WRITE_DONE = 13;
constexpr uint8_t CMD_SET_CONDITION = 14;

class Device {
public:
    virtual ~Device() = default;
    virtual uint32_t function_code() const = 0;
    // reply is empty on entry; returns the reply code.
    virtual uint8_t handle(uint8_t command, const uint32_t* payload, uint32_t words,
                           std::vector<uint8_t>& reply) = 0;
};

// What a device reports of itself in the device-information reply.
struct DeviceInfo {
    uint32_t function_code;
    uint32_t definitions[3];
    std::string_view name;     // blank-padded to 30 bytes
    uint16_t standby_power;    // first power figure
    uint16_t max_power;        // second power figure
    std::string_view version;  // 80 characters, extended reply only
};

void append_u16(std::vector<uint8_t>& reply, uint16_t value);
void append_u32(std::vector<uint8_t>& reply, uint32_t value);

// Answers command 1 (112 bytes, code 5) or 2 (192 bytes, code 6).
uint8_t device_info_reply(const DeviceInfo& info, bool extended, std::vector<uint8_t>& reply);

}  // namespace zarn::maple
