/*
 * Builds reply bytes for devices: integers go out least significant byte first, and text is cut or
 * blank-padded to a fixed width, so an information reply has the same length whatever its strings.
 */
#include "engine/maple/device.h"

#include <algorithm>

namespace zarn::maple {

namespace {

constexpr std::string_view LICENCE = "Produced By or Under License From The Console Maker";

// Text of 18 characters in a width of 30 gets 12 blanks; text longer than the width loses its end.
void append_padded(std::vector<uint8_t>& reply, std::string_view text, size_t width) {
    size_t n = std::min(text.size(), width);
    reply.insert(reply.end(), text.begin(), text.begin() + n);
    reply.insert(reply.end(), width - n, ' ');
}

}  // namespace

void append_u16(std::vector<uint8_t>& reply, uint16_t value) {
    reply.push_back(static_cast<uint8_t>(value));
    reply.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t>& reply, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) reply.push_back(static_cast<uint8_t>(value >> shift));
}

uint8_t device_info_reply(const DeviceInfo& info, bool extended, std::vector<uint8_t>& reply) {
    append_u32(reply, info.function_code);
    for (uint32_t word : info.definitions) append_u32(reply, word);
    reply.push_back(0xFF);
    reply.push_back(0x00);
    append_padded(reply, info.name, 30);
    append_padded(reply, LICENCE, 60);
    append_u16(reply, info.standby_power);
    append_u16(reply, info.max_power);
    if (!extended) return REPLY_DEVICE_INFO;
    append_padded(reply, info.version, 80);
    // Rounds up to a whole word (193 would become 196), because the bus drops a trailing part
    // word.
    reply.resize((reply.size() + 3) & ~size_t{3}, 0);
    return REPLY_EXTENDED_DEVICE_INFO;
}

}  // namespace zarn::maple
