// The disc model: track lookups, user data, the table of contents and the two readers.
#include "engine/gdrom/disc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/gdrom/chd_disc.h"
#include "engine/gdrom/open_disc.h"
#include "helpers.h"

using namespace zarn::gdrom;
using namespace gdrom_test;

namespace {

// Makes a MemDisc that has tracks but no sectors. Lookups and the table of contents use the track
// list alone, so that is enough for most tests here; a test that reads data fills `sectors`
// itself.
std::unique_ptr<MemDisc> disc_of(std::vector<Track> tracks, uint32_t type = 0x20) {
    auto d = std::make_unique<MemDisc>();
    d->tracks = std::move(tracks);
    d->disc_type = type;
    return d;
}

TEST(Disc, TrackLookups) {
    // Overlapping tracks: the first in list order wins; the range ends before start + count.
    auto d = disc_of({{1, 0, 100, 2352, false}, {2, 50, 100, 2048, true}, {3, 45000, 10, 2048, true}});
    // Each range is probed at its last LBA and at the first one past it. Track 1 covers 0 to 99,
    // so LBA 50 to 99 stay with it although track 2 also claims them, and track 2 answers from 100
    // to 149.
    EXPECT_EQ(d->find_track(0)->number, 1u);
    EXPECT_EQ(d->find_track(99)->number, 1u);
    EXPECT_EQ(d->find_track(100)->number, 2u);
    EXPECT_EQ(d->find_track(149)->number, 2u);
    EXPECT_EQ(d->find_track(150), nullptr);
    EXPECT_EQ(d->find_track(45009)->number, 3u);
    EXPECT_EQ(d->find_track(45010), nullptr);
    // Track 2 is a data track too, but the one at 45000 is preferred. Without a data track there,
    // as in `low` below, the earliest in the list is taken.
    EXPECT_EQ(d->data_track()->number, 3u);
    EXPECT_EQ(d->end_lba(), 45010u);

    auto low = disc_of({{1, 0, 10, 2352, false}, {2, 20, 10, 2048, true}, {3, 40, 10, 2048, true}});
    EXPECT_EQ(low->data_track()->number, 2u);
    auto audio = disc_of({{1, 0, 10, 2352, false}});
    // A disc with audio alone gives null, so callers have to check before they dereference.
    EXPECT_EQ(audio->data_track(), nullptr);
    auto empty = disc_of({});
    EXPECT_EQ(empty->end_lba(), 0u);
    EXPECT_EQ(empty->find_track(0), nullptr);
}

TEST(Disc, ReadUserDataTakesTheSectorSizesOffset) {
    struct Case {
        uint32_t sector_size;
        int offset;  // -1: no user data
    } cases[] = {{2048, 0}, {2336, 8}, {2352, 16}, {2340, -1}, {1, -1}};
    for (const Case& c : cases) {
        auto d = disc_of({{1, 10, 1, c.sector_size, true}});
        std::vector<uint8_t> sector(c.sector_size);
        // The factor 7 is odd, so the byte values repeat only every 256 bytes. Data taken from a
        // wrong offset, say 8 instead of 16, then fails the comparison.
        for (size_t i = 0; i < sector.size(); i++) sector[i] = static_cast<uint8_t>(i * 7);
        d->sectors[10] = sector;
        uint8_t raw[RAW_SECTOR_SIZE];
        EXPECT_TRUE(d->read_sector(10, raw)) << c.sector_size;
        uint8_t user[USER_DATA_SIZE];
        // Sizes 2340 and 1 still pass read_sector above; only the user data is refused. The check
        // is an ASSERT because the memcmp below would otherwise compare a buffer that a failed
        // read never filled.
        ASSERT_EQ(d->read_user_data(10, user), c.offset >= 0) << c.sector_size;
        if (c.offset >= 0) {
            EXPECT_EQ(std::memcmp(user, sector.data() + c.offset, USER_DATA_SIZE), 0);
        }
        // The track holds LBA 10 alone, so the neighbours on both sides must fail.
        EXPECT_FALSE(d->read_user_data(9, user));
        EXPECT_FALSE(d->read_user_data(11, user));
    }
}

// Starts from a fresh table on each call, so entries of one area cannot carry over into the checks
// for the next.
Toc toc_of(const Disc& d, int area) {
    Toc t;
    d.build_toc(area, t);
    return t;
}

TEST(Disc, TocOfAGdRomByArea) {
    auto d =
        disc_of({{1, 0, 300, 2352, true}, {2, 450, 100, 2352, false}, {3, 45000, 1000, 2352, true}}, 0x80);
    Toc t = toc_of(*d, 0);
    // Entry i describes track i + 1. The top byte is 0x41 for data and 0x01 for audio, and the
    // rest is the start LBA plus 150: track 2 at 450 gives 600.
    EXPECT_EQ(t[0], 0x41000000u | 150);
    EXPECT_EQ(t[1], 0x01000000u | 600);
    for (int i = 2; i < 99; i++) EXPECT_EQ(t[i], 0xFFFFFFFFu) << i;
    // Entries 99 and 100 name the first and last track of the area. The number sits in bits 16 to
    // 23 under that track's own type byte, so audio track 2 gives 0x01020000.
    EXPECT_EQ(t[99], 0x41010000u);
    EXPECT_EQ(t[100], 0x01020000u);
    // Area 0 ends after its own last track, 450 + 100 = 550, and not at the end of the disc at
    // 46000.
    EXPECT_EQ(t[101], 0x41000000u | (550 + 150));

    t = toc_of(*d, 1);
    // Tracks below 45000 are left out of area 1, but track 3 keeps its place at index 2 and does
    // not move up to 0.
    EXPECT_EQ(t[0], 0xFFFFFFFFu);
    EXPECT_EQ(t[1], 0xFFFFFFFFu);
    EXPECT_EQ(t[2], 0x41000000u | 45150);
    // Track 3 is the area's only track, so it is both first and last.
    EXPECT_EQ(t[99], 0x41030000u);
    EXPECT_EQ(t[100], 0x41030000u);
    EXPECT_EQ(t[101], 0x41000000u | 46150);

    // Areas other than 0 and 1 pick positions as area 0 does but end at end_lba.
    t = toc_of(*d, 2);
    EXPECT_EQ(t[1], 0x01000000u | 600);
    EXPECT_EQ(t[101], 0x41000000u | 46150);
}

TEST(Disc, TocLeftBlankWhenTheAreaHasNoTracks) {
    const Toc blank = [] {
        Toc t;
        t.fill(0xFFFFFFFF);
        return t;
    }();
    // Area 1 needs a track at 45000 or above and area 0 one below it; these two discs each lack
    // the kind asked for.
    EXPECT_EQ(toc_of(*disc_of({{1, 0, 10, 2048, true}, {2, 20, 10, 2352, false}}), 1), blank);
    EXPECT_EQ(toc_of(*disc_of({{1, 45000, 10, 2048, true}}, 0x80), 0), blank);
    EXPECT_EQ(toc_of(*disc_of({}), 0), blank);
    // More tracks than the table holds (the openers refuse such discs): nothing is written past it.
    std::vector<Track> many;
    for (uint32_t i = 1; i <= 120; i++) many.push_back({i, i * 10, 10, 2048, true});
    // With 120 tracks against 99 entries the whole table stays blank; it is not cut to the first
    // 99.
    EXPECT_EQ(toc_of(*disc_of(many), 0), blank);

    auto cd = disc_of({{1, 0, 10, 2048, true}, {2, 20, 5, 2352, false}});
    Toc t = toc_of(*cd, 0);
    EXPECT_EQ(t[0], 0x41000000u | 150);
    EXPECT_EQ(t[1], 0x01000000u | 170);
    EXPECT_EQ(t[100], 0x01020000u);
    EXPECT_EQ(t[101], 0x41000000u | 175);
}

TEST(GdiDisc, TrackFileThatCannotBeOpenedIsRetried) {
    TempDir dir;
    // The test renames a track file, so it works on copies and leaves the shared fixtures alone.
    for (const char* f : {"disc.gdi", "track01.bin", "track02g.bin"}) fs::copy_file(fixture(f), dir / f);
    std::string error;
    auto disc = open_disc(dir / "disc.gdi", error);
    ASSERT_TRUE(disc) << error;
    const uint32_t audio = disc->tracks[1].start;
    fs::rename(dir / "track02g.bin", dir / "moved.bin");
    uint8_t sector[RAW_SECTOR_SIZE];
    // Opening the disc succeeded earlier; the missing file shows up only as a failed read, and
    // track 1 stays readable.
    EXPECT_FALSE(disc->read_sector(audio, sector));
    EXPECT_FALSE(disc->read_sector(audio, sector));
    EXPECT_TRUE(disc->read_sector(0, sector));
    fs::rename(dir / "moved.bin", dir / "track02g.bin");
    // The same disc object recovers once the file is back, so a failed open must not be
    // remembered. Reading audio + 1 also checks the seek: the second sector begins at byte 2352 of
    // the file.
    ASSERT_TRUE(disc->read_sector(audio + 1, sector));
    const std::vector<uint8_t> file = read_bytes(dir / "track02g.bin");
    EXPECT_EQ(std::memcmp(sector, file.data() + 2352, 2352), 0);
}

TEST(ChdDisc, EachHunkIsDecodedOnce) {
    std::string error;
    auto disc = open_disc(fixture("cue.chd"), error);
    ASSERT_TRUE(disc) << error;
    auto& chd = dynamic_cast<ChdDisc&>(*disc);
    // The LBAs below rely on this: 0 to 7 lie in hunk 0, and 8 is the first of hunk 1.
    ASSERT_EQ(chd.frames_per_hunk, 8u);
    uint8_t sector[RAW_SECTOR_SIZE];
    ASSERT_TRUE(chd.read_sector(0, sector));
    EXPECT_EQ(chd.cached_hunk, 0u);
    // A second read in the cached hunk comes from the cache, not from the image.
    std::memset(chd.hunk.data() + CHD_FRAME_SIZE, 0xA5, 2352);
    // LBA 1 is the second frame of hunk 0, exactly where the 0xA5 bytes were put in the buffer.
    ASSERT_TRUE(chd.read_sector(1, sector));
    EXPECT_EQ(sector[100], 0xA5);
    // Only one hunk is held. Reading LBA 8 replaces hunk 0, so the next read of LBA 1 decodes it
    // again and the planted bytes are gone.
    ASSERT_TRUE(chd.read_sector(8, sector));
    EXPECT_EQ(chd.cached_hunk, 1u);
    ASSERT_TRUE(chd.read_sector(1, sector));
    EXPECT_EQ(chd.cached_hunk, 0u);
    EXPECT_NE(sector[100], 0xA5);
    // A hunk past the image fails and keeps the cache.
    chd.chd_tracks[0].count = 0xFFFFFF;
    // The raised count lets this LBA pass as part of the track, so the failure comes from the hunk
    // itself.
    EXPECT_FALSE(chd.read_sector(0xFFFFF0, sector));
    EXPECT_EQ(chd.cached_hunk, 0u);
}

// A hunk that fails to decode may leave part of itself in the buffer: the hunk
// cached before it must not be served from there afterwards.
TEST(ChdDisc, FailedHunkDropsTheCache) {
    TempDir dir;
    std::vector<uint8_t> bytes = read_bytes(fixture("cue.chd"));
    // Small damage here and there: hunks that start to decode, then fail.
    for (size_t at = bytes.size() / 4; at + 16 < bytes.size(); at += 10000) {
        // XOR with a nonzero value changes every byte it touches. Starting a quarter of the way in
        // spares the header at the front, without which the disc would not open.
        for (size_t i = at; i < at + 16; ++i) bytes[i] ^= 0x5A;
    }
    write_file(dir / "bad.chd", bytes);
    std::string error;
    auto clean = open_disc(fixture("cue.chd"), error);
    ASSERT_TRUE(clean) << error;
    auto bad = open_disc(dir / "bad.chd", error);
    ASSERT_TRUE(bad) << error;
    const uint32_t fph = dynamic_cast<ChdDisc&>(*bad).frames_per_hunk;
    uint8_t want[RAW_SECTOR_SIZE], got[RAW_SECTOR_SIZE];
    int failures = 0;
    // Steps from hunk to hunk and reads them in pairs. The bound keeps the second read of a pair
    // on the disc.
    for (uint32_t lba = 0; lba + fph < bad->end_lba(); lba += fph) {
        if (!bad->read_sector(lba, got)) continue;
        // Only a good hunk followed by a failing one is of interest: the first fills the cache,
        // the second may then spoil the buffer.
        if (bad->read_sector(lba + fph, got)) continue;
        ++failures;
        // Reads the good hunk again after the failure. If it were still marked as cached, the
        // half-decoded bytes of its neighbour would come back and differ from the undamaged image.
        ASSERT_TRUE(bad->read_sector(lba, got)) << lba;
        ASSERT_TRUE(clean->read_sector(lba, want));
        ASSERT_EQ(std::memcmp(got, want, bad->find_track(lba)->sector_size), 0) << lba;
    }
    // Without one such pair the loop would have compared nothing and the test would pass for no
    // reason.
    EXPECT_GT(failures, 0);
}

}  // namespace
