/*
 * Edits and checks the console's flash image in place, with no state beyond the caller's buffer.
 * The partition table gives the layout that the other functions work from. In a block-structured
 * partition, block 0 is the header, data blocks follow from block 1, and the allocation bitmap
 * fills the last blocks. A format must write the headers before flash_write_block() will accept a
 * partition. The checking half mirrors this: flash_format_reason() combines the factory record and
 * the partition checks to decide whether an image is kept.
 */
#include "engine/hle/flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zarn::hle {

namespace {

struct Partition {
    uint32_t offset;
    uint32_t size;
};

// Indexed by partition number, not sorted by offset. Together the entries cover 0 to 0x1FFFF
// without gap or overlap, which flash_span() and the erase call rely on.
constexpr Partition PARTITIONS[FLASH_PARTITIONS] = {
    {0x1A000, 0x2000}, {0x18000, 0x2000}, {0x1C000, 0x4000}, {0x10000, 0x8000}, {0x00000, 0x10000},
};

constexpr uint32_t FACTORY_TEXT = 0x1A000;
constexpr uint32_t FACTORY_COPY = 0x1A0A0;
constexpr uint32_t FACTORY_TEXT_SIZE = 16;

// Bit 7 of bitmap byte 0 belongs to data block 1.
struct BitmapBit {
    uint32_t byte;  // flash offset
    uint8_t mask;
};

// Blocks count from 1, as block 0 is the header; a block of 0 would wrap k. One bitmap block holds
// 512 bits. In partition 2, with 256 blocks and one bitmap block, block 10 gives k = 9, so bitmap
// block 255, byte 1, mask 0x40: flash offset 0x1FFC1.
BitmapBit bitmap_bit(const Partition& p, uint32_t blocks, uint32_t bitmap_blocks, uint32_t block) {
    uint32_t k = block - 1;
    uint32_t bitmap_block = blocks - bitmap_blocks + k / 512;
    return {p.offset + bitmap_block * FLASH_BLOCK_SIZE + (k / 8) % 64,
            static_cast<uint8_t>(0x80u >> (k % 8))};
}

bool printable_text(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

bool erased(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t c) { return c == 0xFF; });
}

// Fills the whole block: 16 bytes of text, the partition number, then 47 zeros.
void write_header(uint8_t* image, unsigned partition) {
    uint8_t* header = image + PARTITIONS[partition].offset;
    std::memcpy(header, FLASH_PARTITION_MAGIC.data(), FLASH_PARTITION_MAGIC.size());
    header[16] = static_cast<uint8_t>(partition);
    std::memset(header + 17, 0, FLASH_BLOCK_SIZE - 17);
}

// The digits overwrite the text's characters 2 to 4, and r1 comes before r0. With r0 = 1, r1 = 2,
// r2 = 3, a text starting "00000" becomes "00213".
void write_factory_text(uint8_t* image, uint32_t at, uint8_t r0, uint8_t r1, uint8_t r2,
                        std::string_view text) {
    std::memcpy(image + at, text.data(), std::min<size_t>(text.size(), FACTORY_TEXT_SIZE));
    image[at + 2] = static_cast<uint8_t>('0' + r1);
    image[at + 3] = static_cast<uint8_t>('0' + r0);
    image[at + 4] = static_cast<uint8_t>('0' + r2);
}

}  // namespace

bool flash_partition(unsigned partition, uint32_t& offset, uint32_t& size) {
    if (partition >= FLASH_PARTITIONS) return false;
    offset = PARTITIONS[partition].offset;
    size = PARTITIONS[partition].size;
    return true;
}

void flash_erase(uint8_t* image, unsigned partition) {
    if (partition >= FLASH_PARTITIONS) return;
    std::memset(image + PARTITIONS[partition].offset, 0xFF, PARTITIONS[partition].size);
}

uint8_t region_code(std::string_view name) {
    if (name == "Japan") return 0;
    if (name == "Europe") return 2;
    return 1;
}

void flash_format(uint8_t* image, uint8_t r0, uint8_t r1, uint8_t r2, std::string_view factory_text) {
    std::memset(image, 0xFF, FLASH_IMAGE_SIZE);
    write_factory_text(image, FACTORY_TEXT, r0, r1, r2, factory_text);
    write_factory_text(image, FACTORY_COPY, r0, r1, r2, factory_text);
    // Partitions 0 and 1 get no header, so flash_write_block() refuses them; partition 0 holds the
    // factory text instead.
    for (unsigned partition : {2u, 3u, 4u}) {
        flash_erase(image, partition);
        write_header(image, partition);
    }
    uint8_t data[60] = {};
    data[5] = r0;
    data[7] = 1;
    // The bitmap was just erased, so this takes block 1, at 0x1C040. It depends on the header
    // written above.
    flash_write_block(image, 2, 5, data);
}

uint16_t flash_block_crc(const uint8_t bytes[62]) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 62; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc =
                (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    // The result is stored low byte first, at bytes 62 and 63 of the block.
    return static_cast<uint16_t>(~crc);
}

