/*
 * Opens a disc image by its file extension: .chd goes to open_chd, while .gdi and .cue sheets are
 * parsed here into a GdiDisc. Both sheet readers take lines apart with LineReader, check each
 * track file's type and size, and fill two parallel structures, the track list and the map from
 * track number to file and byte offset. They end with finish_tracks, which sorts the tracks and
 * sets the disc type. Failures return null with a message in `error`. Track files are not opened
 * here, only measured; GdiDisc opens them when it reads.
 */
#include "engine/gdrom/open_disc.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <utility>

#include "engine/gdrom/chd_disc.h"

namespace zarn::gdrom {

namespace fs = std::filesystem;

namespace {

// Sheets list at most 99 tracks; anything this large is no sheet.
constexpr uintmax_t MAX_SHEET_BYTES = 1 << 20;

bool is_blank(char c) {
    // getline leaves the '\r' of a CRLF line in place, so it counts as a blank.
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads the fields of one sheet line.
class LineReader {
public:
    explicit LineReader(const std::string& line) : s_(line) {}

    void skip_blanks() {
        while (pos_ < s_.size() && is_blank(s_[pos_])) pos_++;
    }

    // An unsigned decimal of at most `max`; false when there is no digit or it does not fit.
    bool read_unsigned(uint64_t& value, uint64_t max) {
        skip_blanks();
        size_t p = pos_;
        uint64_t v = 0;
        while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
            const uint64_t digit = static_cast<uint64_t>(s_[p] - '0');
            // Tests for overflow before multiplying. With a max of 255 and v = 25, digit 5 passes
            // since 250 / 10 = 25, but digit 6 fails since 249 / 10 = 24. `max` must be at least 9
            // or the subtraction wraps.
            if (v > (max - digit) / 10) return false;
            v = v * 10 + digit;
            p++;
        }
        // On failure `value` is untouched and the position stays at the start of the field, so the
        // caller can supply a default.
        if (p == pos_) return false;
        pos_ = p;
        value = v;
        return true;
    }

    bool read_u32(uint32_t& value) {
        uint64_t v;
        if (!read_unsigned(v, UINT32_MAX)) return false;
        value = static_cast<uint32_t>(v);
        return true;
    }

    std::string read_token() {
        skip_blanks();
        const size_t begin = pos_;
        while (pos_ < s_.size() && !is_blank(s_[pos_])) pos_++;
        return s_.substr(begin, pos_ - begin);
    }

    // A double-quoted name (blanks kept) or a blank-delimited token.
    std::string read_name() {
        skip_blanks();
        if (pos_ < s_.size() && s_[pos_] == '"') {
            const size_t begin = pos_ + 1;
            size_t end = s_.find('"', begin);
            // A name without its closing quote runs to the end of the line.
            if (end == std::string::npos) end = s_.size();
            // The position must not pass the end of the line, or substr in rest() would throw.
            pos_ = std::min(end + 1, s_.size());
            return s_.substr(begin, end - begin);
        }
        return read_token();
    }

    std::string rest() const { return s_.substr(pos_); }

private:
    // A reference, so the line must outlive the reader and stay unchanged while it is in use.
    const std::string& s_;
    size_t pos_ = 0;
};

// Empty when the track file is a regular file whose size could be read; the message otherwise.
std::string check_track_file(const fs::path& file, const char* sheet, uint64_t& size) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    // A status error or a missing file falls through to file_size, whose error gives the "missing"
    // message.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        return std::string(sheet) + " track file is not a regular file: " + file.string();
    size = fs::file_size(file, ec);
    if (ec) return std::string(sheet) + " track file missing: " + file.string();
    return {};
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, hence the cast for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string too_many_tracks(const char* sheet) {
    return std::string(sheet) + " lists more than " + std::to_string(MAX_TRACKS) + " tracks";
}

// A TRACK line's settings, held until the whole sheet is read because its INDEX line comes later.
struct CueTrack {
    uint32_t number = 0;
    bool data = true;
    uint32_t sector_size = RAW_SECTOR_SIZE;
    fs::path file;
    // The LBA given to the file's first sector, not to the track's.
    uint32_t file_base = 0;
    uint64_t file_size = 0;
};

// "%u:%u:%u" as minutes, seconds and frames; fields that cannot be read count 0.
uint64_t msf_position(const std::string& token) {
    uint64_t field[3] = {0, 0, 0};
    size_t p = 0;
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (p >= token.size() || token[p] != ':') break;
            p++;
        }
        const size_t begin = p;
        uint64_t v = 0;
        while (p < token.size() && std::isdigit(static_cast<unsigned char>(token[p]))) {
            // Capping after each digit keeps a long run of digits from overflowing, and leaves
            // room for the caller to multiply the result by the sector size in 64 bits.
            v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(token[p] - '0'), UINT32_MAX);
            p++;
        }
        if (p == begin) break;
        field[i] = v;
    }
    // "00:02:00" gives (0 * 60 + 2) * 75 + 0 = 150 sectors.
    return (field[0] * 60 + field[1]) * 75 + field[2];
}

}  // namespace

