/*
 * Checks the console's flash image in memory: its partitions, formatting, block CRC, writes by id,
 * erasing, and the decision whether an image needs formatting. Most of the tests start from a
 * freshly formatted image, change it through the flash functions or by poking bytes, and compare
 * exact bytes afterwards. Blocks are 64 bytes: a 16-bit id, 60 bytes of data and a CRC, with a
 * header in front of the partition and a bitmap of used blocks at its end. Writes depend on that
 * header, so formatting has to come before them. CRCs are checked against Python's own routine.
 */
#include "engine/hle/flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_flash.h"
#include "support/shell.h"

namespace {

using namespace zarn::hle;

// Sixteen characters. Formatting replaces the last three of the five leading digits, in the order
// r1, r0, r2: regions 1, 2, 1 give 00211, and 1, 0, 0 give 00010.
constexpr char FACTORY[] = "00000Console    ";

// A whole flash image, erased to 0xFF at first, with access by partition and block. The pointers
// it hands out lead into bytes and allow the tests to damage single fields.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(FLASH_IMAGE_SIZE, 0xFF);
    uint8_t* data() { return bytes.data(); }
    // The result of flash_partition isn't checked, so the partition has to be 0 to 4. Otherwise
    // offset stays 0 and the block is taken from the start of the image.
    uint8_t* block(unsigned partition, uint32_t j) {
        uint32_t offset = 0, size = 0;
        flash_partition(partition, offset, size);
        return data() + offset + j * FLASH_BLOCK_SIZE;
    }
    // The id is stored low byte first, so 5 is 05 00.
    uint16_t id(unsigned partition, uint32_t j) {
        return block(partition, j)[0] | block(partition, j)[1] << 8;
    }
};

Image formatted(uint8_t r0 = 1, uint8_t r1 = 2, uint8_t r2 = 1) {
    Image image;
    flash_format(image.data(), r0, r1, r2, FACTORY);
    return image;
}

// CRC-16/GENIBUS as python's binascii computes it, for each 62-byte record of a file.
std::vector<uint16_t> python_crcs(const std::vector<std::vector<uint8_t>>& records) {
    const zarn::test::TempDir dir("zarn_flash_crc");
    const std::filesystem::path path = dir / "records.bin";
    std::vector<uint8_t> bytes;
    // Records are joined without separators. The script cuts the file every 62 bytes, so a record
    // of another length would shift all those after it.
    for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    zarn::test::write_file(path, bytes);
    // crc_hqx uses the same polynomial but neither inverts the result nor picks the start value,
    // so the command passes 0xFFFF and XORs the result with 0xFFFF. It prints one decimal number a
    // record, in the order of the file.
    std::string cmd =
        "python3 -c \"import binascii,sys; d=open(sys.argv[1],'rb').read(); "
        "[print(binascii.crc_hqx(d[i:i+62], 0xFFFF) ^ 0xFFFF) for i in range(0, len(d), 62)]\" " +
        zarn::test::quote(path.string());
    int status = 0;
    std::istringstream out(zarn::test::run(cmd, &status));
    EXPECT_EQ(status, 0);
    std::vector<uint16_t> crcs;
    unsigned value = 0;
    while (out >> value) crcs.push_back(static_cast<uint16_t>(value));
    // Catches a script that stopped early, before the results are matched by index.
    EXPECT_EQ(crcs.size(), records.size());
    return crcs;
}

TEST(Flash, BlockCrcMatchesPython) {
    // A fixed seed, so a failing case comes back on the next run.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> cases = {std::vector<uint8_t>(62, 0), std::vector<uint8_t>(62, 0xFF)};
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> bytes(62);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        cases.push_back(bytes);
    }
    Image image = formatted();
    // The 62 bytes that the CRC of a real block covers, id and data. It is added last so that
    // expected.back() below is the value for this block.
    cases.emplace_back(image.block(2, 1), image.block(2, 1) + 62);
    std::vector<uint16_t> expected = python_crcs(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(flash_block_crc(cases[i].data()), expected[i]) << i;
    // The stored field is that value, little-endian.
    uint8_t* b = image.block(2, 1);
    EXPECT_EQ(b[62] | b[63] << 8, expected.back());
}

