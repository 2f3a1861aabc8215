// Opening .gdi, .cue and .chd images: every reader serves the same sectors, the sheets'
// rules, and malformed images refused with their messages.
#include "engine/gdrom/open_disc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/gdrom/chd_disc.h"
#include "helpers.h"

using namespace zarn::gdrom;
using namespace gdrom_test;

namespace {

// A failed open is only recorded here, with the reader's message, and the null pointer still goes
// back. Callers that use the disc therefore have to assert it first, as a null dereference would
// end the whole test run.
std::unique_ptr<Disc> open_ok(const fs::path& path) {
    std::string error;
    auto disc = open_disc(path, error);
    EXPECT_TRUE(disc) << path << ": " << error;
    return disc;
}

// The message starts as "untouched", so a refusal that forgets to set it fails the caller's
// comparison with a word that shows the cause, instead of looking like an empty message.
std::string open_error(const fs::path& path) {
    std::string error = "untouched";
    auto disc = open_disc(path, error);
    EXPECT_FALSE(disc) << path;
    return error;
}

// Looks a track up by its number rather than its position, so the tests don't depend on the order
// of the vector. The reference points into the disc and is good only while the disc lives. A
// missing number throws, which gtest reports as a failure of the running test.
const Track& track(const Disc& d, uint32_t number) {
    for (const Track& t : d.tracks) {
        if (t.number == number) return t;
    }
    throw std::runtime_error("no track " + std::to_string(number));
}

TEST(OpenDisc, EveryReaderServesTheSameSectors) {
    const std::vector<uint8_t> data_bin = read_bytes(fixture("track01.bin"));
    const std::vector<uint8_t> audio_bin = read_bytes(fixture("track02.bin"));
    // The expected length comes from the file itself: 2352 bytes for each raw sector, so the
    // fixture can be regenerated at another size without editing the test.
    const uint32_t n = static_cast<uint32_t>(data_bin.size() / 2352);
    // The same two tracks in different containers. The first two are sheets over the .bin files,
    // which are also the reference bytes for the comparisons below.
    const char* images[] = {"disc.cue", "disc.gdi", "cue.chd", "cue-none.chd", "gdi.chd", "gdi-none.chd"};
    for (const char* image : images) {
        SCOPED_TRACE(image);
        auto disc = open_ok(fixture(image));
        ASSERT_TRUE(disc);
        ASSERT_EQ(disc->tracks.size(), 2u);
        EXPECT_EQ(disc->disc_type, 0x20u);
        EXPECT_EQ(disc->path, fixture(image).string());
        const Track& data = track(*disc, 1);
        const Track& audio = track(*disc, 2);
        EXPECT_TRUE(data.data);
        EXPECT_FALSE(audio.data);
        EXPECT_EQ(data.start, 0u);
        EXPECT_EQ(data.count, n);
        EXPECT_EQ(data.sector_size, 2352u);
        EXPECT_EQ(audio.sector_size, 2352u);
        // The sheets place the audio track after its 150-sector pregap; a CHD made from the
        // .cue stores that pregap in the track (PGTYPE VAUDIO) and starts it at the running LBA.
        EXPECT_EQ(audio.start,
                  std::string(image) == "cue.chd" || std::string(image) == "cue-none.chd" ? n : n + 150);
        // Only a lower bound, because the count depends on whether the pregap is part of the
        // track. It guarantees that the 200 sectors compared below exist.
        EXPECT_GE(audio.count, 200u);
        // Compares addresses, not contents: data_track() has to hand out the element of
        // disc->tracks itself, not a copy.
        EXPECT_EQ(disc->data_track(), &data);
        uint8_t sector[RAW_SECTOR_SIZE];
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_TRUE(disc->read_sector(i, sector)) << i;
            ASSERT_EQ(std::memcmp(sector, data_bin.data() + i * 2352, 2352), 0) << "data sector " << i;
        }
        // Audio comes back in the .bin's byte order, whatever the image stores.
        for (uint32_t i = 0; i < 200; i++) {
            ASSERT_TRUE(disc->read_sector(audio.start + i, sector)) << i;
            // The first 150 sectors of track02.bin are the pregap, so sector i of the track proper
            // begins at byte (150 + i) * 2352. For i = 0 that is 352800. The offset holds for each
            // image, since audio.start already absorbs the difference between them.
            ASSERT_EQ(std::memcmp(sector, audio_bin.data() + (150 + i) * 2352, 2352), 0)
                << "audio sector " << i;
        }
        // end_lba() is one past the last sector, so this is the first address that has to fail.
        EXPECT_FALSE(disc->read_sector(disc->end_lba(), sector));
    }
}

