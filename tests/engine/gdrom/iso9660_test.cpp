// ISO 9660 listing and file reads, against isoinfo, and malformed directory trees.
#include "engine/gdrom/iso9660.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <tuple>

#include "engine/gdrom/open_disc.h"
#include "helpers.h"

using namespace zarn::gdrom;
using namespace gdrom_test;

namespace {

// One row of isoinfo's listing. `extent` is the number as printed; the comparison turns it into an
// LBA.
struct PeerEntry {
    std::string path;      // versions cut, as the listing gives it
    std::string iso_name;  // as isoinfo -x wants it
    uint32_t extent, size;
    bool dir;
};

// Turns isoinfo's printed listing into entries. A heading line sets the folder for the rows after
// it, and lines that do not look like a row are skipped. Empty output gives an empty list, which
// the caller's minimum of 12 entries catches.
std::vector<PeerEntry> isoinfo_listing(const fs::path& image, uint32_t session) {
    const std::string out =
        run("isoinfo -l " + (session ? "-N " + std::to_string(session) + " " : std::string()) + "-i " +
            quote(image.string()) + " 2>/dev/null");
    std::vector<PeerEntry> entries;
    std::istringstream in(out);
    std::string line, dir;
    const std::string heading = "Directory listing of /";
    // d---------   0    0    0            2048 Dec 21 2026 [     25 02]  DATA
    while (std::getline(in, line)) {
        if (line.rfind(heading, 0) == 0) {
            // The root heading leaves this empty. Deeper ones leave a folder with its closing
            // slash, so a name can be appended directly.
            dir = line.substr(heading.size());
            continue;
        }
        const size_t open = line.find('['), close = line.find("]  ");
        // The empty test has to come first, since the next ones look at the line's first
        // character.
        if (line.empty() || (line[0] != 'd' && line[0] != '-') || open == std::string::npos ||
            close == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string perms;
        uint64_t a, b, c, size;
        fields >> perms >> a >> b >> c >> size;
        // Skips the three characters of "]  " to reach the name, which may be followed by padding.
        std::string name = line.substr(close + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        // stoul skips leading blanks and stops at the first character that is not a digit, so "[
        // 25 02]" gives 25.
        const uint32_t extent = static_cast<uint32_t>(std::stoul(line.substr(open + 1)));
        // Folder names have no ";". find then gives npos and substr keeps the whole name.
        const std::string cut = name.substr(0, name.find(';'));
        entries.push_back({dir + cut, "/" + dir + name, extent, static_cast<uint32_t>(size), line[0] == 'd'});
    }
    return entries;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Iso9660, ListingAndFilesMatchIsoinfo) {
    TempDir dir;
    // Each image at a start LBA, with the session isoinfo needs to read its extents.
    struct Case {
        std::string name, image;
        uint32_t start, session;
    } cases[] = {
        {"lba.gdi", "data.iso", 0, 0},           // extents are LBAs
        {"relative.gdi", "data.iso", 45000, 0},  // counted from the track
        {"absolute.gdi", "track03.bin", 45000, 45000},
        {"fad.gdi", "fad.iso", 0, 150},         // frame addresses
        {"relfad.gdi", "fad.iso", 45000, 150},  // frame addresses counted from the track
        {"cue.chd", "data.iso", 0, 0},
    };
    const std::vector<uint8_t> boot = read_bytes(fixture("tree/1ST_READ.BIN"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = fixture(c.name);
        if (c.name.ends_with(".gdi")) {
            path = dir / c.name;
            // Writes a GDI with a single data track of 2048-byte sectors, so the same image can be
            // tried at different start LBAs.
            write_file(path,
                       "1\n1 " + std::to_string(c.start) + " 4 2048 " + fixture(c.image).string() + " 0\n");
        }
        std::string error;
        auto disc = open_disc(path, error);
        ASSERT_TRUE(disc) << error;
        std::vector<IsoEntry> entries;
        ASSERT_TRUE(list_iso9660(*disc, entries));
        const std::vector<PeerEntry> peer = isoinfo_listing(fixture(c.image), c.session);
        // Two empty lists would compare equal, so this makes sure that isoinfo ran and its output
        // was understood.
        ASSERT_GE(peer.size(), 12u);
        using Row = std::tuple<std::string, uint32_t, uint32_t, bool>;
        // The two walks may visit folders in different orders, so both lists are sorted before
        // they are compared.
        std::vector<Row> ours, theirs;
        for (const IsoEntry& e : entries) ours.emplace_back(e.path, e.lba, e.size, e.is_dir);
        // Removes the session base from the peer's extent and adds the track's start. In
        // relfad.gdi an extent of 175 becomes 175 - 150 + 45000 = 45025.
        for (const PeerEntry& e : peer)
            theirs.emplace_back(e.path, e.extent - c.session + c.start, e.size, e.dir);
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);

        // Parents come before their children.
        for (size_t i = 0; i < entries.size(); i++) {
            const size_t slash = entries[i].path.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string parent = entries[i].path.substr(0, slash);
            // Searches only the entries before i, so the end of that range means that no parent
            // folder was listed earlier.
            auto it = std::find_if(entries.begin(), entries.begin() + static_cast<long>(i),
                                   [&](const IsoEntry& e) { return e.path == parent && e.is_dir; });
            EXPECT_NE(it, entries.begin() + static_cast<long>(i)) << entries[i].path;
        }

        for (const PeerEntry& e : peer) {
            if (e.dir) continue;
            const std::string want =
                run("isoinfo " + (c.session ? "-N " + std::to_string(c.session) + " " : std::string()) +
                    "-i " + quote(fixture(c.image).string()) + " -x " + quote(e.iso_name));
            std::vector<uint8_t> got;
            std::string found;
            // The lower-case path shows that lookups ignore case, while `found` must give the name
            // as the disc spells it.
            ASSERT_TRUE(read_iso_file(*disc, lower(e.path), got, &found)) << e.path;
            EXPECT_EQ(found, e.path);
            EXPECT_EQ(std::string(got.begin(), got.end()), want) << e.path;
        }
        std::vector<uint8_t> got;
        std::string found;
        ASSERT_TRUE(read_iso_file(*disc, "", got, &found));
        EXPECT_EQ(found, "1ST_READ.BIN");
        EXPECT_EQ(got, boot);
        // The name without extension keeps its dot.
        EXPECT_TRUE(read_iso_file(*disc, "readme.", got));
        EXPECT_FALSE(read_iso_file(*disc, "readme", got));
        // A folder cannot be read as a file, and a name missing from an existing folder fails as
        // well.
        EXPECT_FALSE(read_iso_file(*disc, "DATA", got));
        EXPECT_FALSE(read_iso_file(*disc, "DATA/NONE.BIN", got));
    }
}

// A hand-made file system: a volume descriptor at 16, directories written record by record.
class IsoBuilder {
public:
    // The image starts as zeros, so the byte after the last record written is a zero length, which
    // in ISO 9660 means that the sector holds no more records.
    explicit IsoBuilder(uint32_t sectors) : image(sectors * 2048) {}

    uint8_t* sector(uint32_t lba) { return image.data() + lba * 2048; }

    // Fills in just the type, the "CD001" mark and the root folder's record at offset 156; the
    // rest of the descriptor stays zero.
    void volume(uint32_t root_extent, uint32_t root_size) {
        uint8_t* s = sector(16);
        s[0] = 1;
        std::memcpy(s + 1, "CD001", 5);
        record(s + 156, root_extent, root_size, true, std::string(1, '\0'));
    }

    // Writes "." and ".." and returns the position after them.
    uint32_t directory(uint32_t lba, uint32_t size, uint32_t parent) {
        // The one-byte names 0 and 1 stand for "." and "..". Each record takes 33 + 1 = 34 bytes,
        // so the position returned is 68.
        uint32_t pos = record(sector(lba), lba, size, true, std::string(1, '\0'));
        return pos + record(sector(lba) + pos, parent, 2048, true, std::string(1, '\1'));
    }

    // Writes one directory record and returns its length, which is padded to an even number:
    // "GOOD.BIN;1" takes 33 + 10 + 1 = 44 bytes. The length is stored in a single byte and nothing
    // checks the space left in the sector, so callers must keep names short and watch the
    // position. Extent and size are written only in their little-endian halves; the big-endian
    // copies stay zero.
    static uint32_t record(uint8_t* r, uint32_t extent, uint32_t size, bool dir, const std::string& name) {
        const uint32_t length = static_cast<uint32_t>(33 + name.size() + (name.size() % 2 == 0));
        std::memset(r, 0, length);
        r[0] = static_cast<uint8_t>(length);
        for (int i = 0; i < 4; i++) {
            r[2 + i] = static_cast<uint8_t>(extent >> (8 * i));
            r[10 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        // Bit 1 of the flags marks a directory.
        r[25] = dir ? 2 : 0;
        r[32] = static_cast<uint8_t>(name.size());
        std::memcpy(r + 33, name.data(), name.size());
        return length;
    }

    std::vector<uint8_t> image;
};

TEST(Iso9660, DepthIsCappedAtSixteen) {
    for (uint32_t levels : {16u, 17u}) {
        IsoBuilder iso(40);
        iso.volume(20, 2048);
        for (uint32_t l = 0; l <= levels; l++) {
            // Level l lives in sector 20 + l and its parent in the one before; the root is its own
            // parent.
            const uint32_t pos = iso.directory(20 + l, 2048, l ? 19 + l : 20);
            // The deepest folder gets no child, so the chain has exactly `levels` folders below
            // the root.
            if (l < levels) IsoBuilder::record(iso.sector(20 + l) + pos, 21 + l, 2048, true, "D");
        }
        auto disc = mem_disc_from_image(iso.image);
        std::vector<IsoEntry> entries;
        EXPECT_EQ(list_iso9660(*disc, entries), levels == 16) << levels;
        // With 17 levels the last folder is still listed before the walk gives up on entering it,
        // so a failed listing can leave entries behind.
        EXPECT_EQ(entries.size(), levels == 16 ? 16u : 17u);
    }
}

TEST(Iso9660, DirectoriesThatPointBackAreGivenUp) {
    IsoBuilder iso(40);
    iso.volume(20, 2048);
    uint32_t pos = iso.directory(20, 2048, 20);
    // The records fill the sector to its last byte: 68 for the first two, 10 of 38 and 40 of 40
    // make 2048. Each one leads back to the root, so the depth limit alone would still allow 50
    // branches at every level.
    for (int i = 0; i < 50; i++)
        pos += IsoBuilder::record(iso.sector(20) + pos, 20, 2048, true, "LOOP" + std::to_string(i));
    auto disc = mem_disc_from_image(iso.image);
    std::vector<IsoEntry> entries;
    EXPECT_FALSE(list_iso9660(*disc, entries));
    EXPECT_LE(entries.size(), 65536u);
    // The number of reads must be bounded too, not only the number of entries kept.
    EXPECT_LT(disc->reads, 70000);
}

TEST(Iso9660, RecordsThatRunPastTheirBoundsEndTheSector) {
    IsoBuilder iso(40);
    // The root spans sectors 20 and 21, so the walk has somewhere to go on after the bad record.
    iso.volume(20, 4096);
    uint32_t pos = iso.directory(20, 4096, 20);
    pos += IsoBuilder::record(iso.sector(20) + pos, 30, 10, false, "GOOD.BIN;1");
    // Name length beyond the record's length.
    uint8_t* bad = iso.sector(20) + pos;
    IsoBuilder::record(bad, 30, 10, false, "BAD.BIN;1");
    // The record is 33 + 9 = 42 bytes long, so a name of 250 cannot fit. The rest of sector 20 is
    // given up, but sector 21 is still read.
    bad[32] = 250;
    // Second sector: a record that runs past the sector's end.
    uint8_t* s = iso.sector(21);
    IsoBuilder::record(s, 30, 10, false, "OK.BIN;1");
    IsoBuilder::record(s + 2000, 30, 10, false, "SPILLS_OVER_THE_END_OF_THE_SECTOR.BIN;1");
    auto disc = mem_disc_from_image(iso.image);
    std::vector<IsoEntry> entries;
    ASSERT_TRUE(list_iso9660(*disc, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "GOOD.BIN");
    EXPECT_EQ(entries[1].path, "OK.BIN");
    // These locate the directory record itself, not the file's data at extent 30.
    EXPECT_EQ(entries[1].record_sector, 21u);
    EXPECT_EQ(entries[1].record_offset, 0u);
}

TEST(Iso9660, FileSizesAreBoundByTheTrack) {
    IsoBuilder iso(40);
    iso.volume(20, 2048);
    uint32_t pos = iso.directory(20, 2048, 20);
    // The track ends at sector 40, so a file at 30 can have 10 sectors at most. One byte more
    // would need an eleventh.
    pos += IsoBuilder::record(iso.sector(20) + pos, 30, 10 * 2048, false, "FITS.BIN;1");
    pos += IsoBuilder::record(iso.sector(20) + pos, 30, 10 * 2048 + 1, false, "PAST.BIN;1");
    // Rounding this size up to whole sectors in 32 bits would wrap: 0xFFFFFFFF + 2047 becomes
    // 2046, which is 0 sectors and would seem to fit.
    pos += IsoBuilder::record(iso.sector(20) + pos, 30, 0xFFFFFFFF, false, "HUGE.BIN;1");
    pos += IsoBuilder::record(iso.sector(20) + pos, 900, 1, false, "AWAY.BIN;1");
    // An extent past the track does no harm when the size is 0, because no sector has to be read.
    pos += IsoBuilder::record(iso.sector(20) + pos, 900, 0, false, "EMPTY.BIN;1");
    std::memset(iso.sector(30), 0x5A, 10 * 2048);
    auto disc = mem_disc_from_image(iso.image);
    std::vector<uint8_t> out;
    ASSERT_TRUE(read_iso_file(*disc, "fits.bin", out));
    EXPECT_EQ(out, std::vector<uint8_t>(10 * 2048, 0x5A));
    EXPECT_FALSE(read_iso_file(*disc, "past.bin", out));
    EXPECT_FALSE(read_iso_file(*disc, "huge.bin", out));
    EXPECT_FALSE(read_iso_file(*disc, "away.bin", out));
    // The refused 4 GB file must not have caused a large allocation first.
    EXPECT_LE(out.capacity(), 1u << 20);
    ASSERT_TRUE(read_iso_file(*disc, "empty.bin", out));
    // The vector was used by the reads above, so an empty file has to clear it.
    EXPECT_TRUE(out.empty());
}

}  // namespace
