/* The test title's scene as data: where its pieces lie in video memory, the
 * words of every polygon header and the geometry of each frame's display
 * lists, and the title card it draws with the CPU. scene.c builds the lists
 * from it, and the host tests work out from it what a parser must find, so
 * nothing here is written down twice. Plain C for both sides: numbers are
 * unsigned int words (32 bits on both), tables are initialisers. */
#pragma once

/* Video memory, as offsets. Framebuffers and the background plane lie in
 * the 32-bit path's view, as the display and the renders see them; textures
 * in the 64-bit path's, the store's own order. */
#define FRAMEBUFFER_0 0x200000u
#define FRAMEBUFFER_1 0x300000u
#define FRAMEBUFFER_CARD 0x400000u   /* the title card, drawn by the CPU */
#define FRAMEBUFFER_CARD_2 0x500000u /* the second card, drawn by the CPU */
#define BACKGROUND 0x001000u
#define TEX_QUAD 0x780000u   /* 128 x 128 RGB565, twiddled */
#define TEX_LOGO 0x788000u   /* 64 x 64 YUV422, linear */
#define TEX_SPRITE 0x78A000u /* 32 x 32 ARGB1555, twiddled */
#define QUAD_SIZE 128
#define LOGO_SIZE 64
#define SPRITE_SIZE 32

#define SCREEN_W 640
#define SCREEN_H 480

/* Parameter control word. */
#define PARAM_END_OF_LIST 0x00000000u
#define PARAM_USER_CLIP 0x20000000u
#define PARAM_POLYGON 0x80000000u
#define PARAM_SPRITE 0xA0000000u
#define PARAM_VERTEX 0xE0000000u
#define END_OF_STRIP 0x10000000u
#define LIST(n) ((unsigned)(n) << 24)
#define OPAQUE 0
#define OPAQUE_MOD 1
#define TRANSLUCENT 2
#define TRANSLUCENT_MOD 3
#define PUNCH_THROUGH 4
#define PCW_SHADOW 0x80u
#define PCW_COLOUR_FLOAT 0x10u
#define PCW_COLOUR_INTENSITY 0x20u
#define PCW_TEXTURED 0x08u
#define PCW_OFFSET 0x04u
#define PCW_GOURAUD 0x02u
#define PCW_UV16 0x01u

/* ISP/TSP instruction word: depth test, culling and the pcw's shading bits;
 * for a modifier volume the volume instruction. */
#define ISP_DEPTH_GREATER_EQUAL (6u << 29)
#define ISP_TEXTURED (1u << 25)
#define ISP_OFFSET (1u << 24)
#define ISP_GOURAUD (1u << 23)
#define ISP_UV16 (1u << 22)
#define ISP_NO_DEPTH_WRITE (1u << 26)
#define VOLUME_NORMAL (0u << 29)
#define VOLUME_INSIDE_LAST (1u << 29)
#define VOLUME_OUTSIDE_LAST (2u << 29)

/* TSP word: blending, fog, filtering, shading and the texture size. */
#define TSP_SRC_ONE (1u << 29)
#define TSP_SRC_ALPHA (4u << 29)
#define TSP_DST_INVERSE_ALPHA (5u << 26)
#define TSP_NO_FOG (2u << 22)
#define TSP_USE_ALPHA (1u << 20)
#define TSP_BILINEAR (1u << 13)
#define TSP_MODULATE (1u << 6)
#define TSP_SIZE(u, v) (((u) << 3) | (v)) /* 8 << code texels */
#define SIZE_32 2u
#define SIZE_64 3u
#define SIZE_128 4u

/* Texture control word. */
#define TCW_1555 (0u << 27)
#define TCW_565 (1u << 27)
#define TCW_YUV422 (3u << 27)
#define TCW_LINEAR (1u << 26)
#define TCW_ADDRESS(a) (((a) >> 3) & 0x1FFFFFu)

#define FLOAT_ONE 0x3F800000u
#define FLOAT_HALF 0x3F000000u
#define FLOAT_QUARTER 0x3E800000u
#define FLOAT_BACKGROUND_DEPTH 0x38D1B717u /* 0.0001 */

/* The background plane: three vertices of x, y, z and a colour word. */
#define BACKGROUND_ISP ISP_DEPTH_GREATER_EQUAL
#define BACKGROUND_TSP (TSP_SRC_ONE | TSP_NO_FOG)
#define BACKGROUND_TCW 0u
#define BACKGROUND_CORNERS  \
    {                       \
        {0, 0}, {640, 0}, { \
            0, 480          \
        }                   \
    }
#define BACKGROUND_COLOUR 0xFF102040u
#define BACKGROUND_T (1u << 24 | BACKGROUND << 1) /* one word of colour per vertex */

/* The user tile clip, in tiles: the whole screen. */
#define USER_CLIP_TILES \
    { 0, 0, 19, 14 }

