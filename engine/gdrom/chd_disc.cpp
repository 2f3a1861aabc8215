/*
 * Opens a CHD image through libchdr and presents its tracks as a disc. Opening collects the track
 * metadata, sorts it by number and walks it once, giving each track a disc address and a frame
 * position in the file. Reading a sector uses that layout to find the hunk and keeps the last
 * decoded hunk for the next call. A failed open returns null with a message in error.
 */
#include "engine/gdrom/chd_disc.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace zarn::gdrom {

namespace {

// The cast is valid because open_chd stores a chd_file pointer in this field.
chd_file* file_of(ChdDisc::File* f) {
    return reinterpret_cast<chd_file*>(f);
}

// Far above any CD image's hunk (chdman uses 8 frames); a larger value is corrupt.
constexpr uint32_t MAX_HUNK_BYTES = 1 << 20;

// Packs four letters with the first in the top byte: 'CHTR' becomes 0x43485452.
constexpr uint32_t tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
           static_cast<uint32_t>(d);
}

// A track number of 0 means that no usable TRACK value was found; open_chd drops such an entry.
struct ChdTrackMeta {
    uint32_t track = 0;
    std::string type;
    std::string subtype;
    std::string pgtype;
    uint32_t frames = 0;
    uint32_t pad = 0;
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    bool gd = false;
};

// The leading digits of `value`; false when there are none or they exceed 32 bits.
bool parse_u32(const std::string& value, uint32_t& out) {
    size_t p = 0;
    while (p < value.size() && std::isspace(static_cast<unsigned char>(value[p]))) p++;
    const size_t begin = p;
    uint64_t v = 0;
    while (p < value.size() && std::isdigit(static_cast<unsigned char>(value[p]))) {
        v = v * 10 + static_cast<uint64_t>(value[p] - '0');
        // Checking after each digit keeps v far from 64-bit overflow: 4294967296 is refused at its
        // last digit.
        if (v > UINT32_MAX) return false;
        p++;
    }
    if (p == begin) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Splits text such as "TRACK:1 TYPE:AUDIO FRAMES:300" at white space and then at the first colon.
// Tokens without a colon and unknown keys are skipped, and an absent key leaves its default; only
// a bad number fails the entry.
bool parse_meta(const std::string& text, ChdTrackMeta& m, std::string& error) {
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        const size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = token.substr(0, colon);
        const std::string value = token.substr(colon + 1);
        uint32_t* number = key == "TRACK"     ? &m.track
                           : key == "FRAMES"  ? &m.frames
                           : key == "PAD"     ? &m.pad
                           : key == "PREGAP"  ? &m.pregap
                           : key == "POSTGAP" ? &m.postgap
                                              : nullptr;
        if (number) {
            if (!parse_u32(value, *number)) {
                error = "CHD track metadata " + key + " is not a 32-bit number: " + value;
                return false;
            }
        } else if (key == "TYPE") {
            m.type = value;
        } else if (key == "SUBTYPE") {
            m.subtype = value;
        } else if (key == "PGTYPE") {
            m.pgtype = value;
        }
    }
    return true;
}

}  // namespace

ChdDisc::~ChdDisc() {
    // Also covers the early returns in open_chd, where the disc is dropped with its file already
    // open.
    if (chd) chd_close(file_of(chd));
}

