/*
 * Replaces files on a disc with files from mod folders without touching the image. Overlay lists
 * the disc's files, matches each mod file by upper-cased path, and records in a ModDisc which
 * sectors now come from the mod file and how the directory record changes. ModDisc::read_sector
 * then consults those maps first and passes other sectors to the wrapped disc. Overlay::list must
 * succeed before apply_folder runs, because it fills the file table and sets the LBA where files
 * that have outgrown their old place are put.
 */
#include "engine/gdrom/mod_disc.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/gdrom/iso9660.h"

namespace zarn::gdrom {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Adding 6 for each ten moves the tens digit into the high nibble: 59 + 6 * 5 = 89 = 0x59. Holds
// for values up to 99.
uint8_t bcd(uint32_t v) {
    return static_cast<uint8_t>(v + 6 * (v / 10));
}

// Files or folders that do not exist are passed over without a log line.
bool vanished(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory;
}

class Overlay {
public:
    Overlay(Disc& disc, ModDisc& mod, std::string& log) : disc_(disc), mod_(mod), log_(log) {}

    bool list() {
        std::vector<IsoEntry> entries;
        if (!list_iso9660(disc_, entries)) return false;
        for (const IsoEntry& e : entries) {
            if (!e.is_dir) files_[upper(e.path)] = e;
        }
        // Not null here, since list_iso9660 fails on a disc without a data track.
        const Track* data = disc_.data_track();
        data_number_ = data->number;
        // The first LBA behind the data track, where relocated files go.
        cursor_ = data->start + data->count;
        return true;
    }

    void apply_folder(const fs::path& folder) {
        std::error_code ec;
        const bool is_dir = fs::is_directory(folder, ec);
        if (ec && !vanished(ec) && ec != std::errc::not_a_directory) {
            log_ += "mods: cannot list " + folder.string() + ": " + ec.message() + "\n";
            return;
        }
        if (!is_dir) return;
        fs::recursive_directory_iterator it(folder, ec);
        if (ec) {
            log_ += "mods: cannot list " + folder.string() + ": " + ec.message() + "\n";
            return;
        }
        while (it != fs::recursive_directory_iterator()) {
            const fs::path path = it->path();
            const bool regular = it->is_regular_file(ec);
            if (ec && !vanished(ec))
                log_ += "mods: cannot read " + path.string() + ": " + ec.message() + "\n";
            if (regular && !ec) apply_file(folder, path);
            ec.clear();
            // An error while stepping (a subfolder that cannot be opened) ends the walk of this folder.
            it.increment(ec);
            if (ec) {
                log_ += "mods: cannot list " + path.string() + ": " + ec.message() + "\n";
                return;
            }
        }
    }

    int applied() const { return applied_; }
    uint32_t cursor() const { return cursor_; }
    uint32_t data_number() const { return data_number_; }

private:
    void apply_file(const fs::path& folder, const fs::path& file) {
        // generic_string puts '/' between names, as IsoEntry::path does, so the two can be
        // compared.
        const std::string rel = file.lexically_relative(folder).generic_string();
        const std::string key = upper(rel);
        if (claimed_.count(key)) return;
        auto found = files_.find(key);
        if (found == files_.end()) {
            log_ += "mods: ignored " + rel + " (not on the disc)\n";
            return;
        }
        std::error_code ec;
        const uintmax_t file_size = fs::file_size(file, ec);
        if (ec) {
            log_ += "mods: cannot read " + file.string() + ": " + ec.message() + "\n";
            return;
        }
        // A trial open finds an unreadable file now, while the disc's own file can still be kept;
        // later it would fail in read_sector.
        if (std::FILE* f = std::fopen(file.string().c_str(), "rb")) {
            std::fclose(f);
        } else {
            log_ += "mods: cannot read " + file.string() + ": " + std::strerror(errno) + "\n";
            return;
        }
        // Claimed only after the checks above, so a file that failed them leaves its path open to
        // a later folder.
        claimed_[key] = true;
        const IsoEntry& e = found->second;
        const uint32_t size = static_cast<uint32_t>(file_size);
        const uint32_t new_sectors = static_cast<uint32_t>((static_cast<uint64_t>(size) + 2047) / 2048);
        const uint32_t old_sectors = static_cast<uint32_t>((static_cast<uint64_t>(e.size) + 2047) / 2048);
        // A 5000-byte file needs 3 sectors, so it fits over a 7000-byte one that held 4; a
        // 9000-byte file needs 5 and moves to cursor_.
        const bool in_place = new_sectors <= old_sectors;
        uint32_t target = e.lba;
        if (!in_place) {
            target = cursor_;
            cursor_ += new_sectors;
        }
        // For 5000 bytes the lengths are 2048, 2048 and 904. An empty file maps no sectors.
        for (uint32_t i = 0; i < new_sectors; i++) {
            mod_.file_sectors[target + i] =
                FileSector{file.string(), static_cast<uint64_t>(i) * USER_DATA_SIZE,
                           std::min<uint32_t>(size - i * USER_DATA_SIZE, USER_DATA_SIZE)};
        }
        if (in_place) {
            // Sectors the shorter file no longer reaches read as zeros instead of the old file's
            // data.
            for (uint32_t k = new_sectors; k < old_sectors; k++)
                mod_.patched[e.lba + k] = std::vector<uint8_t>(USER_DATA_SIZE, 0);
        }
        // Records of several files can share a directory sector, so it is loaded from the disc
        // once and later edits add to the earlier ones.
        auto [sector, inserted] = mod_.patched.try_emplace(e.record_sector);
        if (inserted) {
            sector->second.assign(USER_DATA_SIZE, 0);
            disc_.read_user_data(e.record_sector, sector->second.data());
        }
        uint8_t* rec = sector->second.data() + e.record_offset;
        const uint32_t old_extent = static_cast<uint32_t>(rec[2]) | static_cast<uint32_t>(rec[3]) << 8 |
                                    static_cast<uint32_t>(rec[4]) << 16 | static_cast<uint32_t>(rec[5]) << 24;
        // Extents on the disc may be counted from another base than LBAs, so the record is shifted
        // by the distance moved. Extent 1000 at LBA 46000, moved to LBA 50000, becomes 5000.
        const uint32_t extent = old_extent + target - e.lba;
        // ISO 9660 stores both numbers twice, little-endian and then big-endian; the two copies
        // must agree.
        put_le32(rec + 2, extent);
        put_be32(rec + 6, extent);
        put_le32(rec + 10, size);
        put_be32(rec + 14, size);
        log_ += "mods: " + rel + " <- " + file.string() + " (" + std::to_string(size) + " bytes" +
                (in_place ? ", in place" : ", relocated") + ")\n";
        applied_++;
    }

