// Start-up and the run in process, over the test title's translated entry:
// the register-block map and the event ids in their order, the start-up
// failures with their messages and exit codes, the press list and the
// per-frame hook, and the stop reasons with the extensions' view of a run.
#include "driver/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/sh4/runtime.h"
#include "support/console_flash.h"
#include "support/files.h"
#include "support/switches.h"

namespace fs = std::filesystem;

namespace {

// Records what a run tells the extensions.
struct RecordingExtension : zarn::host::Extension {
    const char* name() override { return "recorder"; }
    void on_start(zarn::System&) override { ++starts; }
    void on_frame(zarn::System&) override { ++frames; }
    void on_stop(zarn::System&, const char* reason) override {
        ++stops;
        last_reason = reason;
    }
    int starts = 0;
    int stops = 0;
    uint64_t frames = 0;
    std::string last_reason;
};
RecordingExtension recorder;
[[maybe_unused]] const bool recorder_registered = (zarn::host::extensions().push_back(&recorder), true);

using zarn::test::read_text;
using zarn::test::write_file;

// A folder of its own per test, with configurations written into it.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("startup_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        options.config = TEST_TITLE_DIR "/drivertest.toml";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A configuration over the test title's disc; binary and digest as given.
    std::string config(const std::string& binary, const std::string& sha1, uint32_t load = 0x8C010000,
                       uint32_t entry = 0x8C010000, bool with_disc = true) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "[game]\nid = \"t\"\ntitle = \"T\"\n[disc]\n%ssha1_1st_read = \"%s\"\n"
                      "[binary]\npath = \"%s\"\nload_address = 0x%08X\nentry = 0x%08X\n",
                      with_disc ? "image = \"" TEST_TITLE_DIR "/drivertest.gdi\"\n" : "", sha1.c_str(),
                      binary.c_str(), load, entry);
        const fs::path path = dir / ("t" + std::to_string(configs++) + ".toml");
        std::ofstream(path) << text;
        return path.string();
    }

    // start_up with standard error captured.
    std::optional<int> start(RunState& state) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        std::optional<int> code = start_up(state, options);
        err = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return code;
    }

    int run() {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int code = run_driver(options, "prog");
        err = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return code;
    }

    static std::string boot_sha1() {
        const std::string toml = read_text(TEST_TITLE_DIR "/drivertest.toml");
        const size_t at = toml.find("sha1_1st_read = \"") + 17;
        return toml.substr(at, 40);
    }

    fs::path dir;
    int configs = 0;
    RunOptions options;
    std::string out, err;
};

struct Range {
    uint32_t start, end;
    bool operator==(const Range&) const = default;
};

std::vector<Range> ranges(const std::vector<zarn::mem::MmioRange>& map) {
    std::vector<Range> r;
    for (const auto& m : map) r.push_back({m.start, m.end});
    return r;
}

