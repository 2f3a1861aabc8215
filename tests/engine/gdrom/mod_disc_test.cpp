// The mod overlay, read back by isoinfo from a dump of the overlaid data track.
#include "engine/gdrom/mod_disc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/gdrom/iso9660.h"
#include "engine/gdrom/open_disc.h"
#include "helpers.h"

using namespace zarn::gdrom;
using namespace gdrom_test;

namespace {

// Extracts one file with isoinfo. The name needs its quotes, because the shell would take the ";"
// before the version as the end of the command.
std::string isoinfo_extract(const fs::path& image, uint32_t session, const std::string& name) {
    return run("isoinfo " + (session ? "-N " + std::to_string(session) + " " : std::string()) + "-i " +
               quote(image.string()) + " -x " + quote(name));
}

// Built from iterators, so zero bytes in the file do not cut the string short.
std::string text_of(const fs::path& path) {
    const std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

TEST(ModDisc, OverlayReadsBackThroughIsoinfo) {
    const fs::path first = fixture("mods/first"), second = fixture("mods/second");
    // A CD whose data track stores 2352-byte sectors, and a GD-ROM's 2048-byte high-density track.
    for (const char* image : {"disc.cue", "gd.gdi"}) {
        SCOPED_TRACE(image);
        std::string error;
        auto base = open_disc(fixture(image), error);
        ASSERT_TRUE(base) << error;
        // A copy, because the disc is about to be moved into apply_mods and the original geometry
        // is needed afterwards.
        const Track base_data = *base->data_track();
        std::vector<IsoEntry> before;
        ASSERT_TRUE(list_iso9660(*base, before));
        // Stays valid after the move: the overlay keeps the base disc alive in `mod.base`, which
        // is checked below.
        Disc* base_ptr = base.get();
        std::string log;
        // The absent folder in the middle must neither stop the second one nor add a line to the
        // log.
        auto disc = apply_mods(std::move(base), {first, fixture("mods/absent"), second}, log);
        ASSERT_NE(disc.get(), base_ptr);
        auto& mod = dynamic_cast<ModDisc&>(*disc);
        EXPECT_EQ(mod.base.get(), base_ptr);
        EXPECT_EQ(disc->disc_type, base_ptr->disc_type);
        EXPECT_EQ(disc->path, base_ptr->path);

        // The walk's order decides the order of the lines, so compare them as a set.
        const fs::path a = first / "data/a.bin", b = first / "DATA/SUB/B.BIN", z = second / "DATA/ZERO.BIN";
        // Names are matched without regard to case but logged as the mod folder spells them, hence
        // "data/a.bin" for the disc's DATA/A.BIN.
        std::vector<std::string> want = {
            "mods: data/a.bin <- " + a.string() + " (4000 bytes, in place)",
            "mods: DATA/SUB/B.BIN <- " + b.string() + " (9000 bytes, relocated)",
            "mods: ignored NOT_THERE.BIN (not on the disc)",
            "mods: DATA/ZERO.BIN <- " + z.string() + " (5000 bytes, relocated)",
        };
        std::vector<std::string> lines;
        // Takes only text that ends in a newline; the check on log.back() covers an unfinished
        // last line.
        for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1)
            lines.push_back(log.substr(p, e - p));
        std::sort(want.begin(), want.end());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, want);
        EXPECT_EQ(log.back(), '\n');

        // Relocated files take five and three sectors after the data track.
        const Track& data = *disc->data_track();
        EXPECT_EQ(data.start, base_data.start);
        // Sizes round up to whole sectors: 9000 bytes need 5, since 4 hold 8192, and 5000 need 3,
        // since 2 hold 4096.
        EXPECT_EQ(data.count, base_data.count + 5 + 3);
        EXPECT_EQ(disc->tracks.size(), base_ptr->tracks.size());

        TempDir dir;
        // The dump holds user data only, 2048 bytes per sector, whatever size the track stores.
        std::vector<uint8_t> dump(static_cast<size_t>(data.count) * 2048);
        for (uint32_t i = 0; i < data.count; i++)
            ASSERT_TRUE(disc->read_user_data(data.start + i, &dump[i * 2048])) << i;
        write_file(dir / "dump.iso", dump);
        // The dump begins at the track's first sector while its extents count from LBA 0, so
        // isoinfo has to be told the difference.
        const uint32_t session = data.start;
        EXPECT_EQ(isoinfo_extract(dir / "dump.iso", session, "/DATA/A.BIN;1"), text_of(a));
        EXPECT_EQ(isoinfo_extract(dir / "dump.iso", session, "/DATA/SUB/B.BIN;1"), text_of(b));
        EXPECT_EQ(isoinfo_extract(dir / "dump.iso", session, "/DATA/ZERO.BIN;1"), text_of(z));
        // No mod touches this file, so it must still match the original tree.
        EXPECT_EQ(isoinfo_extract(dir / "dump.iso", session, "/DATA/SUB/C.DAT;1"),
                  text_of(fixture("tree/DATA/SUB/C.DAT")));

        // The listing sees the new places and sizes; the old tail of A.BIN reads as zeros.
        std::vector<IsoEntry> after;
        ASSERT_TRUE(list_iso9660(*disc, after));
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            // Entries can be compared by index, because the overlay changes records in place and
            // keeps their order.
            const IsoEntry &o = before[i], &n = after[i];
            ASSERT_EQ(o.path, n.path);
            if (o.path == "DATA/A.BIN") {
                EXPECT_EQ(n.lba, o.lba);
                EXPECT_EQ(n.size, 4000u);
                uint8_t tail[USER_DATA_SIZE];
                // 4000 bytes cover the first sector and 4000 - 2048 = 1952 bytes of the second.
                // The third sector is therefore all zeros, and byte 1952 of the second is the
                // first one past the new end.
                ASSERT_TRUE(disc->read_user_data(o.lba + 2, tail));
                EXPECT_EQ(tail[0] | tail[1000] | tail[2047], 0);
                ASSERT_TRUE(disc->read_user_data(o.lba + 1, tail));
                EXPECT_EQ(tail[4000 - 2048], 0);
            } else if (o.path == "DATA/SUB/B.BIN" || o.path == "DATA/ZERO.BIN") {
                // Relocated files must lie beyond the original track, where they cannot overwrite
                // other files.
                EXPECT_GE(n.lba, base_data.start + base_data.count);
            } else {
                EXPECT_EQ(n.lba, o.lba) << o.path;
                EXPECT_EQ(n.size, o.size) << o.path;
            }
        }

