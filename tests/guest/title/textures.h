/* The test title's three textures: where they lie in video memory, their
 * sizes and formats, and the texture words by which its display lists name
 * them. Host tests include it too, to find and decode the textures in a dump
 * of video memory. */
#pragma once

/* Offsets in video memory (its 64-bit view). */
#define TEX_QUAD 0x780000   /* 128 x 128 RGB565, twiddled */
#define TEX_LOGO 0x788000   /* 64 x 64 YUV422, linear */
#define TEX_SPRITE 0x78A000 /* 32 x 32 ARGB1555, twiddled */
#define QUAD_SIZE 128
#define LOGO_SIZE 64
#define LOGO_BLOCKS (LOGO_SIZE / 16)
#define SPRITE_SIZE 32

/* The texture size field of the TSP word: 8 << code texels. */
#define TSP_SIZE(u, v) (((u) << 3) | (v))
#define SIZE_32 2
#define SIZE_64 3
#define SIZE_128 4

/* Texture control word. */
#define TCW_1555 (0u << 27)
#define TCW_565 (1u << 27)
#define TCW_YUV422 (3u << 27)
#define TCW_LINEAR (1u << 26)
#define TCW_ADDRESS(a) (((a) >> 3) & 0x1FFFFF)

#define QUAD_TCW (TCW_565 | TCW_ADDRESS(TEX_QUAD))
#define QUAD_TSP_SIZE TSP_SIZE(SIZE_128, SIZE_128)
#define LOGO_TCW (TCW_YUV422 | TCW_LINEAR | TCW_ADDRESS(TEX_LOGO))
#define LOGO_TSP_SIZE TSP_SIZE(SIZE_64, SIZE_64)
#define SPRITE_TCW (TCW_1555 | TCW_ADDRESS(TEX_SPRITE))
#define SPRITE_TSP_SIZE TSP_SIZE(SIZE_32, SIZE_32)