std::unique_ptr<Disc> read_gdi_sheet(std::istream& sheet, const fs::path& folder,
                                     const std::string& disc_path, std::string& error) {
    auto disc = std::make_unique<GdiDisc>();
    disc->path = disc_path;
    std::string line;
    // The first line must exist but its content is not used; the tracks come from the lines
    // themselves.
    if (!std::getline(sheet, line)) {
        error = "empty GDI";
        return nullptr;
    }
    while (std::getline(sheet, line)) {
        LineReader r(line);
        uint32_t number, start, type, sector_size;
        // Blank lines and lines that do not begin with four numbers are skipped, not reported.
        if (!r.read_u32(number) || !r.read_u32(start) || !r.read_u32(type) || !r.read_u32(sector_size))
            continue;
        const fs::path file = folder / r.read_name();
        uint64_t offset = 0;
        // The offset after the file name is optional and defaults to the start of the file.
        if (!r.read_unsigned(offset, UINT64_MAX)) offset = 0;
        uint64_t size = 0;
        if (std::string why = check_track_file(file, "GDI", size); !why.empty()) {
            error = std::move(why);
            return nullptr;
        }
        // Zero would divide by zero in the count below, and more than 2352 would not fit the
        // sector buffers.
        if (sector_size == 0 || sector_size > RAW_SECTOR_SIZE) {
            error = "GDI track " + std::to_string(number) + ": sector size " + std::to_string(sector_size) +
                    " is not between 1 and 2352";
            return nullptr;
        }
        // Keeps size - offset below from wrapping around.
        if (offset > size) {
            error = "GDI track " + std::to_string(number) + ": offset " + std::to_string(offset) +
                    " is beyond the end of " + file.string();
            return nullptr;
        }
        // The table of contents has 99 entries, and build_toc indexes it by track position.
        if (disc->tracks.size() == MAX_TRACKS) {
            error = too_many_tracks("GDI");
            return nullptr;
        }
        // The count is rounded down, so a partial sector at the end is left out: 24000 bytes at
        // 2352 each give 10 sectors. Type 4 marks a data track.
        disc->tracks.push_back(Track{number, start, static_cast<uint32_t>((size - offset) / sector_size),
                                     sector_size, type == 4});
        disc->files[number] = TrackFile{file.string(), offset, nullptr};
    }
    if (disc->tracks.empty()) {
        error = "GDI lists no tracks";
        return nullptr;
    }
    // Runs after the last track is added, since it sorts the list and derives the disc type from
    // the starts.
    finish_tracks(*disc);
    return disc;
}

