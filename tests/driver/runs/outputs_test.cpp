// What whole runs leave behind, in child processes: every output of a run in
// its fixed order, the report of the test title against its text, the
// relocation fixture's candidate and suggested configuration read back, the
// figures rounded to nearest whatever the guest's FPSCR said, and the
// host-stack profile of a guest run resolved by addr2line.
#include <gtest/gtest.h>
#include <unistd.h>
#include <toml++/toml.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "driver/game_config.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// Every run in this document uses the same executable, with either CONFIG or the relocation
// fixture's configuration that SetUp writes around RELOCATE_BINARY. The paths come from macros set
// by the build, so they are string literals that can be joined at compile time.
const std::string TITLE = TEST_TITLE_EXE;
const std::string CONFIG = TEST_TITLE_DIR "/drivertest.toml";
const std::string RELOCATE_BINARY = RELOCATE_BOOT;

using zarn::test::read_text;
using zarn::test::transcript;

// The text between the first line starting with begin and the first line
// after it starting with end (or the end of the text).
std::string section(const std::string& out, const std::string& begin, const std::string& end) {
    // A missing begin gives an empty string, which then fails the comparison with a file that has
    // content. A missing end gives everything up to the end of the text.
    const size_t from = out.find(begin);
    if (from == std::string::npos) return {};
    const size_t to = out.find("\n" + end, from);
    // The added 1 keeps the newline in front of end. With "stop: a\nrun-time copies" and end
    // "run-time copies", from is 0 and to is 7, so 8 characters come back: "stop: a\n", whole
    // lines as a report file holds them.
    return out.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

// The relocation fixture's configuration, in its own folder.
const char* RELOCATE_CONFIG_HEAD =
    "[game]\nid = \"relocate\"\ntitle = \"Relocation fixture\"\n"
    "[binary]\nload_address = 0x8C010000\nentry = 0x8C010000\n";

// Gives each test a folder named after the test and the process, so tests running at the same time
// in separate processes do not share files. All files the tests ask for go below it, and TearDown
// removes them together.
class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("outputs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + std::to_string(getpid()));
        // A folder left by an earlier process with the same id would hold old outputs, and a test
        // could then read those in place of what its own run wrote.
        fs::remove_all(dir);
        fs::create_directories(dir);
        relocate_config = dir / "relocate.toml";
        // The path line comes last because the head ends inside [binary], the table it has to land
        // in. The unnamed stream closes at the end of the statement, so the child finds the file
        // complete.
        std::ofstream(relocate_config) << RELOCATE_CONFIG_HEAD << "path = \"" << RELOCATE_BINARY << "\"\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the fixture for 30 frames, about half a guest second, with the caller's options after
    // the fixed ones. The vector is taken by value because the fixed arguments are inserted at its
    // front.
    ChildResult relocate(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), {TITLE, "--config", relocate_config.string(), "--max-frames", "30"});
        return run_child(args, env);
    }

    fs::path dir;
    // Written anew for each test, so a test may append to it, as the read-back test does, without
    // changing what another one runs.
    fs::path relocate_config;
};

