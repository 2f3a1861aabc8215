// A flash image laid out as a console leaves it but with texts of another
// maker than this project's: its own factory text (and copy) and console id,
// and a system-settings partition whose header text is not ours, holding two
// used blocks with valid CRCs and, past them, a block with a wrong one that
// the bitmap marks free.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/hle/flash.h"

namespace zarn::test {

constexpr char CONSOLE_FACTORY_TEXT[] = "31415Kiosk 2000 ";
constexpr uint8_t CONSOLE_ID[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr char CONSOLE_PARTITION_TEXT[] = "VENDOR_FLASH_V2_";
constexpr uint32_t CONSOLE_SETTINGS = 0x1C000;  // partition 2

inline void put_console_block(std::vector<uint8_t>& image, uint32_t j, uint16_t id, uint8_t fill) {
    uint8_t* block = &image[CONSOLE_SETTINGS + j * hle::FLASH_BLOCK_SIZE];
    block[0] = static_cast<uint8_t>(id);
    block[1] = static_cast<uint8_t>(id >> 8);
    std::memset(block + 2, fill, 60);
    const uint16_t crc = hle::flash_block_crc(block);
    block[62] = static_cast<uint8_t>(crc);
    block[63] = static_cast<uint8_t>(crc >> 8);
}

inline std::vector<uint8_t> console_flash() {
    std::vector<uint8_t> image(hle::FLASH_IMAGE_SIZE, 0xFF);
    std::memcpy(&image[0x1A000], CONSOLE_FACTORY_TEXT, 16);
    std::memcpy(&image[0x1A0A0], CONSOLE_FACTORY_TEXT, 16);
    std::memcpy(&image[0x1A056], CONSOLE_ID, 8);
    std::memcpy(&image[CONSOLE_SETTINGS], CONSOLE_PARTITION_TEXT, 16);
    image[CONSOLE_SETTINGS + 16] = 2;  // the rest of the header stays erased
    put_console_block(image, 1, 5, 0x00);
    put_console_block(image, 2, 6, 0x5A);
    put_console_block(image, 3, 7, 0x33);
    image[CONSOLE_SETTINGS + 3 * hle::FLASH_BLOCK_SIZE + 62] ^= 1;
    image[CONSOLE_SETTINGS + 0x4000 - 64] = 0x3F;  // blocks 1 and 2 used
    return image;
}

}  // namespace zarn::test
