/* The scene: three textures put into video memory by three paths (channel-2
 * DMA straight to video memory, the YUV converter, the store queues through
 * the texture path), a title card drawn into a framebuffer by the CPU (and a
 * second card through the other path, shown while Y is held), and
 * every frame one display list of each type sent to the tile accelerator,
 * by store queues and by channel-2 DMA in turn, then rendered: an opaque
 * rotating triangle and two textured quads, a modifier volume over one quad,
 * a translucent quad and triangle with a volume of their own, and a
 * punch-through sprite with a HUD of sprites; the two triangles are 3D,
 * projected through the projection float. What it draws is described in
 * scene.h. */
#include "scene.h"

#include "title.h"

#define PVR(offset) (0xA05F8000 + (offset))
#define STARTRENDER 0x014
#define PARAM_BASE 0x020
#define REGION_BASE 0x02C
#define SPAN_SORT_CFG 0x030
#define VO_BORDER_COL 0x040
#define FB_R_CTRL 0x044
#define FB_W_CTRL 0x048
#define FB_W_LINESTRIDE 0x04C
#define FB_R_SOF1 0x050
#define FB_R_SOF2 0x054
#define FB_R_SIZE 0x05C
#define FB_W_SOF1 0x060
#define FB_X_CLIP 0x068
#define FB_Y_CLIP 0x06C
#define FPU_SHAD_SCALE 0x074
#define FPU_CULL_VAL 0x078
#define ISP_BACKGND_D 0x088
#define ISP_BACKGND_T 0x08C
#define FOG_COL_RAM 0x0B0
#define FOG_COL_VERT 0x0B4
#define FOG_DENSITY 0x0B8
#define PT_ALPHA_REF 0x11C
#define TA_OL_BASE 0x124
#define TA_ISP_BASE 0x128
#define TA_OL_LIMIT 0x12C
#define TA_ISP_LIMIT 0x130
#define TA_GLOB_TILE_CLIP 0x13C
#define TA_ALLOC_CTRL 0x140
#define TA_LIST_INIT 0x144
#define TA_YUV_TEX_BASE 0x148
#define TA_YUV_TEX_CTRL 0x14C
#define TA_NEXT_OPB_INIT 0x164

/* Channel 2 of the SH-4 DMA controller and Holly's side of it. */
#define SAR2 0xFFA00020
#define DMATCR2 0xFFA00028
#define CHCR2 0xFFA0002C
#define DMAOR 0xFFA00040
#define CHCR2_TO_HOLLY 0x12C1 /* source incremented, external request, 32-byte units, enabled */
#define DMAOR_ON 0x8201
#define C2DSTAT 0xA05F6800
#define C2DLEN 0xA05F6804
#define C2DST 0xA05F6808
#define LMMODE0 0xA05F6884
#define TA_FIFO 0x10000000
#define YUV_CONVERTER 0x10800000
#define TEXTURE_PATH 0x11000000
#define QACR0 0xFF000038
#define QACR1 0xFF00003C
#define STORE_QUEUES 0xE0000000

#define VRAM64 0xA4000000
#define VRAM32 0xA5000000
#define LOGO_BLOCKS (LOGO_SIZE / 16)

u32 scene_renders, scene_by_sq, scene_by_dma;

static u32 words[1024] __attribute__((aligned(32)));
static u32 used;
static u32 file[QUAD_SIZE * QUAD_SIZE / 2] __attribute__((aligned(32)));
static u32 twiddled[QUAD_SIZE * QUAD_SIZE / 2] __attribute__((aligned(32)));

static inline void pref(u32 address) {
    __asm__ volatile("pref @%0" : : "r"(address) : "memory");
}

static void block(u32 w0, u32 w1, u32 w2, u32 w3, u32 w4, u32 w5, u32 w6, u32 w7) {
    u32* p = &words[used];
    p[0] = w0, p[1] = w1, p[2] = w2, p[3] = w3, p[4] = w4, p[5] = w5, p[6] = w6, p[7] = w7;
    used += 8;
}

