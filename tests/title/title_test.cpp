// Whole headless runs of the test title in child processes: the three image
// forms, scripted presses and what the title does about them, the memory
// card across two runs, a mod folder, the display lists of a frame and the
// textures they name, and the interpreter against the default run.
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

#include "engine/pvr/ta_fifo.h"
#include "support/guest_image.h"
#include "support/shell.h"

namespace fs = std::filesystem;
using zarn::test::quote;
using zarn::test::read_bytes;
using zarn::test::read_text;
using zarn::test::TempDir;

namespace {

const std::string TITLE = TITLE_EXE;
const std::string DIR = TITLE_DIR;
const std::string CONFIG = DIR + "/test-title.toml";

struct TitleRun {
    int status = -1;
    std::string out;     // standard output
    std::string serial;  // what the title wrote to its serial port
};

TitleRun run_title(const std::vector<std::string>& args) {
    std::string command = quote(TITLE) + " --config " + quote(CONFIG);
    for (const std::string& a : args) command += " " + quote(a);
    TitleRun r;
    r.out = zarn::test::run(command + " 2>&1", &r.status);
    const size_t at = r.out.find("serial output (");
    if (at != std::string::npos) r.serial = r.out.substr(r.out.find('\n', at) + 1);
    return r;
}

// Every text in order, each after the one before it.
::testing::AssertionResult in_order(const std::string& serial, std::initializer_list<std::string> texts) {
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

uint32_t crc32(const std::string& data) {
    uint32_t crc = ~0u;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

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
        const TitleRun r = run_title({"--disc", DIR + "/test-title" + ext, "--max-frames", "90", "--rtc-seed",
                                      "1000", "--write-hash", hashes.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(in_order(r.serial, {"Krellmark test title\n", "disc: GD-ROM, data track 3 at LBA 45000\n",
                                        "disc ok\n", "ready\n"}));
        // The clock beside the sound chip counts from 1950: seed 1000 is 1970 plus 1000 s.
        EXPECT_NE(r.serial.find("clock: 1970-01-01 00:16:40\n"), std::string::npos) << r.serial;
        const std::string text = read_text(hashes);
        EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 90);
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
    }
}

TEST(Title, BootShowsWhatTheMachineGaveIt) {
    const std::string day_before = zarn::test::run("date -u +%Y-%m-%d");
    const TitleRun r = run_title({"--max-frames", "70"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Without a seed the clock reads the host's present date.
    const size_t clock = r.serial.find("clock: ");
    ASSERT_NE(clock, std::string::npos) << r.serial;
    const std::string day = r.serial.substr(clock + 7, 10) + "\n";
    EXPECT_TRUE(day == day_before || day == zarn::test::run("date -u +%Y-%m-%d")) << r.serial;
    EXPECT_NE(r.out.find("stop: frame limit\n"), std::string::npos) << r.out;
    EXPECT_TRUE(in_order(
        r.serial,
        {"boot sectors: \"Krellmark test title\", product ZT-0001, boot file 1ST_READ.BIN\n",
         "sysinfo: console id ffffffffffffffff, factory digits 00110\n",
         "flash: factory text \"00110Console\"\n",
         "system settings in block 1, crc ok: 00 00 00 00 00 01 00 01\n",
         "sound: ARM7 program, 56 bytes in sound memory by G2 DMA, ARM7 released\n",
         "clock: ", "maple: A: Console Controller, function 01000000\n", "maple: A: sub-units 1\n",
         "maple: A0: none\n", "maple: A1: Vibration Pack, function 00010000\n", "card: none on port A\n",
         "scene: quad texture 128x128 565 twiddled, by channel-2 DMA, in video memory\n",
         "scene: logo texture 64x64 yuv422, by the YUV converter, in video memory\n",
         "scene: sprite texture 32x32 1555 twiddled, by store queues, in video memory\n", "ready\n",
         "frame 60: ticks "}));
    // Lists go by store queues and by DMA in turn.
    const size_t status = r.serial.find("frame 60: ticks ");
    ASSERT_NE(status, std::string::npos);
    unsigned ticks = 0, renders = 0, by_sq = 0, by_dma = 0;
    ASSERT_EQ(std::sscanf(r.serial.c_str() + status,
                          "frame 60: ticks %u, renders %u (%u by store queue, %u by DMA)", &ticks, &renders,
                          &by_sq, &by_dma),
              4);
    EXPECT_NEAR(ticks, 1003, 5);  // a millisecond each: 60 frames at 59.83 Hz
    EXPECT_EQ(by_sq + by_dma, renders);
    EXPECT_LE(by_dma - by_sq, 1u);
}

TEST(Title, PressesGetTheirReactionsAndTheCardKeepsTheSave) {
    TempDir dir("title");
    const std::string card = (dir / "card.bin").string();
    const std::string presses = "a@40,right@50,start@70";

    const TitleRun first = run_title({"--max-frames", "100", "--card", card, "--press", presses});
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_TRUE(in_order(
        first.serial,
        {"maple: A: sub-units 0 1\n", "maple: A0: Memory Card, function 0e000000\n",
         "card: formatted, root block 255, FAT block 254, directory blocks 241 to 253, 200 user "
         "blocks\n",
         "card: no save\n", ": pressed a\n", ": score 10, rumble\n", ": vibration pack replied 07\n",
         ": released a\n", ": pressed right\n", ": released right\n", ": triangle at 352,240\n",
         ": pressed start\n", ": card: saved score 10, frames ", ", save 1\n", ": released start\n"}));
    const std::vector<uint8_t> image = read_bytes(card);
    ASSERT_EQ(image.size(), 131072u);
    EXPECT_EQ(std::memcmp(&image[199 * 512], "KRELLMARK SAVE\0", 16), 0);

    const TitleRun second = run_title({"--max-frames", "100", "--card", card, "--press", "a@40,start@70"});
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(in_order(second.serial, {"card: save loaded: score 10, frames ", ": score 20, rumble\n",
                                         ": card: saved score 20, frames ", ", save 2\n"}));

    const TitleRun none = run_title({"--max-frames", "100"});
    EXPECT_EQ(none.serial.find(": pressed "), std::string::npos) << none.serial;
}

TEST(Title, AModFolderFileIsServedAndItsDigestReported) {
    const std::string sample = read_text(TITLE_SOURCE_DIR "/mod/GREETING.TXT");
    const TitleRun with_sample = run_title({"--max-frames", "30", "--mod", TITLE_SOURCE_DIR "/mod"});
    ASSERT_EQ(with_sample.status, 0) << with_sample.out;
    EXPECT_TRUE(in_order(with_sample.serial,
                         {"disc: GREETING.TXT " + std::to_string(sample.size()) + " bytes, crc32 " +
                              hex8(crc32(sample)) + ", the sample mod's\n",
                          "greeting: " + sample.substr(0, sample.find('\n')) + "\n", "disc ok\n"}));

    TempDir dir("title");
    fs::create_directories(dir / "mod");
    const std::string text = "A greeting of the test's own.\n";
    std::ofstream(dir / "mod" / "greeting.txt", std::ios::binary) << text;
    const TitleRun changed = run_title({"--max-frames", "30", "--mod", (dir / "mod").string()});
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_TRUE(in_order(changed.serial,
                         {"disc: GREETING.TXT 30 bytes, crc32 " + hex8(crc32(text)) + ", changed\n",
                          "greeting: A greeting of the test's own.\n", "disc: TEXTURE.BIN 32768 bytes",
                          ", as built\n", "disc: not as built (1 file)\n"}));
}

// One texture of video memory (64-bit path) in row order, from its twiddled
// layout: bits of y and x interleaved from bit 0, y first.
std::vector<uint16_t> untwiddle(const std::vector<uint8_t>& vram, uint32_t address, uint32_t size) {
    std::vector<uint16_t> texels(size * size);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            uint32_t t = 0;
            for (uint32_t bit = 0; (1u << bit) < size; ++bit) {
                t |= ((y >> bit) & 1) << (2 * bit) | ((x >> bit) & 1) << (2 * bit + 1);
            }
            std::memcpy(&texels[y * size + x], &vram[address + 2 * t], 2);
        }
    }
    return texels;
}

TEST(Title, AFrameCaptureHoldsEveryListAndItsTextures) {
    TempDir dir("title");
    const std::string capture = (dir / "frame").string();
    const TitleRun r = run_title({"--max-frames", "40", "--dump-ta", capture, "--dump-ta-at-frame", "20",
                                  "--dump-ta-count", "2", "--dump-vram", (dir / "vram").string()});
    ASSERT_EQ(r.status, 0) << r.out;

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
            const uint32_t type = block[0] >> 29;
            // States 0 to 3: this block begins a parameter.
            if (fifo.state <= 3 && (type == 4 || type == 5)) {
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
        EXPECT_EQ(c[4].sprites, 1u);

        // The textured headers: format in tcw bits 27-29, bit 26 linear.
        std::vector<uint32_t> textured;
        for (const Header& h : headers) {
            if (h.pcw & 0x08) textured.push_back(h.list << 8 | (h.tcw >> 26 & 0xF));
        }
        const std::vector<uint32_t> expected = {0 << 8 | 1 << 1, 0 << 8 | 3 << 1 | 1, 4 << 8 | 0 << 1};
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
    ASSERT_EQ(tcws.size(), 3u);
    const auto texels = [](const std::string& name) {
        const std::vector<uint8_t> b = read_bytes(DIR + "/assets/" + name);
        std::vector<uint16_t> t(b.size() / 2);
        std::memcpy(t.data(), b.data(), b.size());
        return t;
    };
    EXPECT_EQ(untwiddle(vram, tcws[0] * 8 & 0xFFFFF8, 128), texels("TEXTURE.BIN"));
    EXPECT_EQ(untwiddle(vram, tcws[2] * 8 & 0xFFFFF8, 32), texels("SPRITE.BIN"));
}

TEST(Title, TheInterpreterAgreesWithTheDefaultRun) {
    TempDir dir("title");
    const std::vector<std::string> args = {"--max-frames", "80",         "--press",
                                           "a@30,left@40", "--rtc-seed", "7"};
    std::vector<std::string> plain = args, interpreted = args;
    plain.insert(plain.end(), {"--write-hash", (dir / "plain").string()});
    interpreted.insert(interpreted.end(), {"--write-hash", (dir / "interpreted").string(), "--interpret"});
    const TitleRun a = run_title(plain), b = run_title(interpreted);
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_TRUE(in_order(a.serial, {": pressed a\n", ": pressed left\n", ": triangle at 288,240\n"}));
    EXPECT_EQ(b.serial, a.serial);
    EXPECT_EQ(read_text(dir / "interpreted"), read_text(dir / "plain"));
}

TEST(Title, TheInterruptHandlerIsWhereTheTranslatedProgramNamesIt) {
    const auto symbols = zarn::test::read_symbols(SH4_NM_PATH, DIR + "/title-bare.elf");
    ASSERT_TRUE(symbols.count("vbr_base"));
    EXPECT_EQ(symbols.at("vbr_base") + 0x600, 0x8C010A00u);
    ASSERT_TRUE(symbols.count("_start"));
    EXPECT_EQ(symbols.at("_start"), 0x8C010000u);
}

}  // namespace