    Disc& disc_;
    ModDisc& mod_;
    std::string& log_;
    std::map<std::string, IsoEntry> files_;
    std::map<std::string, bool> claimed_;
    uint32_t cursor_ = 0;
    uint32_t data_number_ = 0;
    int applied_ = 0;
};

}  // namespace

ModDisc::~ModDisc() {
    for (auto& [path, file] : open_files) {
        // The entry is null when its fopen failed, because read_sector inserts it before opening.
        if (file) std::fclose(file);
    }
}

bool ModDisc::read_sector(uint32_t lba, uint8_t* out) {
    uint8_t payload[USER_DATA_SIZE];
    // Patched sectors come before file sectors, and both before the base disc.
    if (auto p = patched.find(lba); p != patched.end()) {
        std::memcpy(payload, p->second.data(), USER_DATA_SIZE);
    } else if (auto s = file_sectors.find(lba); s != file_sectors.end()) {
        std::memset(payload, 0, sizeof payload);
        const FileSector& sector = s->second;
        // Sectors of one mod file share a handle, which stays open until the destructor.
        std::FILE*& file = open_files[sector.path];
        if (!file) {
            file = std::fopen(sector.path.c_str(), "rb");
            if (!file) return false;
        }
        if (sector.offset > static_cast<uint64_t>(INT64_MAX) ||
            fseeko(file, static_cast<off_t>(sector.offset), SEEK_SET) != 0)
            return false;
        if (std::fread(payload, 1, sector.length, file) != sector.length) return false;
    } else {
        return base->read_sector(lba, out);
    }
    // Looked up in this disc's own track list, whose data track was lengthened to cover relocated
    // sectors. The payload must sit where read_user_data looks for it: byte 8, 16 or 0.
    const Track* t = find_track(lba);
    const uint32_t size = t ? t->sector_size : USER_DATA_SIZE;
    if (size == 2336) {
        std::memset(out, 0, 2336);
        std::memcpy(out + 8, payload, USER_DATA_SIZE);
    } else if (size == RAW_SECTOR_SIZE) {
        std::memset(out, 0, RAW_SECTOR_SIZE);
        // The sync pattern is a zero, ten 0xFF bytes and a zero.
        std::memset(out + 1, 0xFF, 10);
        const uint32_t fad = lba + FAD_OFFSET;
        // The header holds the address as BCD minutes, seconds and frames: LBA 45000 is FAD 45150,
        // which gives 10:02:00.
        out[12] = bcd(fad / 4500);
        out[13] = bcd(fad / 75 % 60);
        out[14] = bcd(fad % 75);
        out[15] = 1;
        std::memcpy(out + 16, payload, USER_DATA_SIZE);
    } else {
        std::memcpy(out, payload, USER_DATA_SIZE);
    }
    return true;
}

std::unique_ptr<Disc> apply_mods(std::unique_ptr<Disc> disc, const std::vector<fs::path>& folders,
                                 std::string& log) {
    if (!disc || folders.empty()) return disc;
    auto mod = std::make_unique<ModDisc>();
    Overlay overlay(*disc, *mod, log);
    // A disc whose file system cannot be listed is returned unchanged.
    if (!overlay.list()) return disc;
    for (const fs::path& folder : folders) overlay.apply_folder(folder);
    if (overlay.applied() == 0) return disc;
    mod->tracks = disc->tracks;
    for (Track& t : mod->tracks) {
        // With a start of 45000 and a cursor moved from 46000 to 46003, the count grows from 1000
        // to 1003.
        if (t.number == overlay.data_number()) t.count = overlay.cursor() - t.start;
    }
    mod->disc_type = disc->disc_type;
    mod->path = disc->path;
    // Moved last, since the overlay and the copies above still use the disc.
    mod->base = std::move(disc);
    return mod;
}

}  // namespace zarn::gdrom