static u32 F(s32 v) {
    return float_bits(v);
}

/* Holly's channel-2 DMA from RAM to the tile accelerator, the YUV converter
 * or video memory; it is done when its end interrupt comes. */
static void ch2_dma(u32 destination, const void* source, u32 bytes) {
    wr32(SAR2, physical(source));
    wr32(DMATCR2, bytes / 32);
    wr32(CHCR2, CHCR2_TO_HOLLY);
    wr32(DMAOR, DMAOR_ON);
    wr32(C2DSTAT, destination);
    wr32(C2DLEN, bytes);
    const u32 before = irq_count(IRQ_CH2_DMA_DONE);
    wr32(C2DST, 1);
    wait_irq(IRQ_CH2_DMA_DONE, before);
}

/* 32-byte blocks through SQ0 and SQ1 in turn. The tile accelerator takes
 * every block at one address; the texture path takes them in order. */
static void sq_send(u32 target, const u32* source, u32 blocks, int advance) {
    const u32 area = ((target >> 26) & 7) << 2;
    wr32(QACR0, area);
    wr32(QACR1, area);
    const u32 base = STORE_QUEUES | (target & 0x03FFFFE0);
    for (u32 i = 0; i < blocks; ++i) {
        const u32 queue = advance ? base + 32 * i : base | (i & 1) << 5;
        for (u32 k = 0; k < 8; ++k) wr32(queue + 4 * k, source[8 * i + k]);
        pref(queue);
    }
}

/* Twiddled order of a square texture: the bits of y and x interleaved, y first. */
static u32 twiddle(u32 x, u32 y) {
    u32 t = 0;
    for (u32 bit = 0; (1u << bit) <= (x | y); ++bit) {
        t |= ((y >> bit) & 1) << (2 * bit);
        t |= ((x >> bit) & 1) << (2 * bit + 1);
    }
    return t;
}

static void twiddle_texels(const u16* linear, u16* out, u32 size) {
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; ++x) out[twiddle(x, y)] = linear[y * size + x];
    }
}

static u32 vram_crc(u32 offset, u32 bytes) {
    u32 crc = 0;
    for (u32 i = 0; i < bytes; i += 4) {
        const u32 w = rd32(VRAM64 + offset + i);
        crc = crc32(&w, 4, crc);
    }
    return crc;
}

static void report_texture(const char* text, u32 expected, u32 offset, u32 bytes) {
    put_text(text);
    put_text(vram_crc(offset, bytes) == expected ? ", in video memory\n" : ", wrong in video memory\n");
}

/* The YUV422 words that the converter makes of the 4:2:0 macroblocks. */
static u32 expected_logo_crc(const u8* macroblocks) {
    u32 crc = 0;
    for (u32 row = 0; row < LOGO_SIZE; ++row) {
        for (u32 k = 0; k < LOGO_SIZE / 2; ++k) {
            const u32 mx = (2 * k) / 16, my = row / 16;
            const u8* mb = macroblocks + 384 * (my * LOGO_BLOCKS + mx);
            const u32 r = row % 16, c = (2 * k) % 16, chroma = 8 * (r / 2) + c / 2;
            const u8* luma = mb + 128 + 64 * ((r >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0));
            const u32 at = 8 * (r % 8) + c % 8;
            const u32 w = mb[chroma] | luma[at] << 8 | mb[64 + chroma] << 16 | (u32)luma[at + 1] << 24;
            crc = crc32(&w, 4, crc);
        }
    }
    return crc;
}

