// The console's 128 KiB flash image: five partitions, CRC-checked 64-byte
// blocks, the allocation bitmap closing each partition, and the factory
// format. Stateless functions that edit the image in place; the memory map
// owns the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::hle {

constexpr uint32_t FLASH_IMAGE_SIZE = 0x20000;
constexpr uint32_t FLASH_BLOCK_SIZE = 64;
constexpr unsigned FLASH_PARTITIONS = 5;

// The first 16 bytes of a block-structured partition; byte 16 is its number.
constexpr std::string_view FLASH_PARTITION_MAGIC = "CONSOLE_FLASH___";

// One 64-byte block of a block-structured partition, little-endian as the
// guest reads it.
struct FlashBlock {
    uint16_t id;  // several blocks may carry one id; the last one before the first free block counts
    uint8_t data[60];
    uint16_t crc;  // bitwise NOT of the CRC-16 of bytes 0 to 61
};
static_assert(sizeof(FlashBlock) == FLASH_BLOCK_SIZE);

// The offset and size of partition 0 to 4; false, outputs untouched, otherwise.
bool flash_partition(unsigned partition, uint32_t& offset, uint32_t& size);

// Erases the partition to 0xFF; ignored for a partition number above 4.
void flash_erase(uint8_t* image, unsigned partition);

// 0 for "Japan", 2 for "Europe", 1 for every other name.
uint8_t region_code(std::string_view name);

// The factory format: an erased image with the factory text (its first 16
// bytes) and the three region digits at 0x1A000 and 0x1A0A0, headers in
// partitions 2 to 4 and the block with id 5 in partition 2.
void flash_format(uint8_t* image, uint8_t r0, uint8_t r1, uint8_t r2, std::string_view factory_text);

// Writes a block with the id into the partition: over the last block with that
// id before the first free one, else into the first free block. False, image
// unchanged, for a partition above 4, one without its header, or a full one.
bool flash_write_block(uint8_t* image, unsigned partition, uint16_t id, const uint8_t data[60]);

// The value stored in a block's crc field for its first 62 bytes: CRC-16
// (polynomial 0x1021, initial 0xFFFF, most significant bit first) inverted.
uint16_t flash_block_crc(const uint8_t bytes[62]);

// Whether the image holds the console's factory record: the 16-byte factory
// text at 0x1A000 and its copy at 0x1A0A0 agree and are printable text,
// whatever that text says.
bool flash_has_factory_record(const uint8_t* image);

// Whether a partition is block-structured as the console leaves it: a header
// block at its start whose first 16 bytes are text (any text) and whose byte
// 16 is the partition's number, and a valid CRC in every data block that the
// allocation bitmap marks used, up to its first free block. Empty when the
// partition is intact, else what is wrong with it.
std::string flash_partition_fault(const uint8_t* image, unsigned partition);

// Empty when the image is the console's (a factory record, or at least one
// intact partition, so that boot keeps it as it is); otherwise why it is not,
// for the message that it is being formatted afresh.
std::string flash_format_reason(const uint8_t* image);

// How many of count bytes from a guest-given flash offset (taken modulo the
// image size) lie in the partition that holds that offset: a byte loop over
// guest offset and count never runs past that partition's end, however
// large the count.
uint32_t flash_span(uint32_t offset, uint32_t count);

}  // namespace zarn::hle
