// Text and filled boxes drawn straight into a frame's CPU pixels: a built-in
// 5x7 font scaled by whole numbers, one alpha blend, clipping to the buffer and
// no allocation. Pixels and colours are R8G8B8A8 words, red in the lowest byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::render::vk {

struct OsdStyle {
    uint32_t color = 0;       // glyph pixels; alpha 0 draws no glyphs
    uint32_t background = 0;  // box behind the text; 0 draws no box
    int32_t scale = 0;        // target pixels per font pixel; 0 or less draws nothing
};

// Each character takes a cell of 6x8 font pixels: the glyph and one empty
// column and row.
int osd_text_width(std::string_view text, int scale);
int osd_line_height(int scale);

// Fills the w x h rectangle at (x, y), clipped to the width x height buffer
// whose rows are `stride` pixels apart. Alpha 255 writes the colour as it is;
// any other non-zero alpha blends each colour byte as
// (old * (255 - a) + new * a + 127) / 255 and makes the pixel opaque.
void osd_fill_rect(uint32_t* pixels, unsigned stride, int width, int height, int x, int y, int w, int h,
                   uint32_t color);

// Draws `text` upper-cased from (x, y), the top-left corner of its first cell;
// characters without a glyph take their cell and draw nothing.
void osd_draw_text(uint32_t* pixels, unsigned stride, int width, int height, int x, int y,
                   std::string_view text, const OsdStyle& style);

}  // namespace zarn::render::vk
