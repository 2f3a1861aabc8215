// HUD overrides files: the anchors' keywords, what the reader makes of lines
// (LF and CR LF, comments, tokens, texture words) and where it stops with its
// message, what the writer writes, that a failed save leaves the previous
// file in place, and that a file far too large to be one is not read.
#include "framework/hud/overrides.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using kelvara::hud::Anchor;
using kelvara::hud::Override;
using zarn::test::read_text;
using zarn::test::TempDir;

// Tail of the reader's message for a malformed line, the same whatever is wrong with it. The tests
// put the file's path, a colon and the line number in front, so it begins with its own colon.
const std::string EXPECTED = ": expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]";
// Expected at the top of each saved file, even one without overrides. Every line of it begins with
// #, so the reader skips it when a saved file is loaded again.
const std::string HEADER =
    "# kelvara HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
    "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
    "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n";

// Replaces what the file held, so one path can serve a whole table of cases. Binary mode keeps CR
// LF and LF as given, and the temporary stream closes at the end of the statement, so the bytes
// are written out before the reader opens the file.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Floats are compared exactly, without a tolerance, and the texture words in order: {8, 0, 12}
// differs from {0, 8, 12}.
bool same(const Override& a, const Override& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.tcw == b.tcw &&
           a.anchor == b.anchor && a.full == b.full;
}

// Gives a failed comparison two readable lists to print. std::to_string keeps six decimals, so a
// tiny difference in a coordinate can vanish here; the reader's cases therefore also go through
// same().
std::string describe(const std::vector<Override>& list) {
    std::string out;
    for (const Override& o : list) {
        out += std::to_string(o.x0) + "," + std::to_string(o.y0) + "," + std::to_string(o.x1) + "," +
               std::to_string(o.y1) + " " + kelvara::hud::anchor_name(o.anchor) + " tcw";
        for (uint32_t w : o.tcw) out += " " + std::to_string(w);
        out += o.full ? " full\n" : "\n";
    }
    return out;
}

TEST(HudOverrides, AnchorsHaveTheirKeywords) {
    const char* names[] = {"auto", "left", "center", "right", "stretch"};
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(kelvara::hud::anchor_name(static_cast<Anchor>(i)), names[i]);
        Anchor a = Anchor::stretch;
        ASSERT_TRUE(kelvara::hud::parse_anchor(names[i], a));
        EXPECT_EQ(a, static_cast<Anchor>(i));
    }
    // A value past the last enumerator is named auto, and the writer test below expects the same
    // keyword in the file.
    EXPECT_STREQ(kelvara::hud::anchor_name(static_cast<Anchor>(7)), "auto");
    for (const char* word : {"Left", "LEFT", "", "centre", " left", "auto "}) {
        // A rejected word must leave the caller's anchor as it was, so the start value is checked
        // again after the call.
        Anchor a = Anchor::right;
        EXPECT_FALSE(kelvara::hud::parse_anchor(word, a)) << word;
        EXPECT_EQ(a, Anchor::right);
    }
}