TEST(OpenDisc, GdRomFromGdiAndChd) {
    auto gdi = open_ok(fixture("gd.gdi"));
    auto chd = open_ok(fixture("gd.chd"));
    ASSERT_TRUE(gdi && chd);
    // Both readers go through the same checks. Here the data track is number 3 at 45000 with
    // 2048-byte sectors, so data_track() can't simply answer the first track of the disc.
    for (Disc* d : {gdi.get(), chd.get()}) {
        EXPECT_EQ(d->disc_type, 0x80u);
        ASSERT_NE(d->data_track(), nullptr);
        EXPECT_EQ(d->data_track()->number, 3u);
        EXPECT_EQ(d->data_track()->start, 45000u);
        EXPECT_EQ(d->data_track()->sector_size, 2048u);
    }
    // The tables of contents are compared with each other for both areas, not with fixed values:
    // the sheet and the CHD have to describe one layout.
    for (int area = 0; area < 2; area++) {
        Toc a, b;
        gdi->build_toc(area, a);
        chd->build_toc(area, b);
        EXPECT_EQ(a, b) << area;
    }
    const std::vector<uint8_t> hd = read_bytes(fixture("track03.bin"));
    uint8_t user[USER_DATA_SIZE];
    // track03.bin holds bare 2048-byte user data, so sector 45000 + i is found at byte i * 2048
    // with no header to skip.
    for (uint32_t i = 0; i < hd.size() / 2048; i++) {
        for (Disc* d : {gdi.get(), chd.get()}) {
            ASSERT_TRUE(d->read_user_data(45000 + i, user)) << i;
            ASSERT_EQ(std::memcmp(user, hd.data() + i * 2048, 2048), 0) << i;
        }
    }
}

TEST(OpenDisc, FormatFromTheExtension) {
    TempDir dir;
    fs::copy_file(fixture("track01.bin"), dir / "track01.bin");
    // The upper-case extension has to pick the GDI reader, and the sheet's relative file name has
    // to be found beside the sheet, which is why the .bin is copied into the folder.
    write_file(dir / "UPPER.GDI", "1\n1 0 4 2352 track01.bin 0\n");
    EXPECT_TRUE(open_ok(dir / "UPPER.GDI"));
    // None of the files named from here on exists. The extension is judged before the file is
    // opened, or these would say "cannot open". The message gives the extension in lower case, so
    // .ISO is reported as .iso, and a name without one leaves the end of the message empty.
    EXPECT_EQ(open_error(dir / "disc.img"), "unsupported disc image type: .img");
    EXPECT_EQ(open_error(dir / "disc.ISO"), "unsupported disc image type: .iso");
    EXPECT_EQ(open_error(dir / "disc"), "unsupported disc image type: ");
    EXPECT_EQ(open_error(dir / "absent.gdi"), "cannot open " + (dir / "absent.gdi").string());
    EXPECT_EQ(open_error(dir / "absent.cue"), "cannot open " + (dir / "absent.cue").string());
    // rfind with position 0 is a starts-with test. What follows the prefix is left unchecked.
    EXPECT_EQ(open_error(dir / "absent.chd").rfind("chd_open: ", 0), 0u);
}

// What a sheet should yield for one track. start and count are in sectors, offset is the byte in
// the file where the first sector begins, and file is relative to the test's folder.
struct SheetTrack {
    uint32_t number, start, count, sector_size;
    bool data;
    uint64_t offset;
    std::string file;
};