TEST(Flash, PartitionTable) {
    struct Row {
        unsigned partition;
        uint32_t offset, size;
    };
    for (Row r : {Row{0, 0x1A000, 0x2000}, Row{1, 0x18000, 0x2000}, Row{2, 0x1C000, 0x4000},
                  Row{3, 0x10000, 0x8000}, Row{4, 0x00000, 0x10000}}) {
        // Seeded with 1, which no row has as offset or size, so a call that doesn't fill them in
        // is noticed. Together the rows cover 0 to 0x20000 without a gap or an overlap.
        uint32_t offset = 1, size = 1;
        EXPECT_TRUE(flash_partition(r.partition, offset, size));
        EXPECT_EQ(offset, r.offset);
        EXPECT_EQ(size, r.size);
    }
    // A refused partition has to leave both outputs as they were. 0xFFFFFFFF stands in for a
    // negative number turned unsigned.
    uint32_t offset = 0x1234, size = 0x5678;
    EXPECT_FALSE(flash_partition(5, offset, size));
    EXPECT_FALSE(flash_partition(0xFFFFFFFFu, offset, size));
    EXPECT_EQ(offset, 0x1234u);
    EXPECT_EQ(size, 0x5678u);
}

TEST(Flash, RegionCode) {
    EXPECT_EQ(region_code("Japan"), 0);
    EXPECT_EQ(region_code("Europe"), 2);
    // The match is exact, so another case or a trailing space falls into the default region 1
    // along with the empty string.
    for (const char* other : {"", "USA", "japan", "EUROPE", "Japan ", "Europe "}) {
        EXPECT_EQ(region_code(other), 1) << '"' << other << '"';
    }
}

TEST(Flash, FactoryFormat) {
    Image image = formatted(1, 2, 1);
    for (uint32_t at : {0x1A000u, 0x1A0A0u}) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data() + at), 16), "00211Console    ");
    }
    // The system identifier's bytes and the rest of partitions 0 and 1 stay erased.
    for (uint32_t i = 0x18000; i < 0x1C000; ++i) {
        bool text = (i >= 0x1A000 && i < 0x1A010) || (i >= 0x1A0A0 && i < 0x1A0B0);
        if (!text) {
            ASSERT_EQ(image.bytes[i], 0xFF) << std::hex << i;
        }
    }
    for (unsigned partition : {2u, 3u, 4u}) {
        uint8_t* header = image.block(partition, 0);
        EXPECT_EQ(std::memcmp(header, "CONSOLE_FLASH___", 16), 0);
        EXPECT_EQ(header[16], partition);
        // After the name and the partition number the header is zero to its end. Unlike a data
        // block it has no CRC in its last two bytes.
        for (int i = 17; i < 64; ++i) EXPECT_EQ(header[i], 0);
    }
    uint8_t* block = image.block(2, 1);
    EXPECT_EQ(image.id(2, 1), 5);
    // i counts from the start of the data, behind the two id bytes, so the two ones are at bytes 7
    // and 9 of the block.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(block[2 + i], (i == 5 || i == 7) ? 1 : 0) << i;
    EXPECT_EQ(*image.block(2, 255), 0x7F);  // bitmap: block 1 used
    // Block 2 is the next one to be handed out and has to be erased still.
    EXPECT_EQ(image.block(2, 2)[0], 0xFF);

    // The factory text is the caller's; r0 and r2 land in their own digits.
    Image japan = formatted(1, 0, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(japan.data() + 0x1A000), 16), "00010Console    ");
}