/* The projection. Two pieces are 3D: the turning triangle and the
 * translucent triangle of intensities over it. They face the camera at
 * CAMERA_DEPTH in camera space, and the title projects them every frame
 * through the float at PROJECTION_ADDRESS, which it stores as PROJECTION_4_3
 * when its scene starts and reads back each frame. A camera unit at that
 * depth is across = float / CAMERA_DEPTH pixels across and down =
 * PROJECTION_4_3 / CAMERA_DEPTH pixels down, both 1 at 4:3: the places given
 * below for those pieces are where they fall on a 4:3 screen, the camera's
 * axis through its middle. A point dx, dy off the axis falls at
 * SCREEN_W / 2 + dx x across, SCREEN_H / 2 + dy x down, and a corner at its
 * piece's centre plus its offset times the same scales (the triangle's radius
 * times each), every step a single-precision multiply, then an add. A port
 * widening the picture to an aspect a writes PROJECTION_4_3 x (4/3) / a
 * there: the pieces come out narrower by as much as the renderer stretches
 * the wider picture, so they keep their shape and more of the view shows
 * beside them. Their vertices' depth words stay as given. Every other piece
 * is drawn in screen space, the modifier volumes with the quads they shade. */
#define PROJECTION_ADDRESS 0x8C100000u
#define PROJECTION_4_3 320
#define CAMERA_DEPTH 320

/* Opaque: a triangle turning about the point that the pad moves, from the
 * middle of the screen, TRIANGLE_TURN of 65536 of a turn each frame. */
#define TRIANGLE_PCW (PARAM_POLYGON | LIST(OPAQUE) | PCW_GOURAUD)
#define TRIANGLE_ISP (ISP_DEPTH_GREATER_EQUAL | ISP_GOURAUD)
#define TRIANGLE_TSP (TSP_SRC_ONE | TSP_NO_FOG)
#define TRIANGLE_START_X (SCREEN_W / 2)
#define TRIANGLE_START_Y (SCREEN_H / 2)
#define TRIANGLE_RADIUS 80
#define TRIANGLE_Z 2
#define TRIANGLE_TURN 512u
#define THIRD_TURN 21845u
#define TRIANGLE_COLOURS \
    { 0xFFFF2020u, 0xFF20FF20u, 0xFF2020FFu }

/* Opaque: two textured quads of packed colours, u and v from 0 to 1. */
#define QUAD_PCW (PARAM_POLYGON | LIST(OPAQUE) | PCW_SHADOW | PCW_TEXTURED)
#define QUAD_ISP (ISP_DEPTH_GREATER_EQUAL | ISP_TEXTURED)
#define QUAD_TSP (TSP_SRC_ONE | TSP_NO_FOG | TSP_BILINEAR | TSP_MODULATE | TSP_SIZE(SIZE_128, SIZE_128))
#define QUAD_TCW (TCW_565 | TCW_ADDRESS(TEX_QUAD))
#define QUAD_AT \
    { 40, 300 }
#define QUAD_COLOUR 0xFFFFFFFFu
#define QUAD_OFFSET 0u
#define LOGO_QUAD_PCW (PARAM_POLYGON | LIST(OPAQUE) | PCW_TEXTURED | PCW_OFFSET)
#define LOGO_QUAD_ISP (ISP_DEPTH_GREATER_EQUAL | ISP_TEXTURED | ISP_OFFSET)
#define LOGO_QUAD_TSP (TSP_SRC_ONE | TSP_NO_FOG | TSP_BILINEAR | TSP_MODULATE | TSP_SIZE(SIZE_64, SIZE_64))
#define LOGO_QUAD_TCW (TCW_YUV422 | TCW_LINEAR | TCW_ADDRESS(TEX_LOGO))
#define LOGO_QUAD_AT \
    { 480, 320 }
#define LOGO_QUAD_COLOUR 0xFFFFFFFFu
#define LOGO_QUAD_OFFSET 0x00202020u
#define QUAD_PIXELS 128
#define QUAD_Z FLOAT_ONE

/* Modifier volumes: closed tetrahedra around a centre, three faces as an
 * ordinary volume and the last closing it under a header of its own. */
#define VOLUME_FACES                       \
    {                                      \
        {0, 1, 2}, {0, 1, 3}, {1, 2, 3}, { \
            2, 0, 3                        \
        }                                  \
    }
#define VOLUME_BASE_Z FLOAT_HALF
#define VOLUME_APEX_Z 8
#define OPAQUE_VOLUME \
    { 104, 364, 48 } /* centre x, y and reach */
#define OPAQUE_VOLUME_CLOSING VOLUME_INSIDE_LAST
#define TRANSLUCENT_VOLUME \
    { 320, 90, 40 }
#define TRANSLUCENT_VOLUME_CLOSING VOLUME_OUTSIDE_LAST

/* Translucent: a quad of float colours (alpha, red, green, blue words) and a
 * triangle of intensities of the header's face colour. */
#define BLEND_TSP (TSP_SRC_ALPHA | TSP_DST_INVERSE_ALPHA | TSP_USE_ALPHA | TSP_NO_FOG)
#define BLEND_ISP (ISP_DEPTH_GREATER_EQUAL | ISP_GOURAUD | ISP_NO_DEPTH_WRITE)
#define GLASS_PCW (PARAM_POLYGON | LIST(TRANSLUCENT) | PCW_COLOUR_FLOAT | PCW_GOURAUD)
#define GLASS_CORNERS                       \
    {                                       \
        {200, 40}, {440, 40}, {200, 140}, { \
            440, 140                        \
        }                                   \
    }