TEST(HudOverrides, TheReaderTakesWellFormedLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Override> want;
    };
    // Repeated keys differ: a later rect, anchor or full replaces the earlier one, while a second
    // tcw adds to the first. So tcw=010 gives 8 (octal), then zz gives 0, 12abc gives 12 and the
    // last 8 is a duplicate, leaving {8, 0, 12}. For format 7, bits 27 to 29 are all set in both
    // words; each reads as 0, and one 0 is kept. A line with neither rect nor anchor yields no
    // override and no error, whereas one with just one of the two is malformed.
    const std::vector<Case> cases = {
        {"comments and blank lines", "# a comment\n\n   \t\n# rect=1,2,3,4 anchor=left\n", {}},
        {"a line with a comment",
         "rect=0,0,640,480 anchor=left # the whole screen\n",
         {{0, 0, 640, 480, {}, Anchor::left, false}}},
        {"CR LF endings",
         "rect=1,2,3,4 anchor=right\r\n\r\nrect=5,6,7,8 anchor=center\r\n",
         {{1, 2, 3, 4, {}, Anchor::right, false}, {5, 6, 7, 8, {}, Anchor::center, false}}},
        {"tokens in any order, tabs between",
         "anchor=stretch\ttcw=0x10  rect=1.5,-2,3e2,4 full=1",
         {{1.5f, -2, 300, 4, {0x10}, Anchor::stretch, true}}},
        {"a later rect and anchor replace earlier ones",
         "rect=1,1,1,1 anchor=left rect=2,2,2,2 anchor=auto",
         {{2, 2, 2, 2, {}, Anchor::automatic, false}}},
        {"text after the fourth number",
         "rect=1,2,3,4,5junk anchor=left",
         {{1, 2, 3, 4, {}, Anchor::left, false}}},
        {"texture words: duplicates and empty items dropped",
         "rect=0,0,1,1 anchor=left tcw=0x10,,0x10,16",
         {{0, 0, 1, 1, {0x10}, Anchor::left, false}}},
        {"texture words: format 7 reads as 0",
         "rect=0,0,1,1 anchor=left tcw=0x38000000,0x3FFFFFFF",
         {{0, 0, 1, 1, {0}, Anchor::left, false}}},
        {"texture words: octal, not a number, digits then text",
         "rect=0,0,1,1 anchor=left tcw=010 tcw=zz,12abc,8",
         {{0, 0, 1, 1, {8, 0, 12}, Anchor::left, false}}},
        {"full is 1 or true, anything else clears it",
         "rect=0,0,1,1 anchor=left full=true\nrect=0,0,1,1 anchor=left full=yes\nrect=0,0,1,1 anchor=left "
         "full=1 full=0",
         {{0, 0, 1, 1, {}, Anchor::left, true},
          {0, 0, 1, 1, {}, Anchor::left, false},
          {0, 0, 1, 1, {}, Anchor::left, false}}},
        {"a line of only tcw and full", "tcw=5 full=1\n", {}},
    };
    TempDir dir("overrides");
    const fs::path file = dir / "hud_overrides.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.text);
        std::vector<Override> got;
        // A successful load must not write to the error string, not even to clear it.
        std::string error = "untouched";
        EXPECT_TRUE(kelvara::hud::load_hud_overrides(got, file.string(), &error));
        EXPECT_EQ(error, "untouched");
        // Fatal on a mismatch, because the loop after it indexes c.want by the size of got. Equal
        // texts mean equal counts, as each override makes one line.
        ASSERT_EQ(describe(got), describe(c.want));
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], c.want[i]));
    }
}

TEST(HudOverrides, AMalformedLineEndsTheReading) {
    const std::vector<const char*> lines = {
        "rect=1,2,3 anchor=left",
        "rect=1,2,3,4",
        "anchor=left",
        "Rect=1,2,3,4 anchor=left",
        "rect=1,2,3,4 anchor=Left",
        "rect=1,2,3,4 anchor=left size=2",
        "rect=1,2,3,4 anchor=left full",
        "rect=a,b,c,d anchor=left",
        "rect=1,2,3,4 anchor=left = ",
    };
    TempDir dir("overrides");
    const fs::path file = dir / "p";
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // The bad line is line 4: comments and blank lines count.
        write_file(file, "rect=9,9,9,9 anchor=left\n# comment\n\n" + std::string(line) +
                             "\nrect=8,8,8,8 anchor=right\n");
        std::vector<Override> got = {{0, 0, 0, 0, {}, Anchor::center, false}};
        std::string error;
        EXPECT_FALSE(kelvara::hud::load_hud_overrides(got, file.string(), &error));
        EXPECT_EQ(error, file.string() + ":4" + EXPECTED);
        // Appended to what the list held, up to the bad line.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].anchor, Anchor::center);
        EXPECT_EQ(got[1].x0, 9);
        // The error pointer is optional on failure too. This call appends to got again, so it has
        // to come after the checks of its contents.
        EXPECT_FALSE(kelvara::hud::load_hud_overrides(got, file.string(), nullptr));
    }
}

// Having no overrides file counts as success with nothing loaded, and the error string stays
// empty. A folder at the path is treated the same way.
TEST(HudOverrides, AFileThatCannotBeOpenedIsNoOverrides) {
    TempDir dir("overrides");
    std::vector<Override> got;
    std::string error;
    EXPECT_TRUE(kelvara::hud::load_hud_overrides(got, (dir / "missing.ini").string(), &error));
    EXPECT_TRUE(kelvara::hud::load_hud_overrides(got, dir.path().string(), &error)) << "a folder";
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(error, "");
}