// The console's layout is known by its structure, whatever its texts say: an
// image is the console's while it holds a factory record or one intact
// partition; only one with neither is formatted afresh, and the reason names
// what is missing.
TEST(Flash, AnImageIsTheConsolesByItsLayoutNotByItsTexts) {
    using zarn::test::console_flash;
    // Each call works on a new copy of the console's image, so the damage done for one case
    // doesn't reach the next.
    const auto with = [](auto change) {
        std::vector<uint8_t> image = console_flash();
        change(image);
        return image;
    };
    // Flips one bit in the second copy of the factory text. The two copies no longer agree, and
    // neither is taken for a factory record.
    const auto no_factory = [](std::vector<uint8_t>& image) { image[0x1A0A0 + 7] ^= 0x20; };
    // The opening shared by the cases below, which add the fault found in partition 2 and the
    // closing bracket.
    const std::string differ =
        "no factory record (the factory text at 0x1a000 and its copy at 0x1a0a0 differ) and no partition in "
        "the console's layout (partition 2: ";
    // An empty reason means the image is kept. Either a factory record or a sound partition is
    // enough alone, so the damaging cases have to break the factory record first and then
    // partition 2 to get a reason at all.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        std::string reason;  // empty: kept
    } cases[] = {
        {"ours", formatted().bytes, ""},
        {"another maker's texts", console_flash(), ""},
        {"factory record only", with([](std::vector<uint8_t>& i) { std::memset(&i[0x1C000], 0xFF, 0x4000); }),
         ""},
        {"settings partition only", with(no_factory), ""},
        {"erased", std::vector<uint8_t>(FLASH_IMAGE_SIZE, 0xFF), "every byte is erased"},
        {"zeros", std::vector<uint8_t>(FLASH_IMAGE_SIZE, 0),
         "no factory record (no text at 0x1a000) and no partition in the console's layout (partition 2: its "
         "header block holds no text)"},
        {"a used block's CRC", with([&](std::vector<uint8_t>& i) {
             no_factory(i);
             // One bit in the data of block 2, at byte 9, where the CRC covers it. The stored CRC
             // is left alone and so no longer fits.
             i[0x1C000 + 2 * 64 + 9] ^= 1;
         }),
         differ + "block 2, marked used, fails its CRC)"},
        {"another partition's header", with([&](std::vector<uint8_t>& i) {
             no_factory(i);
             // Byte 16 of the header is the partition number, so this is a sound header in the
             // wrong place.
             i[0x1C000 + 16] = 3;
         }),
         differ + "its header block names partition 3)"},
        {"an erased header", with([&](std::vector<uint8_t>& i) {
             no_factory(i);
             std::memset(&i[0x1C000], 0xFF, 64);
         }),
         differ + "its header block is erased)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flash_format_reason(c.image.data()), c.reason);
    }
    // Partition 2 of the console's image has two used blocks, the free one
    // after them is not looked at; ours is intact in partitions 2 to 4.
    EXPECT_EQ(flash_partition_fault(console_flash().data(), 2), "");
    EXPECT_EQ(flash_partition_fault(console_flash().data(), 3), "its header block is erased");
    for (unsigned partition : {2u, 3u, 4u})
        EXPECT_EQ(flash_partition_fault(formatted().data(), partition), "");
    EXPECT_EQ(flash_partition_fault(formatted().data(), 5), "no such partition");
}

TEST(Flash, WriteRewritesByIdAndAllocatesInOrder) {
    Image image = formatted();
    uint8_t data[60];
    std::memset(data, 0xAB, sizeof data);
    // Id 5 is already in block 1 after formatting, so it is rewritten there: the bitmap doesn't
    // change and block 2 stays free.
    ASSERT_TRUE(flash_write_block(image.data(), 2, 5, data));
    EXPECT_EQ(image.block(2, 1)[2], 0xAB);
    EXPECT_EQ(*image.block(2, 255), 0x7F);
    EXPECT_EQ(image.block(2, 2)[0], 0xFF);

    for (uint16_t id = 100; id < 110; ++id) {
        // Block n has bit n - 1 of the bitmap, highest bit first, so the new block k + 1 has bit
        // k. For id 107, k is 8: the block is 9 and its bit is 0x80 of byte 1. The bit after it
        // has to be set still, so just one block was taken.
        uint32_t k = 1 + (id - 100);  // blocks used so far
        ASSERT_TRUE(flash_write_block(image.data(), 2, id, data));
        EXPECT_EQ(image.id(2, k + 1), id);
        uint8_t* bitmap = image.block(2, 255);
        EXPECT_EQ(bitmap[k / 8] & (0x80 >> (k % 8)), 0);
        EXPECT_NE(bitmap[(k + 1) / 8] & (0x80 >> ((k + 1) % 8)), 0);
    }
    // Two blocks with one id: the later one is rewritten.
    image.block(2, 4)[0] = 103;
    image.block(2, 4)[1] = 0;
    data[0] = 0x11;
    ASSERT_TRUE(flash_write_block(image.data(), 2, 103, data));
    EXPECT_EQ(image.block(2, 5)[2], 0x11);
    EXPECT_NE(image.block(2, 4)[2], 0x11);
    // A matching id after the first free block is never found.
    image.bytes.assign(image.bytes.size(), 0xFF);
    flash_format(image.data(), 1, 1, 0, FACTORY);
    // Block 3 carries the id, but the bitmap marks only block 1 as used. The search ends at block
    // 2, finds nothing, and the data goes into block 2.
    image.block(2, 3)[0] = 42;
    image.block(2, 3)[1] = 0;
    ASSERT_TRUE(flash_write_block(image.data(), 2, 42, data));
    EXPECT_EQ(image.id(2, 2), 42);
}