std::unique_ptr<Disc> read_cue_sheet(std::istream& sheet, const fs::path& folder,
                                     const std::string& disc_path, std::string& error) {
    auto disc = std::make_unique<GdiDisc>();
    disc->path = disc_path;
    // The LBA at which the next FILE will begin. Files follow one another: a first file of 705600
    // bytes holds 300 raw sectors, so the second gets file_base 300.
    uint32_t running = 0;
    uint32_t file_base = 0;
    bool have_file = false;
    fs::path current_file;
    uint64_t current_size = 0;
    std::vector<CueTrack> cue_tracks;
    std::map<uint32_t, uint32_t> index01;
    std::string line;
    while (std::getline(sheet, line)) {
        LineReader r(line);
        const std::string keyword = upper(r.read_token());
        if (keyword == "FILE") {
            const fs::path file = folder / r.read_name();
            uint64_t size = 0;
            if (std::string why = check_track_file(file, "cue", size); !why.empty()) {
                error = std::move(why);
                return nullptr;
            }
            have_file = true;
            current_file = file;
            current_size = size;
            file_base = running;
            running += static_cast<uint32_t>(size / RAW_SECTOR_SIZE);
        } else if (keyword == "TRACK") {
            uint32_t number;
            if (!r.read_u32(number)) continue;
            // Without a FILE there is no size or base to give the track.
            if (!have_file) {
                error = "cue TRACK " + std::to_string(number) + " comes before any FILE";
                return nullptr;
            }
            if (cue_tracks.size() == MAX_TRACKS) {
                error = too_many_tracks("cue");
                return nullptr;
            }
            const std::string type = r.read_token();
            // "MODE1/2048" gives a data track with 2048-byte sectors, "AUDIO" a non-data track
            // with 2352-byte ones.
            cue_tracks.push_back(CueTrack{number, type != "AUDIO",
                                          type.find("2048") != std::string::npos ? 2048u : RAW_SECTOR_SIZE,
                                          current_file, file_base, current_size});
        } else if (keyword == "INDEX") {
            if (cue_tracks.empty()) continue;
            uint32_t index;
            // INDEX 01 is where the track proper begins; other indexes, such as a pregap's INDEX
            // 00, are ignored.
            if (!r.read_u32(index) || index != 1) continue;
            const uint64_t p = msf_position(r.read_token());
            // An INDEX line belongs to the latest TRACK line above it.
            const CueTrack& t = cue_tracks.back();
            if (p * t.sector_size > t.file_size) {
                error = "cue track " + std::to_string(t.number) + ": INDEX 01 is beyond the end of " +
                        t.file.string();
                return nullptr;
            }
            index01[t.number] = static_cast<uint32_t>(p);
        } else if (keyword == "REM") {
            // The next FILE then starts at LBA 45000, which also makes finish_tracks choose disc
            // type 0x80.
            if (r.rest().find("HIGH-DENSITY AREA") != std::string::npos) running = HIGH_DENSITY_LBA;
        }
    }
    for (const CueTrack& t : cue_tracks) {
        auto it = index01.find(t.number);
        // A track without an INDEX 01 starts at the beginning of its file.
        const uint32_t p = it == index01.end() ? 0 : it->second;
        const uint64_t offset = static_cast<uint64_t>(p) * t.sector_size;
        // With file_base 300 and INDEX 01 at 00:02:00, a raw track starts at LBA 450 and its data
        // at byte 150 * 2352 = 352800.
        disc->tracks.push_back(Track{t.number, t.file_base + p,
                                     static_cast<uint32_t>((t.file_size - offset) / t.sector_size),
                                     t.sector_size, t.data});
        disc->files[t.number] = TrackFile{t.file.string(), offset, nullptr};
    }
    if (disc->tracks.empty()) {
        error = "cue lists no tracks";
        return nullptr;
    }
    finish_tracks(*disc);
    return disc;
}

std::unique_ptr<Disc> open_disc(const fs::path& path, std::string& error) {
    // Lower-cased so that ".GDI" and ".gdi" are treated alike.
    const std::string ext = lower(path.extension().string());
    const std::string disc_path = path.string();
    const bool gdi = ext == ".gdi", cue = ext == ".cue", chd = ext == ".chd";
    if (!gdi && !cue && !chd) {
        error = "unsupported disc image type: " + ext;
        return nullptr;
    }
    // A FIFO or a device would block the open or never end.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // A path that does not exist passes this test, so the open that follows reports it.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
        error = "not a regular file: " + disc_path;
        return nullptr;
    }
    if (chd) return open_chd(disc_path, error);

    std::ifstream sheet(path);
    if (!sheet) {
        error = "cannot open " + disc_path;
        return nullptr;
    }
    const uintmax_t size = fs::file_size(path, ec);
    // Checked before parsing, so a huge file with a sheet's extension is not read line by line.
    if (!ec && size > MAX_SHEET_BYTES) {
        error = "sheet larger than 1 MiB: " + disc_path;
        return nullptr;
    }
    // File names in a sheet are relative to the sheet's own folder, not to the working directory.
    const fs::path folder = path.parent_path();
    return gdi ? read_gdi_sheet(sheet, folder, disc_path, error)
               : read_cue_sheet(sheet, folder, disc_path, error);
}

}  // namespace zarn::gdrom
