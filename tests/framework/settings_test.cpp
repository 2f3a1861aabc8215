// The settings store over real files in a temporary folder: what load makes
// of a file's lines (LF and CR LF), what save writes and that a failed save
// leaves the old file as it was (its SHA-1 by sha1sum), the readers'
// conversions, dirty, the values set refuses, and where the per-user file is.
#include "framework/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "support/file_size_limit.h"
#include "support/shell.h"
#include "support/switches.h"

namespace {

namespace fs = std::filesystem;
using kelvara::Settings;
using zarn::test::read_text;
using zarn::test::TempDir;

// The saved file is compared with this byte for byte, so a change of wording in the store has to
// be made here too. Both lines begin with '#', which is why load passes over them.
const std::string HEADER =
    "# kelvara settings. Edited by the game's menus; safe to edit by hand while the\n"
    "# game is closed. Delete the file to return to the defaults.\n";

void write_file(const fs::path& path, const std::string& text) {
    // Binary mode keeps LF and CR LF just as the case spells them. The stream is a temporary,
    // closed at the end of the statement, so the file is complete before a test loads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string sha1(const fs::path& path) {
    // sha1sum prints 40 hex digits and then the file's name, so the cut leaves the digest alone.
    return zarn::test::run("sha1sum " + zarn::test::quote(path.string())).substr(0, 40);
}

// Every key the store holds, through the readers only: the keys a test names.
std::map<std::string, std::string> read_back(const Settings& s, const std::vector<std::string>& keys) {
    // A key counts as missing when get hands back the fallback text, so no case may use "<absent>"
    // as a value. A key that is not in the list goes unnoticed.
    std::map<std::string, std::string> out;
    for (const std::string& k : keys) {
        const std::string v = s.get(k, "<absent>");
        if (v != "<absent>") out[k] = v;
    }
    return out;
}

TEST(Settings, LoadReadsTheLinesItUnderstands) {
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> want;
    };
    // The names go beyond those the cases expect, with "[section]" and the empty key among them,
    // so that a line wrongly kept shows up as an extra entry in the comparison.
    const std::vector<std::string> keys = {"", "a", "b", "key", "k", "[section]", "#x", "x"};
    const std::vector<Case> cases = {
        {"blanks around key, equals and value",
         " \t key \t=  value with spaces \t\n",
         {{"key", "value with spaces"}}},
        {"a value keeps what follows the first equals", "a = b = c # d\n", {{"a", "b = c # d"}}},
        {"an equals at the end gives an empty value", "a =\n", {{"a", ""}}},
        {"comments and lines without equals are skipped", "  # x = 1\n[section]\nx\nb = 2\n", {{"b", "2"}}},
        {"a line beginning with equals is the empty key", "= v\n", {{"", "v"}}},
        {"the later of two lines wins", "k = 1\nk = 2\n", {{"k", "2"}}},
        {"CR LF endings", "a = 1\r\nb = 2\r\n\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a last line without an ending", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        {"only blanks and comments", "\n \t\n# nothing\n", {}},
    };
    TempDir dir("settings");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "settings.ini", c.text);
        Settings s;
        s.load((dir / "settings.ini").string());
        EXPECT_EQ(read_back(s, keys), c.want);
        // Filling the store from a file is not a change, even where a later line replaced an
        // earlier one.
        EXPECT_FALSE(s.dirty());
    }
}

TEST(Settings, SaveWritesTheHeaderAndOneLinePerKeyInByteOrder) {
    TempDir dir("settings");
    const fs::path file = dir / "settings.ini";
    // The input is out of order, mixes both line endings and holds k twice. The saved text has LF
    // only, one k with the later value, and its keys sorted by unsigned bytes: the empty key, then
    // 'A' (0x41), the lower-case letters, and last the accent, whose first byte is 0xC3.
    write_file(file,
               "zeta = last\r\nk = 1\nk = 2\n= empty key\nAlpha = upper\n\xc3\xa9 = accent\nvolume = 80\n");
    Settings s;
    s.load(file.string());
    EXPECT_TRUE(s.set("mid", "a = b # c"));
    ASSERT_TRUE(s.save());
    EXPECT_TRUE(s.dirty()) << "save keeps dirty";
    EXPECT_EQ(read_text(file), HEADER +
                                   " = empty key\nAlpha = upper\nk = 2\nmid = a = b # c\nvolume = 80\n"
                                   "zeta = last\n\xc3\xa9 = accent\n");
    EXPECT_FALSE(fs::exists(dir / "settings.ini.tmp"));

    // What was saved loads back as it was.
    Settings again;
    // A second store is used so that the values can come only from the file. The empty key was
    // written as " = empty key", and the blank before the equals has to be trimmed for it to come
    // back.
    again.load(file.string());
    EXPECT_EQ(again.get("", "?"), "empty key");
    EXPECT_EQ(again.get("mid", "?"), "a = b # c");
    EXPECT_EQ(again.get("\xc3\xa9", "?"), "accent");
}

