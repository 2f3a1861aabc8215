// An opened disc image: its track list, disc type and the sector readers over
// per-track raw files (.gdi and .cue sheets).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zarn::gdrom {

// The GD-ROM's high-density area begins at this LBA; a sector's FAD is its LBA + 150.
constexpr uint32_t HIGH_DENSITY_LBA = 45000;
constexpr uint32_t FAD_OFFSET = 150;
constexpr uint32_t RAW_SECTOR_SIZE = 2352;
constexpr uint32_t USER_DATA_SIZE = 2048;
// The table of contents has room for 99 track entries.
constexpr uint32_t MAX_TRACKS = 99;

struct Track {
    uint32_t number = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t sector_size = 0;
    bool data = false;

    bool holds(uint32_t lba) const { return lba >= start && lba - start < count; }
};

// Words 0-98 track entries, 99 first track, 100 last track, 101 lead-out.
using Toc = std::array<uint32_t, 102>;

class Disc {
public:
    Disc() = default;
    virtual ~Disc() = default;
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    // Copies the whole stored sector (the holding track's sector_size bytes, at most 2352).
    virtual bool read_sector(uint32_t lba, uint8_t* out) = 0;

    const Track* find_track(uint32_t lba) const;
    const Track* data_track() const;
    uint32_t end_lba() const;
    bool read_user_data(uint32_t lba, uint8_t* out);
    void build_toc(int area, Toc& toc) const;

    std::vector<Track> tracks;
    uint32_t disc_type = 0x10;
    std::string path;
    // Why the first read of stored data that failed did (a damaged image);
    // empty while none has.
    std::string read_failure;
};

struct TrackFile {
    std::string path;
    uint64_t offset = 0;
    std::FILE* file = nullptr;
};

// Serves .gdi and .cue sheets: one raw file per track, opened at its first read.
class GdiDisc : public Disc {
public:
    ~GdiDisc() override;
    bool read_sector(uint32_t lba, uint8_t* out) override;

    std::map<uint32_t, TrackFile> files;
};

// Puts the tracks in number order and derives the disc type from where they start.
void finish_tracks(Disc& disc);

}  // namespace zarn::gdrom