static void load_textures(void) {
    s32 size = disc_read_file("TEXTURE.BIN", file, sizeof file);
    if (size == QUAD_SIZE * QUAD_SIZE * 2) {
        twiddle_texels((const u16*)file, (u16*)twiddled, QUAD_SIZE);
        wr32(LMMODE0, 0); /* the 64-bit path */
        ch2_dma(TEXTURE_PATH | TEX_QUAD, twiddled, (u32)size);
        report_texture("scene: quad texture 128x128 565 twiddled, by channel-2 DMA",
                       crc32(twiddled, (u32)size, 0), TEX_QUAD, (u32)size);
    }

    size = disc_read_file("LOGO.YUV", file, sizeof file);
    if (size == LOGO_BLOCKS * LOGO_BLOCKS * 384) {
        wr32(PVR(TA_YUV_TEX_BASE), TEX_LOGO);
        wr32(PVR(TA_YUV_TEX_CTRL), (LOGO_BLOCKS - 1) << 8 | (LOGO_BLOCKS - 1));
        const u32 before = irq_count(IRQ_YUV_DONE);
        ch2_dma(YUV_CONVERTER, file, (u32)size);
        wait_irq(IRQ_YUV_DONE, before);
        report_texture("scene: logo texture 64x64 yuv422, by the YUV converter",
                       expected_logo_crc((const u8*)file), TEX_LOGO, LOGO_SIZE * LOGO_SIZE * 2);
    }

    size = disc_read_file("SPRITE.BIN", file, sizeof file);
    if (size == SPRITE_SIZE * SPRITE_SIZE * 2) {
        twiddle_texels((const u16*)file, (u16*)twiddled, SPRITE_SIZE);
        sq_send(TEXTURE_PATH | TEX_SPRITE, twiddled, (u32)size / 32, 1);
        report_texture("scene: sprite texture 32x32 1555 twiddled, by store queues",
                       crc32(twiddled, (u32)size, 0), TEX_SPRITE, (u32)size);
    }
}

/* The background plane: its three words and three vertices (x, y, z,
 * colour) where ISP_BACKGND_T points, written through the 32-bit path. */
static void set_background(void) {
    static const s32 corners[3][2] = BACKGROUND_CORNERS;
    const u32 a = VRAM32 + BACKGROUND;
    wr32(a, BACKGROUND_ISP);
    wr32(a + 4, BACKGROUND_TSP);
    wr32(a + 8, BACKGROUND_TCW);
    for (u32 i = 0; i < 3; ++i) {
        const u32 v = a + 12 + 16 * i;
        wr32(v, F(corners[i][0]));
        wr32(v + 4, F(corners[i][1]));
        wr32(v + 8, FLOAT_BACKGROUND_DEPTH);
        wr32(v + 12, BACKGROUND_COLOUR);
    }
    wr32(PVR(ISP_BACKGND_D), FLOAT_BACKGROUND_DEPTH);
    wr32(PVR(ISP_BACKGND_T), BACKGROUND_T);
}

/* Where the 64-bit path holds a word of the 32-bit path: bit 22 picks the
 * bank, the other half of each 64-bit word. */
static u32 vram64_of(u32 offset) {
    return (offset & 0x3FFFFC) << 1 | (offset >> 20 & 4) | (offset & 3);
}

/* The title card, written by the CPU two pixels at a time through the
 * 64-bit path, each word where the display's 32-bit view has it, and shown. */
static void draw_card(void) {
    for (u32 y = 0; y < CARD_HEIGHT; ++y) {
        const u32 line = FRAMEBUFFER_CARD + y * CARD_WIDTH * 2;
        for (u32 x = 0; x < CARD_WIDTH; x += 2)
            wr32(VRAM64 + vram64_of(line + 2 * x), card_pixel(x, y) | card_pixel(x + 1, y) << 16);
    }
    wr32(PVR(FB_R_SOF1), FRAMEBUFFER_CARD);
    wr32(PVR(FB_R_SOF2), FRAMEBUFFER_CARD + CARD_WIDTH * 2);
    put_text("scene: title card 640x480 565, drawn by the CPU\n");
}

/* The second card, written by the CPU through the 32-bit path as a game
 * writes its movie frames, two pixels at a time; drawn when first asked for. */
