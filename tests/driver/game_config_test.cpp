// The game configuration: fixtures against the exact messages, the values
// that load, and the file loader's own messages.
#include "driver/game_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Feeds small TOML texts to the game configuration parser and compares the exact message or the
// loaded values. The texts are glued together from shared fragments, and order matters: a key
// appended after MINIMAL lands in [binary], the last table opened, while a top-level key has to
// stand in front of the first header. The helper parse_error runs one text into a fresh record and
// turns success into an empty string. Tests about what a failed or repeated parse leaves behind
// call the parser directly on a record they keep. The last two tests go through the file loader,
// using a temporary folder.
const std::string GAME = "[game]\nid = \"x\"\ntitle = \"T\"\n";
const std::string BINARY = "[binary]\npath = \"x.bin\"\nload_address = 0x8C010000\nentry = 0x8C010000\n";
const std::string MINIMAL = GAME + BINARY;
// A relocation whose source takes the value under test (it has no evenness rule).
std::string relocation_source(const std::string& value) {
    // The value is pasted in as raw TOML, so a string has to bring its own quotes, as "\"16\""
    // does; a bare 1.5, inf or [1] reaches the parser as that type.
    return MINIMAL + "[[relocations]]\nsource = " + value + "\nsize = 4\ndest = 0x8C100000\n";
}

// The folder is fixed at games/x, which is where the relative paths expected below come from. The
// record is moved out even when parsing fails, and it replaces everything the caller's record
// held.
std::string parse_error(const std::string& text, GameConfig* out = nullptr) {
    GameConfig config;
    std::string error;
    const bool ok = parse_game_config(text, "games/x", config, error);
    if (out) *out = std::move(config);
    return ok ? std::string() : error;
}

TEST(GameConfig, MinimalFileLoadsWithDefaults) {
    GameConfig c;
    ASSERT_EQ(parse_error(MINIMAL, &c), "");
    EXPECT_EQ(c.config_dir, fs::path("games/x"));
    EXPECT_EQ(c.id, "x");
    EXPECT_EQ(c.title, "T");
    EXPECT_EQ(c.binary_path, fs::path("games/x/x.bin"));
    EXPECT_EQ(c.load_address, 0x8C010000u);
    // No link_address is given, so it takes the value of load_address.
    EXPECT_EQ(c.link_address, 0x8C010000u);
    EXPECT_EQ(c.entry, 0x8C010000u);
    EXPECT_TRUE(c.pointers);
    EXPECT_TRUE(c.sweep);
    // An absent optional path stays unset, which is distinct from an empty path.
    EXPECT_FALSE(c.disc_image.has_value());
    EXPECT_FALSE(c.symbols.has_value());
    EXPECT_TRUE(c.region.empty() && c.product.empty() && c.sha1_1st_read.empty() && c.chd_sha1.empty());
    EXPECT_TRUE(c.relocations.empty() && c.extra.empty() && c.exclude.empty() && c.hle.empty() &&
                c.hooks.empty());
}