TEST_F(StartUp, BuildsTheRegisterMapsAndEventsInTheirOrder) {
    options.sample = 1000;
    RunState state;
    ASSERT_EQ(start(state), std::nullopt) << err;
    const zarn::mem::ConsoleMemory& memory = state.system->memory;
    const std::vector<Range> area = {
        {0x005F6900, 0x005F6940}, {0x005F80C8, 0x005F80E4}, {0x005F810C, 0x005F8110},
        {0x005F8000, 0x005FA000}, {0x10000000, 0x12000000}, {0x005F6800, 0x005F6900},
        {0x005F6940, 0x005F6960}, {0x005F7400, 0x005F7500}, {0x005F7800, 0x005F7900},
        {0x005F7C00, 0x005F7D00}, {0x005F6C00, 0x005F6D00}, {0x00700000, 0x00708000},
        {0x00710000, 0x00710100},
    };
    EXPECT_EQ(ranges(memory.area_map), area);
    EXPECT_EQ(memory.area_map[3].handler, state.core.get());
    EXPECT_EQ(memory.area_map[4].handler, state.core.get());
    EXPECT_EQ(memory.area_map[5].handler, state.sys_block.get());
    EXPECT_EQ(memory.area_map[8].handler, state.g2_dma.get());
    EXPECT_EQ(memory.area_map[10].handler, state.maple.get());
    EXPECT_EQ(memory.area_map[11].handler, static_cast<zarn::mem::MmioHandler*>(state.aica.get()));
    EXPECT_EQ(memory.area_map[12].handler, state.rtc.get());
    // The mixer follows the run's soft-clip flag and the sink reads the ARM7's pc.
    EXPECT_EQ(state.aica->mixer.soft_clip, &state.audio.soft_clip);
    EXPECT_EQ(state.audio.arm7_pc, &state.aica->arm7.pc);
    const std::vector<Range> p4 = {
        {0xFFD00000, 0xFFD00010}, {0xFFD80000, 0xFFD80030}, {0xFFA00000, 0xFFA00044},
        {0xF0000000, 0xF8000000}, {0xFF800000, 0xFF800050}, {0xFF200000, 0xFF200024},
        {0xFFC00000, 0xFFC00010}, {0xFFC80000, 0xFFC80040}, {0xFFE80000, 0xFFE80028},
    };
    EXPECT_EQ(ranges(memory.p4_map), p4);
    EXPECT_EQ(memory.p4_map[2].handler, state.dmac.get());
    EXPECT_EQ(memory.p4_map[8].handler, state.serial.get());
    EXPECT_EQ(memory.area_map[7].handler, &state.plain_blocks->g1);
    EXPECT_EQ(memory.p4_map[3].handler, &state.plain_blocks->cache_arrays);
    EXPECT_EQ(memory.p4_map[7].handler, &state.plain_blocks->sh4_rtc);

    std::vector<std::string> names;
    for (const auto& e : state.system->scheduler.events) names.push_back(e.name);
    const std::vector<std::string> expected = {"tmu0",       "tmu1",        "tmu2",  "spg-line", "gdrom-hle",
                                               "pvr-render", "g2dma",       "g2dma", "g2dma",    "g2dma",
                                               "maple-dma",  "aica.sample", "rtc",   "watchdog", "sampler"};
    EXPECT_EQ(names, expected);
    const auto& due = state.system->scheduler.due;
    EXPECT_EQ(due[11], zarn::aica::SAMPLE_CYCLES);  // the sound chip's first sample
    EXPECT_EQ(due[12], 200'000'000u);
    EXPECT_EQ(due[13], state.system->spg.line_period);
    EXPECT_EQ(due[14], 1000u);

    // Port A: the card only with --card, the controller, the vibration pack.
    EXPECT_EQ(state.maple->main_units[0].get(), state.controller);
    EXPECT_EQ(state.maple->sub_units[0][0], nullptr);
    EXPECT_NE(dynamic_cast<zarn::maple::VibrationPack*>(state.maple->sub_units[0][1].get()), nullptr);
    EXPECT_EQ(state.controller->state.buttons, 0xFFFF);

    // The boot file came off the disc and lies at its load address; the RAM
    // copy is of the boot sectors as the BIOS left them.
    ASSERT_FALSE(state.boot_program.empty());
    EXPECT_EQ(std::memcmp(state.system->memory.ram.get() + 0x10000, state.boot_program.data(),
                          state.boot_program.size()),
              0);
    ASSERT_EQ(state.ram_copy.size(), 0x8000u);
    EXPECT_EQ(std::memcmp(state.ram_copy.data(), "DRIVERTEST", 10), 0);
    EXPECT_EQ(state.bios->region[1], 1);
    EXPECT_GE(recorder.starts, 1);
}

TEST_F(StartUp, LeavesTheG1StubOutWhenAsked) {
    RunState state;
    const auto code = [&] {
        zarn::test::ScopedSwitch no_stub("ZARN_NO_G1_STUB", "");
        return start(state);
    }();
    ASSERT_EQ(code, std::nullopt) << err;
    for (const auto& m : state.system->memory.area_map) EXPECT_NE(m.start, 0x005F7400u);
    EXPECT_EQ(state.system->memory.read32(0xA05F7400), 0u);
    EXPECT_GE(state.system->memory.faults.total, 1u);
}