TEST(Settings, SaveNeedsAPathAndCreatesTheFoldersOfAMissingFile) {
    TempDir dir("settings");
    Settings fresh;
    // Without a load the store has no path, so save has nowhere to write and must report that
    // instead of choosing a place itself.
    fresh.set("a", "1");
    EXPECT_FALSE(fresh.save());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Neither "deep" nor "er" exists yet. Loading the missing file still records the path and
    // leaves the defaults in force; the folders are made by the save.
    const fs::path file = dir / "deep" / "er" / "settings.ini";
    Settings s;
    s.load(file.string());
    EXPECT_EQ(s.path(), file.string());
    EXPECT_EQ(s.get("a", "default"), "default");
    s.set("a", "1");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(read_text(file), HEADER + "a = 1\n");
}

TEST(Settings, AFailedSaveLeavesTheFileAsItWas) {
    TempDir dir("settings");
    const fs::path file = dir / "settings.ini";
    write_file(file, "volume = 80\n");
    // Taken before the store sees the file, so that the digest covers load as well as the failed
    // save.
    const std::string before = sha1(file);
    Settings s;
    s.load(file.string());
    // The value alone is 200 bytes, well over the 64 allowed below, while the old file has only
    // 12. A save that cut the old file short before writing would therefore lose it.
    s.set("disc", std::string(200, 'd'));
    {
        // The new text does not fit under the limit.
        zarn::test::ScopedFileSizeLimit limit(64);
        // The limit lasts only for this block, so the digest and the later files are made without
        // it.
        EXPECT_FALSE(s.save());
    }
    EXPECT_EQ(sha1(file), before);
    EXPECT_FALSE(fs::exists(dir / "settings.ini.tmp"));

    // A folder in the path that is a regular file: nothing can be made there.
    write_file(dir / "plain", "x");
    Settings blocked;
    // "plain" would have to be a folder for this path to work. The load is harmless, but the save
    // cannot create the folder and has to fail without replacing the regular file.
    blocked.load((dir / "plain" / "settings.ini").string());
    blocked.set("a", "1");
    EXPECT_FALSE(blocked.save());
    EXPECT_EQ(read_text(dir / "plain"), "x");
}

TEST(Settings, ReadersInterpretTheText) {
    Settings s;
    // The file does not exist, so the store starts empty, and as the test does not save, the path
    // is never written.
    s.load("/nonexistent/settings.ini");
    struct IntCase {
        const char* text;
        int want;
    };
    // The prefix chooses the base, as with strtol and base 0: "010" is octal 8 and "0x1F" is 31.
    // The whole text has to be a number, so "12abc", "0x" and even "7 " with its trailing blank
    // give the default, not the part that could be read. The last text is too large for 64 bits as
    // well and still ends at INT_MAX.
    const std::vector<IntCase> ints = {
        {"010", 8},
        {"0x1F", 31},
        {"-12", -12},
        {"12abc", -1},
        {"", -1},
        {"0x", -1},
        {"7 ", -1},
        {"2147483647", INT_MAX},
        // long is 64 bits here: the text saturates at the int range as a
        // 32-bit strtol would, rather than wrapping to 100.
        {"4294967396", INT_MAX},
        {"-4294967396", INT_MIN},
        {"99999999999999999999999", INT_MAX},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        s.set("n", c.text);
        EXPECT_EQ(s.get_int("n", -1), c.want);
    }
    EXPECT_EQ(s.get_int("absent", 5), 5);

    struct BoolCase {
        const char* text;
        int want;  // -1: the default
    };
    // The words are matched in lower case only, and a number other than 0 and 1 is not a truth
    // value, so "TRUE" and "2" both fall back to the default.
    const std::vector<BoolCase> bools = {{"1", 1},     {"on", 1},   {"yes", 1}, {"true", 1},
                                         {"0", 0},     {"off", 0},  {"no", 0},  {"false", 0},
                                         {"TRUE", -1}, {"Yes", -1}, {"", -1},   {"2", -1}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text);
        s.set("b", c.text);
        if (c.want < 0) {
            // One default would not be enough: a reader that took the text for true would pass the
            // first check by accident. Only falling back gives both answers.
            EXPECT_TRUE(s.get_bool("b", true));
            EXPECT_FALSE(s.get_bool("b", false));
        } else {
            // The default passed is the opposite of the answer wanted, so a reader that failed to
            // recognise the word cannot pass.
            EXPECT_EQ(s.get_bool("b", !c.want), c.want == 1);
        }
    }
    EXPECT_TRUE(s.get_bool("absent", true));
}

