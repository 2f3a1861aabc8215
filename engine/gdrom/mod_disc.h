// Mod overlay: files of mod folders served in place of the disc files they replace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/disc.h"

namespace zarn::gdrom {

struct FileSector {
    std::string path;
    uint64_t offset = 0;
    uint32_t length = 0;  // at most 2048; the rest of the sector reads as zeros
};

class ModDisc : public Disc {
public:
    ~ModDisc() override;
    bool read_sector(uint32_t lba, uint8_t* out) override;

    std::unique_ptr<Disc> base;
    // Whole sectors of user data: patched directory sectors, zeroed tails of replaced files.
    std::map<uint32_t, std::vector<uint8_t>> patched;
    std::map<uint32_t, FileSector> file_sectors;
    std::map<std::string, std::FILE*> open_files;
};

// Overlays the folders' files (the first folder wins) on `disc`; returns `disc` itself
// when no file applies. Appends one line per file to `log`.
std::unique_ptr<Disc> apply_mods(std::unique_ptr<Disc> disc,
                                 const std::vector<std::filesystem::path>& folders, std::string& log);

}  // namespace zarn::gdrom
