// On-screen text and boxes: glyph shapes, the exact blend over every value,
// clipping against every edge (negative corners included) with guard pixels
// around the buffer, and no allocation while drawing.
#include "engine/render/vk/osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/shell.h"

using namespace zarn::render::vk;

namespace {

constexpr uint32_t GUARD = 0x5A5A5A5Au;
constexpr uint32_t BLACK = 0xFF000000u;

// A width x height picture inside a larger block: GUARD_ROWS rows above and
// below and PAD columns right of each row are guard pixels that no drawing may
// touch.
struct Canvas {
    static constexpr int GUARD_ROWS = 3;
    static constexpr int PAD = 5;

    Canvas(int w, int h, uint32_t fill = BLACK)
        : width(w),
          height(h),
          stride(static_cast<unsigned>(w + PAD)),
          block(static_cast<size_t>(h + 2 * GUARD_ROWS) * stride, GUARD) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = fill;
    }
    uint32_t* pixels() { return block.data() + GUARD_ROWS * stride; }
    uint32_t& at(int x, int y) { return pixels()[static_cast<size_t>(y) * stride + x]; }
    // True when every guard pixel still holds GUARD.
    bool guards_intact() const {
        for (size_t i = 0; i < block.size(); ++i) {
            const long row = static_cast<long>(i / stride) - GUARD_ROWS;
            const long col = static_cast<long>(i % stride);
            const bool inside = row >= 0 && row < height && col < width;
            if (!inside && block[i] != GUARD) return false;
        }
        return true;
    }
    void text(int x, int y, std::string_view s, const OsdStyle& style) {
        osd_draw_text(pixels(), stride, width, height, x, y, s, style);
    }
    bool same_picture(Canvas& other) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != other.at(x, y)) return false;
        return true;
    }

    int width;
    int height;
    unsigned stride;
    std::vector<uint32_t> block;
};

// Each '#' is a set font pixel at scale 1, read from the picture at (x, y).
void expect_glyph(Canvas& c, int x, int y, const char* const rows[8], uint32_t color) {
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 6; ++j) {
            const bool set = rows[i][j] == '#';
            EXPECT_EQ(c.at(x + j, y + i), set ? color : BLACK) << "row " << i << " column " << j;
        }
    }
}

TEST(Osd, GlyphsAndCells) {
    const OsdStyle white{0xFFFFFFFF, 0, 1};
    Canvas c(40, 10);
    c.text(1, 1, "A0%", white);
    const char* const a[8] = {".###..", "#...#.", "#...#.", "#####.", "#...#.", "#...#.", "#...#.", "......"};
    const char* const zero[8] = {".###..", "#...#.", "#..##.", "#.#.#.",
                                 "##..#.", "#...#.", ".###..", "......"};
    const char* const percent[8] = {"##..#.", "##..#.", "...#..", "..#...",
                                    ".#....", "#..##.", "#..##.", "......"};
    expect_glyph(c, 1, 1, a, 0xFFFFFFFF);
    expect_glyph(c, 7, 1, zero, 0xFFFFFFFF);
    expect_glyph(c, 13, 1, percent, 0xFFFFFFFF);

    // Lower case draws as upper case.
    Canvas lower(60, 12), upper(60, 12);
    lower.text(2, 2, "fps 59.9", white);
    upper.text(2, 2, "FPS 59.9", white);
    EXPECT_TRUE(lower.same_picture(upper));

    // Characters without a glyph draw nothing and still take their cell.
    Canvas gaps(60, 12), placed(60, 12), blank(60, 12), empty(60, 12);
    gaps.text(2, 2, "[A_B\"#$&*;?@\x01\x7f\xe9", white);
    placed.text(2 + 6, 2, "A", white);
    placed.text(2 + 18, 2, "B", white);
    EXPECT_TRUE(gaps.same_picture(placed));
    blank.text(0, 0, "[_", white);
    EXPECT_TRUE(blank.same_picture(empty));

    // At scale 2, the top row of "A" (columns 1-3) covers x 12-17 of rows 10 and 11.
    Canvas big(30, 30);
    big.text(10, 10, "A", {0xFF2D8BEE, 0, 2});
    for (int y = 10; y < 12; ++y) {
        for (int x = 8; x < 22; ++x)
            EXPECT_EQ(big.at(x, y), x >= 12 && x <= 17 ? 0xFF2D8BEE : BLACK) << x << "," << y;
    }
    EXPECT_EQ(big.at(10, 12), 0xFF2D8BEEu);  // column 0 of the second row
    EXPECT_EQ(big.at(11, 23), 0xFF2D8BEEu);  // bottom row, last target row of it
    EXPECT_EQ(big.at(10, 24), BLACK);        // the empty row below the glyph
    EXPECT_TRUE(big.guards_intact());
}

