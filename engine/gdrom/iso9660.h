// The ISO 9660 file system on a disc's data track: a flat listing and file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gdrom/disc.h"

namespace zarn::gdrom {

struct IsoEntry {
    std::string path;  // from the root, '/' between names, versions cut
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_dir = false;
    uint32_t record_sector = 0;  // directory sector holding the record
    uint32_t record_offset = 0;  // the record's offset in that sector's user data
};

// Depth first, parent before children; the root itself is not listed.
bool list_iso9660(Disc& disc, std::vector<IsoEntry>& entries);

// Reads a file by path (case-insensitive), or with an empty path the boot file named
// in the data track's first sector. `found` receives the upper-cased path read.
bool read_iso_file(Disc& disc, std::string path, std::vector<uint8_t>& out, std::string* found = nullptr);

}  // namespace zarn::gdrom
