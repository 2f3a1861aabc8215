// libFuzzer harness for the disc image parsers: the first byte picks the .gdi sheet
// reader, the .cue sheet reader or the ISO 9660 listing; the rest is the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/gdrom/chd_disc.h"
#include "engine/gdrom/iso9660.h"
#include "engine/gdrom/open_disc.h"

namespace zarn::gdrom {

// CHD images are libchdr's to parse; the sheets never reach this.
std::unique_ptr<Disc> open_chd(const std::string&, std::string& error) {
    error = "no CHD in the fuzzer";
    return nullptr;
}

}  // namespace zarn::gdrom

namespace {

using namespace zarn::gdrom;
namespace fs = std::filesystem;

// Track files the sheets can name: t.bin (four raw sectors), e.bin (empty), d (a folder).
const fs::path& track_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-disc-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::string raw(4 * 2352, '\0');
        for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<char>(i * 31);
        std::ofstream(fs::path(pattern) / "t.bin", std::ios::binary) << raw;
        std::ofstream(fs::path(pattern) / "e.bin", std::ios::binary);
        fs::create_directory(fs::path(pattern) / "d");
        return fs::path(pattern);
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

class MemDisc : public Disc {
public:
    bool read_sector(uint32_t lba, uint8_t* out) override {
        const Track* t = find_track(lba);
        if (!t) return false;
        std::memcpy(out, image.data() + static_cast<size_t>(lba - t->start) * 2048, 2048);
        return true;
    }
    std::vector<uint8_t> image;
};

void exercise(Disc& disc) {
    uint8_t sector[RAW_SECTOR_SIZE];
    for (const Track& t : disc.tracks) {
        disc.read_sector(t.start, sector);
        disc.read_user_data(t.start + t.count - 1, sector);
    }
    Toc toc;
    disc.build_toc(0, toc);
    disc.build_toc(1, toc);
    std::vector<IsoEntry> entries;
    list_iso9660(disc, entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    data++;
    size--;
    if (mode < 2) {
        std::istringstream sheet(std::string(reinterpret_cast<const char*>(data), size));
        std::string error;
        auto disc = mode == 0 ? read_gdi_sheet(sheet, track_folder(), "fuzz.gdi", error)
                              : read_cue_sheet(sheet, track_folder(), "fuzz.cue", error);
        if (disc) exercise(*disc);
        return 0;
    }
    // The input lands at the volume descriptor's sector (16) of a 48-sector track.
    MemDisc disc;
    disc.image.assign(48 * 2048, 0);
    std::memcpy(disc.image.data() + 16 * 2048, data, std::min<size_t>(size, 32 * 2048));
    disc.tracks.push_back({1, 0, 48, 2048, true});
    exercise(disc);
    std::vector<uint8_t> file;
    read_iso_file(disc, "", file);
    return 0;
}
