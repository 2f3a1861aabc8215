// The save-game card: 128 KiB of flash held in memory, served to the game's
// block reads and writes, and written back to its image file after every
// accepted block write.
#pragma once

#include <string>

#include "engine/maple/device.h"

namespace zarn::maple {

constexpr uint32_t FUNCTION_MEMORY_CARD = 0x0E000000;  // storage, screen and an unserved function
constexpr uint32_t FUNCTION_STORAGE = 0x02000000;
constexpr uint32_t FUNCTION_SCREEN = 0x04000000;
constexpr uint32_t CARD_BLOCK_SIZE = 512;
constexpr uint32_t CARD_BLOCKS = 256;
constexpr uint32_t CARD_SIZE = CARD_BLOCK_SIZE * CARD_BLOCKS;  // 131,072

class MemoryCard : public Device {
public:
    // Results of open.
    enum OpenResult : int { loaded = 0, missing = 1, wrong_size = 2, unreadable = 3 };

    uint32_t function_code() const override { return FUNCTION_MEMORY_CARD; }
    uint8_t handle(uint8_t command, const uint32_t* payload, uint32_t words,
                   std::vector<uint8_t>& reply) override;

    // Loads the image from the file; path is set only when it loads. Only a
    // file that does not exist is reported missing: any other failure to look
    // at it is unreadable, so that nobody creates a card over it.
    int open(const std::string& file);
    // Replaces the file with the whole image: written to a temporary file in
    // the same folder, flushed to disk and renamed over it, so the old card
    // stays whole until the new one is. A link is followed and its target
    // saved. Refuses (false, with the reason in save_error) with an empty
    // path, when the path holds anything but a card-sized file or cannot be
    // looked at, and when the card file may not be written.
    bool save();
    bool save_as(const std::string& file);
    // A blank formatted card in image; does not save.
    void format();
    bool is_formatted() const;

    uint64_t block_reads = 0;
    uint64_t block_writes = 0;
    uint64_t media_reads = 0;
    uint64_t screen_writes = 0;
    std::vector<uint8_t> image = std::vector<uint8_t>(CARD_SIZE, 0);  // block b at 512 × b
    std::string path;
    std::string save_error;  // why the last save failed

private:
    uint8_t media_info(std::vector<uint8_t>& reply);
    uint8_t block_read(const uint32_t* payload, uint32_t words, std::vector<uint8_t>& reply);
    uint8_t block_write(const uint32_t* payload, uint32_t words);
};

}  // namespace zarn::maple
