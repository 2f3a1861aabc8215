/*
 * Checks framebuffers from register to pixel. display_fb_info and target_fb_info decode the read
 * and write registers into a FramebufferInfo, which read_framebuffer then uses to turn video
 * memory into RGBA and write_back to do the reverse. Addresses in a FramebufferInfo follow the
 * 32-bit path, whose neighbouring words are not neighbours in the store, so the tests go through
 * Store or ConsoleMemory to place and find bytes. Later tests compare the paths with each other
 * and the byte orders with ffmpeg.
 */
#include "engine/pvr/framebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "support/files.h"
#include "support/shell.h"

namespace zarn::pvr {
namespace {

// Bit 0 of the read control word; a case that leaves it out expects a display that is off.
constexpr uint32_t FB_R_CTRL_ON = 1;

// Lets tests index by the register's byte offset, as the PVR_ constants give it, while the
// decoders receive the plain word array.
struct Registers {
    uint32_t words[2048] = {};
    uint32_t& operator[](uint32_t offset) { return words[offset >> 2]; }
};

// Takes the raw field values, not the sizes: 319 stands for 320 words a line, 479 for 480 lines,
// and a skip of 1 for no gap between lines.
uint32_t fb_r_size(uint32_t words_less_one, uint32_t lines_less_one, uint32_t skip_plus_one) {
    return skip_plus_one << 20 | lines_less_one << 10 | words_less_one;
}

// A store of video memory, with the 32-bit path's view that framebuffers
// are read and written through: byte a of that view, the bytes [a, a + n)
// gathered from it, or bytes laid into it from a.
struct Store {
    std::vector<uint8_t> bytes;
    explicit Store(uint8_t fill = 0) : bytes(mem::VRAM_SIZE, fill) {}
    // Returns a reference, so view() and lay() share this one translation from the 32-bit path to
    // the store.
    uint8_t& at(uint32_t a) { return bytes[mem::vram64_offset(a)]; }
    std::vector<uint8_t> view(uint32_t a, size_t n) {
        std::vector<uint8_t> out(n);
        // Goes byte by byte because a range that is continuous in the view may be scattered in the
        // store.
        for (size_t i = 0; i < n; ++i) out[i] = at(a + static_cast<uint32_t>(i));
        return out;
    }
    void lay(uint32_t a, const std::vector<uint8_t>& in) {
        for (size_t i = 0; i < in.size(); ++i) at(a + static_cast<uint32_t>(i)) = in[i];
    }
    uint8_t* data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

TEST(Framebuffer, DisplayInfoDecodesTheReadRegisters) {
    struct Case {
        const char* name;
        uint32_t ctrl, size, sof1;
        FramebufferInfo want;
        bool ok;
    };
    const uint32_t CLOCK_27 = PVR_FB_R_CTRL_27MHZ;
    // Width is the line's bytes over the pixel size: 320 words * 4 / 2 = 640 for RGB565, and 480 *
    // 4 / 3 = 640 for RGB888. Padding converts the same way: a skip field of 241 means 240 words,
    // or 960 / 3 = 320 pixels. At 13.5 MHz, 480 lines are halved to 240, but 240 and 120 stay as
    // they are. The last case is refused for its 1202 pixels and still has its info filled in.
    const Case cases[] = {
        {"RGB565, 480 lines at 13.5 MHz: one field",
         FB_R_CTRL_ON | 1 << 2,
         fb_r_size(319, 479, 1),
         0x200000,
         {0x200000, 640, 240, 0, FB_RGB565, 0, true},
         true},
        {"RGB565 at 27 MHz",
         FB_R_CTRL_ON | 1 << 2 | CLOCK_27,
         fb_r_size(319, 479, 1),
         0x200000,
         {0x200000, 640, 480, 0, FB_RGB565, 0, true},
         true},
        {"ARGB8888",
         FB_R_CTRL_ON | 3 << 2 | CLOCK_27,
         fb_r_size(639, 479, 3),
         0x100000,
         {0x100000, 640, 480, 2, FB_ARGB8888, 0, true},
         true},
        {"RGB888: two thirds",
         FB_R_CTRL_ON | 2 << 2 | CLOCK_27,
         fb_r_size(479, 479, 241),
         0,
         {0, 640, 480, 320, FB_RGB888, 0, true},
         true},
        {"RGB555 with concat, every other line",
         5 << 4,
         fb_r_size(319, 239, 321),
         0xFF123456,
         {0x123456, 640, 240, 640, FB_RGB555, 5, false},
         true},
        {"no skip count",
         FB_R_CTRL_ON | 1 << 2,
         fb_r_size(159, 119, 0),
         0,
         {0, 320, 120, 0, FB_RGB565, 0, true},
         true},
        {"wider than 1024",
         FB_R_CTRL_ON | 1 << 2,
         fb_r_size(600, 99, 1),
         0,
         {0, 1202, 100, 0, FB_RGB565, 0, true},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers regs;
        regs[PVR_FB_R_CTRL] = c.ctrl;
        regs[PVR_FB_R_SIZE] = c.size;
        regs[PVR_FB_R_SOF1] = c.sof1;
        FramebufferInfo info;
        EXPECT_EQ(display_fb_info(regs.words, info), c.ok);
        // Comparing descriptions covers size, format, address, padding and the enabled flag at
        // once, with readable failures. The text leaves concat out, so it gets a check of its own.
        EXPECT_EQ(describe_framebuffer(info), describe_framebuffer(c.want));
        EXPECT_EQ(info.concat, c.want.concat);
    }
}

TEST(Framebuffer, TargetInfoDecodesTheWriteRegisters) {
    // Indexed by the low three bits of the write control word; mode 7 has no format and is
    // refused.
    const uint32_t formats[8] = {FB_RGB555, FB_RGB565,   FB_ARGB4444, FB_RGB555,
                                 FB_RGB888, FB_ARGB8888, FB_ARGB8888, 0};
    for (uint32_t mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        Registers regs;
        // The bits above the mode are set to show that they do not affect the format.
        regs[PVR_FB_W_CTRL] = 0xF0 | mode;
        // The top byte must be dropped, leaving 0x654320.
        regs[PVR_FB_W_SOF1] = 0x01654320;
        // Upper halves are inclusive maxima, so 639 and 479 give 640 by 480; the minima 7 and 3 in
        // the lower halves do not change the size.
        regs[PVR_FB_X_CLIP] = 639u << 16 | 7;
        regs[PVR_FB_Y_CLIP] = 479u << 16 | 3;
        regs[PVR_FB_W_LINESTRIDE] = 1920 / 8;  // 1920 bytes a line
        FramebufferInfo info;
        const bool ok = target_fb_info(regs.words, 320, 240, info);
        if (mode == 7) {
            EXPECT_FALSE(ok);
            // A refused mode leaves the info as it was constructed.
            EXPECT_EQ(describe_framebuffer(info), describe_framebuffer(FramebufferInfo{}));
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(info.format, formats[mode]);
        EXPECT_EQ(info.address, 0x654320u);
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
        EXPECT_TRUE(info.enabled);
        // 1920 bytes are 960 pixels at 2 bytes each, a padding of 320, and exactly 640 at 3 bytes.
        // At 4 bytes they are just 480, less than the width, and the minimum keeps the unsigned
        // difference at 0 instead of wrapping.
        EXPECT_EQ(info.padding,
                  1920 / bytes_per_pixel(info.format) - std::min(640u, 1920 / bytes_per_pixel(info.format)));
    }

    struct Case {
        const char* name;
        uint32_t x_clip, y_clip, stride, default_w, default_h;
        bool ok;
        uint32_t width, height, padding;
    };
    // Both clip maxima must be non-zero, or both defaults are used. The stride counts units of 8
    // bytes and is masked: 0x3FF * 8 = 0x1FF8 is cut to 0xFF8 = 4088 bytes, or 2044 pixels, and
    // less the width of 100 that leaves 1944.
    const Case cases[] = {
        {"clip registers of 0: the default size", 0, 0, 640 * 2 / 8, 320, 240, true, 320, 240, 320},
        {"one clip maximum of 0", 639u << 16, 0, 0, 320, 240, true, 320, 240, 0},
        {"a line stride shorter than the width", 639u << 16, 479u << 16, 16, 0, 0, true, 640, 480, 0},
        {"line stride bits beyond 0xFF8", 99u << 16, 99u << 16, 0x1FF | 0x200, 0, 0, true, 100, 100, 1944},
        {"no size at all", 0, 0, 0, 0, 240, false, 640, 480, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers regs;
        regs[PVR_FB_W_CTRL] = 1;
        regs[PVR_FB_X_CLIP] = c.x_clip;
        regs[PVR_FB_Y_CLIP] = c.y_clip;
        regs[PVR_FB_W_LINESTRIDE] = c.stride;
        FramebufferInfo info;
        EXPECT_EQ(target_fb_info(regs.words, c.default_w, c.default_h, info), c.ok);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.padding, c.padding);
    }
}

TEST(Framebuffer, DescriptionsNameSizeFormatPlaceAndStride) {
    struct Case {
        FramebufferInfo info;
        const char* text;
    };
    // The address is printed with at least six hex digits. An unknown format, 9 here, is described
    // as RGB555.
    const Case cases[] = {
        {{0x200000, 640, 480, 0, FB_RGB565, 0, true}, "640x480 RGB565 at 0x200000, stride +0"},
        {{0x5000, 320, 240, 320, FB_RGB555, 7, false},
         "320x240 RGB555 at 0x005000, stride +320 (display off)"},
        {{0x123456, 1, 2, 3, FB_RGB888, 0, true}, "1x2 RGB888 at 0x123456, stride +3"},
        {{0, 8, 8, 0, FB_ARGB8888, 0, true}, "8x8 ARGB8888 at 0x000000, stride +0"},
        {{0, 8, 8, 0, FB_ARGB4444, 0, true}, "8x8 ARGB4444 at 0x000000, stride +0"},
        {{0, 8, 8, 0, 9, 0, true}, "8x8 RGB555 at 0x000000, stride +0"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_framebuffer(c.info), c.text);
}

// One pixel stored in each format, and the RGBA it reads as.
struct PixelCase {
    uint32_t format, concat;
    std::vector<uint8_t> stored;
    uint32_t rgba;
};

const std::vector<PixelCase>& pixel_cases() {
    // Worked through for RGB565, {0x34, 0x12} is 0x1234: red 2, green 17, blue 20, shifted up to
    // 0x10, 0x44 and 0xA0. Concat fills the low bits this leaves empty, with its own lowest bit
    // dropped for the six-bit green: 6 on black gives 6, 3, 6. ARGB4444 repeats each digit
    // instead, so 0x05A3 reads as 0x55, 0xAA, 0x33.
    static const std::vector<PixelCase> cases = {
        {FB_RGB555, 0, {0xFF, 0x7F}, 0xFFF8F8F8},  // the top bit is not shown
        {FB_RGB555, 7, {0xFF, 0x7F}, 0xFFFFFFFF},
        {FB_RGB555, 5, {0x00, 0x7C}, 0xFF0505FD},
        {FB_RGB555, 0, {0x1F, 0x00}, 0xFFF80000},
        {FB_RGB565, 0, {0x00, 0xF8}, 0xFF0000F8},
        {FB_RGB565, 7, {0xE0, 0x07}, 0xFF07FF07},
        {FB_RGB565, 6, {0x00, 0x00}, 0xFF060306},
        {FB_RGB565, 0, {0x34, 0x12}, 0xFFA04410},
        {FB_ARGB4444, 0, {0xA3, 0x05}, 0xFF33AA55},
        {FB_ARGB4444, 7, {0xFF, 0x0F}, 0xFFFFFFFF},  // concat only for 555 and 565
        {FB_RGB888, 3, {0x11, 0x22, 0x33}, 0xFF112233},
        {FB_ARGB8888, 0, {0x11, 0x22, 0x33, 0x00}, 0xFF112233},  // byte 3 is not shown
    };
    return cases;
}

TEST(Framebuffer, ReadingGivesEachFormatsPixelsLineByLine) {
    for (const PixelCase& c : pixel_cases()) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", concat " << c.concat);
        // Three pixels a line, two lines, one padding pixel after each.
        const uint32_t bpp = bytes_per_pixel(c.format);
        // The filler decodes to a colour that differs from each case's, so a pixel read from the
        // wrong place shows up.
        Store vram(0x99);
        // A line takes four slots, three pixels and one of padding, so slot 4 is the first pixel
        // of the second line and lands in out[3].
        const uint32_t at[3] = {0, 2, 4};  // pixel slots: line 0 first, last; line 1 second
        for (uint32_t slot : at) vram.lay(100 + slot * bpp, c.stored);
        FramebufferInfo info{100, 3, 2, 1, c.format, c.concat, true};
        std::vector<uint32_t> out;
        ASSERT_TRUE(read_framebuffer(info, vram.data(), vram.size(), out));
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ(out[0], c.rgba) << std::hex << out[0];
        EXPECT_EQ(out[2], c.rgba);
        EXPECT_EQ(out[3], c.rgba);  // line 1 starts after the padding pixel
        EXPECT_NE(out[1], c.rgba);
        EXPECT_NE(out[4], c.rgba);
    }
}

// Sizes and addresses come from guest registers, so a frame reaching past the store has to be
// refused before anything is read, and the caller's previous picture must survive the refusal.
TEST(Framebuffer, ReadingOutsideVideoMemoryIsRefused) {
    // The last 640 x 480 pixels of the 32-bit path, in the second bank.
    Store vram;
    constexpr uint32_t LAST = mem::VRAM_SIZE - 640 * 480 * 2;
    std::vector<uint32_t> out = {1, 2, 3};
    FramebufferInfo info{LAST, 640, 480, 0, FB_RGB565, 0, true};
    // This frame ends exactly at the last byte, so the bad ones below need to go only slightly
    // further.
    EXPECT_TRUE(read_framebuffer(info, vram.data(), vram.size(), out));
    EXPECT_EQ(out.size(), 640u * 480u);

    out = {1, 2, 3};
    const std::vector<uint32_t> untouched = out;
    // In turn: two bytes too far, lines pushed apart by one pixel, pixels twice as large, sizes
    // whose product overflows 32 bits, an address at the top of the 32-bit range, the first
    // address past the end, and a format that does not exist.
    for (FramebufferInfo bad : {FramebufferInfo{LAST + 2, 640, 480, 0, FB_RGB565, 0, true},
                                FramebufferInfo{LAST, 640, 480, 1, FB_RGB565, 0, true},
                                FramebufferInfo{LAST, 640, 480, 0, FB_ARGB8888, 0, true},
                                FramebufferInfo{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, FB_RGB565, 0, true},
                                FramebufferInfo{0xFFFFFFFF, 1, 1, 0, FB_RGB565, 0, true},
                                FramebufferInfo{mem::VRAM_SIZE, 1, 1, 0, FB_RGB565, 0, true},
                                FramebufferInfo{0, 2, 2, 0, 5, 0, true}}) {
        SCOPED_TRACE(describe_framebuffer(bad));
        EXPECT_FALSE(read_framebuffer(bad, vram.data(), vram.size(), out));
        EXPECT_EQ(out, untouched);
    }
    EXPECT_FALSE(read_framebuffer(info, nullptr, vram.size(), out));

    // A store smaller than the path: the second word of a line lies 8 bytes
    // on, so 4 pixels need 12 bytes of it.
    const FramebufferInfo four{0, 4, 1, 0, FB_RGB565, 0, true};
    // The frame is only 8 bytes long, yet its last byte is number 11 of the store, so the check
    // must use the translated position and not the length.
    EXPECT_FALSE(read_framebuffer(four, vram.data(), 11, out));
    EXPECT_TRUE(read_framebuffer(four, vram.data(), 12, out));
}

// Storing keeps the upper bits of each channel and skips padding. The source alpha is ignored:
// ARGB8888 stores 0xFF even though the pixel says 0.
TEST(Framebuffer, WriteBackStoresEachFormatAndLeavesThePadding) {
    struct Case {
        uint32_t format, rgba;
        std::vector<uint8_t> stored;
    };
    // For ARGB4444, 0x00123456 has red 0x56, green 0x34 and blue 0x12; their upper digits with
    // alpha 0xF make 0xF531, stored low byte first.
    const Case cases[] = {
        {FB_RGB555, 0xFF0080FF, {0x00, 0x7E}},  // R 255, G 128, B 0: 11111 10000 00000
        {FB_RGB565, 0xFF0080FF, {0x00, 0xFC}},       {FB_RGB565, 0x00FF0000, {0x1F, 0x00}},
        {FB_ARGB4444, 0x00123456, {0x31, 0xF5}},  // alpha stored as 0xF
        {FB_RGB888, 0x00123456, {0x12, 0x34, 0x56}}, {FB_ARGB8888, 0x00123456, {0x12, 0x34, 0x56, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const uint32_t bpp = bytes_per_pixel(c.format);
        const FramebufferInfo info{8, 2, 2, 1, c.format, 0, true};
        Store vram(0xEE);
        const uint32_t pixels[4] = {c.rgba, c.rgba, c.rgba, c.rgba};
        ASSERT_TRUE(write_back(info, pixels, 2, 2, vram.data(), vram.size()));
        for (uint32_t slot = 0; slot < 6; ++slot) {
            SCOPED_TRACE(slot);
            // Slots 2 and 5 are the padding after each line and must still hold the filler.
            EXPECT_EQ(vram.view(8 + slot * bpp, bpp),
                      slot % 3 == 2 ? std::vector<uint8_t>(bpp, 0xEE) : c.stored);
        }
        EXPECT_EQ(vram.at(7), 0xEE);
        // None of the expected bytes equals 0xEE, so counting what is left of the filler shows
        // that nothing but the four pixels changed anywhere in the store.
        EXPECT_EQ(std::count(vram.bytes.begin(), vram.bytes.end(), 0xEE), ptrdiff_t(vram.size() - 4 * bpp));
    }

    const FramebufferInfo info{0, 2, 2, 0, FB_RGB565, 0, true};
    std::vector<uint8_t> vram(12);  // the second word of the 32-bit path is bytes 8 to 11
    const uint32_t pixels[4] = {};
    // An empty source has no pixel to scale from, so either dimension at 0 is refused.
    EXPECT_FALSE(write_back(info, pixels, 0, 2, vram.data(), vram.size()));
    EXPECT_FALSE(write_back(info, pixels, 2, 0, vram.data(), vram.size()));
    EXPECT_FALSE(write_back(info, pixels, 2, 2, vram.data(), 11));
    EXPECT_FALSE(write_back(info, nullptr, 2, 2, vram.data(), vram.size()));
    EXPECT_TRUE(write_back(info, pixels, 2, 2, vram.data(), vram.size()));
}

// The CPU's two paths into video memory and the framebuffers' view agree on
// where every byte lies: a picture written through any of them reads back
// through the others, in one bank or running from the first into the second
// (where the 32-bit path's words move from the even to the odd words of the
// store).
TEST(Framebuffer, EachPathReadsWhatTheOthersWrote) {
    constexpr uint32_t VRAM32 = 0xA5000000, VRAM64 = 0xA4000000;
    const struct {
        const char* name;
        FramebufferInfo info;
    } frames[] = {
        {"RGB565 in the first bank", {0x200000, 64, 4, 2, FB_RGB565, 0, true}},
        {"RGB565 across the banks", {0x3FFF00, 64, 4, 0, FB_RGB565, 0, true}},
        {"RGB888 across the banks", {0x3FFF80, 32, 4, 1, FB_RGB888, 0, true}},
        {"ARGB8888 in the second bank", {0x600000, 16, 4, 0, FB_ARGB8888, 0, true}},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        const FramebufferInfo& info = f.info;
        const uint32_t bpp = bytes_per_pixel(info.format);
        // Colours every format keeps exactly, and their bytes in the format.
        std::vector<uint32_t> picture;
        std::vector<std::pair<uint32_t, uint8_t>> bytes;  // 32-bit-path address, byte
        for (uint32_t y = 0; y < info.height; ++y) {
            for (uint32_t x = 0; x < info.width; ++x) {
                // Red and blue are multiples of 8 and green is a multiple of 4, so the 5 and 6
                // bits of RGB565 lose nothing and one picture serves every format.
                const uint32_t r = (x * 8) & 0xF8, g = ((x + 3 * y) * 4) & 0xFC, b = ((7 * x + y) * 8) & 0xF8;
                picture.push_back(r | g << 8 | b << 16 | 0xFF000000u);
                const uint32_t at = info.address + (y * (info.width + info.padding) + x) * bpp;
                const uint32_t v565 = r >> 3 << 11 | g >> 2 << 5 | b >> 3;
                // RGB565 goes low byte first, the others as blue, green, red. The fourth byte is
                // used only by ARGB8888, because the loop below stops at the pixel size.
                const std::vector<uint8_t> encoded =
                    bpp == 2 ? std::vector<uint8_t>{uint8_t(v565), uint8_t(v565 >> 8)}
                             : std::vector<uint8_t>{uint8_t(b), uint8_t(g), uint8_t(r), 0xFF};
                for (uint32_t i = 0; i < bpp; ++i) bytes.emplace_back(at + i, encoded[i]);
            }
        }
        // Each block below fills a new ConsoleMemory through one path and then checks it here
        // through the display and the CPU, so no path can pass on bytes that another one left.
        const auto reads_back = [&](mem::ConsoleMemory& memory, const char* path) {
            SCOPED_TRACE(path);
            std::vector<uint32_t> shown;
            ASSERT_TRUE(read_framebuffer(info, memory.vram.get(), mem::VRAM_SIZE, shown));
            EXPECT_EQ(shown, picture) << "the display";
            size_t wrong = 0;
            // Counts the mismatches so that a broken mapping gives one failure, not one for every
            // byte.
            for (const auto& [at, byte] : bytes) wrong += memory.read8(VRAM32 + at) != byte;
            EXPECT_EQ(wrong, 0u) << "the CPU's 32-bit path";
        };
        {
            mem::ConsoleMemory memory;
            ASSERT_TRUE(
                write_back(info, picture.data(), info.width, info.height, memory.vram.get(), mem::VRAM_SIZE));
            reads_back(memory, "written back by the render");
        }
        {
            mem::ConsoleMemory memory;
            for (const auto& [at, byte] : bytes) memory.write8(VRAM32 + at, byte);
            reads_back(memory, "written by the CPU through the 32-bit path");
        }
        {
            mem::ConsoleMemory memory;
            // The CPU's 64-bit path follows the store's own order, so the test translates each
            // address itself to hit the byte that the 32-bit path would show.
            for (const auto& [at, byte] : bytes) memory.write8(VRAM64 + mem::vram64_offset(at), byte);
            reads_back(memory, "written by the CPU through the 64-bit path where the 32-bit path shows it");
        }
    }
}

// ARGB8888 keeps 24 bits of each pixel: x and y of the source pixel it came from.
uint32_t position(uint32_t x, uint32_t y) {
    return x | y << 12;
}

std::vector<uint32_t> stored_positions(const FramebufferInfo& info, Store& vram) {
    std::vector<uint32_t> out;
    EXPECT_TRUE(read_framebuffer(info, vram.data(), vram.size(), out));
    // Reading back sets alpha to 0xFF; clearing it leaves the plain position to compare.
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
}

// Every source pixel carries its own coordinates, so the stored picture tells which pixel was
// picked for each target. The cases halve, copy, stretch by an uneven ratio and double.
TEST(Framebuffer, WriteBackScalesByTheNearestPixel) {
    struct Case {
        uint32_t source_w, source_h, target_w, target_h;
    };
    for (const Case& c :
         {Case{1280, 960, 640, 480}, Case{640, 480, 640, 480}, Case{3, 3, 4, 2}, Case{320, 240, 640, 480}}) {
        SCOPED_TRACE(testing::Message() << c.source_w << "x" << c.source_h);
        std::vector<uint32_t> source(c.source_w * c.source_h);
        for (uint32_t y = 0; y < c.source_h; ++y) {
            for (uint32_t x = 0; x < c.source_w; ++x) source[y * c.source_w + x] = position(x, y);
        }
        const FramebufferInfo info{0, c.target_w, c.target_h, 0, FB_ARGB8888, 0, true};
        Store vram;
        ASSERT_TRUE(write_back(info, source.data(), c.source_w, c.source_h, vram.data(), vram.size()));
        const std::vector<uint32_t> got = stored_positions(info, vram);
        for (uint32_t i = 0; i < c.target_h; ++i) {
            for (uint32_t j = 0; j < c.target_w; ++j) {
                // The integer division rounds down: from 3 columns to 4, targets 0 to 3 take
                // columns 0, 0, 1 and 2, and from 3 rows to 2 they take rows 0 and 1.
                const uint32_t want = position(j * c.source_w / c.target_w, i * c.source_h / c.target_h);
                // Stops at the first mismatch, as a scaling error would otherwise report hundreds
                // of thousands of pixels.
                ASSERT_EQ(got[i * c.target_w + j], want) << j << ", " << i;
            }
        }
    }
}

// The 24- and 32-bit formats are B, G, R byte orders: ffmpeg's bgr24 and bgra.
TEST(Framebuffer, TrueColourFormatsAgreeWithFfmpeg) {
    zarn::test::TempDir dir("framebuffer");
    const uint32_t w = 7, h = 5;
    // The fixed seed gives the same image on every run.
    std::mt19937 random(14);
    std::vector<uint32_t> image(w * h);
    // Reading back always gives an opaque alpha, so the source must be opaque for the final
    // comparison to hold.
    for (uint32_t& p : image) p = random() | 0xFF000000;
    const std::string rgba = (dir / "image.rgba").string();
    zarn::test::write_file(rgba,
                           std::string_view(reinterpret_cast<const char*>(image.data()), image.size() * 4));

    for (const auto& [format, pix_fmt] : {std::pair{FB_RGB888, "bgr24"}, std::pair{FB_ARGB8888, "bgra"}}) {
        SCOPED_TRACE(pix_fmt);
        const std::string converted = (dir / pix_fmt).string();
        int status = -1;
        // The size 7x5 in the command has to match w and h above. Error output is joined to the
        // log so that a failed conversion explains itself.
        const std::string log = zarn::test::run("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 7x5 -i " +
                                                    zarn::test::quote(rgba) + " -f rawvideo -pix_fmt " +
                                                    pix_fmt + " " + zarn::test::quote(converted) + " 2>&1",
                                                &status);
        ASSERT_EQ(status, 0) << "ffmpeg (installed by scripts/setup.sh): " << log;
        const std::vector<uint8_t> peer = zarn::test::read_bytes(converted);

        const FramebufferInfo info{0, w, h, 0, format, 0, true};
        Store vram;
        ASSERT_TRUE(write_back(info, image.data(), w, h, vram.data(), vram.size()));
        // The file's length sets how much is compared: 7 * 5 * 3 = 105 bytes for bgr24 and 140 for
        // bgra.
        EXPECT_EQ(vram.view(0, peer.size()), peer);
        // Reading starts from ffmpeg's bytes in a second store, so a mistake made alike by writer
        // and reader cannot cancel out.
        Store laid;
        laid.lay(0, peer);
        std::vector<uint32_t> out;
        ASSERT_TRUE(read_framebuffer(info, laid.data(), laid.size(), out));
        EXPECT_EQ(out, image);
    }
}

}  // namespace
}  // namespace zarn::pvr