// Asks for nearly every output in one run, then checks the printed lines by their order and the
// files by size or content. The profile has no option here; it is turned on through the
// environment.
TEST_F(Outputs, EveryOutputOfARunInItsOrder) {
    const std::string p = dir.string() + "/";
    const ChildResult r =
        relocate({"--replay",     "--write-hash",  p + "hash.txt",   "--write-log",      p + "log.txt",
                  "--dump-vram",  p + "vram.bin",  "--dump-aram",    p + "aram.bin",     "--wav",
                  p + "out.wav",  "--report",      p + "report.txt", "--suggest-config", p + "suggest.toml",
                  "--dump-flash", p + "flash.bin", "--dump",         "0x8C010000:24",    "--sample",
                  "1000000"},
                 {"ZARN_PROFILE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The markers stand in the order the run must print them, which differs from the order of the
    // options above: --wav comes before --report and --suggest-config, while --dump comes near the
    // end.
    const std::vector<std::string> order = {
        "host profile (",
        "replay: 0 calls compared, 0 skipped",
        "wrote " + p + "hash.txt: ",
        "wrote " + p + "log.txt\n",
        "wrote " + p + "vram.bin: 8388608 bytes of video memory\n",
        "ARM7 pc histogram (per sample tick):",
        "wrote " + p + "out.wav: 22114 frames (0.5 s)\n",
        "stop: frame limit\n",
        "untranslated call targets: 2\n",
        "unmapped memory accesses: 0\n",
        "run-time copies of image code below the load address (candidate relocations):\n",
        "wrote " + p + "suggest.toml: config to paste into the game's TOML, then rebuild\n",
        "8c010000: ",
        "serial output (13 bytes):\nrelocate: ok\n",
        "samples (first 40):\n",
        "samples (last 24):\n",
    };
    // Each search starts where the last match ended, so a line that is present but printed too
    // early counts as missing. The failure message gives the offset reached and the whole output.
    size_t at = 0;
    for (const std::string& marker : order) {
        const size_t found = r.out.find(marker, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << marker << "\n"
                                            << r.out;
        at = found + marker.size();
    }

    // The dump: six words from the entry, the first four on one line.
    EXPECT_NE(r.out.find("\n8c010000: ea00e900 d210d10f 6016e310 43102202\n8c010010: 72048ffb 402ed00d\n"),
              std::string::npos)
        << r.out;
    // The files: the report as printed, the dumps at their sizes, the last
    // write-hash line, the recording: one frame for each of the chip's samples.
    EXPECT_EQ(read_text(p + "report.txt"), section(r.out, "stop: ", "run-time copies"));
    // 8u << 20 is 8388608, the size the printed line for this file names too. The registers go to
    // a second file, the same name with .regs added, without an option of their own.
    EXPECT_EQ(fs::file_size(p + "vram.bin"), 8u << 20);
    EXPECT_EQ(fs::file_size(p + "vram.bin.regs"), 8192u);
    EXPECT_EQ(fs::file_size(p + "aram.bin"), 2u << 20);
    EXPECT_EQ(fs::file_size(p + "flash.bin"), 131072u);
    const std::string hashes = read_text(p + "hash.txt");
    EXPECT_EQ(hashes.rfind("# frame cycles hash writes\n", 0), 0u);
    // Python's wave module reads the recording, so the header is judged by a reader outside this
    // program. The four numbers are the rate, channels, bytes per sample and frames; the frames
    // match the 22114 printed by the run.
    EXPECT_EQ(transcript("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getframerate(), "
                         "w.getnchannels(), w.getsampwidth(), w.getnframes())' " +
                         p + "out.wav"),
              "44100 2 2 22114\nexit 0");
}

// Compares the start and the tail of the output exactly, so any additional line there fails the
// test even if it is harmless.
TEST_F(Outputs, AHeadlessRunPrintsOnlyWhatHasContent) {
    const ChildResult r = relocate({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The ARM7 is held at 0 for each of the 22,114 samples of half a guest second.
    EXPECT_EQ(r.out.rfind("ARM7 pc histogram (per sample tick): 00000000:22114\nstop: frame limit\n", 0), 0u)
        << r.out;
    // 28 is the length of the line searched for, newline included, so the rest begins right after
    // it. It must be changed together with that text.
    const std::string after_report = r.out.substr(r.out.find("unmapped memory accesses: 0\n") + 28);
    // The two untranslated targets are handled differently. 0x8c004000 lies below the load address
    // and matches image bytes, so it becomes a relocation; 0x8c010100 lies in the image, so it
    // becomes an extra function, written as 0x0C010100, without the top bit.
    EXPECT_EQ(after_report,
              "run-time copies of image code below the load address (candidate relocations):\n"
              "  [[relocations]]  # RAM 0x8c004000 reproduces image 0x8c010140 for 64 bytes\n"
              "  source = 0x8C010140\n  size = 0x40\n  dest = 0x8C004000\n"
              "call targets discovery never reached (--suggest-config FILE writes this as TOML):\n"
              "# Call targets this run reached that the translator had not found. Paste into the game's\n"
              "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
              "# the one function. Addresses are in link space, which is what [functions] expects.\n"
              "[functions]\n"
              "extra = [0x0C010100]  # called 1 time\n"
              "serial output (13 bytes):\nrelocate: ok\n\n");
    // Where the untranslated targets' bytes come from.
    EXPECT_NE(
        r.out.find("untranslated call targets: 2\n0x8c004000 r4 x1\n0x8c010100 r4 x1\n"
                   "  0x8c004000 called from 0x8c004000\n  0x8c010100 called from 0x8c010100\n"
                   "  0x8c004000: bytes match the image at 0x8c010140 for 64 bytes (relocation source = "
                   "0x8c010140, dest = 0x8c004000)\n"
                   "  0x8c010100: in the image, 128 bytes of it, but discovery never reached it (add to "
                   "[functions] extra)\n"),
        std::string::npos)
        << r.out;
}

// Follows the suggestion through its whole use: written by one run, parsed by two TOML readers,
// pasted into the configuration, loaded by load_game_config, and then left with nothing to add by
// a second run.
TEST_F(Outputs, TheSuggestedConfigurationLoadsBackWithWhatItLists) {
    const fs::path file = dir / "suggest.toml";
    const ChildResult r = relocate({"--suggest-config", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = read_text(file);
    EXPECT_EQ(text.rfind("# Suggested by " + TITLE + " from a run that stopped: frame limit.\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n# Regions the program copied out of the image and ran from somewhere else.\n"),
              std::string::npos);

    EXPECT_NO_THROW(toml::parse(text));
    // A second parser guards against text that only toml++ accepts. The addresses are printed in
    // hexadecimal because tomllib returns plain integers.
    EXPECT_EQ(transcript("python3 -c 'import sys, tomllib; t = tomllib.load(open(sys.argv[1], \"rb\")); "
                         "print([hex(a) for a in t[\"functions\"][\"extra\"]], [(hex(x[\"source\"]), "
                         "hex(x[\"size\"]), hex(x[\"dest\"])) for x in t[\"relocations\"]])' " +
                         file.string()),
              "['0xc010100'] [('0x8c010140', '0x40', '0x8c004000')]\nexit 0");

    // Pasted into the game's configuration: the next run has nothing to add.
    std::ofstream(relocate_config, std::ios::app) << text;
    // The pasted text can simply follow the old one because the configuration so far has only
    // [game] and [binary], while the suggestion brings [functions] and [[relocations]]. TOML does
    // not allow a table to be defined twice.
    GameConfig config;
    std::string error;
    ASSERT_TRUE(load_game_config(relocate_config, config, error)) << error;
    EXPECT_EQ(config.extra, std::vector<uint32_t>{0x0C010100});
    // Must stop the test when it fails, since the lines below index the first element.
    ASSERT_EQ(config.relocations.size(), 1u);
    EXPECT_EQ(config.relocations[0].source, 0x8C010140u);
    EXPECT_EQ(config.relocations[0].size, 0x40u);
    EXPECT_EQ(config.relocations[0].dest, 0x8C004000u);
    // The executable is the same as before and only the configuration has changed. The run writes
    // to the same file again, so the check at the end also shows that the first suggestion was
    // replaced.
    const ChildResult again = relocate({"--suggest-config", file.string()});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("wrote " + file.string() + ": nothing to add\n"), std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("run-time copies"), std::string::npos);
    EXPECT_NE(read_text(file).find("\n# Nothing to add: every call target this run reached was already "
                                   "translated.\n"),
              std::string::npos);
}

TEST_F(Outputs, ASuggestionThatCannotBeWrittenSaysSoAndTheRunStillSucceeds) {
    // The folder "missing" is never created, so neither file can be opened.
    const std::string file = (dir / "missing" / "suggest.toml").string();
    const std::string wav = (dir / "missing" / "a.wav").string();
    const ChildResult r = relocate({"--suggest-config", file, "--wav", wav});
    EXPECT_EQ(r.exit_code, 0);
    // Comparing the whole of standard error fixes the order too: the recording is written before
    // the suggestion, as in the run with every output.
    EXPECT_EQ(r.err, "cannot write " + wav + "\ncannot write " + file + "\n");
    EXPECT_EQ(r.out.find("wrote "), std::string::npos) << r.out;
}

// The run's report where it depends on the guest alone; the host's lines
// vary and are only checked for their form.
TEST_F(Outputs, TheReportOfTheTestTitle) {
    const fs::path report = dir / "report.txt";
    // The fixed clock seed and a card file that does not exist yet give the guest the same start
    // each time, which an exact comparison of the report needs.
    const ChildResult r = run_child({TITLE, "--config", CONFIG, "--max-frames", "120", "--rtc-seed", "1000",
                                     "--card", (dir / "card.bin").string(), "--report", report.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(read_text(report));
    std::string text, line;
    while (std::getline(lines, line)) {
        double seconds, ratio, cycles;
        // sscanf returns how many figures it read. Only a line whose figures all parse is replaced
        // by fixed text; one in another form stays as it is and shows up in the comparison below.
        if (std::sscanf(line.c_str(), "host: %lf s (%lfx real time)", &seconds, &ratio) == 2) {
            line = "host: (varies)";
        } else if (std::sscanf(line.c_str(), "game thread: %lf G CPU cycles", &cycles) == 1) {
            line = "game thread: (varies)";
        }
        text += line + "\n";
    }
    // The title makes 240 such calls, two in each of the 120 frames, but the report lists only 32
    // of them one by one.
    std::string calls;
    for (int i = 0; i < 32; ++i) calls += "  0x8c010a00 called from 0x8c010a00\n";
    // The timer count follows from the samples: 88458 / 256 gives 345 whole overflows, and three
    // timers make 1035. The time is 401159160 / 200000000 = 2.0058, printed as 2.006.
    EXPECT_EQ(
        text,
        "stop: frame limit\n"
        "guest: 2.006 s (401159160 cycles), 120 frames, pc 0x8c010a4a\n"
        "host: (varies)\n"
        "game thread: (varies)\n"
        "interrupts delivered: 240 (max nesting 1), traps: 0\n"
        "task-switching RTEs: 0\n"
        "syscalls: sysinfo=3\n"
        "GD-ROM sectors read: 0\n"
        "PVR: 0 TA chunks, 0 list inits, 0 renders (0 done), 0 frame swaps, 0 texture words, 0 yuv words\n"
        "memory card: 0 block reads, 1 block writes, 0 media-info reads, 0 screen writes\n"
        "maple frames by recipient: 01:1 20:120\n"
        "maple frames by command: 09:120 0c:1\n"
        "maple: 121 transfers, 121 frames, 0 to empty ports, 120 pad polls\n"
        "ch2 DMA: 0 transfers (0 TA bytes, 0 texture bytes, 0 refused), 0 sort-DMA starts, 0 manual DMAC "
        "transfers\n"
        "image bytes changed in RAM: 0 range(s)\n"
        "G2 DMA: 0 transfers (0 bytes, 0 to sound RAM), 0 refused\n"
        // 401,159,160 cycles are 88,458 samples; each timer overflows every 256.
        "AICA: arm7 held at pc 0x00000000, 88458 samples, 0 ARM instructions, 0 FIQs, 0 SWIs, 0 undefined, "
        "1035 timer irqs, 0 SH-4 irq raises, 0 channel writes, 0 dsp writes (0 to its work registers); "
        "mixer: "
        "0 key-ons, 0 channels active, 0 of 88458 samples non-zero, dsp stopped; SCPU sh4->arm 0, arm->sh4 "
        "0; "
        "reg writes sh4 0 arm 0\n"
        "holly: ISTNRM 00000010 ISTEXT 00000000 IML2NRM 00000000 IML4NRM 00000000 IML6NRM 00001008 IML2EXT "
        "00000000 IML4EXT 00000000 IML6EXT 00000000; GD-ROM DMA irq clear\n"
        "untranslated call targets: 240\n"
        "0x8c010a00 r4 x240\n" +
            calls +
            "  0x8c010a00: in the image, 2124 bytes of it, but discovery never reached it (add to "
            "[functions] extra)\n"
            "unmapped memory accesses: 0\n");
}

// The guest's FPSCR leaves the thread that ran it rounding toward zero; the
// report's figures still round to nearest.
TEST_F(Outputs, FiguresPrintRoundedToNearest) {
    const ChildResult r = run_child({TITLE, "--config", CONFIG, "--max-frames", "120"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    unsigned long long cycles = 0;
    const size_t at = r.out.find("\nguest: ");
    ASSERT_NE(at, std::string::npos);
    const size_t open = r.out.find('(', at);
    // The expected text is worked out from the whole cycle count in the same line, which no
    // rounding mode touches.
    ASSERT_EQ(std::sscanf(r.out.c_str() + open, "(%llu cycles)", &cycles), 1);
    // Prints the figure under a given rounding mode, which affects both the division and snprintf,
    // then restores the mode so later code in the test process is unaffected. For 401159160
    // cycles, nearest gives 2.006 and toward zero gives 2.005.
    auto format = [cycles](int mode) {
        const int saved = std::fegetround();
        std::fesetround(mode);
        char text[32];
        std::snprintf(text, sizeof text, "guest: %.3f s", static_cast<double>(cycles) / 200'000'000.0);
        std::fesetround(saved);
        return std::string(text);
    };
    // Only a figure that the two modes print differently shows anything.
    ASSERT_NE(format(FE_TONEAREST), format(FE_TOWARDZERO));
    // at is the newline before "guest: ", hence the 1. Only as many characters as the expected
    // text has are compared.
    EXPECT_EQ(r.out.substr(at + 1, format(FE_TONEAREST).size()), format(FE_TONEAREST));
}

// Collects the offsets that the profile records inside the executable, has addr2line turn them
// into names, and looks for the function that runs the guest.
TEST_F(Outputs, TheHostProfileOfAGuestRunNamesFunctionsOfTheExecutable) {
    const fs::path profile = dir / "profile.txt";
    const ChildResult r = run_child({TITLE, "--config", CONFIG, "--max-frames", "1200", "--profile",
                                     profile.string(), "--profile-interval", "50"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // An interval below 100 microseconds becomes 100.
    EXPECT_NE(r.out.find("profile: sampling the game thread every 100 us into " + profile.string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" written to " + profile.string() + "\n"), std::string::npos) << r.out;

    std::istringstream lines(read_text(profile));
    std::string line;
    std::getline(lines, line);
    unsigned long long samples = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "# kelvara host profile: %llu samples", &samples), 1) << line;
    EXPECT_GT(samples, 0u);
    // Frames in the executable read as its file name, a plus sign and a hexadecimal offset. Frames
    // of other modules do not start this way and are passed over.
    const std::string module = fs::path(TITLE).filename().string() + "+";
    std::set<std::string> offsets;
    while (std::getline(lines, line)) {
        // The stack starts after the first space of a line, with its frames separated by
        // semicolons. Without a space, find returns npos, the 1 wraps it to 0, and the whole line
        // is taken.
        std::istringstream frames(line.substr(line.find(' ') + 1));
        std::string frame;
        while (std::getline(frames, frame, ';')) {
            // The set drops repeated offsets, and the limit of 200 keeps the command line built
            // from them short.
            if (frame.rfind(module, 0) == 0 && offsets.size() < 200)
                offsets.insert("0x" + frame.substr(module.size()));
        }
    }
    // Without an address on its command line, addr2line would read addresses from standard input
    // instead.
    ASSERT_FALSE(offsets.empty());
    // -f prints the function's name on a line of its own, and -C restores its C++ form with the
    // parameter types, which the check below expects.
    std::string command = "addr2line -f -C -e " + TITLE;
    for (const std::string& o : offsets) command += " " + o;
    const std::string names = transcript(command);
    // The guest ran inside run_game on every sample.
    EXPECT_NE(names.find("run_game(RunContext&)\n"), std::string::npos) << names;
}

}  // namespace