TEST(GameConfig, Messages) {
    const std::string u32 = " must be an unsigned 32-bit integer";
    const std::string alias = "binary.load_address and binary.link_address must alias the same RAM";
    const std::string even = "binary addresses must be even";
    struct Case {
        std::string text;
        std::string error;  // empty: loads
    };
    // Each case expects the whole message, so the cases also fix which check comes first. Load
    // 0x8C010001 with link 0x8C010000 breaks two rules and reports the alias one; without a link
    // address the two are equal and the evenness rule reports. Addresses alias when their low 29
    // bits agree: 0x8C010000 and 0xAC010000 both reduce to 0x0C010000. Whole floats and booleans
    // count as integers, so true and 1.0 become 1 and fail only for being odd. 4294967295 is the
    // largest value accepted, and one more is refused.
    const Case cases[] = {
        {BINARY, "game.id is required"},
        {"game = 5\n" + BINARY, "game.id is required"},
        {"[game]\nid = \"a b\"\ntitle = \"T\"\n" + BINARY, "game.id must be [A-Za-z0-9_-]+"},
        {"[game]\nid = \"\"\ntitle = \"T\"\n" + BINARY, ""},
        {"[game]\nid = \"Ab_9-\"\ntitle = \"T\"\n" + BINARY, ""},
        {"[game]\nid = \"x\"\n" + BINARY, "game.title is required"},
        {"[game]\nid = \"x\"\ntitle = 5\n" + BINARY, "game.title must be a string"},
        {GAME + "region = true\n" + BINARY, "game.region must be a string"},
        {GAME + "[disc]\nimage = 1\n" + BINARY, "disc.image must be a string"},
        {GAME, "binary.path is required"},
        {GAME + "[binary]\npath = \"x\"\nentry = 0x8C010000\n", "binary.load_address is required"},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0x8C010000\n", "binary.entry is required"},
        {GAME + "[binary]\npath = \"x\"\nload_address = \"0x8C010000\"\nentry = 0\n",
         "binary.load_address" + u32},
        {MINIMAL + "link_address = 0x0C010000\n", ""},
        {MINIMAL + "link_address = 0xAC010000\n", ""},
        {MINIMAL + "link_address = 0x8C010004\n", alias},
        {MINIMAL + "link_address = -1\n", "binary.link_address" + u32},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0x8C010000\nentry = 0x8C010001\n", even},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0x8C010001\nentry = 0x8C010000\n", even},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0x8C010001\nentry = 0x8C010000\nlink_address = "
                "0x8C010000\n",
         alias},
        {GAME + "[binary]\npath = \"x\"\nload_address = true\nentry = 0\n", even},
        {GAME + "[binary]\npath = \"x\"\nload_address = 1.0\nentry = 0\n", even},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0xA0000000\nentry = 0x8C010000\n",
         "binary.load_address 0xA0000000 is not in main RAM"},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0xEC010000\nentry = 0x8C010000\n",
         "binary.load_address 0xEC010000 is not in main RAM"},
        {GAME + "[binary]\npath = \"x\"\nload_address = 0x0CFFFFFE\nentry = 0x8C010000\n", ""},
        {relocation_source("1.0"), ""},
        {relocation_source("true"), ""},
        {relocation_source("4294967295"), ""},
        {relocation_source("4294967295.0"), ""},
        {relocation_source("-4"), "relocations.source" + u32},
        {relocation_source("4294967296"), "relocations.source" + u32},
        {relocation_source("1.5"), "relocations.source" + u32},
        {relocation_source("inf"), "relocations.source" + u32},
        {relocation_source("nan"), "relocations.source" + u32},
        {relocation_source("\"16\""), "relocations.source" + u32},
        {relocation_source("1979-05-27"), "relocations.source" + u32},
        {relocation_source("[1]"), "relocations.source" + u32},
        {"relocations = 5\n" + MINIMAL, ""},
        {"relocations = [5]\n" + MINIMAL, "relocations entries must be tables"},
        {"relocations = [{source = 0, size = 4, dest = 0}]\n" + MINIMAL, ""},
        {MINIMAL + "[[relocations]]\nsource = 0\ndest = 0\n", "relocations.size is required"},
        {MINIMAL + "[[relocations]]\nsource = 0\nsize = 4\ndest = 0\nentry = -2\n",
         "relocations.entry" + u32},
        {MINIMAL + "[[relocations]]\nsource = 0\nsize = 4\ndest = 0\nentries = 2\n",
         "relocations.entries must be an array of addresses"},
        {MINIMAL + "[functions]\nextra = 5\n", "functions.extra must be an array of addresses"},
        {MINIMAL + "[functions]\nexclude = [1, -1]\n",
         "functions.exclude entries must be unsigned 32-bit integers"},
        {MINIMAL + "[functions]\nsymbols = 5\n", "functions.symbols must be a string"},
        {"functions = 5\n" + MINIMAL, ""},
        {MINIMAL + "[hle]\n0x8C010000 = \"a\"\n", ""},
        {MINIMAL + "[hle]\n\"8C010000\" = \"a\"\n",
         "hle: key 8C010000 must be an address and the value a name"},
        {MINIMAL + "[hle]\n\"0x\" = \"a\"\n", "hle: key 0x must be an address and the value a name"},
        {MINIMAL + "[hle]\n\"\" = \"a\"\n", "hle: key  must be an address and the value a name"},
        {MINIMAL + "[hle]\n16 = 5\n", "hle: key 16 must be an address and the value a name"},
        {"hle = 5\n" + MINIMAL, "hle must be a table of \"0xADDRESS\" = \"name\""},
        {MINIMAL + "[hooks]\n\"16 \" = \"a\"\n", "hooks: key 16  must be an address and the value a name"},
        {"hooks = [1]\n" + MINIMAL, "hooks must be a table of \"0xADDRESS\" = \"name\""},
    };
    // All cases share this one line, so the text is printed to tell which of them failed. EXPECT
    // lets the remaining cases run.
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// One text sets nearly every table at once. Its first line, link_address, needs no header because
// MINIMAL ends inside [binary].
TEST(GameConfig, TablesAndPaths) {
    GameConfig c;
    ASSERT_EQ(
        parse_error(MINIMAL +
                        "link_address = 0x0C010000\n"
                        "[disc]\nimage = \"game.gdi\"\nsha1_1st_read = \"ab\"\nchd_sha1 = \"cd\"\n"
                        "[[relocations]]\nsource = 0x8C020000\nsize = 0x100\ndest = 0x8C300000\n"
                        "entry = 0x8C300010\nentries = [0x8C300020, 0x8C300030]\nno_fold = 1\n"
                        "[[relocations]]\nsource = 1\nsize = 2\ndest = 3\noverlay = true\nno_fold = \"yes\"\n"
                        "[functions]\nextra = [1, true, 2.0]\nexclude = [0x10]\nsymbols = \"/abs/x.sym\"\n"
                        "pointers = false\nsweep = 0\n"
                        "[hle]\n0x10 = \"first\"\n16 = \"second\"\n\" 0x20\" = \"blank\"\n"
                        "[hooks]\n0x8C010000 = \"hook\"\n",
                    &c),
        "");
    EXPECT_EQ(c.link_address, 0x0C010000u);
    EXPECT_EQ(c.disc_image, fs::path("games/x/game.gdi"));
    EXPECT_EQ(c.sha1_1st_read, "ab");
    EXPECT_EQ(c.chd_sha1, "cd");
    ASSERT_EQ(c.relocations.size(), 2u);
    EXPECT_EQ(c.relocations[0].source, 0x8C020000u);
    EXPECT_EQ(c.relocations[0].size, 0x100u);
    EXPECT_EQ(c.relocations[0].dest, 0x8C300000u);
    // The single entry comes first and the entries array follows it, giving one list in that
    // order.
    EXPECT_EQ(c.relocations[0].entries, (std::vector<uint32_t>{0x8C300010, 0x8C300020, 0x8C300030}));
    // Flags accept numbers: no_fold = 1 reads as true. The second relocation's "yes" is a string,
    // which is no error but leaves the flag at false.
    EXPECT_TRUE(c.relocations[0].no_fold);
    EXPECT_FALSE(c.relocations[0].overlay);
    EXPECT_FALSE(c.relocations[1].no_fold);
    EXPECT_TRUE(c.relocations[1].overlay);
    // The array [1, true, 2.0] is converted element by element to 1, 1 and 2. Duplicates are kept.
    EXPECT_EQ(c.extra, (std::vector<uint32_t>{1, 1, 2}));
    EXPECT_EQ(c.exclude, (std::vector<uint32_t>{0x10}));
    // An absolute path is not placed under the configuration's folder; joining it with fs::path's
    // operator/ would likewise discard the left side.
    EXPECT_EQ(c.symbols, fs::path("/abs/x.sym"));
    EXPECT_FALSE(c.pointers);
    EXPECT_FALSE(c.sweep);
    // 0x10 and 16 name one address; "16" sorts after "0x10" and wins.
    EXPECT_EQ(c.hle, (std::map<uint32_t, std::string>{{16, "second"}, {0x20, "blank"}}));
    EXPECT_EQ(c.hooks, (std::map<uint32_t, std::string>{{0x8C010000, "hook"}}));

    // The [disc] table goes between the two fragments here; either side of [binary] would do,
    // since each header opens its own table.
    ASSERT_EQ(parse_error(GAME + "[disc]\nimage = \"/discs/g.gdi\"\n" + BINARY, &c), "");
    EXPECT_EQ(c.disc_image, fs::path("/discs/g.gdi"));
    // An empty image name counts as no image at all, not as the folder itself.
    ASSERT_EQ(parse_error(GAME + "[disc]\nimage = \"\"\n" + BINARY, &c), "");
    EXPECT_FALSE(c.disc_image.has_value());
    ASSERT_EQ(parse_error(GAME + "[binary]\npath = \"\"\nload_address = 0x8C010000\nentry = 0\n", &c), "");
    // An empty binary path, unlike an empty image, is still joined to the folder, and joining an
    // empty path adds the trailing slash. The entry of 0 in this text also shows that entry is not
    // held to main RAM as load_address is.
    EXPECT_EQ(c.binary_path, fs::path("games/x/"));
    ASSERT_EQ(parse_error(MINIMAL + "[functions]\nsweep = \"no\"\npointers = 2\n", &c), "");
    // A string cannot be read as a flag, so the default of true remains; 2 is true because it is
    // not zero.
    EXPECT_TRUE(c.sweep);
    EXPECT_TRUE(c.pointers);
}

