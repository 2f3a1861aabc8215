/*
 * Answers lookups over a disc's track list and reads sectors from raw track files. read_user_data
 * finds the track, has the virtual read_sector fetch the stored sector and cuts the 2048 user
 * bytes out of it, so an image class need only supply read_sector. build_toc depends on number
 * order and on disc_type, which finish_tracks sets once a sheet's tracks are filled in.
 */
#include "engine/gdrom/disc.h"

#include <algorithm>
#include <cstring>

namespace zarn::gdrom {

const Track* Disc::find_track(uint32_t lba) const {
    for (const Track& t : tracks) {
        if (t.holds(lba)) return &t;
    }
    return nullptr;
}

// A data track at or past LBA 45000 wins over an earlier one: with data tracks at 0 and 45000 the
// second is returned. The first data track is the fallback.
const Track* Disc::data_track() const {
    const Track* first_data = nullptr;
    for (const Track& t : tracks) {
        if (!t.data) continue;
        if (t.start >= HIGH_DENSITY_LBA) return &t;
        if (!first_data) first_data = &t;
    }
    return first_data;
}

uint32_t Disc::end_lba() const {
    if (tracks.empty()) return 0;
    return tracks.back().start + tracks.back().count;
}

bool Disc::read_user_data(uint32_t lba, uint8_t* out) {
    const Track* t = find_track(lba);
    if (!t) return false;
    size_t offset;
    switch (t->sector_size) {
        case 2048:
            offset = 0;
            break;
        case 2336:
            offset = 8;
            break;  // behind the mode 2 subheader
        case 2352:
            offset = 16;
            break;  // behind the sync bytes and the header
        default:
            return false;
    }
    // read_sector writes the whole stored sector, up to 2352 bytes, which would overrun a caller's
    // 2048-byte buffer.
    uint8_t sector[RAW_SECTOR_SIZE];
    if (!read_sector(lba, sector)) return false;
    std::memcpy(out, sector + offset, USER_DATA_SIZE);
    return true;
}

void Disc::build_toc(int area, Toc& toc) const {
    toc.fill(0xFFFFFFFF);
    if (tracks.empty()) return;
    const bool gdrom = disc_type == 0x80;
    if (area == 1 && !gdrom) return;
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    const uint32_t first = area == 1 ? 3 : 1;
    const uint32_t last = (area == 1 || !gdrom) ? n : 2;
    // The openers refuse more than 99 tracks; the table has no room for more.
    if (first > n || last > n || last > MAX_TRACKS) return;
    auto control = [](const Track& t) -> uint32_t { return 0x01000000u | (t.data ? 1u << 30 : 0u); };
    for (uint32_t p = first; p <= last; p++) {
        const Track& t = tracks[p - 1];
        // A data track starting at LBA 0 gives 0x41000000 | 150 = 0x41000096.
        toc[p - 1] = control(t) | ((t.start + FAD_OFFSET) & 0xFFFFFF);
    }
    toc[99] = control(tracks[first - 1]) | first << 16;
    toc[100] = control(tracks[last - 1]) | (last & 0xFF) << 16;
    uint32_t end = end_lba();
    // The low-density table ends behind track 2, not at the end of the disc.
    if (area == 0 && gdrom) end = tracks[1].start + tracks[1].count;
    toc[101] = 0x41000000u | ((end + FAD_OFFSET) & 0xFFFFFF);
}

GdiDisc::~GdiDisc() {
    for (auto& [number, f] : files) {
        if (f.file) std::fclose(f.file);
    }
}

bool GdiDisc::read_sector(uint32_t lba, uint8_t* out) {
    const Track* t = find_track(lba);
    if (!t || t->sector_size > RAW_SECTOR_SIZE) return false;
    auto it = files.find(t->number);
    if (it == files.end()) return false;
    TrackFile& f = it->second;
    if (!f.file) {
        f.file = std::fopen(f.path.c_str(), "rb");
        if (!f.file) return false;
    }
    // LBA 45010 in a track that starts at 45000 with 2352-byte sectors lies 23520 bytes past
    // f.offset.
    const uint64_t pos = f.offset + static_cast<uint64_t>(lba - t->start) * t->sector_size;
    if (pos > static_cast<uint64_t>(INT64_MAX) || fseeko(f.file, static_cast<off_t>(pos), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, t->sector_size, f.file) == t->sector_size;
}

void finish_tracks(Disc& disc) {
    // Tracks with equal numbers keep their list order.
    std::stable_sort(disc.tracks.begin(), disc.tracks.end(),
                     [](const Track& a, const Track& b) { return a.number < b.number; });
    disc.disc_type = 0x20;
    for (const Track& t : disc.tracks) {
        if (t.start >= HIGH_DENSITY_LBA) disc.disc_type = 0x80;
    }
}

}  // namespace zarn::gdrom