TEST(OpenDisc, SheetsAssignTracks) {
    TempDir dir;
    // Only the length of a track file matters here, since counts are worked out from it, so the
    // contents are filler.
    auto sized = [&](const std::string& name, uint64_t size) {
        write_file(dir / name, std::string(size, 'x'));
    };
    sized("a b.bin", 2352 * 1000);
    sized("t1.bin", 2352 * 300);
    sized("t2.bin", 2352 * 500);
    sized("t3.bin", 2352 * 20);
    sized("s.bin", 2352 * 10);
    // Expected tracks are listed in number order, which is also the order wanted in disc->tracks:
    // types.gdi names track 2 before track 1 and still yields 1, 2. That sheet also shows that its
    // leading count of 3 isn't enforced, that a line that isn't a track is passed over, and that
    // control 0 and 7 are not data while 4 is. Its track 1 loses the 2048 bytes before its offset:
    // (705600 - 2048) / 2048 gives 343 whole sectors.
    struct Case {
        std::string name, sheet;
        // 0x80 goes with the sheets that have a track at 45000, 0x20 with the others.
        uint32_t disc_type;
        // In areas.cue, INDEX 01 00:02:00 is 2 * 75 = 150 frames, so track 2 starts at 300 + 150 =
        // 450, keeps 500 - 150 = 350 sectors and begins at byte 352800. In plain.cue, s.bin is
        // laid at 300, track 3 starts five frames in at 305 with 5 sectors, and t3.bin follows at
        // 310. Keywords match in any case, but the type doesn't: lower-case audio gives a data
        // track.
        std::vector<SheetTrack> tracks;
    } cases[] = {
        {"quoted.gdi",
         "1\r\n3 45000 4 2352 \"a b.bin\" 0\r\n",
         0x80,
         {{3, 45000, 1000, 2352, true, 0, "a b.bin"}}},
        {"types.gdi",
         "3\n2 600 0 2352 t2.bin\nnot a track line\n1 0 7 2048 t1.bin 2048\n",
         0x20,
         {{1, 0, 2352 * 300 / 2048 - 1, 2048, false, 2048, "t1.bin"},
          {2, 600, 500, 2352, false, 0, "t2.bin"}}},
        {"areas.cue",
         "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
         "REM HIGH-DENSITY AREA\nFILE \"t3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n",
         0x80,
         {{1, 0, 300, 2352, true, 0, "t1.bin"},
          {2, 450, 350, 2352, false, 352800, "t2.bin"},
          {3, 45000, 20, 2352, true, 0, "t3.bin"}}},
        {"plain.cue",
         "file t1.bin BINARY\ntrack 1 audio\nFILE s.bin BINARY\nTRACK 2 MODE1/2048\nTRACK 3 AUDIO\n"
         "INDEX 01 00:00:05\nFILE t3.bin BINARY\nTRACK 4 AUDIO\n",
         0x20,
         {{1, 0, 300, 2352, true, 0, "t1.bin"},
          {2, 300, 2352 * 10 / 2048, 2048, true, 0, "s.bin"},
          {3, 305, 5, 2352, false, 5 * 2352, "s.bin"},
          {4, 310, 20, 2352, false, 0, "t3.bin"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.sheet);
        auto disc = open_ok(dir / c.name);
        ASSERT_TRUE(disc);
        EXPECT_EQ(disc->disc_type, c.disc_type);
        // Both kinds of sheet open as a GdiDisc. The cast to a reference throws if the reader is
        // of another type, so there is no null to check.
        auto& gdi = dynamic_cast<GdiDisc&>(*disc);
        ASSERT_EQ(disc->tracks.size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); i++) {
            const SheetTrack& want = c.tracks[i];
            const Track& got = disc->tracks[i];
            EXPECT_EQ(got.number, want.number);
            EXPECT_EQ(got.start, want.start) << want.number;
            EXPECT_EQ(got.count, want.count) << want.number;
            EXPECT_EQ(got.sector_size, want.sector_size) << want.number;
            EXPECT_EQ(got.data, want.data) << want.number;
            // files is indexed by track number while tracks is walked by position. For quoted.gdi,
            // tracks[0] goes with files[3].
            EXPECT_EQ(gdi.files[want.number].offset, want.offset) << want.number;
            EXPECT_EQ(gdi.files[want.number].path, (dir / want.file).string()) << want.number;
        }
    }
}

// Metadata entries written by chdman into a copy of a real CD image.
fs::path chd_with_meta(const TempDir& dir, const std::string& name, const std::vector<std::string>& entries) {
    // chdman edits the image in place, so the work is done on a copy and the fixture stays as it
    // is for the other tests.
    const fs::path path = dir / name;
    fs::copy_file(fixture("cue-none.chd"), path);
    int status = 0;
    // The fixture has two tracks and so two CHT2 entries. The higher index goes first, because
    // deleting entry 0 would move entry 1 down to its place. All old entries have to be gone
    // before the new ones are numbered from 0.
    for (int i = 1; i >= 0; i--) {
        run("chdman delmeta -i " + quote(path.string()) + " -t CHT2 -ix " + std::to_string(i) + " 2>&1",
            &status);
        EXPECT_EQ(status, 0);
    }
    // An empty list adds nothing and leaves an image with no track metadata at all.
    for (size_t i = 0; i < entries.size(); i++) {
        run("chdman addmeta -i " + quote(path.string()) + " -t CHT2 -ix " + std::to_string(i) + " -vt " +
                quote(entries[i]) + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << entries[i];
    }
    return path;
}

TEST(OpenDisc, ChdTrackMetadata) {
    TempDir dir;
    auto disc =
        open_ok(chd_with_meta(dir, "types.chd",
                              {"TRACK:1 TYPE:MODE1_RAW FRAMES:10 PREGAP:0 PGTYPE:MODE1 POSTGAP:5",
                               "TRACK:3 TYPE:AUDIO FRAMES:200 PREGAP:150 PGTYPE:VAUDIO POSTGAP:0 PAD:20",
                               "TRACK:2 TYPE:MODE1 FRAMES:7 PREGAP:150 PGTYPE:AUDIO",
                               "TRACK:4 TYPE:MODE2/2336 FRAMES:3", "TRACK:5 TYPE:MODE2_RAW FRAMES:1",
                               "TRACK:6 TYPE:MODE2_FORM1 FRAMES:1 PAD:9", "TRACK:0 TYPE:AUDIO FRAMES:1"}));
    ASSERT_TRUE(disc);
    auto& chd = dynamic_cast<ChdDisc&>(*disc);
    // Tracks are put in number order before they are laid out, and TRACK:0 is dropped. Track 2
    // starts at 10 frames + 5 postgap + 150 pregap = 165. Track 3 follows at 165 + 7 = 172. Its
    // PAD of 20 comes off the count, 200 - 20 = 180, but the next track still starts 200 later, at
    // 372. In track 6 PAD exceeds FRAMES and the count stops at 0 instead of wrapping. Fields left
    // out count as 0.
    struct Want {
        uint32_t number, start, count, sector_size;
        bool data;
        // Position in the CHD's stored frames. Each track's frames are padded to a multiple of 4:
        // track 1 has 10 and track 2 begins at 12, whose 7 frames end at 19, so track 3's begin at
        // 20.
        uint32_t frame_offset;
    } want[] = {
        {1, 0, 10, 2352, true, 0},
        // The pregap of track 2 is not stored: it moves the start, not the frames.
        {2, 165, 7, 2048, true, 12},
        // A stored pregap (PGTYPE V...) is skipped in the frames; the track starts at once.
        {3, 172, 180, 2352, false, 20 + 150},
        {4, 372, 3, 2336, true, 220},
        {5, 375, 1, 2352, true, 224},
        {6, 376, 0, 2048, true, 228},
    };
    ASSERT_EQ(chd.chd_tracks.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const ChdTrack& t = chd.chd_tracks[i];
        EXPECT_EQ(t.number, want[i].number);
        EXPECT_EQ(t.start, want[i].start) << t.number;
        EXPECT_EQ(t.count, want[i].count) << t.number;
        EXPECT_EQ(t.sector_size, want[i].sector_size) << t.number;
        EXPECT_EQ(t.data, want[i].data) << t.number;
        EXPECT_EQ(t.frame_offset, want[i].frame_offset) << t.number;
        // tracks and chd_tracks run in parallel, so the same index has to name the same track in
        // both.
        EXPECT_EQ(disc->tracks[i].start, t.start);
    }
}

// Patches the CHD version 5 header's hunk size (big-endian at byte 56).
fs::path chd_with_hunk_bytes(const TempDir& dir, const std::string& name, uint32_t hunk_bytes) {
    std::vector<uint8_t> image = read_bytes(fixture("cue-none.chd"));
    // Most significant byte first: 2447 is 0x0000098F and is stored as 00 00 09 8F. Nothing else
    // changes, so the reader has to refuse the image by its header.
    for (int i = 0; i < 4; i++) image[56 + i] = static_cast<uint8_t>(hunk_bytes >> (24 - 8 * i));
    write_file(dir / name, image);
    return dir / name;
}

TEST(OpenDisc, MalformedImagesAreRefused) {
    TempDir dir;
    auto sized = [&](const std::string& name, uint64_t size) {
        write_file(dir / name, std::string(size, 'x'));
    };
    // Four sectors, 9408 bytes. The limits below are set against this size: offset 9409 is one
    // byte past the end, and INDEX 01 at frame 5 lies after the last sector.
    sized("t.bin", 2352 * 4);
    fs::create_directory(dir / "folder");
    // Opening a FIFO for reading blocks until there is a writer. The reader has to look at the
    // file's type before it opens it, or this test would hang instead of failing.
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.gdi").c_str(), 0600), 0);
    const std::string d = dir.path().string() + "/";
    std::string hundred_gdi = "100\n", hundred_cue = "FILE t.bin BINARY\n";
    // One track more than the limit of 99. The lines are otherwise well formed, so the count is
    // the only reason to refuse them.
    for (int i = 1; i <= 100; i++) {
        hundred_gdi += std::to_string(i) + " 0 4 2352 t.bin 0\n";
        hundred_cue += "TRACK " + std::to_string(i) + " AUDIO\n";
    }
    // Each sheet breaks one rule and the whole message is compared, path included. /dev/zero shows
    // that an absolute name isn't joined to the sheet's folder. dir.cue has no TRACK, so a bad
    // file is refused at its FILE line. The times in hugeindex.cue don't fit 32 bits and have to
    // be refused, not wrapped round to a small index that would pass.
    struct Case {
        std::string name, sheet, message;
    } cases[] = {
        {"empty.gdi", "", "empty GDI"},
        {"one.gdi", "1\n", "GDI lists no tracks"},
        {"junk.gdi", "1\nx y z\n1 2 3\n", "GDI lists no tracks"},
        {"missing.gdi", "1\n1 0 4 2352 none.bin 0\n", "GDI track file missing: " + d + "none.bin"},
        {"size0.gdi", "1\n1 0 4 0 t.bin 0\n", "GDI track 1: sector size 0 is not between 1 and 2352"},
        {"size2353.gdi", "1\n1 0 4 2353 t.bin 0\n",
         "GDI track 1: sector size 2353 is not between 1 and 2352"},
        {"offset.gdi", "1\n1 0 4 2352 t.bin 9409\n",
         "GDI track 1: offset 9409 is beyond the end of " + d + "t.bin"},
        {"dir.gdi", "1\n1 0 4 2352 folder 0\n", "GDI track file is not a regular file: " + d + "folder"},
        {"fifo-track.gdi", "1\n1 0 4 2352 fifo.bin 0\n",
         "GDI track file is not a regular file: " + d + "fifo.bin"},
        {"device.gdi", "1\n1 0 4 2352 /dev/zero 0\n", "GDI track file is not a regular file: /dev/zero"},
        {"hundred.gdi", hundred_gdi, "GDI lists more than 99 tracks"},
        {"none.cue", "REM nothing\nFILE t.bin BINARY\n", "cue lists no tracks"},
        {"missing.cue", "FILE \"no file.bin\" BINARY\nTRACK 1 AUDIO\n",
         "cue track file missing: " + d + "no file.bin"},
        {"fifo.cue", "FILE fifo.bin BINARY\nTRACK 1 AUDIO\n",
         "cue track file is not a regular file: " + d + "fifo.bin"},
        {"dir.cue", "FILE folder BINARY\n", "cue track file is not a regular file: " + d + "folder"},
        {"nofile.cue", "TRACK 1 AUDIO\nINDEX 01 00:00:00\n", "cue TRACK 1 comes before any FILE"},
        {"index.cue", "FILE t.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 01 00:00:05\n",
         "cue track 1: INDEX 01 is beyond the end of " + d + "t.bin"},
        {"hugeindex.cue", "FILE t.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 4294967295:99999999999:7\n",
         "cue track 1: INDEX 01 is beyond the end of " + d + "t.bin"},
        {"hundred.cue", hundred_cue, "cue lists more than 99 tracks"},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.sheet);
        EXPECT_EQ(open_error(dir / c.name), c.message) << c.name;
    }
    // Here the sheet itself is the FIFO, so the check has to come before the text is read, not
    // only for track files.
    EXPECT_EQ(open_error(dir / "fifo.gdi"), "not a regular file: " + d + "fifo.gdi");
    // One byte over the limit: 1048577 newlines. Without the limit this would be read through and
    // reported as a cue with no tracks.
    write_file(dir / "big.cue", std::string((1 << 20) + 1, '\n'));
    EXPECT_EQ(open_error(dir / "big.cue"), "sheet larger than 1 MiB: " + d + "big.cue");

    // CHD images.
    write_file(dir / "text.chd", std::string("not a CHD at all, just some text"));
    EXPECT_EQ(open_error(dir / "text.chd").rfind("chd_open: ", 0), 0u);
    // A CD frame in a CHD is 2352 bytes of sector and 96 of subcode, 2448 in all, so 2447 is the
    // largest size that is too small.
    EXPECT_EQ(open_error(chd_with_hunk_bytes(dir, "small.chd", 2447)), "CHD hunk smaller than one CD frame");
    EXPECT_EQ(open_error(chd_with_hunk_bytes(dir, "huge.chd", 2 << 20)),
              "CHD hunk of 2097152 bytes is larger than 1 MiB");
    EXPECT_EQ(open_error(chd_with_meta(dir, "nometa.chd", {})), "CHD has no CD track metadata");
    EXPECT_EQ(
        open_error(chd_with_meta(dir, "zero.chd", {"TRACK:0 TYPE:AUDIO FRAMES:10", "TYPE:AUDIO FRAMES:4"})),
        "CHD has no CD track metadata");
    EXPECT_EQ(open_error(chd_with_meta(dir, "word.chd", {"TRACK:1 TYPE:AUDIO FRAMES:ten"})),
              "CHD track metadata FRAMES is not a 32-bit number: ten");
    // 2^32, the first value that no longer fits. Cut to 32 bits it would become 0 frames and pass
    // unnoticed.
    EXPECT_EQ(open_error(chd_with_meta(dir, "wide.chd", {"TRACK:1 TYPE:AUDIO FRAMES:4294967296"})),
              "CHD track metadata FRAMES is not a 32-bit number: 4294967296");
    std::vector<std::string> hundred;
    for (int i = 1; i <= 100; i++) hundred.push_back("TRACK:" + std::to_string(i) + " TYPE:AUDIO FRAMES:1");
    EXPECT_EQ(open_error(chd_with_meta(dir, "hundred.chd", hundred)), "CHD lists more than 99 tracks");
}

}  // namespace