TEST(GameConfig, ElementsBeforeABadOneStayAppended) {
    GameConfig c;
    std::string error;
    // The parser is called directly to look at the record after the failure. Elements are stored
    // as they are read, so 1 and 2 are in place when "x" stops the parse, and 3 is never reached.
    // A caller must not take a failed parse to mean an untouched record.
    ASSERT_EQ(parse_game_config(MINIMAL + "[functions]\nextra = [1, 2, \"x\", 3]\n", "", c, error), false);
    EXPECT_EQ(c.extra, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(error, "functions.extra entries must be unsigned 32-bit integers");
}

TEST(GameConfig, SyntaxErrorLeavesTheRecord) {
    GameConfig c;
    // A marker value: a syntax error is found before the record is reset, so this must survive.
    // That differs from a bad value in well-formed TOML, which can leave the record partly filled.
    c.id = "earlier";
    std::string error;
    EXPECT_FALSE(parse_game_config(MINIMAL + "[broken\n", "", c, error));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("TOML parse error: ", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(" at line 8")) << error;
    EXPECT_EQ(c.id, "earlier");
}

// toml++ 3.3 treats a character from U+00A1 to U+0499 where it looks for
// white space as a case that cannot happen, and the fuzzer's "[#" breaks an
// assumption of its key reader. The library this project links is built by
// GCC, for which neither is more than a missed check: each such text is a
// syntax error like any other.
TEST(GameConfig, TextTheTomlLibraryMishandlesIsASyntaxError) {
    std::vector<std::string> texts = {"[#", "[##", "[a]\n[#]\n"};
    for (char32_t c = 0xA1; c <= 0x499; ++c) {
        // Encodes the character as two UTF-8 bytes, which suffice up to U+07FF. The shift binds
        // tighter than the or: U+00A1 gives 0xC0 | 2 = 0xC2 and 0x80 | 0x21 = 0xA1, and U+0499
        // gives 0xD2 0x99.
        const std::string utf8 = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        // Three places where the parser may look for white space: before a line's end where a
        // value is due, directly after the equals sign, and after the key in a table header.
        for (const std::string& text : {"a = " + utf8 + "\n", "a =" + utf8 + "1\n", "[a" + utf8 + "]\n"})
            texts.push_back(text);
    }
    for (const std::string& text : texts) {
        GameConfig c;
        std::string error;
        EXPECT_FALSE(parse_game_config(text, "", c, error)) << text;
        EXPECT_EQ(error.rfind("TOML parse error: ", 0), 0u) << text << ": " << error;
    }
}

// What the parser quotes from the file stays on the message's one line.
TEST(GameConfig, ControlCharactersInASyntaxErrorAreEscaped) {
    // The doubled backslashes make the expected text a literal backslash followed by a letter or
    // hex code, not the control character itself.
    for (const auto& [text, quoted] :
         std::vector<std::pair<std::string, std::string>>{{"a = i\n", "saw 'i\\n'"},
                                                          {"a = i\t\n", "saw 'i\\t'"},
                                                          {"a = i\x1b[2J\n", "\\x1b"},
                                                          {"a = i\x7f\n", "\\x7f"}}) {
        GameConfig c;
        std::string error;
        EXPECT_FALSE(parse_game_config(text, "", c, error));
        EXPECT_NE(error.find(quoted), std::string::npos) << error;
        // The whole message is checked, not just the quoted part. Without the cast, a byte from
        // 0x80 up would be negative where char is signed and would wrongly count as below 0x20.
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
        })) << error;
    }
}

