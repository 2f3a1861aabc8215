/*
 * Answers the commands a game sends to a save card and keeps the card's contents in one array,
 * image, backed by a host file. handle checks the command and the function code, then passes
 * storage requests to media_info, block_read or block_write, which work on image directly. A block
 * write changes image first and then saves all of it, so the reply to the game also depends on the
 * host file. That save needs path, which open and save_as set; format fills image and leaves the
 * file alone.
 */
#include "engine/maple/memory_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/host/platform/files.h"

namespace zarn::maple {

namespace {

const DeviceInfo INFO = {
    FUNCTION_MEMORY_CARD,
    {0x403F7E7E, 0x00100500, 0x00410F00},
    "Memory Card",
    124,
    130,
    "Version 1.005,1999/04/15,315-6208-03,Memory Card System BIOS Produced by        ",
};

constexpr uint32_t FAT_BLOCK = 254;
constexpr uint32_t ROOT_BLOCK = 255;
constexpr uint32_t ROOT = ROOT_BLOCK * CARD_BLOCK_SIZE;
constexpr uint32_t DIRECTORY_FIRST = 241;  // the directory's chain ends here
constexpr uint32_t DIRECTORY_LAST = 253;   // and starts here
constexpr uint16_t FAT_FREE = 0xFFFC;
constexpr uint16_t FAT_END = 0xFFFA;
constexpr uint32_t FORMAT_MARK_SIZE = 16;
constexpr uint8_t FORMAT_MARK = 0x55;
constexpr uint32_t MEDIA_INFO = 64;  // offset in the root block
constexpr uint32_t MEDIA_INFO_SIZE = 24;

// What a card without the format mark answers for its media information.
constexpr uint8_t UNFORMATTED_MEDIA_INFO[MEDIA_INFO_SIZE] = {
    255, 0, 0, 0, 255, 0, 254, 0, 1, 0, 253, 0, 13, 0, 0, 0, 200, 0, 31, 0, 0, 0, 0, 0,
};

// Byte i of a payload, counted in little-endian word order.
uint8_t payload_byte(const uint32_t* payload, uint32_t i) {
    // i / 4 picks the word and i % 4 the shift, so byte 6 is bits 16 to 23 of word 1. Shifting
    // gives the same byte whatever the host's own byte order.
    return static_cast<uint8_t>(payload[i / 4] >> (8 * (i % 4)));
}

void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

int MemoryCard::open(const std::string& file) {
    // Cleared before any check, so that after a failed open save() refuses instead of writing over
    // the file opened earlier.
    path.clear();
    const host::platform::FileStatus st = host::platform::file_status(file);
    if (st.kind == host::platform::FileStatus::missing) return missing;
    if (st.kind != host::platform::FileStatus::regular) return unreadable;
    if (st.size != CARD_SIZE) return wrong_size;
    std::ifstream in(file, std::ios::binary);
    if (!in) return unreadable;
    in.read(reinterpret_cast<char*>(image.data()), CARD_SIZE);
    // The size was checked before the file was opened; counting the bytes catches a file that came
    // up short since then.
    if (static_cast<size_t>(in.gcount()) != CARD_SIZE) return unreadable;
    path = file;
    return loaded;
}

bool MemoryCard::save() {
    save_error.clear();
    if (path.empty()) {
        save_error = "no card file";
        return false;
    }
    // Used only when the file is missing and gets created; an existing card file passes on its own
    // permissions.
    uint32_t permissions = 0644;
    const host::platform::FileStatus st = host::platform::file_status(path);
    if (st.kind == host::platform::FileStatus::regular) {
        // Only a card-sized regular file is ever replaced.
        if (st.size != CARD_SIZE) {
            save_error = "the file is no longer a memory card image (" + std::to_string(st.size) + " bytes)";
            return false;
        }
        permissions = st.permissions;
    } else if (st.kind == host::platform::FileStatus::other) {
        save_error = "not a regular file";
        return false;
    } else if (st.kind != host::platform::FileStatus::missing) {
        save_error = "the file cannot be looked at";
        return false;
    }
    host::platform::ReplaceFailure failure;
    if (host::platform::replace_file_durably(path, image.data(), image.size(), permissions, &failure))
        return true;
    save_error = std::strerror(failure.error);
    return false;
}

bool MemoryCard::save_as(const std::string& file) {
    // path stays on the new file even when the save fails, so later block writes go there too.
    path = file;
    return save();
}

void MemoryCard::format() {
    std::fill(image.begin(), image.end(), 0);
    uint8_t* fat = image.data() + FAT_BLOCK * CARD_BLOCK_SIZE;
    // The 256 two-byte entries fill the FAT block exactly. The directory is chained downwards:
    // entry 253 holds 252, and so on to entry 241, which ends the chain, 13 blocks in all. Blocks
    // 0 to 240 are free, and the FAT and root blocks are each marked as a chain of one.
    for (uint32_t b = 0; b < CARD_BLOCKS; ++b) {
        uint16_t entry = b < DIRECTORY_FIRST    ? FAT_FREE
                         : b == DIRECTORY_FIRST ? FAT_END
                         : b <= DIRECTORY_LAST  ? static_cast<uint16_t>(b - 1)
                                                : FAT_END;
        put_u16(fat + 2 * b, entry);
    }
    uint8_t* root = image.data() + ROOT;
    std::memset(root, FORMAT_MARK, FORMAT_MARK_SIZE);
    const uint8_t mark_tail[] = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
    std::memcpy(root + 16, mark_tail, sizeof mark_tail);
    // 1998-11-27 in binary-coded decimal, then the rest of the stamp.
    const uint8_t stamp[] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
    std::memcpy(root + 48, stamp, sizeof stamp);
    uint8_t* media = root + MEDIA_INFO;
    const uint16_t layout[] = {
        255, 0, ROOT_BLOCK, FAT_BLOCK, 1, DIRECTORY_LAST, DIRECTORY_LAST - DIRECTORY_FIRST + 1};
    // Seven values take bytes 0 to 13 of the media information, low byte first; the assignments
    // below continue from byte 14.
    for (size_t i = 0; i < std::size(layout); ++i) put_u16(media + 2 * i, layout[i]);
    media[14] = 5;
    media[15] = 0;
    put_u16(media + 16, 200);
    put_u16(media + 18, 31);
    media[22] = 0x80;
}

// Only the first 16 bytes of the root block count. An image of zeros, as a new card starts out, is
// therefore unformatted.
bool MemoryCard::is_formatted() const {
    return std::all_of(image.begin() + ROOT, image.begin() + ROOT + FORMAT_MARK_SIZE,
                       [](uint8_t b) { return b == FORMAT_MARK; });
}

uint8_t MemoryCard::handle(uint8_t command, const uint32_t* payload, uint32_t words,
                           std::vector<uint8_t>& reply) {
    switch (command) {
        case CMD_DEVICE_INFO:
        case CMD_EXTENDED_DEVICE_INFO:
            return device_info_reply(INFO, command == CMD_EXTENDED_DEVICE_INFO, reply);
        case CMD_MEDIA_INFO:
            if (words == 0) return REPLY_BAD_REQUEST;
            if (payload[0] != FUNCTION_STORAGE) return REPLY_UNKNOWN_FUNCTION;
            return media_info(reply);
        case CMD_BLOCK_READ:
            return block_read(payload, words, reply);
        case CMD_BLOCK_WRITE:
            // Word 0 is the function and word 1 the block address. block_write subtracts these two
            // from words without a check of its own, so a shorter frame has to stop here.
            if (words < 2) return REPLY_BAD_REQUEST;
            if (payload[0] == FUNCTION_STORAGE) return block_write(payload, words);
            if (payload[0] == FUNCTION_SCREEN) {
                // The picture is counted and dropped; the game is told it was accepted.
                ++screen_writes;
                return REPLY_DONE;
            }
            return REPLY_UNKNOWN_FUNCTION;
        case CMD_WRITE_DONE:
        case CMD_SET_CONDITION:
            return REPLY_DONE;
        default:
            return REPLY_UNKNOWN_COMMAND;
    }
}

uint8_t MemoryCard::media_info(std::vector<uint8_t>& reply) {
    ++media_reads;
    append_u32(reply, FUNCTION_STORAGE);
    const uint8_t* info = is_formatted() ? image.data() + ROOT + MEDIA_INFO : UNFORMATTED_MEDIA_INFO;
    reply.insert(reply.end(), info, info + MEDIA_INFO_SIZE);
    return REPLY_DATA;
}

uint8_t MemoryCard::block_read(const uint32_t* payload, uint32_t words, std::vector<uint8_t>& reply) {
    if (words < 2) return REPLY_BAD_REQUEST;
    if (payload[0] != FUNCTION_STORAGE) return REPLY_UNKNOWN_FUNCTION;
    // The block number is big-endian in the upper half of word 1: a word of 0x05000000 has byte 6
    // = 0 and byte 7 = 5, which is block 5.
    uint32_t block = payload_byte(payload, 6) * 256u + payload_byte(payload, 7);
    if (block >= CARD_BLOCKS) return REPLY_BAD_REQUEST;
    ++block_reads;
    append_u32(reply, FUNCTION_STORAGE);
    // The request's address word is echoed ahead of the data, which makes the reply 4 + 4 + 512 =
    // 520 bytes.
    append_u32(reply, payload[1]);
    const uint8_t* data = image.data() + block * CARD_BLOCK_SIZE;
    reply.insert(reply.end(), data, data + CARD_BLOCK_SIZE);
    return REPLY_DATA;
}

uint8_t MemoryCard::block_write(const uint32_t* payload, uint32_t words) {
    uint64_t block = payload_byte(payload, 6) * 256u + payload_byte(payload, 7);
    uint64_t phase = payload_byte(payload, 5);
    // A phase is a 128-byte step within the block. Word 1 = 0xC8000100 gives block 200, phase 1
    // and offset 200 * 512 + 128 = 102,528.
    uint64_t offset = block * CARD_BLOCK_SIZE + phase * 128;
    uint64_t length = 4 * (uint64_t{words} - 2);
    // The limit is the end of the card, not of the block: block 255, phase 3 with 128 bytes ends
    // at exactly 131,072 and passes, phase 4 does not. The 64-bit sums cannot wrap, whatever words
    // holds.
    if (offset + length > CARD_SIZE) return REPLY_BAD_REQUEST;
    for (uint64_t i = 0; i < length; ++i) {
        image[offset + i] = payload_byte(payload + 2, static_cast<uint32_t>(i));
    }
    ++block_writes;
    // save() writes the whole image, so the new bytes must already be in it.
    if (save()) return REPLY_DONE;
    // The game only learns that the write failed; the player learns why.
    if (!path.empty())
        std::fprintf(stderr, "memory card: cannot save %s: %s\n", path.c_str(), save_error.c_str());
    return REPLY_BAD_REQUEST;
}

}  // namespace zarn::maple