TEST(Settings, SetMarksDirtyOnlyForAChange) {
    TempDir dir("settings");
    write_file(dir / "settings.ini", "a = 1\n");
    Settings s;
    s.load((dir / "settings.ini").string());
    s.set("a", "1");
    EXPECT_FALSE(s.dirty()) << "the value already stored";
    // The key is stored all the same, as the read below shows: it gives the empty text and not the
    // fallback.
    s.set("new", "");
    EXPECT_FALSE(s.dirty()) << "a new key with an empty value";
    EXPECT_EQ(s.get("new", "absent"), "");
    s.set("a", "2");
    EXPECT_TRUE(s.dirty());
    // A load replaces the whole content and does not merge. The file still says "a = 1" and has no
    // "new", so that key is gone afterwards.
    s.load((dir / "settings.ini").string());
    EXPECT_FALSE(s.dirty()) << "load clears it";
    EXPECT_EQ(s.get("new", "absent"), "absent");
}

// What the file could not give back as it was is not stored: a value with a
// line break would save as more lines, reloading as other keys.
TEST(Settings, SetRefusesWhatTheFileCouldNotGiveBack) {
    struct Case {
        std::string key, value;
        const char* message;
    };
    // Each refusal matches a rule of load. A line is split at its first equals, so key "a=b" with
    // value "x" would come back as key "a" with value "b = x"; a key beginning with '#' would be
    // skipped as a comment; outer blanks would be trimmed. The message writes breaks and tabs as
    // escapes, which keeps it on one line.
    const std::vector<Case> cases = {
        {"disc", "a.gdi\nvolume = 0", "kelvara: setting \"disc\" not stored: its value holds a line break\n"},
        {"disc", "a.gdi\r", "kelvara: setting \"disc\" not stored: its value holds a line break\n"},
        {"dis\nc", "x", "kelvara: setting \"dis\\nc\" not stored: its key holds a line break\n"},
        {"a=b", "x", "kelvara: setting \"a=b\" not stored: its key holds '='\n"},
        {"#a", "x", "kelvara: setting \"#a\" not stored: its key begins with '#'\n"},
        {" a", "x", "kelvara: setting \" a\" not stored: its key begins or ends with a blank\n"},
        {"a\t", "x", "kelvara: setting \"a\\t\" not stored: its key begins or ends with a blank\n"},
        {"a", " x", "kelvara: setting \"a\" not stored: its value begins or ends with a blank\n"},
        {"a", "x ", "kelvara: setting \"a\" not stored: its value begins or ends with a blank\n"},
    };
    TempDir dir("settings");
    const fs::path file = dir / "settings.ini";
    write_file(file, "a = kept\ndisc = kept.gdi\n");
    Settings s;
    s.load(file.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.set(c.key, c.value));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // A refused set leaves the value loaded from the file. The other keys stay absent, " a"
        // included, so a lookup does not trim its key to find "a".
        EXPECT_EQ(s.get(c.key, "absent"), c.key == "a" ? "kept" : c.key == "disc" ? "kept.gdi" : "absent");
    }
    EXPECT_FALSE(s.dirty());
    // The empty key, '#' and '=' inside a value, and inner blanks are kept.
    EXPECT_TRUE(s.set("", "#not a comment"));
    EXPECT_TRUE(s.set("card", "C:/My Cards/a=b.bin"));
    ASSERT_TRUE(s.save());
    Settings again;
    again.load(file.string());
    EXPECT_EQ(again.get("", "?"), "#not a comment");
    EXPECT_EQ(again.get("card", "?"), "C:/My Cards/a=b.bin");
    // The first case tried to smuggle in "volume = 0" as a second line; after a save and a reload
    // there must be no such key.
    EXPECT_EQ(again.get("volume", "absent"), "absent");
}