#define GLASS_Z 3
#define GLASS_ALPHA FLOAT_HALF
#define GLASS_RED FLOAT_ONE
#define GLASS_GREEN_EVEN FLOAT_HALF /* corners 0 and 2 */
#define GLASS_GREEN_ODD FLOAT_ONE
#define GLASS_BLUE 0u
#define SHADE_PCW (PARAM_POLYGON | LIST(TRANSLUCENT) | PCW_COLOUR_INTENSITY | PCW_GOURAUD)
#define SHADE_FACE \
    { FLOAT_HALF, 0u, FLOAT_HALF, FLOAT_ONE } /* alpha, red, green, blue */
#define SHADE_CORNERS             \
    {                             \
        {260, 180}, {380, 180}, { \
            320, 280              \
        }                         \
    }
#define SHADE_INTENSITIES \
    { FLOAT_ONE, FLOAT_HALF, FLOAT_QUARTER }
#define SHADE_Z 3

/* Punch-through: a textured sprite sliding to and fro, its corners a, b, c
 * and d clockwise from the top left; texture pairs u << 16 | v of a, b, c. */
#define SPRITE_PCW (PARAM_SPRITE | LIST(PUNCH_THROUGH) | PCW_TEXTURED | PCW_UV16)
#define SPRITE_ISP (ISP_DEPTH_GREATER_EQUAL | ISP_TEXTURED | ISP_UV16)
#define SPRITE_TSP (TSP_SRC_ONE | TSP_USE_ALPHA | TSP_NO_FOG | TSP_SIZE(SIZE_32, SIZE_32))
#define SPRITE_TCW (TCW_1555 | TCW_ADDRESS(TEX_SPRITE))
#define SPRITE_COLOUR 0xFFFFFFFFu
#define SPRITE_OFFSET 0u
#define SPRITE_Y 180
#define SPRITE_PIXELS 64
#define SPRITE_Z 4
#define SPRITE_UV_A 0u
#define SPRITE_UV_B (FLOAT_ONE & 0xFFFF0000u)
#define SPRITE_UV_C ((FLOAT_ONE & 0xFFFF0000u) | FLOAT_ONE >> 16)
static inline int sprite_x(unsigned frame) {
    const int step = (int)(frame % 256);
    return 420 + (step < 128 ? step : 255 - step);
}

/* Punch-through, after the sliding sprite: the HUD, sprites of the sprite's
 * texture one texel to a pixel under one header, all at one depth in front
 * of the scene: a score panel at the top left and two pieces at the top
 * right, each row of pieces edge to edge. */
#define HUD_Z 8
#define HUD_PIXELS SPRITE_SIZE
#define HUD_Y 16
#define HUD_LEFT_X 16
#define HUD_LEFT_PIECES 4
#define HUD_RIGHT_X 560
#define HUD_RIGHT_PIECES 2
#define HUD_PIECES (HUD_LEFT_PIECES + HUD_RIGHT_PIECES)
static inline int hud_x(unsigned piece) {
    return piece < HUD_LEFT_PIECES ? HUD_LEFT_X + (int)piece * HUD_PIXELS
                                   : HUD_RIGHT_X + (int)(piece - HUD_LEFT_PIECES) * HUD_PIXELS;
}

/* The title card: 640 x 480 RGB565 pixels of red across, green down and
 * blue along the diagonals, shown until the first render. */
#define CARD_WIDTH 640
#define CARD_HEIGHT 480
static inline unsigned card_red(unsigned x, unsigned y) { /* 5 bits */
    (void)y;
    return (x >> 4) & 31;
}
static inline unsigned card_green(unsigned x, unsigned y) { /* 6 bits */
    (void)x;
    return (y >> 3) & 63;
}
static inline unsigned card_blue(unsigned x, unsigned y) { /* 5 bits */
    return (x + y) & 31;
}
static inline unsigned card_pixel(unsigned x, unsigned y) {
    return card_red(x, y) << 11 | card_green(x, y) << 5 | card_blue(x, y);
}

/* The second card: 640 x 480 RGB565 pixels of another kind, a checker of
 * 16-pixel squares in red over a blue that steps every pixel and a green
 * that grows with x times y. The CPU writes it through the 32-bit path, and
 * the title shows it in place of its render while Y is held. */
static inline unsigned card_2_red(unsigned x, unsigned y) { /* 5 bits */
    return ((x >> 4) ^ (y >> 4)) & 1 ? 31 : 4;
}
static inline unsigned card_2_green(unsigned x, unsigned y) { /* 6 bits */
    return (x * y >> 9) & 63;
}
static inline unsigned card_2_blue(unsigned x, unsigned y) { /* 5 bits */
    return (31 - x - 3 * y) & 31;
}
static inline unsigned card_2_pixel(unsigned x, unsigned y) {
    return card_2_red(x, y) << 11 | card_2_green(x, y) << 5 | card_2_blue(x, y);
}