TEST(Flash, PartitionFourBitmapSpansTwoBlocks) {
    Image image = formatted();
    uint8_t data[60] = {};
    // The partition has 0x10000 / 64 = 1024 blocks, and one bitmap block has 64 * 8 = 512 bits, so
    // block 513 is the first whose bit is in the second bitmap.
    for (uint16_t id = 1; id <= 513; ++id) ASSERT_TRUE(flash_write_block(image.data(), 4, id, data));
    EXPECT_EQ(image.id(4, 513), 513);
    uint8_t* first = image.block(4, 1022);
    uint8_t* second = image.block(4, 1023);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(first[i], 0) << i;
    EXPECT_EQ(second[0], 0x7F);
    // The remaining 508 data blocks fill it; then it is full and nothing changes.
    for (uint16_t id = 514; id <= 1021; ++id) ASSERT_TRUE(flash_write_block(image.data(), 4, id, data));
    EXPECT_EQ(image.id(4, 1021), 1021);
    Image before = image;
    // A header and two bitmap blocks leave 1021 for data, all taken by now. A new id finds no
    // room.
    EXPECT_FALSE(flash_write_block(image.data(), 4, 2000, data));
    EXPECT_EQ(image.bytes, before.bytes);
}

TEST(Flash, WriteRefusesPartitionsWithoutTheirHeader) {
    Image image = formatted();
    uint8_t data[60] = {};
    Image before = image;
    EXPECT_FALSE(flash_write_block(image.data(), 0, 1, data));
    EXPECT_FALSE(flash_write_block(image.data(), 1, 1, data));
    EXPECT_FALSE(flash_write_block(image.data(), 5, 1, data));
    image.block(3, 0)[16] = 4;
    // The same change goes into the saved copy, so the final comparison shows only what the
    // refused writes did.
    before.block(3, 0)[16] = 4;
    EXPECT_FALSE(flash_write_block(image.data(), 3, 1, data));
    EXPECT_EQ(image.bytes, before.bytes);
}

TEST(Flash, EraseThenPartitionNeedsFormatAgain) {
    Image image = formatted();
    std::vector<uint8_t> before = image.bytes;
    // There is no partition 5, so nothing may be erased.
    flash_erase(image.data(), 5);
    EXPECT_EQ(image.bytes, before);
    flash_erase(image.data(), 2);
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) {
        ASSERT_EQ(image.bytes[i], (i >= 0x1C000) ? 0xFF : before[i]) << std::hex << i;
    }
    uint8_t data[60] = {};
    // Erasing took the header along with the data, so the write is refused until the partition is
    // formatted again.
    EXPECT_FALSE(flash_write_block(image.data(), 2, 5, data));
    flash_format(image.data(), 1, 2, 1, FACTORY);
    EXPECT_EQ(image.bytes, before);
}

TEST(Flash, SpanStaysInsideThePartition) {
    struct Row {
        uint32_t offset, count, span;
    };
    // At 0x1BFF8 only 8 bytes are left before 0x1C000, so 16 is cut to 8. At 0x1FFF8 the largest
    // count would overflow if it were added to the offset, and the answer is still 8. An offset
    // past the image wraps: 0x3A000 is 0x1A000, with 0x2000 bytes to the partition's end.
    for (Row r : {Row{0x1A000, 16, 16}, Row{0x1BFF8, 16, 8}, Row{0x1FFF8, 0xFFFFFFFF, 8},
                  Row{0x00000, 0xFFFFFFFF, 0x10000}, Row{0x3A000, 0xFFFFFFFF, 0x2000}, Row{0x10000, 0, 0}}) {
        EXPECT_EQ(flash_span(r.offset, r.count), r.span) << std::hex << r.offset;
    }
}

}  // namespace
