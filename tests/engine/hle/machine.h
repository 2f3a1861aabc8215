// Helpers shared by the BIOS and GD-ROM tests: a machine with its Bios, guest
// calls of the system-call entries, discs held in memory and disc images made
// by genisoimage in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/disc.h"
#include "support/shell.h"
#include "engine/hle/bios.h"
#include "engine/system.h"

namespace hle_test {

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_bytes;
using zarn::test::run;
using zarn::test::write_file;

// A temporary folder named after this area.
struct TempDir : zarn::test::TempDir {
    TempDir() : zarn::test::TempDir("hle-test") {}
};

std::vector<uint8_t> noise(size_t size, uint32_t seed);

// A data track of 2048-byte sectors held in memory; sectors not in the map fail.
class MemDisc : public zarn::gdrom::Disc {
public:
    bool read_sector(uint32_t lba, uint8_t* out) override;
    void add_track(uint32_t number, uint32_t start, uint32_t count, bool data, uint32_t seed);

    std::map<uint32_t, std::vector<uint8_t>> sectors;
};

// A GD-ROM made by genisoimage: a low-density data track 1, an audio track 2 and
// the high-density data track 3 at LBA 45,000, whose image holds the system area
// and the file tree.
struct GdImage {
    explicit GdImage(const TempDir& dir);
    std::vector<uint8_t> system_area;  // 16 sectors, the -G file
    std::vector<uint8_t> file;         // DATA.BIN in the tree
    fs::path gdi;
    fs::path track1;
    fs::path track3;
    uint32_t track1_sectors = 0;
    uint32_t track3_sectors = 0;
};

// A machine whose Bios is installed; guest calls run as the syscall entries.
struct Machine {
    Machine();

    // Sets R4-R7, calls the entry at the guest
    // address as the runtime calls a translated function, returns R0.
    uint32_t call(uint32_t entry, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t r6 = 0, uint32_t r7 = 0);
    uint32_t gdrom(uint32_t function, uint32_t r4 = 0, uint32_t r5 = 0) {
        return call(zarn::hle::SYSCALL_GDROM, r4, r5, 0, function);
    }
    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t value);
    uint8_t* ram(uint32_t addr) { return system.memory.ram.get() + (addr & 0xFFFFFF); }

    zarn::System system;
    zarn::hle::Bios bios{system};
};

}  // namespace hle_test