struct Failure {
    const char* name;
    int code;
    std::string message;  // the start of standard error
};

TEST_F(StartUp, FailuresEndWithTheirMessagesAndExitCodes) {
    const std::string sha1 = boot_sha1();
    const std::string wrong(40, '0');
    const fs::path big = dir / "big.bin";
    write_file(big, std::vector<uint8_t>(0x2000, 0x09));
    const fs::path small_card = dir / "card.bin";
    write_file(small_card, std::vector<uint8_t>(4096, 0x5A));
    std::string upper = sha1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string config;
        std::function<void(RunOptions&)> set;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {(dir / "none.toml").string(), {}, 2, "cannot open "},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.disc = (dir / "x.gdi").string(); }, 2, "disc: "},
        {config("absent.bin", wrong),
         {},
         3,
         "disc: 1ST_READ.BIN has SHA-1 " + sha1 + ", but this build was made from " + wrong +
             ".\nThis is a different release or revision of the game; it cannot run here.\n"},
        {config("absent.bin", upper), {}, 3, "disc: "},
        {config("absent.bin", sha1, 0x8C010000, 0x8C010000, false),
         {},
         2,
         "cannot read " + (dir / "absent.bin").string() + "\n"},
        {config(big.string(), "", 0x8C010000, 0x8C010000, false), [](RunOptions& o) { o.mods = {"/tmp"}; }, 2,
         "--mod needs a disc image (--disc or [disc] image)\n"},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.flash = (dir / "no-flash.bin").string(); }, 2,
         "--flash " + (dir / "no-flash.bin").string() + ": expected 131072 bytes, got 0\n"},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.card = small_card.string(); }, 2,
         small_card.string() + " is not a memory card image: a card is exactly 131072 bytes.\n"},
        {config("absent.bin", sha1),
         [&](RunOptions& o) {
             o.card = (dir / "new.bin").string();
             o.no_create_card = true;
         },
         2, "no memory card at " + (dir / "new.bin").string() + " (drop --no-create-card to make one)\n"},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.card = (dir / "none" / "c.bin").string(); }, 2,
         "cannot create a memory card at "},
        // Without a display the window cannot open.
        {config("absent.bin", sha1),
         [](RunOptions& o) {
             unsetenv("DISPLAY");
             unsetenv("WAYLAND_DISPLAY");
             o.window = true;
         },
         2, "window: SDL_Init: "},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.write_hash = (dir / "none" / "h.txt").string(); },
         2, "cannot write " + (dir / "none" / "h.txt").string() + "\n"},
        {config("absent.bin", sha1), [&](RunOptions& o) { o.write_log = (dir / "none" / "l.txt").string(); },
         2, "cannot write "},
        {config(big.string(), "", 0x8C020000, 0x8C020000),
         {},
         2,
         "no translated function at entry 0x8c020000\n"},
        // Refused before it is copied past the end of RAM.
        {config(big.string(), "", 0x8CFFF000, 0x8C010000),
         {},
         2,
         "boot program " + big.string() + " is 8192 bytes"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        options = RunOptions{};
        options.config = cases[i].config;
        if (cases[i].set) cases[i].set(options);
        RunState state;
        const int starts = recorder.starts;
        EXPECT_EQ(start(state), cases[i].code);
        // Where the window's libraries said something first, on a line of its own.
        const size_t line = err.rfind('\n', err.find(cases[i].message));
        const size_t at = line == std::string::npos || !options.window ? 0 : line + 1;
        EXPECT_EQ(err.substr(at, cases[i].message.size()), cases[i].message) << err;
        EXPECT_EQ(recorder.starts, starts);  // no on_start for a run that failed to start
    }
    EXPECT_EQ(read_text(small_card), std::string(4096, 0x5A));  // left as it was
}