TEST(Osd, Sizes) {
    EXPECT_EQ(osd_text_width("FPS", 2), 36);
    EXPECT_EQ(osd_text_width("", 3), 0);
    EXPECT_EQ(osd_text_width("FPS", 0), 0);
    EXPECT_EQ(osd_line_height(1), 8);
    EXPECT_EQ(osd_line_height(4), 32);
    // Widths too large for an int saturate instead of wrapping.
    EXPECT_EQ(osd_text_width(std::string(1000, 'A'), INT_MAX), INT_MAX);
    EXPECT_EQ(osd_line_height(INT_MAX), INT_MAX);
}

TEST(Osd, BlendIsExactForEveryValue) {
    // Old channel values 0-255 along a row; for every alpha and new value the
    // red byte covers every (old, new, alpha) triple, green and blue others.
    Canvas c(256, 1);
    size_t mismatches = 0;
    std::string first;
    for (uint32_t a = 1; a < 255; ++a) {
        for (uint32_t n = 0; n < 256; ++n) {
            for (uint32_t x = 0; x < 256; ++x)
                c.at(static_cast<int>(x), 0) = x | (255 - x) << 8 | (x ^ 0x5A) << 16 | x << 24;
            const uint32_t color = n | (255 - n) << 8 | (n ^ 0xA5) << 16 | a << 24;
            osd_fill_rect(c.pixels(), c.stride, c.width, 1, 0, 0, 256, 1, color);
            for (uint32_t x = 0; x < 256; ++x) {
                const uint32_t old = x | (255 - x) << 8 | (x ^ 0x5A) << 16;
                uint32_t expected = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t o = (old >> shift) & 0xFF;
                    const uint32_t v = (color >> shift) & 0xFF;
                    expected |= ((o * (255 - a) + v * a + 127) / 255) << shift;
                }
                const uint32_t got = c.at(static_cast<int>(x), 0);
                if (got != expected && mismatches++ == 0) {
                    char text[128];
                    std::snprintf(text, sizeof text, "old %08x colour %08x: %08x, expected %08x", old, color,
                                  got, expected);
                    first = text;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << first;
    EXPECT_TRUE(c.guards_intact());

    Canvas white(4, 4, 0xFFFFFFFF);
    osd_fill_rect(white.pixels(), white.stride, 4, 4, 0, 0, 4, 4, 0x80000000);
    EXPECT_EQ(white.at(2, 2), 0xFF7F7F7Fu);
    osd_fill_rect(white.pixels(), white.stride, 4, 4, 0, 0, 4, 4, 0x00FFFFFF);
    EXPECT_EQ(white.at(2, 2), 0xFF7F7F7Fu);
    osd_fill_rect(white.pixels(), white.stride, 4, 4, 1, 1, 2, 2, 0xFF2D8BEE);
    EXPECT_EQ(white.at(1, 1), 0xFF2D8BEEu);
    EXPECT_EQ(white.at(0, 0), 0xFF7F7F7Fu);
    // Alpha 255 writes the word as given, even over a pixel with alpha 0.
    Canvas clear(2, 2, 0);
    osd_fill_rect(clear.pixels(), clear.stride, 2, 2, 0, 0, 2, 2, 0xFF000001);
    EXPECT_EQ(clear.at(1, 1), 0xFF000001u);
}

TEST(Osd, FillClipsToEveryEdge) {
    const int W = 13, H = 9;
    const int corners[] = {INT_MIN, -20, -3, -1, 0, 1, 5, 12, 13, 30, INT_MAX};
    const int sizes[] = {INT_MIN, -1, 0, 1, 4, 14, 40, INT_MAX};
    for (int x : corners) {
        for (int y : corners) {
            for (int w : sizes) {
                for (int h : {-2, 0, 1, 3, 10, INT_MAX}) {
                    Canvas c(W, H);
                    osd_fill_rect(c.pixels(), c.stride, W, H, x, y, w, h, 0xFF00FF00);
                    bool right = c.guards_intact();
                    for (int py = 0; py < H && right; ++py) {
                        for (int px = 0; px < W && right; ++px) {
                            const bool inside = int64_t{px} >= x && int64_t{px} < int64_t{x} + w &&
                                                int64_t{py} >= y && int64_t{py} < int64_t{y} + h;
                            right = c.at(px, py) == (inside ? 0xFF00FF00 : BLACK);
                        }
                    }
                    ASSERT_TRUE(right) << "rectangle " << x << "," << y << " " << w << "x" << h;
                }
            }
        }
    }
    // No buffer, and a claimed width beyond the stride.
    osd_fill_rect(nullptr, 8, 8, 8, 0, 0, 8, 8, 0xFFFFFFFF);
    // Rows 8 pixels apart: the last row may not run on past the buffer.
    std::vector<uint32_t> narrow(8 * 4 + 16, GUARD);
    osd_fill_rect(narrow.data(), 8, 20, 4, 0, 0, 20, 4, 0xFFFFFFFF);
    EXPECT_EQ(std::count(narrow.begin(), narrow.begin() + 32, 0xFFFFFFFFu), 32);
    EXPECT_EQ(std::count(narrow.begin() + 32, narrow.end(), GUARD), 16);
}

TEST(Osd, TextClipsToEveryEdge) {
    // The same text drawn into a small buffer and, moved by M, into a large
    // one: the small picture must be the large one's window onto it.
    const int W = 40, H = 24, M = 80;
    const OsdStyle styles[] = {
        {0xFFFFFFFF, 0, 1},
        {0xFF40C0FF, 0xC0000000, 2},
        {0x8000FFFF, 0xFF203040, 3},
    };
    for (const OsdStyle& style : styles) {
        const char* text = "K9:%+W";
        const int tw = osd_text_width(text, style.scale), th = osd_line_height(style.scale);
        for (int x = -tw - 4; x <= W + 4; x += 3) {
            for (int y = -th - 4; y <= H + 4; y += 2) {
                Canvas small(W, H);
                Canvas large(W + 2 * M, H + 2 * M);
                small.text(x, y, text, style);
                large.text(x + M, y + M, text, style);
                bool same = small.guards_intact();
                for (int py = 0; py < H && same; ++py)
                    for (int px = 0; px < W && same; ++px)
                        same = small.at(px, py) == large.at(px + M, py + M);
                ASSERT_TRUE(same) << "text at " << x << "," << y << " scale " << style.scale;
            }
        }
    }
    // Far away and at huge scales nothing overflows: the box covers all or nothing.
    for (int x : {INT_MIN, -1, 0, INT_MAX}) {
        for (int scale : {1, 1000, INT_MAX}) {
            Canvas c(W, H);
            c.text(x, x, "AB", {0xFFFFFFFF, 0xFF0000FF, scale});
            EXPECT_TRUE(c.guards_intact());
            // The box spans [x - s, x + 12 s) across and [y - s, y + 8 s) down.
            const bool covered = int64_t{x} - scale <= 0 && int64_t{x} + int64_t{12} * scale >= W &&
                                 int64_t{x} + int64_t{8} * scale >= H;
            if (covered) {
                EXPECT_EQ(c.at(0, 0) & 0xFF, 0xFFu) << x << " " << scale;
            } else if (x == INT_MAX || x == INT_MIN) {
                EXPECT_EQ(c.at(0, 0), BLACK) << x << " " << scale;
            }
        }
    }
}

TEST(Osd, BackgroundBoxAndInvisibleParts) {
    const int s = 2;
    // Box only: one font pixel beyond the first cell left and above, through
    // the last cell's empty column and row.
    Canvas box(60, 40);
    box.text(20, 20, "AB", {0x00FFFFFF, 0xFF0000FF, s});
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const bool inside = x >= 18 && x < 18 + s + 12 * s && y >= 18 && y < 18 + 9 * s;
            ASSERT_EQ(box.at(x, y), inside ? 0xFF0000FFu : BLACK) << x << "," << y;
        }
    }
    // Background 0: glyphs without a box.
    Canvas plain(60, 40), glyphs_only(60, 40);
    plain.text(20, 20, "AB", {0xFFFFFFFF, 0, s});
    glyphs_only.text(20, 20, "AB", {0xFFFFFFFF, 0x00000000, s});
    EXPECT_EQ(plain.at(19, 19), BLACK);
    EXPECT_EQ(plain.at(22, 20), 0xFFFFFFFFu);
    EXPECT_TRUE(plain.same_picture(glyphs_only));
    // A blended box under blended glyphs: each is blended once.
    Canvas both(60, 40, 0xFFFFFFFF);
    both.text(20, 20, "A", {0x80000000, 0x80000000, s});
    EXPECT_EQ(both.at(19, 19), 0xFF7F7F7Fu);  // box
    EXPECT_EQ(both.at(22, 20), 0xFF3F3F3Fu);  // (127 x 127 + 127) / 255 = 63
    // Nothing at all for scale 0 or less, an empty text or no buffer.
    Canvas none(20, 20), untouched(20, 20);
    for (int scale : {0, -1, INT_MIN}) none.text(5, 5, "A", {0xFFFFFFFF, 0xFFFFFFFF, scale});
    none.text(5, 5, "", {0xFFFFFFFF, 0xFFFFFFFF, 1});
    osd_draw_text(nullptr, 20, 20, 20, 0, 0, "A", {0xFFFFFFFF, 0xFFFFFFFF, 1});
    EXPECT_TRUE(none.same_picture(untouched));
    // Text need not end in a zero: only the length counts.
    Canvas cut(40, 12), whole(40, 12);
    cut.text(1, 1, std::string_view("ABCD", 2), {0xFFFFFFFF, 0, 1});
    whole.text(1, 1, "AB", {0xFFFFFFFF, 0, 1});
    EXPECT_TRUE(cut.same_picture(whole));
}

TEST(Osd, DrawingAllocatesNothing) {
    Canvas c(640, 480);
    const std::string_view line = "59.9 FPS  1.00X (press F1: bindings) <>=-+,./!";
    const uint64_t before = zarn::test::heap_allocations();
    for (int i = 0; i < 50; ++i) {
        osd_fill_rect(c.pixels(), c.stride, c.width, c.height, -5, -5, 700, 500, 0xB0000000);
        osd_fill_rect(c.pixels(), c.stride, c.width, c.height, 10, 10, 300, 40, 0xFF2D8BEE);
        c.text(8 + i, 8, line, {0xFFFFFFFF, 0xC0000000, 2});
        c.text(-30, 470, line, {0x80FFFFFF, 0, 4});
    }
    EXPECT_EQ(zarn::test::heap_allocations(), before);
    (void)osd_text_width(line, 2);
    (void)osd_line_height(2);
    EXPECT_EQ(zarn::test::heap_allocations(), before);
}

// Writes every glyph, the blend and a clipped line to a PNG in the build folder
// for a person to look at.
TEST(Osd, KeepsAPictureOfTheFont) {
    const int W = 480, H = 120;
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            c.at(x, y) = 0xFF000000u | static_cast<uint32_t>(x * 255 / W) << 8 | (y * 2u);
    c.text(8, 8, " !%()+,-./0123456789:<=>", {0xFFFFFFFF, 0xC0000000, 3});
    c.text(8, 44, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", {0xFF2D8BEE, 0x80000000, 3});
    c.text(-9, 84, "CLIPPED AT BOTH ENDS OF THE LINE 12345678901234", {0x80FFFFFF, 0xFF400000, 2});
    std::string ppm = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint32_t p = c.at(x, y);
            ppm += static_cast<char>(p & 0xFF);
            ppm += static_cast<char>(p >> 8 & 0xFF);
            ppm += static_cast<char>(p >> 16 & 0xFF);
        }
    }
    const std::string base = std::string(ZARN_BINARY_DIR) + "/tests/engine/render/vk/osd_font";
    zarn::test::write_file(base + ".ppm", ppm);
    int status = 0;
    zarn::test::run("command -v pnmtopng >/dev/null", &status);
    ASSERT_EQ(status, 0) << "pnmtopng (netpbm) is missing: run scripts/setup.sh";
    zarn::test::run("pnmtopng " + zarn::test::quote(base + ".ppm") + " > " +
                    zarn::test::quote(base + ".png"));
    zarn::test::run("pngcheck -q " + zarn::test::quote(base + ".png"));
}

}  // namespace