bool ChdDisc::read_sector(uint32_t lba, uint8_t* out) {
    const ChdTrack* t = nullptr;
    for (const ChdTrack& c : chd_tracks) {
        if (c.holds(lba)) {
            t = &c;
            break;
        }
    }
    // The zero test protects the division below.
    if (!t || frames_per_hunk == 0) return false;
    // Address 45010 in a track that starts at 45000 with frame offset 1000 is frame 1010; at 8
    // frames a hunk that is frame 2 of hunk 126.
    const uint32_t frame = lba - t->start + t->frame_offset;
    const uint32_t h = frame / frames_per_hunk;
    if (h != cached_hunk) {
        const chd_header* header = chd_get_header(file_of(chd));
        if (hunk.empty() || !header || h >= header->totalhunks) return false;
        // A hunk that fails to decode may have been written in part: the buffer
        // no longer holds the cached one.
        cached_hunk = 0xFFFFFFFF;
        const chd_error err = chd_read(file_of(chd), h, hunk.data());
        if (err != CHDERR_NONE) {
            // Only the first failure is kept, so later ones do not replace it.
            if (read_failure.empty()) {
                read_failure =
                    "hunk " + std::to_string(h) + " of " + path + " cannot be read: " + chd_error_string(err);
            }
            return false;
        }
        cached_hunk = h;
    }
    if (hunk.empty()) return false;
    // Only the track's own sector size is written: for a 2048-byte track the rest of a larger
    // buffer keeps its old contents.
    const uint32_t size = std::min(t->sector_size, RAW_SECTOR_SIZE);
    std::memcpy(out, hunk.data() + static_cast<size_t>(frame % frames_per_hunk) * CHD_FRAME_SIZE, size);
    // CHD stores CD audio samples big-endian.
    if (!t->data) {
        for (uint32_t i = 0; i + 1 < size; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
}

std::unique_ptr<Disc> open_chd(const std::string& path, std::string& error) {
    auto disc = std::make_unique<ChdDisc>();
    disc->path = path;
    chd_file* file = nullptr;
    const chd_error err = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &file);
    disc->chd = reinterpret_cast<ChdDisc::File*>(file);
    if (err != CHDERR_NONE) {
        // Cleared so that the destructor does not close a file that failed to open.
        disc->chd = nullptr;
        error = std::string("chd_open: ") + chd_error_string(err);
        return nullptr;
    }
    const chd_header* header = chd_get_header(file_of(disc->chd));
    disc->hunk_bytes = header ? header->hunkbytes : 0;
    disc->frames_per_hunk = disc->hunk_bytes / CHD_FRAME_SIZE;
    // Also ensures at least one frame per hunk, which read_sector divides by.
    if (disc->hunk_bytes < CHD_FRAME_SIZE) {
        error = "CHD hunk smaller than one CD frame";
        return nullptr;
    }
    if (disc->hunk_bytes > MAX_HUNK_BYTES) {
        error = "CHD hunk of " + std::to_string(disc->hunk_bytes) + " bytes is larger than 1 MiB";
        return nullptr;
    }
    disc->hunk.resize(disc->hunk_bytes);

    std::vector<ChdTrackMeta> metas;
    // The order matters: positions 2 and 3 mark an entry as gd below.
    const uint32_t tags[] = {tag('C', 'H', 'T', 'R'), tag('C', 'H', 'T', '2'), tag('C', 'H', 'G', 'T'),
                             tag('C', 'H', 'G', 'D')};
    uint32_t fetched = 0;
    for (uint32_t t : tags) {
        // Reads entries of one tag until the library reports no more. The count in fetched runs on
        // across the four tags, so the track limit applies to the sum.
        for (uint32_t index = 0;; index++) {
            char text[512];
            uint32_t length = 0, result_tag = 0;
            uint8_t flags = 0;
            if (chd_get_metadata(file_of(disc->chd), t, index, text, 511, &length, &result_tag, &flags) !=
                CHDERR_NONE)
                break;
            // More entries than a disc has tracks: also ends a metadata chain that loops.
            if (++fetched > MAX_TRACKS) {
                error = "CHD lists more than " + std::to_string(MAX_TRACKS) + " tracks";
                return nullptr;
            }
            ChdTrackMeta m;
            m.gd = t == tags[2] || t == tags[3];
            // The entry is a C string: its terminator, when stored, ends the text.
            std::string entry(text, std::min<uint32_t>(length, 511));
            entry.resize(std::strlen(entry.c_str()));
            if (!parse_meta(entry, m, error)) return nullptr;
            if (m.track != 0) metas.push_back(std::move(m));
        }
    }
    if (metas.empty()) {
        error = "CHD has no CD track metadata";
        return nullptr;
    }
    // Addresses are added up in list order below, so the tracks must be in number order first,
    // whichever tag each came from.
    std::stable_sort(metas.begin(), metas.end(),
                     [](const ChdTrackMeta& a, const ChdTrackMeta& b) { return a.track < b.track; });
    // Two running positions: lba counts disc addresses, frame counts frames in the file. They
    // drift apart: a 302-frame track moves lba by 302 plus its gaps but frame by 304, because of
    // the padding.
    uint32_t lba = 0, frame = 0;
    for (const ChdTrackMeta& m : metas) {
        const bool pregap_stored = !m.pgtype.empty() && m.pgtype[0] == 'V';
        // A pregap that is not stored takes up disc addresses but no frames in the file.
        if (!pregap_stored) lba += m.pregap;
        ChdTrack t;
        t.number = m.track;
        t.start = lba;
        // Padding frames are not part of the track; a pad larger than the frame count gives 0
        // instead of wrapping around.
        t.count = m.pad > m.frames ? 0 : m.frames - m.pad;
        if (m.type == "AUDIO") {
            t.data = false;
            t.sector_size = RAW_SECTOR_SIZE;
        } else {
            t.data = true;
            // "MODE1_RAW" and "MODE1/2352" both give 2352; a type with none of these marks, such
            // as "MODE1", gives 2048.
            t.sector_size =
                m.type.find("RAW") != std::string::npos || m.type.find("2352") != std::string::npos ? 2352
                : m.type.find("2336") != std::string::npos                                          ? 2336
                                                                                                    : 2048;
        }
        t.frame_offset = frame + (pregap_stored ? m.pregap : 0);
        disc->tracks.push_back(t);
        disc->chd_tracks.push_back(t);
        // Each track's frames are stored padded to a multiple of four.
        frame += static_cast<uint32_t>((static_cast<uint64_t>(m.frames) + 3) / 4 * 4);
        lba += m.frames + m.postgap;
    }
    finish_tracks(*disc);
    return disc;
}

}  // namespace zarn::gdrom
