#include "engine/gdrom/iso9660.h"

#include <algorithm>
#include <cstring>

namespace zarn::gdrom {

namespace {

constexpr uint32_t MAX_DEPTH = 16;
// Bounds for directory trees whose records point back at their parents: far above any
// real disc, low enough that such a tree is given up quickly.
constexpr size_t MAX_ENTRIES = 65536;
constexpr uint32_t MAX_DIRECTORY_SECTORS = 65536;
// A record's fixed part is 33 bytes and must fit in the sector.
constexpr uint32_t LAST_RECORD_POSITION = USER_DATA_SIZE - 34;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

class Walker {
public:
    Walker(Disc& disc, uint32_t base, std::vector<IsoEntry>& entries)
        : disc_(disc), base_(base), entries_(entries) {}

    bool walk(uint32_t extent, uint32_t size, const std::string& parent, uint32_t depth) {
        if (depth > MAX_DEPTH) return false;
        for (uint64_t offset = 0; offset < size; offset += USER_DATA_SIZE) {
            if (++sectors_ > MAX_DIRECTORY_SECTORS) return false;
            const uint32_t lba = extent + static_cast<uint32_t>(offset / USER_DATA_SIZE) + base_;
            uint8_t sector[USER_DATA_SIZE];
            if (!disc_.read_user_data(lba, sector)) return false;
            for (uint32_t pos = 0; pos <= LAST_RECORD_POSITION;) {
                const uint8_t* rec = sector + pos;
                const uint32_t length = rec[0];
                if (length == 0) break;
                const uint32_t name_length = rec[32];
                // A record or name that runs past its record or the sector ends the sector.
                if (33 + name_length > length || pos + length > USER_DATA_SIZE) break;
                if (name_length == 1 && (rec[33] == 0 || rec[33] == 1)) {
                    pos += length;
                    continue;
                }
                const char* name = reinterpret_cast<const char*>(rec + 33);
                const size_t cut = std::find(name, name + name_length, ';') - name;
                std::string path =
                    parent.empty() ? std::string(name, cut) : parent + "/" + std::string(name, cut);
                if (entries_.size() >= MAX_ENTRIES) return false;
                const bool is_dir = (rec[25] & 2) != 0;
                const uint32_t child_extent = le32(rec + 2);
                const uint32_t child_size = le32(rec + 10);
                entries_.push_back(IsoEntry{path, child_extent + base_, child_size, is_dir, lba, pos});
                if (is_dir && !walk(child_extent, child_size, path, depth + 1)) return false;
                pos += length;
            }
        }
        return true;
    }

private:
    Disc& disc_;
    uint32_t base_;
    std::vector<IsoEntry>& entries_;
    uint32_t sectors_ = 0;
};

}  // namespace

bool list_iso9660(Disc& disc, std::vector<IsoEntry>& entries) {
    entries.clear();
    const Track* track = disc.data_track();
    if (!track) return false;
    const uint32_t start = track->start;
    uint8_t pvd[USER_DATA_SIZE];
    if (!disc.read_user_data(start + 16, pvd)) return false;
    if (std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    const uint32_t root_extent = le32(pvd + 158);
    const uint32_t root_size = le32(pvd + 166);

    // Extents may be LBAs, frame addresses, or either counted from the track's start.
    struct Candidate {
        bool usable;
        uint32_t base;
    };
    const int64_t e = root_extent;
    const Candidate candidates[] = {
        {true, 0},
        {e >= FAD_OFFSET, static_cast<uint32_t>(-static_cast<int64_t>(FAD_OFFSET))},
        {true, start},
        {e + start - static_cast<int64_t>(FAD_OFFSET) >= 0, start - FAD_OFFSET},
    };
    for (const Candidate& c : candidates) {
        if (!c.usable) continue;
        uint8_t sector[USER_DATA_SIZE];
        if (!disc.read_user_data(root_extent + c.base, sector)) continue;
        if (le32(sector + 2) != root_extent || sector[32] != 1 || sector[33] != 0) continue;
        Walker walker(disc, c.base, entries);
        return walker.walk(root_extent, root_size, std::string(), 0);
    }
    return false;
}

bool read_iso_file(Disc& disc, std::string path, std::vector<uint8_t>& out, std::string* found) {
    const Track* track = disc.data_track();
    if (!track) return false;
    if (path.empty()) {
        uint8_t sector[USER_DATA_SIZE];
        if (!disc.read_user_data(track->start, sector)) return false;
        size_t n = 16;
        while (n > 0 && (sector[0x60 + n - 1] == 0x00 || sector[0x60 + n - 1] == 0x20)) n--;
        path.assign(reinterpret_cast<const char*>(sector + 0x60), n);
    }
    path = upper(path);
    std::vector<IsoEntry> entries;
    if (!list_iso9660(disc, entries)) return false;
    const IsoEntry* entry = nullptr;
    for (const IsoEntry& e : entries) {
        if (!e.is_dir && upper(e.path) == path) {
            entry = &e;
            break;
        }
    }
    if (!entry) return false;
    // The file's sectors must lie in the track that holds its first one, so a size read
    // from the disc is never allocated beyond what the image holds.
    const uint64_t sectors = (static_cast<uint64_t>(entry->size) + USER_DATA_SIZE - 1) / USER_DATA_SIZE;
    const Track* holder = disc.find_track(entry->lba);
    if (sectors > 0 && (!holder || entry->lba - holder->start + sectors > holder->count)) return false;
    // The output grows with the sectors read, so a track whose sectors cannot be
    // read costs no memory either.
    out.clear();
    out.reserve(std::min<uint32_t>(entry->size, 1u << 20));
    for (uint64_t offset = 0; offset < entry->size; offset += USER_DATA_SIZE) {
        uint8_t sector[USER_DATA_SIZE];
        if (!disc.read_user_data(entry->lba + static_cast<uint32_t>(offset / USER_DATA_SIZE), sector))
            return false;
        out.insert(out.end(), sector, sector + std::min<uint64_t>(USER_DATA_SIZE, entry->size - offset));
    }
    if (found) *found = path;
    return true;
}

}  // namespace zarn::gdrom