TEST(GameConfig, ParsingResetsAnEarlierLoad) {
    GameConfig c;
    ASSERT_EQ(parse_error(MINIMAL + "[hle]\n1 = \"a\"\n[functions]\nextra = [4]\npointers = false\n", &c),
              "");
    std::string error;
    // Parses into the same record on purpose, as parse_error would start from a fresh one. MINIMAL
    // names none of the keys set before, so whatever the parser failed to reset would show up
    // here.
    ASSERT_TRUE(parse_game_config(MINIMAL, "other", c, error));
    EXPECT_TRUE(c.hle.empty());
    EXPECT_TRUE(c.extra.empty());
    EXPECT_TRUE(c.pointers);
    EXPECT_EQ(c.config_dir, fs::path("other"));
}

// Gives each test a folder of its own, created before it and removed after it. The process id in
// the name keeps test processes running at the same time apart.
class GameConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("game-config-test-" + std::to_string(getpid()));
        fs::create_directories(dir / "games" / "x");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const fs::path& path, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a loader opens it. Opening also truncates, which lets a test write the same file
        // again.
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir;
};

TEST_F(GameConfigFile, LoaderMessagesAndFolder) {
    const fs::path file = dir / "games" / "x" / "x.toml";
    write(file, GAME + "[disc]\nimage = \"game.gdi\"\n" + BINARY);
    GameConfig c;
    std::string error;
    ASSERT_TRUE(load_game_config(file, c, error)) << error;
    EXPECT_EQ(c.config_dir, dir / "games" / "x");
    EXPECT_EQ(c.disc_image, dir / "games" / "x" / "game.gdi");

    write(file, GAME);
    EXPECT_FALSE(load_game_config(file, c, error));
    // The loader puts the file's path in front of the parser's message; a file it cannot read gets
    // a message of its own form, as below.
    EXPECT_EQ(error, file.string() + ": binary.path is required");

    write(file, "[game\n");
    EXPECT_FALSE(load_game_config(file, c, error));
    EXPECT_EQ(error.rfind(file.string() + ": TOML parse error: ", 0), 0u) << error;

    const fs::path missing = dir / "missing.toml";
    EXPECT_FALSE(load_game_config(missing, c, error));
    EXPECT_EQ(error, "cannot open " + missing.string());
    // A folder gets the same message as a missing file. On Linux opening a folder for reading can
    // succeed, with only the read failing, so a check of the open alone would not be enough.
    EXPECT_FALSE(load_game_config(dir, c, error));
    EXPECT_EQ(error, "cannot open " + dir.string());
}

TEST_F(GameConfigFile, PathWithoutFolderResolvesAgainstTheWorkingFolder) {
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process, so it is changed only for the write and the
    // load. Both use the bare name g.toml and rely on it.
    fs::current_path(dir);
    write("g.toml", MINIMAL);
    GameConfig c;
    std::string error;
    const bool ok = load_game_config("g.toml", c, error);
    // Restored before the first ASSERT, which leaves the test on failure and would otherwise
    // strand later tests in a folder that TearDown removes.
    fs::current_path(previous);
    ASSERT_TRUE(ok) << error;
    // A bare file name has an empty parent path, and joining that with x.bin gives plain x.bin,
    // with no leading "./".
    EXPECT_EQ(c.config_dir, fs::path());
    EXPECT_EQ(c.binary_path, fs::path("x.bin"));
}

}  // namespace