static void draw_card_2(void) {
    for (u32 y = 0; y < CARD_HEIGHT; ++y) {
        const u32 line = VRAM32 + FRAMEBUFFER_CARD_2 + y * CARD_WIDTH * 2;
        for (u32 x = 0; x < CARD_WIDTH; x += 2)
            wr32(line + 2 * x, card_2_pixel(x, y) | card_2_pixel(x + 1, y) << 16);
    }
    put_text("scene: second card 640x480 565, drawn by the CPU through the 32-bit path\n");
}

void scene_show_card_2(void) {
    static int drawn;
    if (!drawn) draw_card_2();
    drawn = 1;
    wr32(PVR(FB_R_SOF1), FRAMEBUFFER_CARD_2);
    wr32(PVR(FB_R_SOF2), FRAMEBUFFER_CARD_2 + CARD_WIDTH * 2);
}

void scene_init(void) {
    wr32(PVR(PARAM_BASE), 0);
    wr32(PVR(REGION_BASE), 0x0C0000);
    wr32(PVR(SPAN_SORT_CFG), 0x101);
    wr32(PVR(VO_BORDER_COL), 0);
    wr32(PVR(FB_R_CTRL), 0x5); /* on, RGB565 */
    wr32(PVR(FB_W_CTRL), 1);   /* RGB565 */
    wr32(PVR(FB_W_LINESTRIDE), 640 * 2 / 8);
    wr32(PVR(FB_R_SIZE), 1u << 20 | 479u << 10 | 319u);
    wr32(PVR(FB_X_CLIP), 639u << 16);
    wr32(PVR(FB_Y_CLIP), 479u << 16);
    wr32(PVR(FPU_SHAD_SCALE), 0x100 | 0x80); /* shadows on, at half intensity */
    wr32(PVR(FPU_CULL_VAL), FLOAT_ONE);
    wr32(PVR(FOG_COL_RAM), 0x808080);
    wr32(PVR(FOG_COL_VERT), 0x808080);
    wr32(PVR(FOG_DENSITY), 0xFF07);
    wr32(PVR(PT_ALPHA_REF), 0x80);
    wr32(PVR(TA_OL_BASE), 0x080000);
    wr32(PVR(TA_OL_LIMIT), 0x0C0000);
    wr32(PVR(TA_ISP_BASE), 0x010000);
    wr32(PVR(TA_ISP_LIMIT), 0x080000);
    wr32(PVR(TA_NEXT_OPB_INIT), 0x0A0000);
    wr32(PVR(TA_GLOB_TILE_CLIP), 14u << 16 | 19u); /* 20 x 15 tiles */
    wr32(PVR(TA_ALLOC_CTRL), 0x00022222);
    set_background();
    load_textures();
    draw_card();
    wr32(PROJECTION_ADDRESS, F(PROJECTION_4_3));
}

/* A strip of four textured vertices with packed colours, of the given size
 * from its top-left corner. */
static void textured_quad(const s32 at[2], s32 size, u32 z, u32 colour, u32 offset) {
    const u32 x[2] = {F(at[0]), F(at[0] + size)}, y[2] = {F(at[1]), F(at[1] + size)};
    const u32 uv[2] = {0, FLOAT_ONE};
    for (u32 i = 0; i < 4; ++i) {
        block(PARAM_VERTEX | (i == 3 ? END_OF_STRIP : 0), x[i & 1], y[i >> 1], z, uv[i & 1], uv[i >> 1],
              colour, offset);
    }
}

/* A closed tetrahedron of modifier-volume triangles around the centre and
 * reach of volume: three faces as an ordinary volume, the last one closing it. */
