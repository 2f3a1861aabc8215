// Whole headless runs of the executables in child processes: the test title
// from each disc image, scripted presses, write hashes, the memory card, the
// interpreter, the boot-file check, the port without a translation, and the
// crash filter installed by main.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/files.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

const std::string TITLE = TEST_TITLE_EXE;
const std::string CONFIG = TEST_TITLE_DIR "/drivertest.toml";
const std::string DISC = TEST_TITLE_DIR "/drivertest";

using zarn::test::read_text;

// The text after "serial output (N bytes):\n".
std::string serial_output(const std::string& out) {
    const size_t at = out.find("serial output (");
    if (at == std::string::npos) return {};
    return out.substr(out.find('\n', at) + 1);
}

class Runs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("runs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ChildResult title(std::vector<std::string> args) {
        args.insert(args.begin(), {TITLE, "--config", CONFIG});
        return run_child(args);
    }

    fs::path dir;
};

TEST_F(Runs, EachDiscImageRunsToTheFrameLimit) {
    std::string first;
    for (const char* ext : {".gdi", ".cue", ".chd"}) {
        SCOPED_TRACE(ext);
        const ChildResult r = title({"--disc", DISC + ext, "--max-frames", "120"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("stop: frame limit\nguest: 2.0"), std::string::npos) << r.out;
        const std::string serial = serial_output(r.out);
        EXPECT_EQ(serial.rfind("drivertest: boot\nsysinfo: region digits ", 0), 0u) << r.out;
        EXPECT_NE(serial.find("frame 0060: checksum "), std::string::npos) << serial;
        if (first.empty()) first = serial;
        EXPECT_EQ(serial, first);
    }
}

TEST_F(Runs, ScriptedPressChangesWhatTheProgramSays) {
    const ChildResult plain = title({"--max-frames", "120"});
    const ChildResult pressed = title({"--max-frames", "120", "--press", "start@30"});
    ASSERT_EQ(pressed.exit_code, 0) << pressed.err;
    EXPECT_EQ(serial_output(plain.out).find("start down"), std::string::npos);
    const std::string serial = serial_output(pressed.out);
    const size_t down = serial.find(": start down, saved with reply ff\n");
    const size_t up = serial.find(": start up\n");
    ASSERT_NE(down, std::string::npos) << serial;
    ASSERT_NE(up, std::string::npos) << serial;
    EXPECT_LT(down, up);
}

TEST_F(Runs, WriteHashesOfTwoRunsWithOneSeedAreIdentical) {
    const fs::path a = dir / "a.txt", b = dir / "b.txt";
    const ChildResult ra = title({"--max-frames", "90", "--rtc-seed", "12345", "--write-hash", a.string()});
    const ChildResult rb = title({"--max-frames", "90", "--rtc-seed", "12345", "--write-hash", b.string()});
    ASSERT_EQ(ra.exit_code, 0) << ra.err;
    ASSERT_EQ(rb.exit_code, 0) << rb.err;
    EXPECT_NE(ra.out.find("wrote " + a.string() + ": "), std::string::npos) << ra.out;
    const std::string hashes = read_text(a);
    EXPECT_GT(std::count(hashes.begin(), hashes.end(), '\n'), 90);
    EXPECT_EQ(hashes, read_text(b));
}

TEST_F(Runs, AWrongBootFileDigestEndsWithExitCode3) {
    std::string toml = read_text(CONFIG);
    const size_t at = toml.find("sha1_1st_read = \"") + 17;
    toml.replace(at, 40, std::string(40, 'f'));
    const size_t image = toml.find("image = \"") + 9;
    toml.insert(image, TEST_TITLE_DIR "/");
    const fs::path config = dir / "wrong.toml";
    std::ofstream(config) << toml;
    const ChildResult r = run_child({TITLE, "--config", config.string(), "--max-frames", "10"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("but this build was made from ffff"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("stop:"), std::string::npos);
}

TEST_F(Runs, AMissingCardIsCreatedAndHoldsTheSave) {
    const fs::path card = dir / "card.bin";
    const ChildResult r = title({"--max-frames", "60", "--card", card.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("memory card " + card.string() + ": created, formatted and empty\n"),
              std::string::npos);
    EXPECT_NE(serial_output(r.out).find("frame 000a: saved with reply 07\n"), std::string::npos) << r.out;
    const std::string image = read_text(card);
    ASSERT_EQ(image.size(), 131072u);
    EXPECT_EQ(image.substr(200 * 512, 16), std::string("DRIVERTEST SAVE\0", 16));
}

TEST_F(Runs, InterpretedRunGoesTheSameWay) {
    const ChildResult translated = title({"--max-frames", "120", "--press", "start@30"});
    const ChildResult interpreted = title({"--max-frames", "120", "--press", "start@30", "--interpret"});
    ASSERT_EQ(interpreted.exit_code, 0) << interpreted.err;
    EXPECT_NE(interpreted.out.find("stop: frame limit\n"), std::string::npos);
    EXPECT_EQ(serial_output(interpreted.out), serial_output(translated.out));
}

TEST_F(Runs, ThePortWithoutATranslationStopsAtTheEntry) {
    // The framework's settings and the default memory card's folder in the
    // test's folder.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.string()};
    const ChildResult r = run_child({PORT_EXE, "--config", CONFIG}, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "no translated function at entry 0x8c010000\n");
    // Started bare, the launcher opens; with no video driver it cannot, the
    // game starts directly, and there is no configuration beside the program.
    std::vector<std::string> no_video = env;
    no_video.push_back("SDL_VIDEO_DRIVER=none");
    const ChildResult usage = run_child({PORT_EXE}, no_video);
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err,
              "launcher: SDL video: none not available; starting the game directly\n"
              "--config is required\n");
}

TEST_F(Runs, ACrashingRunWritesTheCrashLineAndADump) {
    // The dump goes beside the bindings file, in the per-user folder.
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path card = dir / "card.bin";
    const ChildResult r = run_child(
        {TITLE, "--config", CONFIG, "--card", card.string()},
        {"XDG_DATA_HOME=" + data.string(), "HOME=" + dir.string()},
        [](const std::string& out) { return out.find("memory card") != std::string::npos; }, SIGSEGV);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_NE(r.err.find("\ncrash: exception 0x0000000B at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("crash: minidump written to "), std::string::npos) << r.err;
    int dumps = 0;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (e.path().filename().string().rfind("crash-", 0) == 0 && e.path().extension() == ".dmp") ++dumps;
    }
    EXPECT_EQ(dumps, 1);
}

// Settings and HUD overrides far larger than such files can be (sparse 5 GiB
// files cost no disk) are not read at the port's start: each says so and the
// run goes on. The memory limit turns a read of either into a failed run: a
// 2 GiB address space, or under the sanitizers (which reserve far more than
// that) a refusal of any single allocation above 256 MiB.
TEST_F(Runs, SettingsAndOverridesTooLargeToReadAreNotReadAtTheStart) {
    const fs::path folder = dir / "kelvara";
    fs::create_directories(folder);
    for (const char* name : {"settings.ini", "hud_overrides.ini"}) {
        std::ofstream{folder / name};
        fs::resize_file(folder / name, uint64_t{5} << 30);
    }
    // The settings' folder, and the crash dump's should the run fail.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.string(), "XDG_DATA_HOME=" + dir.string()};
    std::vector<std::string> args = {PORT_EXE, "--config", CONFIG};
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":max_allocation_size_mb=256");
#else
    args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -v 2097152 && exec \"$0\" \"$@\""});
#endif
    const ChildResult r = run_child(args, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "kelvara: " + (folder / "settings.ini").string() +
                         " is 5368709120 bytes, larger than 1 MiB; the defaults are used\n"
                         "kelvara: " +
                         (folder / "hud_overrides.ini").string() +
                         " is 5368709120 bytes, larger than 1 MiB; not read\n"
                         "no translated function at entry 0x8c010000\n");
    EXPECT_EQ(fs::file_size(folder / "settings.ini"), uint64_t{5} << 30);
}

// A render aspect no device can make a target for, up to infinity, ends the
// run with the target's message and the exit code of a window that cannot
// be made, however it is converted on the way.
TEST_F(Runs, AnAspectBeyondAnyDeviceEndsWithTheTargetsMessage) {
    // SDL and the Vulkan driver keep allocations of libraries they unload,
    // which a sanitizer build's leak report cannot tell from the program's.
    const std::vector<std::string> env = {"VK_ICD_FILENAMES=" LAVAPIPE_ICD, "XDG_DATA_HOME=" + dir.string(),
                                          "HOME=" + dir.string(), "ASAN_OPTIONS=detect_leaks=0"};
    for (const char* aspect : {"100", "1e30", "inf"}) {
        SCOPED_TRACE(aspect);
        const ChildResult r = run_child({WITH_XVFB, TITLE, "--config", CONFIG, "--window", "--no-audio",
                                         "--max-frames", "10", "--render-aspect", aspect},
                                        env);
        EXPECT_EQ(r.exit_code, 2);
        const std::string width = std::string(aspect) == "100" ? "48000" : "4294967295";
        const size_t at = r.err.find("window: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(at), "window: an offscreen target of " + width +
                                        "x480 is larger than the device's images (16384)\n");
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

// The frame of the last whole line of a write-hash file so far; 0 before one.
uint64_t last_hashed_frame(const fs::path& file) {
    std::string text;
    try {
        text = read_text(file);
    } catch (const std::runtime_error&) {
        return 0;  // not created yet
    }
    const size_t end = text.rfind('\n');
    if (end == std::string::npos || end == 0) return 0;
    const size_t begin = text.rfind('\n', end - 1);
    const std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1, end);
    return line[0] == '#' ? 0 : std::stoull(line);
}

// A signal to a long headless run stops it at the next frame, as a frame
// limit would, and everything the end of a run writes is still written.
TEST_F(Runs, ASignalStopsAHeadlessRunWithItsOutputs) {
    struct Case {
        int signal;
        const char* stop;
    };
    for (const Case& c :
         {Case{SIGINT, "stop: interrupted by SIGINT\n"}, Case{SIGTERM, "stop: terminated by SIGTERM\n"}}) {
        SCOPED_TRACE(c.stop);
        const fs::path folder = dir / std::to_string(c.signal);
        fs::create_directories(folder);
        const fs::path hashes = folder / "hashes.txt", report = folder / "report.txt",
                       wav = folder / "sound.wav";
        const fs::path card = folder / "card.bin";
        // Sent once the run is well past the card's save at frame 10.
        const ChildResult r = run_child(
            {TITLE, "--config", CONFIG, "--max-frames", "1000000", "--write-hash", hashes.string(),
             "--report", report.string(), "--wav", wav.string(), "--card", card.string()},
            {}, [&](const std::string&) { return last_hashed_frame(hashes) >= 60; }, c.signal);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const size_t stop = r.out.find(c.stop);
        ASSERT_NE(stop, std::string::npos) << r.out;

        // The report on standard output and in its file alike, counting the
        // frames the write-hash file ends with.
        const std::string text = read_text(report);
        EXPECT_EQ(text.rfind(c.stop, 0), 0u) << text;
        EXPECT_EQ(r.out.find(text), stop);
        unsigned long long frames = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + text.find("\nguest: "),
                              "\nguest: %*f s (%*u cycles), %llu frames", &frames),
                  1)
            << text;
        EXPECT_GT(frames, 60u);
        EXPECT_EQ(last_hashed_frame(hashes), frames);

        // The WAV's sizes are those of the samples it holds.
        const std::vector<uint8_t> sound = zarn::test::read_bytes(wav);
        ASSERT_GT(sound.size(), 44u);
        uint32_t riff = 0, data = 0;
        std::memcpy(&riff, sound.data() + 4, 4);
        std::memcpy(&data, sound.data() + 40, 4);
        EXPECT_EQ(data, sound.size() - 44);
        EXPECT_EQ(riff, sound.size() - 8);
        EXPECT_NE(r.out.find("wrote " + wav.string() + ": " + std::to_string(data / 4) + " frames ("),
                  std::string::npos)
            << r.out;

        // The card holds the save, and the serial output follows the report.
        EXPECT_EQ(read_text(card).substr(200 * 512, 16), std::string("DRIVERTEST SAVE\0", 16));
        EXPECT_NE(serial_output(r.out).find("frame 000a: saved with reply 07\n"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

TEST(Audio, AHeadlessRunPlaysOnlyWhenAsked) {
    // SDL's disk driver plays into a file, so what reaches the device can be counted.
    zarn::test::TempDir dir("audio-run");
    const std::string played = (dir / "played.raw").string();
    const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + played,
                                          "SDL_AUDIO_DISK_TIMESCALE=0"};
    const std::vector<std::string> run = {TITLE, "--config", CONFIG, "--max-frames", "60"};

    std::vector<std::string> with_audio = run;
    with_audio.push_back("--audio");
    const ChildResult r = run_child(with_audio, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("audio: playing through the default device\n"), std::string::npos) << r.out;
    unsigned long long samples = 0, blocks = 0, dropped = 0, underruns = 0;
    unsigned queued = 0;
    double ratio = 0;
    const size_t line = r.out.find("audio: ", r.out.find("audio: playing") + 1);
    ASSERT_NE(line, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line,
                          "audio: %llu samples played in %llu blocks, %llu dropped, %llu underruns, %u still "
                          "queued, playback ratio %lf",
                          &samples, &blocks, &dropped, &underruns, &queued, &ratio),
              6)
        << r.out;
    // One guest second of samples, handed over in 512-frame blocks; the last
    // partial block is flushed at the end.
    EXPECT_NEAR(static_cast<double>(samples), 44100.0, 800.0);
    EXPECT_EQ(blocks, (samples + 511) / 512 - dropped / 512);
    EXPECT_GE(ratio, 0.995);
    EXPECT_LE(ratio, 1.005);

    std::vector<std::string> muted = with_audio;
    muted.push_back("--no-audio");
    const ChildResult m = run_child(muted, env);
    ASSERT_EQ(m.exit_code, 0) << m.err;
    EXPECT_EQ(m.out.find("audio: "), std::string::npos) << m.out;
    const ChildResult plain = run_child(run, env);
    EXPECT_EQ(plain.out.find("audio: "), std::string::npos) << plain.out;
}

}  // namespace