// A file far larger than settings can be (sparse, so it costs no disk) is
// not read at all: the defaults, a line that says why, and the file kept.
TEST(Settings, AFileTooLargeToBeSettingsIsNotRead) {
    TempDir dir("settings-size");
    const fs::path huge = dir / "settings.ini", over = dir / "over.ini", fits = dir / "fits.ini";
    write_file(huge, "aspect = 4:3\n");
    // Growing the file this way adds zero bytes without writing them. The size, 5368709120, does
    // not fit in 32 bits, hence the uint64_t.
    fs::resize_file(huge, uint64_t{5} << 30);
    std::string text = "aspect = 4:3\n#";
    // Blanks after the '#' pad the text to 1048575 bytes inside a comment. One more line feed
    // makes "fits" exactly 1 MiB, which is still read; "over" has one blank more, 1048577 bytes,
    // and is refused. The limit itself is thus allowed.
    text.resize((1 << 20) - 1, ' ');
    write_file(fits, text + "\n");
    write_file(over, text + " \n");
    const struct {
        const fs::path& path;
        const char* aspect;
        std::string message;
    } cases[] = {
        {huge, "expanded",
         "kelvara: " + huge.string() + " is 5368709120 bytes, larger than 1 MiB; the defaults are used\n"},
        {over, "expanded",
         "kelvara: " + over.string() + " is 1048577 bytes, larger than 1 MiB; the defaults are used\n"},
        {fits, "4:3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        Settings s;
        // Reset just before the load, so that the peak measured belongs to it. The bound of 4 MiB
        // leaves room for reading a file of 1 MiB but not for a buffer sized after the huge one.
        zarn::test::reset_largest_heap_allocation();
        testing::internal::CaptureStderr();
        s.load(c.path.string());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_LE(zarn::test::largest_heap_allocation(), size_t{4} << 20);
        EXPECT_EQ(s.get("aspect", "expanded"), c.aspect);
        // The path is recorded even when the content is refused.
        EXPECT_EQ(s.path(), c.path.string());
    }
    EXPECT_EQ(fs::file_size(huge), uint64_t{5} << 30);
}

// Read every frame: the lookup makes no string, so a read costs the copy alone.
TEST(Settings, AReadAllocatesNothingButItsCopy) {
    Settings s;
    s.load("/nonexistent/settings.ini");
    s.set("aspect", "16:9");
    s.set("a_key_long_enough_to_need_the_heap_for_itself", "a value long enough to need the heap too");
    // Counted only after the sets, which may allocate. "16:9" is short enough for the string's own
    // storage, so returning a copy of it needs no heap.
    const uint64_t before = zarn::test::thread_heap_allocations();
    EXPECT_EQ(s.get("aspect", "expanded"), "16:9");
    EXPECT_TRUE(s.get_bool("absent", true));
    // "16:9" begins with a number but does not end with it, so the default 3 comes back, again
    // without an allocation.
    EXPECT_EQ(s.get_int("aspect", 3), 3);
    EXPECT_EQ(zarn::test::thread_heap_allocations(), before);
    // Both key and value are too long for the string's own storage. The single allocation allowed
    // is the returned value; a temporary string made from the key would be a second one.
    const std::string v = s.get("a_key_long_enough_to_need_the_heap_for_itself", "");
    EXPECT_EQ(zarn::test::thread_heap_allocations(), before + 1);
}

TEST(Settings, OperationsFromSeveralThreadsEachHoldTheLock) {
    Settings s;
    s.load("/nonexistent/settings.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes its own key and reads its neighbour's, with thread 3 reading k0, so
        // inserts and lookups overlap. A read may come before the first write and give the
        // fallback 0, or find a number from 0 to 1999, but never a negative one.
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 2000; ++i) {
                s.set("k" + std::to_string(t), std::to_string(i));
                EXPECT_GE(s.get_int("k" + std::to_string((t + 1) % 4), 0), 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Every key has a single writer, so once the threads are joined its last value, 1999, must be
    // there.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(s.get_int("k" + std::to_string(t), -1), 1999);
}

TEST(Settings, ThePerUserFileLiesInTheConfigurationFolder) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* config_home;
        const char* home;
        std::string want;
    };
    // An empty variable counts the same as a null one, for both names. The order is the
    // configuration folder if it is absolute, then .config under the home folder, then the current
    // folder, without .config.
    const std::vector<Case> cases = {
        {"/cfg", "/home/p", "/cfg/kelvara/settings.ini"},
        {nullptr, "/home/p", "/home/p/.config/kelvara/settings.ini"},
        {"", "/home/p", "/home/p/.config/kelvara/settings.ini"},
        // A relative configuration folder is to be ignored.
        {"relative/cfg", "/home/p", "/home/p/.config/kelvara/settings.ini"},
        {nullptr, nullptr, cwd + "/kelvara/settings.ini"},
        {"", "", cwd + "/kelvara/settings.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        zarn::test::ScopedSwitch config_home("XDG_CONFIG_HOME", c.config_home);
        zarn::test::ScopedSwitch home("HOME", c.home);
        EXPECT_EQ(kelvara::settings_path("settings.ini"), c.want);
    }
    // DEFAULT_CARD is itself a file name, so the same function places the card image beside the
    // settings.
    zarn::test::ScopedSwitch config_home("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(kelvara::settings_path(kelvara::keys::DEFAULT_CARD), "/cfg/kelvara/card_a1.bin");
}

}  // namespace