static void modifier_volume(u32 list, const s32 volume[3], u32 closing) {
    const s32 cx = volume[0], cy = volume[1], r = volume[2];
    const u32 px[4] = {F(cx - r), F(cx + r), F(cx), F(cx)};
    const u32 py[4] = {F(cy - r), F(cy - r), F(cy + r), F(cy)};
    const u32 pz[4] = {VOLUME_BASE_Z, VOLUME_BASE_Z, VOLUME_BASE_Z, F(VOLUME_APEX_Z)};
    static const u8 faces[4][3] = VOLUME_FACES;
    for (u32 f = 0; f < 4; ++f) {
        if (f == 0 || f == 3)
            block(PARAM_POLYGON | LIST(list), f == 3 ? closing : VOLUME_NORMAL, 0, 0, 0, 0, 0, 0);
        const u8* v = faces[f];
        block(PARAM_VERTEX | (f >= 2 ? END_OF_STRIP : 0), px[v[0]], py[v[0]], pz[v[0]], px[v[1]], py[v[1]],
              pz[v[1]], px[v[2]]);
        block(py[v[2]], pz[v[2]], 0, 0, 0, 0, 0, 0);
    }
}

/* A square sprite of the given size from its top-left corner: corners a, b
 * and c with the texture's corners, d implied. */
static void sprite(s32 x, s32 y, s32 size, s32 z) {
    const u32 x0 = F(x), x1 = F(x + size), y0 = F(y), y1 = F(y + size), sz = F(z);
    block(PARAM_VERTEX | END_OF_STRIP, x0, y0, sz, x1, y0, sz, x1);
    block(y1, sz, x0, y1, 0, SPRITE_UV_A, SPRITE_UV_B, SPRITE_UV_C);
}

/* A camera-space offset from the camera's axis at CAMERA_DEPTH, on screen:
 * the offset times the axis's scale, from the middle of the screen. */
static u32 project(s32 offset, u32 scale, s32 middle) {
    return float_mul_add(F(offset), scale, F(middle));
}

static void end_of_list(void) {
    block(PARAM_END_OF_LIST, 0, 0, 0, 0, 0, 0, 0);
}