        // A served sector on a 2352-byte track carries sync, the BCD address and mode 1.
        uint8_t raw[RAW_SECTOR_SIZE];
        // The first sector past the original track. The base disc has no such sector in this
        // track, so the overlay has to build its header itself.
        const uint32_t lba = base_data.start + base_data.count;
        ASSERT_TRUE(disc->read_sector(lba, raw));
        if (data.sector_size == RAW_SECTOR_SIZE) {
            const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
            EXPECT_EQ(std::memcmp(raw, sync, 12), 0);
            // The address counts from 150 frames before LBA 0, with 75 frames to a second and 4500
            // to a minute. LBA 1000 gives 1150, which is 0 minutes, 15 seconds and 25 frames.
            const uint32_t fad = lba + 150;
            // Puts each decimal digit in its own half byte: 25 becomes 2 * 16 + 5 = 0x25.
            auto bcd = [](uint32_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); };
            EXPECT_EQ(raw[12], bcd(fad / 4500));
            EXPECT_EQ(raw[13], bcd(fad / 75 % 60));
            EXPECT_EQ(raw[14], bcd(fad % 75));
            EXPECT_EQ(raw[15], 1);
        }

        // A mod file gone at run time: its sectors fail, others still read.
        TempDir gone;
        fs::create_directories(gone / "DATA/SUB");
        // An identical copy fits where the original lies, so the file keeps its LBA and the entry
        // found in `before` can be used for the read.
        fs::copy_file(fixture("tree/DATA/SUB/C.DAT"), gone / "DATA/SUB/C.DAT");
        std::string log2;
        auto base2 = open_disc(fixture(image), error);
        auto disc2 = apply_mods(std::move(base2), {gone.path()}, log2);
        const IsoEntry* c = nullptr;
        for (const IsoEntry& e : before) {
            if (e.path == "DATA/SUB/C.DAT") c = &e;
        }
        ASSERT_TRUE(c);
        // Removed only after the overlay was made, so the failure has to come from the read and
        // not from apply_mods.
        fs::remove(gone / "DATA/SUB/C.DAT");
        EXPECT_FALSE(disc2->read_user_data(c->lba, raw));
        EXPECT_TRUE(disc2->read_user_data(data.start, raw));
    }
}

TEST(ModDisc, NothingAppliedGivesTheDiscBack) {
    std::string error;
    auto base = open_disc(fixture("disc.gdi"), error);
    ASSERT_TRUE(base) << error;
    Disc* ptr = base.get();
    TempDir dir;
    fs::create_directories(dir / "sub");
    write_file(dir / "sub/NOPE.BIN", std::string("x"));
    std::string log;
    // The same folder is given twice on purpose: each pass reports its ignored file, and with
    // nothing replaced the very same disc object comes back without a wrapper.
    base = apply_mods(std::move(base), {dir.path(), dir.path()}, log);
    EXPECT_EQ(base.get(), ptr);
    EXPECT_EQ(log,
              "mods: ignored sub/NOPE.BIN (not on the disc)\nmods: ignored sub/NOPE.BIN (not on the disc)\n");
    log.clear();
    base = apply_mods(std::move(base), {}, log);
    EXPECT_EQ(base.get(), ptr);
    // A null disc is passed through before any folder is looked at, so the log stays empty even
    // though the folder has a file to report.
    EXPECT_EQ(apply_mods(nullptr, {dir.path()}, log), nullptr);
    EXPECT_EQ(log, "");
}

TEST(ModDisc, FoldersThatCannotBeListedAreReported) {
    std::string error;
    auto base = open_disc(fixture("disc.gdi"), error);
    ASSERT_TRUE(base) << error;
    TempDir dir;
    // The link points to its own name, so resolving it never ends and the system reports the error
    // quoted below.
    fs::create_directory_symlink("loop", dir / "loop");
    write_file(dir / "file", std::string("x"));
    std::string log;
    base = apply_mods(std::move(base), {dir / "loop", dir / "file", dir / "absent"}, log);
    // Only the link is reported. A plain file and an absent folder are passed over without a line.
    EXPECT_EQ(log, "mods: cannot list " + (dir / "loop").string() + ": Too many levels of symbolic links\n");
}

}  // namespace
