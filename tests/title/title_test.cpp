// Whole headless runs of the test title in child processes: the three image
// forms, scripted presses and what the title does about them, the memory
// card across two runs, a mod folder, the display lists of a frame parsed
// into the scene the title built, the textures they name (as texels and
// decoded), its background plane and its title card, and the interpreter
// against the default run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/pvr/display_list.h"
#include "engine/pvr/framebuffer.h"
#include "engine/pvr/ta_fifo.h"
#include "engine/pvr/texture.h"
#include "support/console_flash.h"
#include "support/expect_vertex.h"
#include "support/guest_image.h"
#include "support/shell.h"
#include "support/texels.h"
#include "title/title_run.h"
#include "title_scene.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/sound.h"

namespace fs = std::filesystem;
using zarn::test::read_bytes;
using zarn::test::read_text;
using zarn::test::TempDir;
using zarn::test::TitleRun;

namespace {

// TITLE_EXE, TITLE_DIR and below them TITLE_SOURCE_DIR and SH4_NM_PATH are macros that no header
// here visibly defines, so a new build target for these tests has to supply them. TITLE_DIR must
// hold the three image forms, the assets folder, test-title.toml and title-bare.elf.
const std::string TITLE = TITLE_EXE;
const std::string DIR = TITLE_DIR;
const std::string CONFIG = DIR + "/test-title.toml";

// A headless run in a folder of its own.
TitleRun run_title(std::vector<std::string> args) {
    // The folder object ends when this function returns, so a file that a test wants to read
    // afterwards goes to a path in the test's own TempDir, passed in args.
    const TempDir folder("title-run");
    // The config goes in front, so whatever a test passes follows it on the command line.
    args.insert(args.begin(), {"--config", CONFIG});
    return zarn::test::run_title_in(folder.path(), TITLE, args);
}

// Every text in order, each after the one before it.
::testing::AssertionResult in_order(const std::string& serial, std::initializer_list<std::string> texts) {
    // Offset just past the last match. Searching from here makes a text that is listed twice need
    // two separate occurrences, while other output may stand between matches.
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = serial.find(t, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << t << "\" missing after offset " << at << " of:\n"
                                                 << serial;
        }
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

// The common reflected CRC-32: it starts from all ones, takes each byte in at the low end and
// inverts the result, so an empty string gives 0. It has to be the same sum the title prints for
// GREETING.TXT.
uint32_t crc32(const std::string& data) {
    uint32_t crc = ~0u;
    // Through unsigned char, since a signed char of 0x80 or more would be sign-extended and spoil
    // the upper 24 bits of the sum.
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Eight digits with leading zeros, as the title prints its sums: 0x1a2b becomes 00001a2b. The
// ninth byte of the buffer is the terminator.
std::string hex8(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

TEST(Title, EveryImageFormGivesTheSameWriteHashes) {
    TempDir dir("title");
    std::string first;
    for (const char* ext : {".gdi", ".cue", ".chd"}) {
        SCOPED_TRACE(ext);
        const fs::path hashes = dir / (std::string("hash") + ext);
        // The seed fixes the clock. Without it the three runs would start from the host's time and
        // could differ for a reason that has nothing to do with the image form.
        const TitleRun r = run_title({"--disc", DIR + "/test-title" + ext, "--max-frames", "90", "--rtc-seed",
                                      "1000", "--write-hash", hashes.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(in_order(r.serial, {"Krellmark test title\n", "disc: GD-ROM, data track 3 at LBA 45000\n",
                                        "disc ok\n", "ready\n"}));
        // The clock beside the sound chip counts from 1950: seed 1000 is 1970 plus 1000 s.
        EXPECT_NE(r.serial.find("clock: 1970-01-01 00:16:40\n"), std::string::npos) << r.serial;
        const std::string text = read_text(hashes);
        // Guards the comparison below, which three empty hash files would also pass.
        EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 90);
        // The first form's hashes become the reference, so its own comparison is trivially true
        // and the .cue and .chd runs do the real checking.
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
    }
}

TEST(Title, BootShowsWhatTheMachineGaveIt) {
    // The date is taken before the run and, if it does not match, again after it, so a run that
    // crosses midnight UTC still passes. The output of date ends in a newline, which is why one is
    // added to the title's day.
    const std::string day_before = zarn::test::run("date -u +%Y-%m-%d");
    // 125 frames, so that the title gets past its second status line at frame 120.
    const TitleRun r = run_title({"--max-frames", "125"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Without a seed the clock reads the host's present date.
    const size_t clock = r.serial.find("clock: ");
    ASSERT_NE(clock, std::string::npos) << r.serial;
    // 7 is the length of the text "clock: " and 10 that of a date such as 1970-01-01.
    const std::string day = r.serial.substr(clock + 7, 10) + "\n";
    EXPECT_TRUE(day == day_before || day == zarn::test::run("date -u +%Y-%m-%d")) << r.serial;
    EXPECT_NE(r.out.find("stop: frame limit\n"), std::string::npos) << r.out;
    // The clock and frame lines are matched by their beginnings only, as their values change from
    // run to run. The sound figures come from the title's own header and the size from the asset
    // file, so a change to either needs no edit here.
    EXPECT_TRUE(in_order(
        r.serial,
        {"boot sectors: \"Krellmark test title\", product ZT-0001, boot file 1ST_READ.BIN\n",
         "sysinfo: console id ffffffffffffffff, factory digits 00110\n",
         "flash: factory text \"00110Console\"\n",
         "system settings in block 1, crc ok: 00 00 00 00 00 01 00 01\n",
         "sound: ARM7 program, " + std::to_string(fs::file_size(DIR + "/assets/SOUND.BIN")) +
             " bytes in sound memory by G2 DMA, ARM7 released\n",
         "sound: a " + std::to_string(SOUND_WAVE_SAMPLES) + "-sample sine on voices " +
             std::to_string(SOUND_JINGLE_VOICE) + " and " + std::to_string(SOUND_TONE_VOICE) +
             ", the DSP's echo after " + std::to_string(SOUND_ECHO_DELAY) + " samples\n",
         "clock: ", "maple: A: Console Controller, function 01000000\n", "maple: A: sub-units 1\n",
         "maple: A0: none\n", "maple: A1: Vibration Pack, function 00010000\n", "card: none on port A\n",
         "scene: quad texture 128x128 565 twiddled, by channel-2 DMA, in video memory\n",
         "scene: logo texture 64x64 yuv422, by the YUV converter, in video memory\n",
         "scene: sprite texture 32x32 1555 twiddled, by store queues, in video memory\n", "ready\n",
         "frame 60: ticks ", "frame 120: ticks "}));
    // The numbers of the two status lines: at[0] is frame 60, at[1] frame 120.
    struct Status {
        unsigned ticks = 0, renders = 0, by_sq = 0, by_dma = 0, arm7_counter = 0, fiqs = 0;
    } at[2];
    for (int i = 0; i < 2; ++i) {
        const std::string frame = "frame " + std::to_string(60 * (i + 1)) + ": ";
        const size_t line = r.serial.find(frame + "ticks ");
        ASSERT_NE(line, std::string::npos);
        Status& s = at[i];
        // sscanf returns how many numbers it filled in, so 6 means the whole line had the expected
        // wording. A reworded status line fails here rather than leaving zeros to be compared.
        ASSERT_EQ(std::sscanf(r.serial.c_str() + line + frame.size(),
                              "ticks %u, renders %u (%u by store queue, %u by DMA), ARM7 counter %u, FIQs %u",
                              &s.ticks, &s.renders, &s.by_sq, &s.by_dma, &s.arm7_counter, &s.fiqs),
                  6)
            << r.serial;
        // Lists go by store queues and by DMA in turn.
        EXPECT_EQ(s.by_sq + s.by_dma, s.renders);
        // The subtraction is unsigned: were store queues ahead, it would wrap to a huge number and
        // fail. So DMA has as many renders or one more, as with 7 renders split into 3 and 4.
        EXPECT_LE(s.by_dma - s.by_sq, 1u);
    }
    // 60 / 59.83 is 1.0028 seconds, hence 1003 ticks.
    EXPECT_NEAR(at[0].ticks, 1003, 5);  // a millisecond each: 60 frames at 59.83 Hz
    // The sound program counts in sound memory, where the SH-4 reads it: its
    // main loop's turns, and timer A's interrupts at timer A's rate, one
    // every 256 << prescale samples of 4,535 cycles (the ticks: 200,000 each).
    EXPECT_GT(at[0].arm7_counter, 0u);
    // Growth between the reports shows that the ARM7 was still running, not merely that it had
    // started.
    EXPECT_GT(at[1].arm7_counter, at[0].arm7_counter);
    // A tick is 200,000 / 4,535, about 44.1 samples. With a prescale of 0 the timer would fire
    // every 256 samples, about 0.172 times a tick or 173 times in 1003 ticks; each step of
    // prescale halves that.
    const double fiqs_per_tick = 200'000.0 / 4535 / (256 << SOUND_TIMER_A_PRESCALE);
    EXPECT_GT(at[0].fiqs, 0u);
    // Only an upper bound for the first report, because the timer need not have started together
    // with the ticks. The difference between the two reports, checked next, cancels that unknown
    // start.
    EXPECT_LE(at[0].fiqs, at[0].ticks * fiqs_per_tick + 1);
    EXPECT_NEAR(at[1].fiqs - at[0].fiqs, (at[1].ticks - at[0].ticks) * fiqs_per_tick, 1.5);
    EXPECT_NE(r.out.find("AICA: arm7 running at pc 0x"), std::string::npos) << r.out;
}

// A flash image saved from a console, whose texts are another maker's, is
// what the title reads: its console id and factory text, the file unchanged.
TEST(Title, AConsolesFlashImageIsWhatItReads) {
    TempDir dir("title-flash");
    const fs::path flash = dir / "flash.bin";
    const std::vector<uint8_t> console = zarn::test::console_flash();
    zarn::test::write_file(flash, console);
    // Ten frames are enough, as the lines looked for are printed during boot.
    const TitleRun r = run_title({"--flash", flash.string(), "--max-frames", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("is not a console flash image"), std::string::npos) << r.out;
    EXPECT_TRUE(in_order(r.serial, {"sysinfo: console id 0123456789abcdef, factory digits 31415\n",
                                    "flash: factory text \"31415Kiosk 2000\"\n"}));
    // Read back after the child has ended, so anything it wrote to the image would show.
    EXPECT_EQ(read_bytes(flash), console);
}

TEST(Title, PressesGetTheirReactionsAndTheCardKeepsTheSave) {
    TempDir dir("title");
    const std::string card = (dir / "card.bin").string();
    // Each press is a button and the frame it goes down. The script names no releases, yet the log
    // below must show one for each button.
    const std::string presses = "a@40,right@50,start@70";

    const TitleRun first = run_title({"--max-frames", "100", "--card", card, "--press", presses});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // Follows the three presses through the log: A scores 10 and sets off the vibration pack,
    // right moves the triangle to x 352, and start saves. The card file does not exist beforehand,
    // so the run has to format it and find no save.
    EXPECT_TRUE(in_order(
        first.serial,
        {"maple: A: sub-units 0 1\n", "maple: A0: Memory Card, function 0e000000\n",
         "card: formatted, root block 255, FAT block 254, directory blocks 241 to 253, 200 user "
         "blocks\n",
         "card: no save\n", ": pressed a\n", ": score 10, rumble\n", ": vibration pack replied 07\n",
         ": released a\n", ": pressed right\n", ": released right\n", ": triangle at 352,240\n",
         ": pressed start\n", ": card: saved score 10, frames ", ", save 1\n", ": released start\n"}));
    const std::vector<uint8_t> image = read_bytes(card);
    // 256 blocks of 512 bytes. It is an ASSERT because the comparison below reads at byte 101,888
    // and must not run past a shorter file.
    ASSERT_EQ(image.size(), 131072u);
    // Block 199 is the last of the 200 user blocks, counted from 0. The 16 bytes are the 14
    // characters of the name, the written zero and the literal's own terminator.
    EXPECT_EQ(std::memcmp(&image[199 * 512], "KRELLMARK SAVE\0", 16), 0);

    // The same card file again: the score starts from the 10 saved by the first run, one press of
    // A makes it 20, and the save count goes to 2. The order of the two runs therefore matters.
    const TitleRun second = run_title({"--max-frames", "100", "--card", card, "--press", "a@40,start@70"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(in_order(second.serial, {"card: save loaded: score 10, frames ", ": score 20, rumble\n",
                                         ": card: saved score 20, frames ", ", save 2\n"}));

    // The counterpart without a script: no button may be reported, so the presses above come from
    // --press alone.
    const TitleRun none = run_title({"--max-frames", "100"});
    EXPECT_EQ(none.serial.find(": pressed "), std::string::npos) << none.serial;
}

TEST(Title, AModFolderFileIsServedAndItsDigestReported) {
    const std::string sample = read_text(TITLE_SOURCE_DIR "/mod/GREETING.TXT");
    const TitleRun with_sample = run_title({"--max-frames", "30", "--mod", TITLE_SOURCE_DIR "/mod"});
    ASSERT_EQ(with_sample.status, 0) << with_sample.out << with_sample.err;
    // Size, sum and first line are worked out from the sample file itself, so its text can be
    // edited here freely. The title must still recognise the file as the sample mod's, though.
    EXPECT_TRUE(in_order(with_sample.serial,
                         {"disc: GREETING.TXT " + std::to_string(sample.size()) + " bytes, crc32 " +
                              hex8(crc32(sample)) + ", the sample mod's\n",
                          "greeting: " + sample.substr(0, sample.find('\n')) + "\n", "disc ok\n"}));

    TempDir dir("title");
    fs::create_directories(dir / "mod");
    // 30 bytes with the newline, the number written out in the expected text below. Change both
    // together.
    const std::string text = "A greeting of the test's own.\n";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the child starts. Binary mode keeps the newline one byte. The name is in lower case
    // and must still be served as GREETING.TXT.
    std::ofstream(dir / "mod" / "greeting.txt", std::ios::binary) << text;
    const TitleRun changed = run_title({"--max-frames", "30", "--mod", (dir / "mod").string()});
    ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
    // The texture's sum is left out between its two texts. Its line shows that the mod folder
    // replaces only the file it holds, and the last line that exactly one file is counted as
    // different.
    EXPECT_TRUE(in_order(changed.serial,
                         {"disc: GREETING.TXT 30 bytes, crc32 " + hex8(crc32(text)) + ", changed\n",
                          "greeting: A greeting of the test's own.\n", "disc: TEXTURE.BIN 32768 bytes",
                          ", as built\n", "disc: not as built (1 file)\n"}));
}

// One texture of video memory (64-bit path) in row order, from its twiddled
// layout: bits of y and x interleaved from bit 0, y first.
std::vector<uint16_t> untwiddle(const std::vector<uint8_t>& vram, uint32_t address, uint32_t size) {
    // The size must be a power of two, and the texture square, for the interleaving to cover every
    // texel once. The caller sees to it that 2 * size * size bytes from the address lie within
    // vram.
    std::vector<uint16_t> texels(size * size);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            uint32_t t = 0;
            for (uint32_t bit = 0; (1u << bit) < size; ++bit) {
                // For x 3 and y 1, bit 0 of y gives 1 and the two bits of x give 2 and 8, so t is
                // 11 and the texel lies 22 bytes into the texture.
                t |= ((y >> bit) & 1) << (2 * bit) | ((x >> bit) & 1) << (2 * bit + 1);
            }
            std::memcpy(&texels[y * size + x], &vram[address + 2 * t], 2);
        }
    }
    return texels;
}

// The first two renders of one run, captured with video memory and the
// registers as they were for the first: one list went by store queues, the
// other by DMA, and the title card was still on show.
class TitleCapture : public ::testing::Test {
protected:
    // Runs the title once for all tests of this fixture, which only read what it left behind. The
    // capture writes .000 and .001 for the two lists, with .000.vram and .000.vram.regs beside the
    // first; --dump-vram writes a separate file, which the texture test uses.
    static void SetUpTestSuite() {
        dir = new TempDir("title-capture");
        capture = (*dir / "frame").string();
        run = new TitleRun(run_title({"--max-frames", "70", "--dump-ta", capture, "--dump-ta-at-frame", "1",
                                      "--dump-ta-count", "2", "--dump-vram", (*dir / "vram").string()}));
    }
    static void TearDownTestSuite() {
        delete run;
        delete dir;
    }
    // A failed ASSERT in SetUp keeps the test's body from running, so no test reads the dumps of a
    // run that failed.
    void SetUp() override { ASSERT_EQ(run->status, 0) << run->out << run->err; }

    // Reads a capture file by its suffix as 32-bit words in the host's byte order; a remainder of
    // fewer than four bytes is dropped.
    static std::vector<uint32_t> words(const char* suffix) {
        const std::vector<uint8_t> bytes = read_bytes(capture + suffix);
        std::vector<uint32_t> w(bytes.size() / 4);
        std::memcpy(w.data(), bytes.data(), w.size() * 4);
        return w;
    }
    static std::vector<uint32_t> registers() { return words(".000.vram.regs"); }

    static TempDir* dir;
    static std::string capture;
    static TitleRun* run;
};

TempDir* TitleCapture::dir = nullptr;
std::string TitleCapture::capture;
TitleRun* TitleCapture::run = nullptr;

// Feeds each captured list block by block through the TA FIFO model and checks its counts, then
// compares the two twiddled textures in video memory with the asset files.
TEST_F(TitleCapture, HoldsEveryListAndItsTextures) {
    struct Header {
        uint32_t list, pcw, tcw;
    };
    // Two renders in a row: one list went by store queues, the other by DMA.
    for (const char* suffix : {".000", ".001"}) {
        SCOPED_TRACE(suffix);
        const std::vector<uint8_t> bytes = read_bytes(capture + suffix);
        ASSERT_EQ(bytes.size() % 32, 0u);
        zarn::pvr::TaFifo fifo;
        std::vector<Header> headers;
        for (size_t at = 0; at < bytes.size(); at += 32) {
            uint32_t block[8];
            std::memcpy(block, &bytes[at], 32);
            // The top three bits hold the parameter type: 4 is a polygon or modifier volume
            // header, 5 a sprite header.
            const uint32_t type = block[0] >> 29;
            // States 0 to 3: this block begins a parameter.
            if (fifo.state <= 3 && (type == 4 || type == 5)) {
                // Once a list is open its type comes from the FIFO, as the hardware ignores the
                // header's own list bits until the list ends. This has to be read before
                // push_block, which moves the state on.
                headers.push_back({fifo.list == zarn::pvr::TaFifo::NO_LIST ? (block[0] >> 24 & 7) : fifo.list,
                                   block[0], block[3]});
            }
            fifo.push_block(block);
        }
        EXPECT_EQ(fifo.ignored, 0u);
        const zarn::pvr::ListCounts* c = fifo.counts;
        for (int list = 0; list < 5; ++list) EXPECT_EQ(c[list].ends, 1u) << zarn::pvr::list_type_name(list);
        EXPECT_EQ(c[0].polygons, 3u);
        EXPECT_EQ(c[0].vertices, 11u);
        EXPECT_EQ(c[1].modvols, 2u);
        EXPECT_EQ(c[1].vertices, 4u);
        EXPECT_EQ(c[2].polygons, 2u);
        EXPECT_EQ(c[2].vertices, 7u);
        EXPECT_EQ(c[3].modvols, 2u);
        // Two sprite headers, the sliding sprite's and the HUD's, and a vertex
        // parameter for each sprite.
        EXPECT_EQ(c[4].sprites, 2u);
        // Each expected strip of this list is one sprite with one vertex parameter, so the two
        // counts agree although the HUD's sprites share a single header. Frame 0 serves for both
        // captures, so the number of sprites must not depend on the frame.
        EXPECT_EQ(c[4].vertices, zarn::test::title_scene(0).lists[4].size());

        // The textured headers: format in tcw bits 27-29, bit 26 linear.
        std::vector<uint32_t> textured;
        for (const Header& h : headers) {
            // Bit 3 of the control word marks a textured header. The list goes above bit 8 and the
            // format with its linear bit below: the YUV logo in list 0 gives 3 << 1 | 1, which is
            // 7, and a 1555 twiddled sprite in list 4 gives 0x400.
            if (h.pcw & 0x08) textured.push_back(h.list << 8 | (h.tcw >> 26 & 0xF));
        }
        // The sliding sprite's header and the HUD's, both of the sprite texture.
        const std::vector<uint32_t> expected = {0 << 8 | 1 << 1, 0 << 8 | 3 << 1 | 1, 4 << 8 | 0 << 1,
                                                4 << 8 | 0 << 1};
        EXPECT_EQ(textured, expected);
    }

    // The twiddled textures that the headers name hold the disc's texels.
    const std::vector<uint8_t> vram = read_bytes(capture + ".000.vram");
    ASSERT_EQ(vram.size(), 8u << 20);
    const std::vector<uint8_t> bytes = read_bytes(capture + ".000");
    std::vector<uint32_t> tcws;
    for (size_t at = 0; at < bytes.size(); at += 32) {
        uint32_t block[4];
        std::memcpy(block, &bytes[at], 16);
        if ((block[0] >> 29 == 4 || block[0] >> 29 == 5) && (block[0] & 0x08)) tcws.push_back(block[3]);
    }
    // The order is quad, logo, sliding sprite, HUD, and the indexes 0 and 2 below rely on it. The
    // logo is linear YUV, so it is left to the decoding test further down.
    ASSERT_EQ(tcws.size(), 4u);
    const auto texels = [](const std::string& name) {
        const std::vector<uint8_t> b = read_bytes(DIR + "/assets/" + name);
        std::vector<uint16_t> t(b.size() / 2);
        std::memcpy(t.data(), b.data(), b.size());
        return t;
    };
    // The low 21 bits of the texture word count units of 8 bytes. Multiplying by 8 gives the byte
    // address, and the mask drops the format bits that moved up with it.
    EXPECT_EQ(untwiddle(vram, tcws[0] * 8 & 0xFFFFF8, 128), texels("TEXTURE.BIN"));
    EXPECT_EQ(untwiddle(vram, tcws[2] * 8 & 0xFFFFF8, 32), texels("SPRITE.BIN"));
}

using zarn::test::expect_vertex;

// The capture does not say which of the title's frames it holds. The frame is recovered from the
// geometry, the scene for that frame is built afresh, and every strip, vertex and volume is
// compared with it.
TEST_F(TitleCapture, ParsedListsAreTheSceneTheTitleBuilt) {
    for (const char* suffix : {".000", ".001"}) {
        SCOPED_TRACE(suffix);
        const std::vector<uint32_t> w = words(suffix);
        zarn::pvr::DisplayList list;
        list.parse(w.data(), w.size());
        const int frame = zarn::test::title_frame_of(list);
        // Must come before the cast below, which would turn -1 into a huge frame number.
        ASSERT_GE(frame, 0) << "no frame of the title's scene";
        const zarn::test::ExpectedScene scene = zarn::test::title_scene(static_cast<uint32_t>(frame));

        for (uint32_t l = 0; l < 5; ++l) {
            SCOPED_TRACE(zarn::pvr::list_type_name(l));
            // An ASSERT, since the loop indexes both sides by the expected count.
            ASSERT_EQ(list.lists[l].size(), scene.lists[l].size());
            for (size_t i = 0; i < scene.lists[l].size(); ++i) {
                SCOPED_TRACE(i);
                const zarn::pvr::Strip& strip = list.lists[l][i];
                const zarn::test::ExpectedStrip& want = scene.lists[l][i];
                EXPECT_EQ(strip.pcw, want.pcw);
                EXPECT_EQ(strip.isp, want.isp);
                EXPECT_EQ(strip.tsp, want.tsp);
                EXPECT_EQ(strip.tcw, want.tcw);
                // All ones in the second pair of words stands for a strip without parameters for a
                // second volume.
                EXPECT_EQ(strip.tsp2, ~0u);
                EXPECT_EQ(strip.tcw2, ~0u);
                EXPECT_EQ(strip.clip_mode, 0u);
                // The user clip is recorded with each strip even though clip mode 0 does not apply
                // it.
                EXPECT_EQ(strip.clip_rect.x0, scene.user_clip.x0);
                EXPECT_EQ(strip.clip_rect.y0, scene.user_clip.y0);
                EXPECT_EQ(strip.clip_rect.x1, scene.user_clip.x1);
                EXPECT_EQ(strip.clip_rect.y1, scene.user_clip.y1);
                ASSERT_EQ(strip.count, want.vertices.size());
                // Keeps the vertex loop inside the shared vertex array, where a strip owns count
                // entries starting at first.
                ASSERT_LE(strip.first + strip.count, list.vertices.size());
                for (uint32_t k = 0; k < strip.count; ++k) {
                    SCOPED_TRACE(k);
                    expect_vertex(list.vertices[strip.first + k], want.vertices[k]);
                }
            }
        }
        ASSERT_EQ(list.modvols.size(), scene.modvols.size());
        for (size_t i = 0; i < scene.modvols.size(); ++i) {
            SCOPED_TRACE(i);
            const zarn::pvr::ModvolTriangle& got = list.modvols[i];
            const zarn::pvr::ModvolTriangle& want = scene.modvols[i];
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(got.x[k], want.x[k]);
                EXPECT_EQ(got.y[k], want.y[k]);
                EXPECT_EQ(got.z[k], want.z[k]);
            }
            EXPECT_EQ(got.isp, want.isp);
            EXPECT_EQ(got.volume, want.volume);
            EXPECT_EQ(got.volume_flag, want.volume_flag);
            EXPECT_EQ(got.translucent, want.translucent);
        }
        EXPECT_EQ(list.min_z, scene.min_z);
        EXPECT_EQ(list.max_z, scene.max_z);
        // Polygon strips come from the opaque and translucent lists only. Sprites are counted on
        // their own, and all of them are in list 4.
        EXPECT_EQ(list.strip_count, scene.lists[0].size() + scene.lists[2].size());
        EXPECT_EQ(list.sprite_count, scene.lists[4].size());
        EXPECT_EQ(list.orphan_vertices + list.ignored_params, 0u);
        // Together with the next line this shows that the capture ends cleanly: no parameter is
        // half read, and with lists numbered 0 to 4 a current list of 5 means that none is open.
        EXPECT_EQ(list.pending, zarn::pvr::PENDING_NONE);
        EXPECT_EQ(list.current_list, 5u);
    }
    // One frame after the other.
    zarn::pvr::DisplayList first, second;
    const std::vector<uint32_t> a = words(".000"), b = words(".001");
    first.parse(a.data(), a.size());
    second.parse(b.data(), b.size());
    // The frame is known only modulo 256, so 255 is followed by 0. Both values are valid here, as
    // a -1 would have ended the test in the loop above.
    EXPECT_EQ(zarn::test::title_frame_of(second), (zarn::test::title_frame_of(first) + 1) % 256);
}

TEST_F(TitleCapture, TheBackgroundPlaneIsTheOneTheTitleSetUp) {
    const std::vector<uint8_t> vram = read_bytes(capture + ".000.vram");
    const std::vector<uint32_t> regs = registers();
    ASSERT_EQ(regs.size(), 2048u);
    zarn::pvr::DisplayList list;
    // Nothing was parsed into this list, so the plane is its only strip and its vertices start at
    // index 0.
    ASSERT_TRUE(list.add_background(regs.data(), vram.data(), vram.size()));

    const zarn::test::ExpectedBackground want = zarn::test::title_background();
    ASSERT_EQ(list.lists[0].size(), 1u);
    const zarn::pvr::Strip& plane = list.lists[0][0];
    // The mask clears bits 26 to 31, which hold depth compare, culling and the depth write switch.
    // Only the compare is then set again, so the plane is drawn whichever way it faces and writes
    // its depth.
    EXPECT_EQ(plane.isp, (want.isp & 0x03FFFFFF) | 7u << 29);  // always in front: depth compare 7
    EXPECT_EQ(plane.tsp, want.tsp);
    EXPECT_EQ(plane.tcw, want.tcw);
    EXPECT_EQ(plane.pcw, 0u);
    ASSERT_EQ(plane.count, 4u);
    // Untextured: the screen and a widened picture's sides, whatever the vertices say.
    const float corners[4][2] = {{-256, 0}, {896, 0}, {-256, 480}, {896, 480}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The depth expected is a millionth below the value the title stored, not the value
        // itself.
        expect_vertex(list.vertices[i],
                      {corners[i][0], corners[i][1], want.depth - 0.000001f, 0, 0, want.colour, 0});
    }
}

TEST_F(TitleCapture, TheTitleCardReadsBackFromItsFramebuffer) {
    const std::vector<uint8_t> vram = read_bytes(capture + ".000.vram");
    const std::vector<uint32_t> regs = registers();
    ASSERT_EQ(regs.size(), 2048u);
    zarn::pvr::FramebufferInfo info;
    ASSERT_TRUE(zarn::pvr::display_fb_info(regs.data(), info));
    // At the 13.5 MHz pixel clock the display shows the first 240 lines.
    EXPECT_EQ(zarn::pvr::describe_framebuffer(info),
              zarn::pvr::describe_framebuffer(
                  {zarn::test::title_card_address(), zarn::test::title_card_width(), 240, 0, 1, 0, true}));

    // First the lines the display shows, then the whole card, whose lower part is in memory but
    // not on show. The list copies info.height before the loop starts to overwrite it.
    for (uint32_t lines : {info.height, zarn::test::title_card_height()}) {
        SCOPED_TRACE(lines);
        info.height = lines;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(zarn::pvr::read_framebuffer(info, vram.data(), vram.size(), pixels));
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < info.height; ++y) {
            for (uint32_t x = 0; x < info.width; ++x) {
                if (pixels[y * info.width + x] == zarn::test::title_card_rgba(x, y)) continue;
                // Reports the first five wrong pixels but goes on counting, so a wholly wrong
                // picture does not flood the log and the total below stays true.
                if (wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex
                                  << pixels[y * info.width + x];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The title's textures, read from the run's dump of video memory by the
// texture words its display lists use, are the images of its asset files:
// the quad's and the sprite's texels, and the logo's macroblocks as the YUV
// converter lays them out.
TEST_F(TitleCapture, ItsTexturesDecodeToTheImagesItWasBuiltFrom) {
    const std::vector<uint8_t> vram = read_bytes((*dir / "vram").string());
    for (const zarn::test::TitleTexture& t : zarn::test::title_textures()) {
        SCOPED_TRACE(t.asset);
        zarn::pvr::TextureInfo info;
        ASSERT_TRUE(zarn::pvr::decode_texture_info(t.tcw, t.tsp, 0, info));
        EXPECT_EQ(info.width, t.size);
        EXPECT_EQ(info.height, t.size);
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(zarn::pvr::decode_texture(info, vram.data(), vram.size(), nullptr, pixels));
        const std::vector<uint32_t> image =
            zarn::test::title_texture_image(t, read_bytes(DIR + "/assets/" + t.asset));
        // title_texture_image returns an empty image for a file of the wrong size. Without this
        // check the loop would compare nothing and the test would pass.
        ASSERT_EQ(image.size(), size_t(t.size) * t.size) << "the asset is not of the texture's size";
        uint32_t wrong = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            // Converting YUV to RGB involves rounding, so the logo may be off by 1; the 565 and
            // 1555 textures must match exactly.
            if (zarn::test::near(pixels[i], image[i], info.format == zarn::pvr::TEX_YUV422 ? 1 : 0)) continue;
            if (wrong++ < 5) {
                // Position from the index: in the 128-wide quad, 130 is x 2, y 1.
                ADD_FAILURE() << "pixel " << i % t.size << ", " << i / t.size << ": " << std::hex << pixels[i]
                              << " for " << image[i];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Title, TheInterpreterAgreesWithTheDefaultRun) {
    TempDir dir("title");
    // Both runs share the presses and the seed, so apart from the hash file's path they differ
    // only in --interpret, and any difference in the results comes from it.
    const std::vector<std::string> args = {"--max-frames", "80",         "--press",
                                           "a@30,left@40", "--rtc-seed", "7"};
    std::vector<std::string> plain = args, interpreted = args;
    plain.insert(plain.end(), {"--write-hash", (dir / "plain").string()});
    interpreted.insert(interpreted.end(), {"--write-hash", (dir / "interpreted").string(), "--interpret"});
    const TitleRun a = run_title(plain), b = run_title(interpreted);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    // Shows that the presses took effect, so that the comparison covers more than an idle title.
    // Left puts the triangle at 288, as far below 320 as right's 352 is above it.
    EXPECT_TRUE(in_order(a.serial, {": pressed a\n", ": pressed left\n", ": triangle at 288,240\n"}));
    // The whole serial log has to match, including the tick and interrupt counts of the status
    // line at frame 60, so the two must agree in timing as well as in results.
    EXPECT_EQ(b.serial, a.serial);
    EXPECT_EQ(read_text(dir / "interpreted"), read_text(dir / "plain"));
}

TEST(Title, TheInterruptHandlerIsWhereTheTranslatedProgramNamesIt) {
    const auto symbols = zarn::test::read_symbols(SH4_NM_PATH, DIR + "/title-bare.elf");
    // Each symbol is asserted before at() is called, which would throw for a missing name.
    ASSERT_TRUE(symbols.count("vbr_base"));
    // The SH-4 enters its interrupt handler at VBR + 0x600, so vbr_base has to be at 0x8C010400.
    // Code added ahead of it in the title can move it, and the address has to change here and
    // wherever the translated program names it.
    EXPECT_EQ(symbols.at("vbr_base") + 0x600, 0x8C010A00u);
    ASSERT_TRUE(symbols.count("_start"));
    // 0x8C010000 is where the console loads and enters the boot file, so _start must come first in
    // the image.
    EXPECT_EQ(symbols.at("_start"), 0x8C010000u);
}

}  // namespace