static void build_lists(u32 frame, s32 x, s32 y) {
    used = 0;

    /* The 3D pieces' scales across and down, from this frame's projection. */
    const u32 across = float_div(rd32(PROJECTION_ADDRESS), F(CAMERA_DEPTH));
    const u32 down = float_div(F(PROJECTION_4_3), F(CAMERA_DEPTH));

    /* Opaque: the whole screen as the user clip, the triangle, the two quads. */
    static const u32 clip[4] = USER_CLIP_TILES;
    block(PARAM_USER_CLIP, 0, 0, 0, clip[0], clip[1], clip[2], clip[3]);
    block(TRIANGLE_PCW, TRIANGLE_ISP, TRIANGLE_TSP, 0, 0, 0, 0, 0);
    static const u32 colours[3] = TRIANGLE_COLOURS;
    const u32 cx = project(x - SCREEN_W / 2, across, SCREEN_W / 2);
    const u32 cy = project(y - SCREEN_H / 2, down, SCREEN_H / 2);
    const u32 radius[2] = {project(TRIANGLE_RADIUS, across, 0), project(TRIANGLE_RADIUS, down, 0)};
    const u32 z = F(TRIANGLE_Z);
    for (u32 i = 0; i < 3; ++i) {
        u32 p[2];
        polar_point(frame * TRIANGLE_TURN + i * THIRD_TURN, cx, cy, radius, p);
        block(PARAM_VERTEX | (i == 2 ? END_OF_STRIP : 0), p[0], p[1], z, 0, 0, colours[i], 0);
    }
    static const s32 quad_at[2] = QUAD_AT, logo_at[2] = LOGO_QUAD_AT;
    block(QUAD_PCW, QUAD_ISP, QUAD_TSP, QUAD_TCW, 0, 0, 0, 0);
    textured_quad(quad_at, QUAD_PIXELS, QUAD_Z, QUAD_COLOUR, QUAD_OFFSET);
    block(LOGO_QUAD_PCW, LOGO_QUAD_ISP, LOGO_QUAD_TSP, LOGO_QUAD_TCW, 0, 0, 0, 0);
    textured_quad(logo_at, QUAD_PIXELS, QUAD_Z, LOGO_QUAD_COLOUR, LOGO_QUAD_OFFSET);
    end_of_list();

    /* Opaque modifier volume over the middle of the first quad. */
    static const s32 opaque_volume[3] = OPAQUE_VOLUME, translucent_volume[3] = TRANSLUCENT_VOLUME;
    modifier_volume(OPAQUE_MOD, opaque_volume, OPAQUE_VOLUME_CLOSING);
    end_of_list();

    /* Translucent: a float-colour quad and an intensity triangle. */
    block(GLASS_PCW, BLEND_ISP, BLEND_TSP, 0, 0, 0, 0, 0);
    static const s32 glass[4][2] = GLASS_CORNERS;
    for (u32 i = 0; i < 4; ++i) {
        block(PARAM_VERTEX | (i == 3 ? END_OF_STRIP : 0), F(glass[i][0]), F(glass[i][1]), F(GLASS_Z),
              GLASS_ALPHA, GLASS_RED, i & 1 ? GLASS_GREEN_ODD : GLASS_GREEN_EVEN, GLASS_BLUE);
    }
    static const u32 face[4] = SHADE_FACE;
    block(SHADE_PCW, BLEND_ISP, BLEND_TSP, 0, face[0], face[1], face[2], face[3]);
    static const s32 shade[3][2] = SHADE_CORNERS;
    static const u32 intensity[3] = SHADE_INTENSITIES;
    for (u32 i = 0; i < 3; ++i) {
        block(PARAM_VERTEX | (i == 2 ? END_OF_STRIP : 0),
              project(shade[i][0] - SCREEN_W / 2, across, SCREEN_W / 2),
              project(shade[i][1] - SCREEN_H / 2, down, SCREEN_H / 2), F(SHADE_Z), 0, 0, intensity[i], 0);
    }
    end_of_list();

    /* Translucent modifier volume over the translucent quad. */
    modifier_volume(TRANSLUCENT_MOD, translucent_volume, TRANSLUCENT_VOLUME_CLOSING);
    end_of_list();

    /* Punch-through: a sprite that slides to and fro, then the HUD. */
    block(SPRITE_PCW, SPRITE_ISP, SPRITE_TSP, SPRITE_TCW, SPRITE_COLOUR, SPRITE_OFFSET, 0, 0);
    sprite(sprite_x(frame), SPRITE_Y, SPRITE_PIXELS, SPRITE_Z);
    block(SPRITE_PCW, SPRITE_ISP, SPRITE_TSP, SPRITE_TCW, SPRITE_COLOUR, SPRITE_OFFSET, 0, 0);
    for (u32 i = 0; i < HUD_PIECES; ++i) sprite(hud_x(i), HUD_Y, HUD_PIXELS, HUD_Z);
    end_of_list();
}

static const u32 LIST_END_IRQS[5] = {IRQ_OPAQUE_DONE, IRQ_OPAQUE_MOD_DONE, IRQ_TRANSLUCENT_DONE,
                                     IRQ_TRANSLUCENT_MOD_DONE, IRQ_PUNCH_THROUGH_DONE};

void scene_frame(u32 frame, s32 x, s32 y) {
    build_lists(frame, x, y);

    u32 ends[5];
    for (u32 i = 0; i < 5; ++i) ends[i] = irq_count(LIST_END_IRQS[i]);
    wr32(PVR(TA_LIST_INIT), 0x80000000);
    if (frame & 1) {
        sq_send(TA_FIFO, words, used / 8, 0);
        scene_by_sq++;
    } else {
        ch2_dma(TA_FIFO, words, used * 4);
        scene_by_dma++;
    }
    for (u32 i = 0; i < 5; ++i) wait_irq(LIST_END_IRQS[i], ends[i]);

    const u32 target = scene_renders & 1 ? FRAMEBUFFER_1 : FRAMEBUFFER_0;
    wr32(PVR(FB_W_SOF1), target);
    const u32 before = irq_count(IRQ_RENDER_DONE);
    wr32(PVR(STARTRENDER), 1);
    wait_irq(IRQ_RENDER_DONE, before);
    wr32(PVR(FB_R_SOF1), target);
    wr32(PVR(FB_R_SOF2), target + 640 * 2);
    scene_renders++;
}
