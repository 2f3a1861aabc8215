// Disc images in MAME's compressed hunks of data format, read through libchdr.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/disc.h"

namespace zarn::gdrom {

// A CHD keeps each CD frame as the 2352-byte raw sector plus 96 subcode bytes.
constexpr uint32_t CHD_FRAME_SIZE = 2448;

// Null on failure with the message in `error`.
std::unique_ptr<Disc> open_chd(const std::string& path, std::string& error);

struct ChdTrack : Track {
    // CHD frame that holds the track's first sector.
    uint32_t frame_offset = 0;
};

class ChdDisc : public Disc {
public:
    ~ChdDisc() override;
    bool read_sector(uint32_t lba, uint8_t* out) override;

    // libchdr's open file; only the reader sees the library's own type.
    struct File;
    File* chd = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    uint32_t cached_hunk = 0xFFFFFFFF;
    std::vector<uint8_t> hunk;
    std::vector<ChdTrack> chd_tracks;
};

}  // namespace zarn::gdrom