// Outside files that are not plain files, or far larger than they may be: each
// is looked at before it is read and read no further than its largest size,
// so none of these blocks, runs out of memory or takes long.
TEST_F(StartUp, FilesThatAreNotFilesOrTooLargeAreRefused) {
    const std::string sha1 = boot_sha1();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse, so they cost no disk: 64 GiB, and a byte past each bound.
    const auto sized = [&](const std::string& name, uintmax_t size) {
        const fs::path path = dir / name;
        std::ofstream{path};
        fs::resize_file(path, size);
        return path.string();
    };
    const std::string huge = sized("huge.bin", uintmax_t{64} << 30);
    const std::string flash_plus_one = sized("flash.bin", 131073);
    const std::string boot_plus_one = sized("boot.bin", 4097);
    // A configuration of exactly 1 MiB loads; one byte more is refused.
    const std::string fits = config(TEST_TITLE_BOOT, "");
    std::string text = read_text(fits) + "#";
    text.resize(1 << 20, ' ');
    write_file(dir / "fits.toml", std::vector<uint8_t>(text.begin(), text.end()));
    text += ' ';
    write_file(dir / "over.toml", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string over = (dir / "over.toml").string();

    struct Case {
        std::string config;
        std::string flash;
        std::optional<int> code;
        std::string message;  // all of standard error
    };
    const std::vector<Case> cases = {
        // The configuration reports as a file that cannot be opened.
        {"/dev/zero", "", 2, "cannot open /dev/zero\n"},
        {fifo, "", 2, "cannot open " + fifo + "\n"},
        {huge, "", 2, huge + ": configuration larger than 1 MiB\n"},
        {over, "", 2, over + ": configuration larger than 1 MiB\n"},
        {(dir / "fits.toml").string(), "", std::nullopt, ""},
        // The boot program falls back to the disc's boot file, as for a missing file...
        {config("/dev/zero", sha1), "", std::nullopt, ""},
        {config(fifo, sha1), "", std::nullopt, ""},
        // ...or, without a disc, cannot be read.
        {config("/dev/zero", sha1, 0x8C010000, 0x8C010000, false), "", 2, "cannot read /dev/zero\n"},
        {config(fifo, sha1, 0x8C010000, 0x8C010000, false), "", 2, "cannot read " + fifo + "\n"},
        {config(huge, "", 0x8C010000), "", 2,
         "boot program " + huge +
             " is 68719476736 bytes, but only 16711680 bytes of RAM lie above its load "
             "address 0x8c010000\n"},
        {config(boot_plus_one, "", 0x8CFFF000), "", 2,
         "boot program " + boot_plus_one +
             " is 4097 bytes, but only 4096 bytes of RAM lie above its load "
             "address 0x8cfff000\n"},
        // The flash reads as 0 bytes, or says how large it is.
        {config("absent.bin", sha1), "/dev/zero", 2, "--flash /dev/zero: expected 131072 bytes, got 0\n"},
        {config("absent.bin", sha1), fifo, 2, "--flash " + fifo + ": expected 131072 bytes, got 0\n"},
        {config("absent.bin", sha1), dir.string(), 2,
         "--flash " + dir.string() + ": expected 131072 bytes, got 0\n"},
        {config("absent.bin", sha1), huge, 2,
         "--flash " + huge + ": expected 131072 bytes, got 68719476736\n"},
        {config("absent.bin", sha1), flash_plus_one, 2,
         "--flash " + flash_plus_one + ": expected 131072 bytes, got 131073\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].config + " " + cases[i].flash);
        options = RunOptions{};
        options.config = cases[i].config;
        options.flash = cases[i].flash;
        RunState state;
        EXPECT_EQ(start(state), cases[i].code);
        EXPECT_EQ(err, cases[i].message);
        if (!cases[i].code) {
            EXPECT_EQ(state.boot_program.size(), fs::file_size(TEST_TITLE_BOOT));
        }
    }
}

// A damaged CHD says which hunk failed and why, where it would otherwise seem
// to hold no file system.
TEST_F(StartUp, ADamagedCompressedDiscNamesTheHunkThatFailed) {
    std::vector<uint8_t> chd = zarn::test::read_bytes(TEST_TITLE_DIR "/drivertest.chd");
    ASSERT_GT(chd.size(), 124u);
    const auto u64_at = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v = v << 8 | chd[at + i];
        return v;
    };
    // A version 5 header: the hunk map's and the first metadata entry's offsets;
    // each entry: tag, flags, a 24-bit length, the next entry's offset, the text.
    const uint64_t map = u64_at(40);
    uint64_t data = 124;
    for (uint64_t entry = u64_at(48); entry != 0; entry = u64_at(entry + 8)) {
        ASSERT_LT(entry + 16, chd.size());
        const uint64_t length = uint64_t{chd[entry + 5]} << 16 | chd[entry + 6] << 8 | chd[entry + 7];
        data = std::max(data, entry + 16 + length);
    }
    ASSERT_LT(data, map);
    // Every compressed hunk damaged; the header, map and metadata left whole.
    for (uint64_t i = data; i < map; ++i) chd[i] ^= 0x5A;
    const fs::path damaged = dir / "damaged.chd";
    write_file(damaged, chd);
    options.config = config("absent.bin", boot_sha1());
    options.disc = damaged.string();
    RunState state;
    EXPECT_EQ(start(state), 2);
    // "disc: hunk N of PATH cannot be read: decompression error"
    const std::string head = "disc: hunk ";
    const std::string tail = " of " + damaged.string() + " cannot be read: decompression error\n";
    ASSERT_GT(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    const std::string hunk = err.substr(head.size(), err.size() - head.size() - tail.size());
    EXPECT_TRUE(std::all_of(hunk.begin(), hunk.end(), [](char c) { return c >= '0' && c <= '9'; })) << err;
}

TEST_F(StartUp, AnExtractedBinaryIsTakenWithoutADigestCheck) {
    // The disc is still opened, but its boot file and the digest are not looked at.
    options.config = config(TEST_TITLE_BOOT, std::string(40, '0'));
    RunState state;
    ASSERT_EQ(start(state), std::nullopt) << err;
    EXPECT_NE(state.disc, nullptr);
    EXPECT_EQ(fs::file_size(TEST_TITLE_BOOT), state.boot_program.size());

    options.disc = (dir / "missing.cue").string();
    RunState failed;
    EXPECT_EQ(start(failed), 2);
    EXPECT_EQ(err.substr(0, 6), "disc: ");
}

TEST_F(StartUp, FlashAndCardMessages) {
    const fs::path flash = dir / "flash.bin";
    write_file(flash, std::vector<uint8_t>(131072, 0xFF));
    options.flash = flash.string();
    options.card = (dir / "card.bin").string();
    {
        RunState state;
        ASSERT_EQ(start(state), std::nullopt) << err;
        EXPECT_NE(out.find("flash: loaded " + flash.string() + "\n"), std::string::npos) << out;
        // An erased image is formatted in memory, and the run says so.
        EXPECT_NE(out.find("flash: " + flash.string() +
                           " is not a console flash image: every byte is erased; formatted a fresh one for "
                           "this run, the file unchanged\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("memory card " + options.card + ": created, formatted and empty\n"),
                  std::string::npos);
        EXPECT_EQ(state.maple->sub_units[0][0].get(), state.card);
    }
    EXPECT_EQ(fs::file_size(options.card), 131072u);
    // A console's own image, whose texts are not ours, is the guest's as it is.
    const std::vector<uint8_t> console = zarn::test::console_flash();
    write_file(flash, console);
    RunState again;
    ASSERT_EQ(start(again), std::nullopt) << err;
    EXPECT_NE(out.find("memory card " + options.card + ": formatted\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("is not a console flash image"), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(again.system->memory.flash.get(), console.data(), console.size()), 0);
}

TEST_F(StartUp, SeedsTheClockAndNamesTheReplayComparison) {
    options.rtc_seed = 1000;
    options.replay_only = "0x8c010000,0x8c010100,x";
    RunState state;
    ASSERT_EQ(start(state), std::nullopt) << err;
    EXPECT_EQ(state.rtc->seconds, 1000u + 631152000u);
    EXPECT_EQ(state.replay.functions, (std::vector<uint32_t>{0x8c010000, 0x8c010100}));
    EXPECT_EQ(zarn::sh4::replay_context(), &state.replay);
    EXPECT_NE(out.find("replay: comparing the named functions against the interpreter\n"), std::string::npos);

    RunState now;
    options = RunOptions{};
    options.config = TEST_TITLE_DIR "/drivertest.toml";
    ASSERT_EQ(start(now), std::nullopt) << err;
    const uint64_t seconds = zarn::host::platform::wall_seconds() + 631152000u;
    EXPECT_NEAR(static_cast<double>(now.rtc->seconds), static_cast<double>(static_cast<uint32_t>(seconds)),
                5.0);
}

TEST_F(StartUp, TheSoundChipFeedsTheRecording) {
    options.wav = (dir / "unused.wav").string();
    options.soft_clip = true;
    RunState state;
    ASSERT_EQ(start(state), std::nullopt) << err;
    EXPECT_TRUE(state.audio.soft_clip);
    zarn::mem::ConsoleMemory& memory = state.system->memory;
    // Voice 0 plays a constant 0x1234 in 16-bit PCM at full level, keyed on through the bus.
    for (uint32_t i = 0; i < 16; ++i) memory.write16(0xA0800000 + 2 * i, 0x1234);
    memory.write32(0xA0702800, 0x000F);           // MVOL 15
    memory.write32(0xA070000C, 16);               // LEA
    memory.write32(0xA0700010, 0x001F);           // AR 31
    memory.write32(0xA0700014, 0x3C00);           // KRS 15
    memory.write32(0xA0700024, 0x0F00);           // DISDL 15
    memory.write32(0xA0700028, 0x0060);           // VOFF, no filter
    memory.write32(0xA0700000, 0xC000 | 0x0200);  // key on, looped
    zarn::sched::Scheduler& scheduler = state.system->scheduler;
    scheduler.run_until(4 * zarn::aica::SAMPLE_CYCLES);
    EXPECT_EQ(state.audio.recording, (std::vector<int16_t>(8, 0x1234)));
    EXPECT_EQ(state.aica->mixer.key_ons, 1u);
    EXPECT_EQ(state.audio.histogram[0], 4u);
}

TEST(PressList, ParsesItemsAndSkipsTheRest) {
    const std::vector<PressEvent> list = parse_press_list("start@600,bogus@10,a@0x10,,b,x@");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].frame, 600u);
    EXPECT_EQ(list[0].mask, 0x0008);
    EXPECT_EQ(list[1].frame, 16u);
    EXPECT_EQ(list[1].mask, 0x0004);
    EXPECT_EQ(list[2].frame, 0u);  // no digits read as 0
    EXPECT_EQ(list[2].mask, 0x0400);
    const char* names[] = {"c", "b", "a", "start", "up", "down", "left", "right", "z", "y", "x"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(press_button_mask(names[i]), 1u << i);
    EXPECT_EQ(press_button_mask("Start"), 0);
}

TEST(FrameHook, HoldsEachPressForEightFramesAndCombinesThem) {
    zarn::System system;
    zarn::maple::Bus bus(system.scheduler, system.holly_intc, system.memory);
    zarn::maple::Controller controller;
    const std::vector<PressEvent> presses = parse_press_list("start@100,a@100,b@104");
    struct Expect {
        uint64_t frame;
        uint16_t buttons;
    };
    const uint64_t frames_before = recorder.frames;
    for (const Expect& e : {Expect{99, 0xFFFF},
                            {100, 0xFFF3},
                            {104, 0xFFF1},
                            {107, 0xFFF1},
                            {108, 0xFFFD},
                            {111, 0xFFFD},
                            {112, 0xFFFF}}) {
        system.spg.frame_count = e.frame;
        frame_hook(system, presses, controller, bus);
        EXPECT_EQ(controller.state.buttons, e.buttons) << e.frame;
    }
    EXPECT_EQ(recorder.frames, frames_before + 7);

    // Without presses the word is left to whoever writes it.
    controller.state.buttons = 0x1234;
    frame_hook(system, {}, controller, bus);
    EXPECT_EQ(controller.state.buttons, 0x1234);
}

TEST(VibrationPack, ForwardsToTheRumbleFunctionOnlyOnceBound) {
    RumbleFunction rumble;
    auto pack = make_vibration_pack(rumble, 2);
    EXPECT_EQ(pack->auto_stop_ms, 5000u);
    pack->rumble(1.0f, 100);  // empty: nothing happens
    unsigned port = 9;
    float strength = 0;
    unsigned duration = 0;
    rumble = [&](unsigned p, float s, unsigned d) { port = p, strength = s, duration = d; };
    pack->rumble(0.5f, 250);
    EXPECT_EQ(port, 2u);
    EXPECT_EQ(strength, 0.5f);
    EXPECT_EQ(duration, 250u);
    destroy_vibration_pack(pack.release());  // under the sanitizers: nothing leaks or is freed twice
    EXPECT_EQ(make_memory_card()->image, std::vector<uint8_t>(131072, 0));
}

TEST_F(StartUp, RunsStopAndTellTheExtensions) {
    // The frame limit.
    options.max_frames = 100;
    int stops = recorder.stops;
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(recorder.stops, stops + 1);
    EXPECT_EQ(recorder.last_reason, "frame limit");
    EXPECT_NE(out.find("stop: frame limit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("serial output ("), std::string::npos);
    EXPECT_GT(guest_thread_cycles, 0u);

    // The time limit, tested after the frame limit.
    options.max_frames = 0;
    options.max_seconds = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(recorder.last_reason, "time limit");

    // --stop-on-ta without display-list data.
    options.max_seconds = 0;
    options.max_frames = 10;
    options.stop_on_ta = true;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(recorder.last_reason, "frame limit");

    // An entry function that returns at once: RTS and its delay slot.
    const fs::path returns = dir / "returns.bin";
    write_file(returns, {0x0B, 0x00, 0x09, 0x00});
    options = RunOptions{};
    options.config = config(returns.string(), "", 0x8C010000, 0x8C010000, false);
    EXPECT_EQ(run(), 0) << err;
    EXPECT_NE(out.find("stop: returned from the entry function\n"), std::string::npos) << out;

    // A fault: the run still ends with its output, and exit code 1.
    const fs::path garbage = dir / "garbage.bin";
    write_file(garbage, {0xFF, 0xFF, 0xFF, 0xFF});
    options.config = config(garbage.string(), "", 0x8C010000, 0x8C010000, false);
    stops = recorder.stops;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err.substr(0, 45), "fault: unimplemented instruction 0xffff at 0x") << err;
    EXPECT_NE(err.find("(hooks at fault: 0x"), std::string::npos);
    EXPECT_NE(out.find("stop: fault\n"), std::string::npos);
    EXPECT_EQ(recorder.stops, stops + 1);
    EXPECT_EQ(recorder.last_reason, "fault");
}

TEST_F(StartUp, WritesTheWriteHashTrailerAndLog) {
    options.max_frames = 20;
    options.rtc_seed = 7;
    options.write_hash = (dir / "hash.txt").string();
    options.write_log = (dir / "log.txt").string();
    options.write_log_first = 100;
    options.write_log_count = 5;
    ASSERT_EQ(run(), 0) << err;
    EXPECT_NE(out.find("wrote " + options.write_hash + ": "), std::string::npos) << out;
    EXPECT_NE(out.find("wrote " + options.write_log + "\n"), std::string::npos) << out;
    const std::string hash = read_text(options.write_hash);
    EXPECT_EQ(hash.rfind("# frame cycles hash writes\n", 0), 0u);
    // The trailer: the frame the run stopped at, and the count the message gives.
    const size_t last = hash.rfind('\n', hash.size() - 2) + 1;
    unsigned long long frame = 0, cycles = 0, value = 0, writes = 0;
    ASSERT_EQ(std::sscanf(hash.c_str() + last, "%llu %llu %llx %llu", &frame, &cycles, &value, &writes), 4);
    EXPECT_EQ(frame, 20u);
    EXPECT_NE(out.find(": " + std::to_string(writes) + " writes hashed\n"), std::string::npos) << out;
    const std::string log = read_text(options.write_log);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
    EXPECT_EQ(log.rfind("100 ", 0), 0u) << log;
}

}  // namespace
