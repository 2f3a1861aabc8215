/*
 * Draws text and rectangles into a pixel array owned by the caller and keeps no state between
 * calls. All drawing ends in fill, which clips to the buffer, then writes an opaque colour
 * directly or passes each row to blend_row. Text becomes one background box followed by a small
 * square per set font bit, so the box has to come first to lie under the glyphs. The measuring
 * functions use the same cell size as the drawing, with results clamped to int.
 */
#include "engine/render/vk/osd.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace zarn::render::vk {

namespace {

// The cell size drives the advance, the measured width and the background box together. The
// glyph's five columns appear as a plain 5 in osd_draw_text, so a wider font needs both changed.
constexpr int CELL_WIDTH = 6;
constexpr int CELL_HEIGHT = 8;
constexpr int GLYPH_ROWS = 7;
// FONT is indexed by character minus FIRST_GLYPH, 59 entries in all; moving either bound means
// shifting or extending the table to match.
constexpr unsigned char FIRST_GLYPH = 0x20;
constexpr unsigned char LAST_GLYPH = 0x5A;

// Rows from the top, bit 4 the leftmost column; characters with no glyph of
// their own are blank rows.
constexpr uint8_t FONT[LAST_GLYPH - FIRST_GLYPH + 1][GLYPH_ROWS] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {},                                          // "
    {},                                          // #
    {},                                          // $
    {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13},  // %
    {},                                          // &
    {},                                          // '
    {0x04, 0x08, 0x10, 0x10, 0x10, 0x08, 0x04},  // (
    {0x04, 0x02, 0x01, 0x01, 0x01, 0x02, 0x04},  // )
    {},                                          // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {},                                          // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {},                                          // ?
    {},                                          // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x01, 0x01, 0x01, 0x01, 0x11, 0x11, 0x0E},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x11, 0x11, 0x11, 0x11},  // M
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x11, 0x15, 0x1B, 0x11},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
};

// Folds lower case onto capitals, so 'g' (0x67) becomes 'G' (0x47), entry 39. Null means outside
// the table, while an undrawn character inside it gives seven zero rows.
const uint8_t* glyph(char c) {
    // Where char is signed, bytes from 0x80 up would be negative; unsigned, they land above
    // LAST_GLYPH and get no glyph.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
    if (u < FIRST_GLYPH || u > LAST_GLYPH) return nullptr;
    return FONT[u - FIRST_GLYPH];
}

// Red and blue (or green and alpha) sit in two 16-bit lanes of one word. Each
// lane's sum old x (255 - a) + new x a + 127 stays below 65280, where
// (t + (t >> 8) + 1) >> 8 equals t / 255, so both lanes divide at once.
constexpr uint32_t LANES = 0x00FF00FF;

// The inner mask removes the upper lane's low byte, which the shift pushes into the lower lane. A
// lane peaks at 65152 + 254 + 1 = 65407, so no carry reaches its neighbour.
uint32_t divide_lanes(uint32_t t) {
    return ((t + ((t >> 8) & LANES) + 0x00010001) >> 8) & LANES;
}

void blend_row(uint32_t* row, int64_t count, uint32_t color) {
    const uint32_t a = color >> 24;
    const uint32_t keep = 255 - a;
    // The new colour's share and the rounding 127 are constant along the row. For old 100, new 200
    // and a = 128, a lane holds 100 * 127 + 25600 + 127 = 38427, which divides to 150.
    const uint32_t add_rb = (color & LANES) * a + 0x007F007F;
    const uint32_t add_ga = ((color >> 8) & LANES) * a + 0x007F007F;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t old = row[i];
        const uint32_t rb = divide_lanes((old & LANES) * keep + add_rb);
        const uint32_t ga = divide_lanes(((old >> 8) & LANES) * keep + add_ga);
        row[i] = rb | (ga << 8) | 0xFF000000u;
    }
}

// osd_fill_rect in 64-bit coordinates, so that text far off the buffer or at a
// huge scale cannot overflow.
void fill(uint32_t* pixels, unsigned stride, int width, int height, int64_t x, int64_t y, int64_t w,
          int64_t h, uint32_t color) {
    // Alpha 0 has to leave here, because blend_row would keep the colour bytes but still force the
    // pixels opaque.
    if (!pixels || w < 1 || h < 1 || (color >> 24) == 0) return;
    // A row never reaches past its stride, whatever width the caller claims.
    const int64_t right = std::min<int64_t>({x + w, width, stride});
    const int64_t bottom = std::min<int64_t>(y + h, height);
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    // With x = -3 and w = 10 on a wide buffer, left is 0 and right is 7. A rectangle wholly
    // outside ends here, so the size_t casts below see only non-negative values.
    if (left >= right || top >= bottom) return;
    for (int64_t row = top; row < bottom; ++row) {
        uint32_t* p = pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(left);
        if ((color >> 24) == 255) {
            std::fill(p, p + (right - left), color);
        } else {
            blend_row(p, right - left, color);
        }
    }
}

int saturate(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

int osd_text_width(std::string_view text, int scale) {
    // Past 2^29 cells the width saturates anyway, and the product stays in range.
    const int64_t cells = static_cast<int64_t>(std::min<size_t>(text.size(), size_t{1} << 29));
    // Six characters at scale 2 measure 6 * 2 * 6 = 72, including the empty column after the last
    // glyph.
    return saturate(int64_t{CELL_WIDTH} * scale * cells);
}

int osd_line_height(int scale) {
    return saturate(int64_t{CELL_HEIGHT} * scale);
}

void osd_fill_rect(uint32_t* pixels, unsigned stride, int width, int height, int x, int y, int w, int h,
                   uint32_t color) {
    fill(pixels, stride, width, height, x, y, w, h, color);
}

void osd_draw_text(uint32_t* pixels, unsigned stride, int width, int height, int x, int y,
                   std::string_view text, const OsdStyle& style) {
    const int64_t s = style.scale;
    if (!pixels || s <= 0 || text.empty()) return;
    if (style.background != 0) {
        const int64_t cells = static_cast<int64_t>(std::min<size_t>(text.size(), size_t{1} << 29));
        // The box adds a margin of one font pixel at the left and top; the cells' own empty column
        // and row supply the right and bottom ones. Three characters at (10, 10) with scale 2 get
        // a box from (8, 8), 38 wide and 18 high.
        fill(pixels, stride, width, height, x - s, y - s, s + CELL_WIDTH * s * cells, (CELL_HEIGHT + 1) * s,
             style.background);
    }
    if ((style.color >> 24) == 0 || y >= height || y + GLYPH_ROWS * s <= 0) return;
    const int64_t right = std::min<int64_t>(width, stride);
    int64_t cell_x = x;
    for (char c : text) {
        // Cells only move right, so nothing after this one can be visible; stopping also bounds
        // the work and cell_x for very long text.
        if (cell_x >= right) break;
        const uint8_t* rows = glyph(c);
        // A cell partly off the left edge is still drawn, and fill trims its squares.
        if (rows && cell_x + 5 * s > 0) {
            for (int i = 0; i < GLYPH_ROWS; ++i) {
                for (int j = 0; j < 5; ++j) {
                    // Each set bit becomes an s by s square. The squares never overlap, so a
                    // translucent colour blends once per pixel.
                    if (rows[i] & (0x10 >> j))
                        fill(pixels, stride, width, height, cell_x + j * s, y + i * s, s, s, style.color);
                }
            }
        }
        // Advances even without a glyph, one cell per byte, which keeps the text in step with
        // osd_text_width.
        cell_x += CELL_WIDTH * s;
    }
}

}  // namespace zarn::render::vk
