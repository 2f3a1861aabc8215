// The developer tools: tools/profile.py over a profile whose frames nm names
// and over a real --profile run of the test title, and tools/hud_promote.py
// with the framework's reader of overrides files as the judge of what it
// wrote and of which lines are the same override.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "framework/hud/overrides.h"
#include "support/files.h"
#include "support/shell.h"

// Two functions of this executable for a profile to name: the leaf is called
// by the caller, and neither is inlined.
extern "C" __attribute__((noinline, used)) int profile_fixture_leaf(int n) {
    // Volatile makes each read and write of the sum really happen, so the loop cannot be folded
    // into a formula and the function keeps a body with room for the offsets used below.
    volatile int sum = 0;
    for (int i = 0; i < n; ++i) sum = sum + i * 3;
    return sum;
}
extern "C" __attribute__((noinline, used)) int profile_fixture_caller(int n) {
    // The volatile read and the addition leave work to do after the call returns, so the call
    // cannot become a tail jump and the return address lies inside this function.
    volatile int extra = n;
    return profile_fixture_leaf(n) + extra;
}

namespace {

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::TempDir;

const std::string tools = ZARN_SOURCE_DIR "/tools/";

// The link is resolved in this process because the result is handed to shell commands, where
// /proc/self would mean another process.
fs::path self_path() {
    return fs::read_symlink("/proc/self/exe");
}

// A symbol's address in this executable, as nm reads it from the file.
unsigned long symbol(const std::string& name) {
    // The leading space and the closing $ make grep match the whole name, not a longer one that
    // contains it. A matching line starts with the address in hexadecimal, so the text up to the
    // first space is parsed in base 16. With no match there is nothing to parse and stoul throws,
    // which fails the calling test.
    const std::string out =
        zarn::test::run("nm --defined-only " + quote(self_path().string()) + " | grep ' " + name + "$'");
    return std::stoul(out.substr(0, out.find(' ')), nullptr, 16);
}

// Writes lower-case digits without a 0x prefix, the form the frames in the profile below use after
// the plus sign.
std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

TEST(Profile, NamesTheHeaviestFunctionsAndCallPaths) {
    // Innermost frame first; the caller's frame is a return address inside it.
    const std::string module = self_path().filename().string();
    // The offsets of 1, 5 and 2 bytes only have to fall inside the function. The two for the
    // caller differ on purpose: both must be reported under one name with their counts added.
    const std::string leaf = module + "+" + hex(symbol("profile_fixture_leaf") + 1);
    const std::string caller = module + "+" + hex(symbol("profile_fixture_caller") + 5);
    const std::string caller_running = module + "+" + hex(symbol("profile_fixture_caller") + 2);
    TempDir dir("profile");
    const fs::path file = dir / "host.profile";
    // Three stacks with counts 6, 3 and 1 add up to the 10 samples of the header. The last one
    // starts with a frame that belongs to no known module.
    zarn::test::write_file(file,
                           "# kelvara host profile: 10 samples over 0.01 s, interval 1000 us, 0 failed\n"
                           "6 " +
                               leaf + ";" + caller + "\n3 " + caller_running + "\n1 ?+deadbeef;" + caller +
                               "\n");
    const std::string out =
        zarn::test::transcript(quote(PYTHON3) + " " + tools + "profile.py " + quote(file.string()) +
                               " --binaries " + quote(self_path().parent_path().string()));
    // A function's self count comes from the stacks where it is innermost, its total from the
    // stacks that hold it anywhere. The caller is innermost in 3 samples but present in 6 + 3 + 1
    // = 10, hence 30.0% and 100.0%. The unknown frame is expected back exactly as it was written,
    // and the paths are turned round to start with the caller.
    EXPECT_EQ(out, "profile: 10 samples over 0.01 s, interval 1000 us, 0 failed (" + file.string() +
                       ")\n"
                       "\n"
                       "heaviest functions (self: running; total: anywhere on the stack)\n"
                       "    self           total         function\n"
                       "       6  60.0%        6  60.0%  profile_fixture_leaf\n"
                       "       3  30.0%       10 100.0%  profile_fixture_caller\n"
                       "       1  10.0%        1  10.0%  ?+deadbeef\n"
                       "\n"
                       "heaviest call paths (outermost first)\n"
                       "       6  60.0%  profile_fixture_caller > profile_fixture_leaf\n"
                       "       3  30.0%  profile_fixture_caller\n"
                       "       1  10.0%  profile_fixture_caller > ?+deadbeef\n"
                       "exit 0");
}

TEST(Profile, RefusesWhatIsNoProfile) {
    TempDir dir("profile");
    struct Case {
        const char* name;
        const char* text;  // null: no file
        std::string said;  // after the file's path
    };
    const Case cases[] = {
        {"missing", nullptr, ": No such file or directory"},
        {"no header", "6 a+1\n",
         ": not a host profile (its first line is not \"# kelvara host profile: ...\")"},
        {"bad line", "# kelvara host profile: 1 samples over 0.00 s, interval 100 us, 0 failed\nsix a+1\n",
         ":2: expected a count and a stack of module+offset frames"},
        {"bad frame", "# kelvara host profile: 1 samples over 0.00 s, interval 100 us, 0 failed\n1 a+1;b\n",
         ":2: expected a count and a stack of module+offset frames"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string(c.name) + ".profile");
        // Each case has its own file name, so the null case really finds no file and is not served
        // one left by another case.
        if (c.text) zarn::test::write_file(file, c.text);
        // A file that cannot be opened is reported in other words than one whose contents are
        // wrong.
        const std::string prefix = c.text ? "profile.py: " : "profile.py: cannot read ";
        EXPECT_EQ(zarn::test::transcript(quote(PYTHON3) + " " + tools + "profile.py " + quote(file.string())),
                  prefix + file.string() + c.said + "\nexit 1")
            << c.name;
    }
}

// The profiler's own file from a headless run of the test title: every
// sample is counted once as some function's own, and the engine's functions
// are named.
TEST(Profile, SummarisesARealRunOfTheTestTitle) {
    TempDir dir("profile");
    const fs::path file = dir / "title.profile";
    const std::string title = TITLE_DIR;
    int status = 0;
    // The frame limit makes the run end by itself. Its output is thrown away, since the test needs
    // only the exit status and the profile file.
    zarn::test::run(quote(TITLE_EXE) + " --config " + quote(title + "/test-title.toml") + " --disc " +
                        quote(title + "/test-title.chd") + " --max-frames 60 --profile " +
                        quote(file.string()) + " >/dev/null 2>&1",
                    &status);
    ASSERT_EQ(status, 0);
    const std::string header = zarn::test::read_text(file).substr(0, zarn::test::read_text(file).find('\n'));
    unsigned long long samples = 0;
    // A result of 1 means the sample count was converted. The comparison with the table below
    // rests on it, so the test stops here otherwise.
    ASSERT_EQ(std::sscanf(header.c_str(), "# kelvara host profile: %llu samples", &samples), 1) << header;
    // The very large --top keeps the function table from being cut short; with rows missing, the
    // self counts could not add up to the number of samples. Standard error is dropped so that
    // only the report is parsed.
    const std::string out = zarn::test::run(
        quote(PYTHON3) + " " + tools + "profile.py " + quote(file.string()) + " --top 1000000 --binaries " +
            quote(fs::path(TITLE_EXE).parent_path().string()) + " 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    unsigned long long own = 0;
    bool in_table = false, engine_named = false;
    while (std::getline(lines, line)) {
        // Looking backwards from position 0 can match only at the start of the line, so this is a
        // prefix test.
        if (line.rfind("heaviest functions", 0) == 0) {
            // The heads must be skipped here, because stoull below would throw on a line that
            // starts with a word.
            std::getline(lines, line);  // the column heads
            in_table = true;
            continue;
        }
        // The blank line after the table ends it. The call paths that follow also start with
        // counts, and adding those would count samples twice.
        if (line.empty()) in_table = false;
        if (!in_table) continue;
        // stoull skips the leading spaces and stops at the first character that is no digit, so a
        // row such as "       6  60.0% ..." adds its self count of 6.
        own += std::stoull(line);
        engine_named |= line.find("zarn::") != std::string::npos;
    }
    EXPECT_EQ(own, samples) << out;
    // A run may end before a single sample is taken; the table then has no rows, and no engine
    // name can be asked for.
    if (samples > 0) {
        EXPECT_TRUE(engine_named) << out;
    }
}

// hud_promote.py.

std::string promote(const std::string& arguments, const std::string& environment = "") {
    return zarn::test::transcript(environment + quote(PYTHON3) + " " + tools + "hud_promote.py " + arguments);
}

// A failed load is recorded without ending the test, and whatever was read up to then is returned.
// Callers that index the result check its size first or rely on lines they wrote themselves.
std::vector<kelvara::hud::Override> read_overrides(const fs::path& file) {
    std::vector<kelvara::hud::Override> out;
    std::string error;
    EXPECT_TRUE(kelvara::hud::load_hud_overrides(out, file.string(), &error)) << error;
    return out;
}

// Turns an override into text so that a failed comparison shows readable values. Coordinates come
// out with the stream's default of six significant digits, so values that differ only beyond that
// look equal here.
std::string describe(const kelvara::hud::Override& o) {
    std::ostringstream out;
    out << o.x0 << "," << o.y0 << "," << o.x1 << "," << o.y1 << " " << kelvara::hud::anchor_name(o.anchor);
    // The stream keeps its number base, so it is set back to decimal after each word.
    for (uint32_t w : o.tcw) out << " " << std::hex << w << std::dec;
    if (o.full) out << " full";
    return out.str();
}
// The order of the list is kept, so comparing two results also checks which override comes later.
std::vector<std::string> describe(const std::vector<kelvara::hud::Override>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(describe(o));
    return out;
}

// Compared byte for byte with what the tool leaves in an emptied player's file and puts at the top
// of a new port's file, so a change of wording there has to be made here too.
constexpr const char* HEADER =
    "# kelvara HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
    "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
    "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n";

TEST(HudPromote, MovesThePlayersOverridesToTheEndOfThePortsFile) {
    TempDir dir("promote");
    const fs::path port = dir / "game" / "hud_overrides.ini";
    const fs::path player = dir / "config" / "kelvara" / "hud_overrides.ini";
    fs::create_directories(port.parent_path());
    fs::create_directories(player.parent_path());
    // The first line has the rect and texture word of the player's first line, 0x10 being 16. Its
    // different anchor does not save it: it is the one line expected to be replaced.
    zarn::test::write_file(port,
                           "# the port's own placements\n"
                           "rect=0,0,100,50 anchor=left tcw=0x10\n"
                           "rect=500,0,640,40 anchor=right\n");
    // The second override carries a trailing comment and a carriage return, and a blank line
    // follows it. None of these is expected in the port's file afterwards.
    zarn::test::write_file(player, std::string(HEADER) +
                                       "rect=0,0,100,50 anchor=center tcw=16\n"
                                       "rect=300,440,340,470 anchor=center full=1  # by hand\r\n"
                                       "\n"
                                       "rect=10.5,20,30,40 anchor=stretch tcw=0x88001000,0x88002000\n");
    // Both files are parsed before the tool runs, because it rewrites them and the expected list
    // further down is built from these values.
    const auto port_before = read_overrides(port);
    const auto player_before = read_overrides(player);
    ASSERT_EQ(player_before.size(), 3u);

    // Found from the game configuration and the per-user folder.
    zarn::test::write_file(dir / "game" / "x.toml", "");
    const std::string env = "XDG_CONFIG_HOME=" + quote((dir / "config").string()) + " ";
    EXPECT_EQ(promote("--config " + quote((dir / "game" / "x.toml").string()), env),
              "hud_promote: moved 3 override(s) from " + player.string() + " to " + port.string() +
                  "; 1 of the port's, which they replace, left out\nexit 0");
    // The port's other lines stay as they were; the player's lines come last,
    // as they were written; the player's file keeps its header alone.
    EXPECT_EQ(zarn::test::read_text(port),
              "# the port's own placements\n"
              "rect=500,0,640,40 anchor=right\n"
              "rect=0,0,100,50 anchor=center tcw=16\n"
              "rect=300,440,340,470 anchor=center full=1\n"
              "rect=10.5,20,30,40 anchor=stretch tcw=0x88001000,0x88002000\n");
    EXPECT_EQ(zarn::test::read_text(player), HEADER);
    // Of the port's two overrides only the second survives, so it comes first, followed by the
    // player's three in their own order.
    std::vector<std::string> want = {describe(port_before[1])};
    for (const auto& o : player_before) want.push_back(describe(o));
    EXPECT_EQ(describe(read_overrides(port)), want);
    EXPECT_TRUE(read_overrides(player).empty());

    // Again: nothing left to move, nothing touched.
    const std::string port_text = zarn::test::read_text(port);
    EXPECT_EQ(promote("--port " + quote(port.string()) + " --player " + quote(player.string())),
              "hud_promote: " + player.string() + " holds no overrides; nothing to move\nexit 0");
    EXPECT_EQ(zarn::test::read_text(port), port_text);
}

TEST(HudPromote, APortWithoutAFileGetsOneAndABadLineChangesNothing) {
    TempDir dir("promote");
    // The test makes no folder for this file, so the tool has to create it along with the file.
    const fs::path port = dir / "port" / "hud_overrides.ini";
    const fs::path player = dir / "player.ini";
    zarn::test::write_file(player, "rect=1,2,3,4 anchor=left\n");
    EXPECT_EQ(
        promote("--port " + quote(port.string()) + " --player " + quote(player.string())),
        "hud_promote: moved 1 override(s) from " + player.string() + " to " + port.string() + "\nexit 0");
    EXPECT_EQ(zarn::test::read_text(port), std::string(HEADER) + "rect=1,2,3,4 anchor=left\n");

    // A line the framework stops at, in either file: the framework's own
    // message, and both files as they were.
    for (const bool in_player : {true, false}) {
        const std::string good = "rect=5,6,7,8 anchor=right\n";
        // The broken line has three coordinates and comes after a good one. When this is the
        // player's file, that good line must not be moved either.
        const std::string bad = "# fine\nrect=1,2,3,4 anchor=left\nrect=1,2,3 anchor=left\n";
        zarn::test::write_file(player, in_player ? bad : good);
        zarn::test::write_file(port, in_player ? good : bad);
        const fs::path& broken = in_player ? player : port;
        std::vector<kelvara::hud::Override> ignored;
        std::string error;
        // The loader is called here for its message, which becomes the expected text of the tool's
        // own failure below.
        ASSERT_FALSE(kelvara::hud::load_hud_overrides(ignored, broken.string(), &error));
        EXPECT_EQ(promote("--port " + quote(port.string()) + " --player " + quote(player.string())),
                  "hud_promote: " + error + "\nexit 1");
        EXPECT_EQ(zarn::test::read_text(player), in_player ? bad : good);
        EXPECT_EQ(zarn::test::read_text(port), in_player ? good : bad);
    }
}

// A port's line is left out exactly when the framework reads it as the same
// rect, texture words and full flag as a promoted line.
TEST(HudPromote, APortLineIsReplacedWhenTheFrameworkReadsTheSameOverride) {
    struct Case {
        const char* port;
        const char* player;
    };
    // The pairs vary spelling and content: 1e1 is 10, 0x1p3 is 8, 010 is 8 when read as octal, and
    // others differ in the order of words, in the flag or after the decimal point. No verdict is
    // listed with them; it is worked out below from what the framework reads.
    const Case cases[] = {
        {"rect=0,0,100,50 anchor=left tcw=0x10,0x10", "rect=0,0,100,50 anchor=right tcw=16"},
        {"rect=0,0,1e1,50 anchor=left", "rect=0,0,10,50 anchor=left"},
        {"rect=0,0,0x1p3,50 anchor=left", "rect=0,0,8,50 anchor=left"},
        {"rect=0.1,0,1,1 anchor=left", "rect=0.1000000001,0,1,1 anchor=left"},
        {"rect=0,0,1,1 anchor=left tcw=0x38000000", "rect=0,0,1,1 anchor=left tcw=0"},
        {"rect=0,0,1,1 anchor=left tcw=-1", "rect=0,0,1,1 anchor=left tcw=0xffffffff"},
        {"rect=0,0,1,1 anchor=left tcw=99999999999", "rect=0,0,1,1 anchor=left tcw=4294967295"},
        {"rect=0,0,1,1 anchor=left tcw=abc,,010", "rect=0,0,1,1 anchor=left tcw=0,8"},
        {"rect=0,0,1,1 anchor=left full=true", "rect=0,0,1,1 anchor=left full=1"},
        {"rect=0,0,1,1 anchor=left full=yes", "rect=0,0,1,1 anchor=left"},
        {"rect=0,0,1,1 anchor=left tcw=1,2", "rect=0,0,1,1 anchor=left tcw=2,1"},
        {"rect=0,0,1,1 anchor=left", "rect=0,0,1,1 anchor=left full=1"},
        {"rect=0,0,1,1.5 anchor=left", "rect=0,0,1,1.4 anchor=left"},
        {"rect=1,2,3,4,5 anchor=left", "rect=1,2,3,4junk anchor=left"},
    };
    TempDir dir("promote");
    const fs::path port = dir / "port.ini", player = dir / "player.ini";
    for (const Case& c : cases) {
        // Both files are written anew for each pair, since the tool changed them in the round
        // before.
        zarn::test::write_file(port, std::string("# port\n") + c.port + "\n");
        zarn::test::write_file(player, std::string(c.player) + "\n");
        const auto a = read_overrides(port), b = read_overrides(player);
        ASSERT_EQ(a.size(), 1u) << c.port;
        ASSERT_EQ(b.size(), 1u) << c.player;
        // The anchor is left out of the comparison: a promoted line with the same rect, words and
        // flag replaces the port's line even if it places the element elsewhere, as in the first
        // pair.
        const bool same = a[0].x0 == b[0].x0 && a[0].y0 == b[0].y0 && a[0].x1 == b[0].x1 &&
                          a[0].y1 == b[0].y1 && a[0].tcw == b[0].tcw && a[0].full == b[0].full;
        const std::string said =
            promote("--port " + quote(port.string()) + " --player " + quote(player.string()));
        // The tool's message contains these words only when it dropped a line of the port's, so
        // finding them must agree with the framework's verdict.
        EXPECT_EQ(said.find("left out") != std::string::npos, same)
            << c.port << " / " << c.player << ": " << said;
        // The port's comment stays in either case and the player's line comes last; only the
        // port's own override depends on the verdict.
        EXPECT_EQ(zarn::test::read_text(port),
                  std::string("# port\n") + (same ? "" : std::string(c.port) + "\n") + c.player + "\n")
            << c.port;
    }
}

}  // namespace
