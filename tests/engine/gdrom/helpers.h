// Shared pieces of the disc image tests: fixture paths, temporary folders, peer tools
// and a disc held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/disc.h"
#include "support/shell.h"

namespace gdrom_test {

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_bytes;
using zarn::test::run;
using zarn::test::write_file;

// A temporary folder named after this area.
struct TempDir : zarn::test::TempDir {
    TempDir() : zarn::test::TempDir("gdrom-test") {}
};

// A file made by make_fixtures.py at build time.
fs::path fixture(const std::string& name);

// Sectors kept in memory, each as its track stores it.
class MemDisc : public zarn::gdrom::Disc {
public:
    bool read_sector(uint32_t lba, uint8_t* out) override;

    std::map<uint32_t, std::vector<uint8_t>> sectors;
    int reads = 0;
};

// A MemDisc of one 2048-byte data track at `start` holding an image's sectors.
std::unique_ptr<MemDisc> mem_disc_from_image(const std::vector<uint8_t>& image, uint32_t start = 0);

}  // namespace gdrom_test