// A file far larger than an overrides file can be (sparse, so it costs no
// disk) is refused before it is read, like a malformed one, with its size;
// one of comments up to the bound still reads.
TEST(HudOverrides, AFileTooLargeToBeOneIsRefusedWithItsSize) {
    TempDir dir("overrides-size");
    const fs::path huge = dir / "huge.ini", fits = dir / "fits.ini";
    write_file(huge, "rect=0,0,640,480 anchor=left\n");
    // 5 * 2^30 is 5368709120, the number in the message. It needs more than 32 bits, hence the
    // uint64_t operand of the shift.
    fs::resize_file(huge, uint64_t{5} << 30);
    std::string text = "rect=0,0,640,480 anchor=left\n#";
    // With the newline added below, the file is exactly 1048576 bytes, so the bound itself is
    // still accepted. The padding follows the #, which makes it one long comment and leaves a
    // single override.
    text.resize((1 << 20) - 1, ' ');
    write_file(fits, text + "\n");
    std::vector<Override> got;
    std::string error;
    EXPECT_FALSE(kelvara::hud::load_hud_overrides(got, huge.string(), &error));
    EXPECT_EQ(error, huge.string() + " is 5368709120 bytes, larger than 1 MiB; not read");
    // The first line of the huge file is a valid override, so an empty list shows that refusal
    // came before any parsing.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(kelvara::hud::load_hud_overrides(got, fits.string(), &error));
    EXPECT_EQ(got.size(), 1u);
}

TEST(HudOverrides, TheWriterWritesOneLinePerOverride) {
    TempDir dir("overrides");
    // The folder "deeper" does not exist yet; saving has to create it.
    const fs::path file = dir / "deeper" / "hud_overrides.ini";
    ASSERT_TRUE(kelvara::hud::save_hud_overrides({}, file.string(), nullptr));
    EXPECT_EQ(read_text(file), HEADER);

    // Coordinates are rounded, not cut off: 20.6 becomes 21 and -3.5 becomes -4. An empty tcw list
    // is left out of the line, while {0} is written, since no words means any texture. full
    // appears only when set.
    const std::vector<Override> list = {
        {10.4f, 20.6f, 100.6f, 200, {0xABC, 5}, Anchor::right, true},
        {0, 0, 640, 480, {}, static_cast<Anchor>(7), false},
        {-3.5f, 1, 2, 3, {0}, Anchor::stretch, false},
    };
    std::string error;
    ASSERT_TRUE(kelvara::hud::save_hud_overrides(list, file.string(), &error)) << error;
    EXPECT_EQ(read_text(file), HEADER +
                                   "rect=10,21,101,200 anchor=right tcw=0x00000abc,0x00000005 full=1\n"
                                   "rect=0,0,640,480 anchor=auto\n"
                                   "rect=-4,1,2,3 anchor=stretch tcw=0x00000000\n");
    // The text goes to a .tmp file beside the target, which is then renamed over it; after a
    // success none may remain.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    // Read back: whole-number rectangles.
    std::vector<Override> back;
    ASSERT_TRUE(kelvara::hud::load_hud_overrides(back, file.string(), &error)) << error;
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(same(back[0], {10, 21, 101, 200, {0xABC, 5}, Anchor::right, true}));
    // Anchor 7 was written as auto, so it comes back as automatic and not as the value that was
    // saved.
    EXPECT_TRUE(same(back[1], {0, 0, 640, 480, {}, Anchor::automatic, false}));
}

TEST(HudOverrides, AFailedSaveLeavesThePreviousFileInPlace) {
    TempDir dir("overrides");
    const fs::path file = dir / "hud_overrides.ini";
    const std::vector<Override> list = {{0, 0, 640, 480, {}, Anchor::left, false}};
    ASSERT_TRUE(kelvara::hud::save_hud_overrides(list, file.string(), nullptr));
    const std::string before = read_text(file);
    std::string error;
    {
        // 16 bytes is less than the header alone, so even saving an empty list fails. The block
        // ends the limit before the later writes of this test.
        zarn::test::ScopedFileSizeLimit limit(16);
        EXPECT_FALSE(kelvara::hud::save_hud_overrides({}, file.string(), &error));
    }
    // The message names the .tmp file: the failure came before the rename, which is why the
    // earlier contents survive.
    EXPECT_EQ(error, "cannot write " + file.string() + ".tmp");
    EXPECT_EQ(read_text(file), before);

    // A folder in the way: nothing can be made beside a regular file's name.
    write_file(dir / "plain", "x");
    const std::string blocked = (dir / "plain" / "hud_overrides.ini").string();
    EXPECT_FALSE(kelvara::hud::save_hud_overrides(list, blocked, &error));
    EXPECT_EQ(error, "cannot write " + blocked + ".tmp");

    // The file's name taken by a folder with something in it: the rename fails.
    fs::create_directories(dir / "taken" / "inside");
    const std::string taken = (dir / "taken").string();
    EXPECT_FALSE(kelvara::hud::save_hud_overrides(list, taken, &error));
    // The rename's message names the target and ends with the system's reason. The same string
    // served the earlier failures, so each message replaces the one before.
    EXPECT_EQ(error, "cannot replace " + taken + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_FALSE(kelvara::hud::save_hud_overrides(list, taken, nullptr));
}

}  // namespace