bool flash_write_block(uint8_t* image, unsigned partition, uint16_t id, const uint8_t data[60]) {
    if (partition >= FLASH_PARTITIONS) return false;
    const Partition& p = PARTITIONS[partition];
    const uint8_t* header = image + p.offset;
    // Demands the exact header text, where flash_partition_fault() accepts any printable one. An
    // image can therefore be kept and still refuse writes here.
    if (std::memcmp(header, FLASH_PARTITION_MAGIC.data(), FLASH_PARTITION_MAGIC.size()) != 0 ||
        header[16] != partition) {
        return false;
    }
    uint32_t blocks = p.size / FLASH_BLOCK_SIZE;
    // The bitmap needs no bits for its own blocks. 256 blocks need one bitmap block, leaving data
    // blocks 1 to 254; 1024 blocks need two, leaving 1 to 1021.
    uint32_t bitmap_blocks = (blocks + 384) / 512;
    uint32_t last_data = blocks - bitmap_blocks - 1;

    // 0 can stand for "none" because block 0 is the header.
    uint32_t target = 0;
    uint32_t first_free = 0;
    for (uint32_t j = 1; j <= last_data; ++j) {
        BitmapBit bit = bitmap_bit(p, blocks, bitmap_blocks, j);
        // A set bit means free, as erased flash reads. Blocks are taken in ascending order, so
        // nothing in use is expected past the first free one.
        if (image[bit.byte] & bit.mask) {
            first_free = j;
            break;
        }
        const uint8_t* block = image + p.offset + j * FLASH_BLOCK_SIZE;
        // No break on a match: a later block with the same id replaces an earlier one.
        if ((block[0] | block[1] << 8) == id) target = j;
    }
    if (target == 0) {
        // A full partition fails only for an id it does not hold yet; a known id is rewritten
        // where it stands.
        if (first_free == 0) return false;
        BitmapBit bit = bitmap_bit(p, blocks, bitmap_blocks, first_free);
        image[bit.byte] = static_cast<uint8_t>(image[bit.byte] & ~bit.mask);
        target = first_free;
    }

    uint8_t* block = image + p.offset + target * FLASH_BLOCK_SIZE;
    block[0] = static_cast<uint8_t>(id);
    block[1] = static_cast<uint8_t>(id >> 8);
    std::memcpy(block + 2, data, 60);
    // The CRC covers the id and the data, so both must be in place first.
    uint16_t crc = flash_block_crc(block);
    block[62] = static_cast<uint8_t>(crc);
    block[63] = static_cast<uint8_t>(crc >> 8);
    return true;
}

bool flash_has_factory_record(const uint8_t* image) {
    const uint8_t* text = image + FACTORY_TEXT;
    // In an erased image the two copies agree as well; it is the text test that turns it down,
    // since 0xFF is not printable.
    return printable_text(text, FACTORY_TEXT_SIZE) &&
           std::memcmp(text, image + FACTORY_COPY, FACTORY_TEXT_SIZE) == 0;
}

std::string flash_partition_fault(const uint8_t* image, unsigned partition) {
    if (partition >= FLASH_PARTITIONS) return "no such partition";
    const Partition& p = PARTITIONS[partition];
    const uint8_t* header = image + p.offset;
    if (erased(header, FLASH_BLOCK_SIZE)) return "its header block is erased";
    if (!printable_text(header, FLASH_PARTITION_MAGIC.size())) return "its header block holds no text";
    char text[64];
    if (header[16] != partition) {
        std::snprintf(text, sizeof text, "its header block names partition %u", header[16]);
        return text;
    }
    const uint32_t blocks = p.size / FLASH_BLOCK_SIZE;
    const uint32_t bitmap_blocks = (blocks + 384) / 512;
    // A partition with a good header and no used blocks passes, because the first bitmap bit
    // already ends the loop.
    for (uint32_t j = 1; j < blocks - bitmap_blocks; ++j) {
        const BitmapBit bit = bitmap_bit(p, blocks, bitmap_blocks, j);
        if (image[bit.byte] & bit.mask) break;  // the first free block ends the used ones
        const uint8_t* block = image + p.offset + j * FLASH_BLOCK_SIZE;
        if (flash_block_crc(block) != (block[62] | block[63] << 8)) {
            std::snprintf(text, sizeof text, "block %u, marked used, fails its CRC", j);
            return text;
        }
    }
    return {};
}

std::string flash_format_reason(const uint8_t* image) {
    if (flash_has_factory_record(image)) return {};
    for (unsigned partition = 0; partition < FLASH_PARTITIONS; ++partition) {
        // One intact partition is enough to keep the image, even when the others are damaged.
        if (flash_partition_fault(image, partition).empty()) return {};
    }
    if (erased(image, FLASH_IMAGE_SIZE)) return "every byte is erased";
    const uint8_t* text = image + FACTORY_TEXT;
    // Printable text here can only mean that the copy differs, since a matching pair returned
    // above.
    std::string reason =
        printable_text(text, FACTORY_TEXT_SIZE)
            ? "no factory record (the factory text at 0x1a000 and its copy at 0x1a0a0 differ)"
            : "no factory record (no text at 0x1a000)";
    // Partition 2 holds the system settings: its fault says most.
    return reason +
           " and no partition in the console's layout (partition 2: " + flash_partition_fault(image, 2) + ")";
}

uint32_t flash_span(uint32_t offset, uint32_t count) {
    offset %= FLASH_IMAGE_SIZE;
    for (const Partition& p : PARTITIONS) {
        if (offset >= p.offset && offset < p.offset + p.size) {
            // Offset 0x1BFF0 with a count of 64 gives 16, as partition 0 ends at 0x1C000.
            return std::min(count, p.offset + p.size - offset);
        }
    }
    return 0;  // the partitions cover the whole image
}

}  // namespace zarn::hle
