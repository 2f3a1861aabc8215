/* The test title's shared declarations: register access, the serial console,
 * the interrupt flags and the pieces of the program (disc, scene, Maple,
 * sound). Register reads go through inline assembly: GCC 12 for SH-4 drops
 * the second volatile load of a condition that tests two of them. */
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

static inline u32 rd32(u32 addr) {
    u32 v;
    __asm__ volatile("mov.l @%1,%0" : "=r"(v) : "r"(addr) : "memory");
    return v;
}
static inline u32 rd16(u32 addr) {
    u32 v;
    __asm__ volatile("mov.w @%1,%0\n\textu.w %0,%0" : "=r"(v) : "r"(addr) : "memory");
    return v;
}
static inline void wr32(u32 addr, u32 value) {
    __asm__ volatile("mov.l %1,@%0" : : "r"(addr), "r"(value) : "memory");
}
static inline void wr16(u32 addr, u32 value) {
    __asm__ volatile("mov.w %1,@%0" : : "r"(addr), "r"(value) : "memory");
}
static inline void wr8(u32 addr, u32 value) {
    __asm__ volatile("mov.b %1,@%0" : : "r"(addr), "r"(value) : "memory");
}
/* A shared variable that an interrupt handler changes. */
static inline u32 load32(const volatile u32* p) {
    return rd32((u32)p);
}

static inline u32 physical(const void* p) {
    return (u32)p & 0x1FFFFFFF;
}

/* Holly's interrupt controller. */
#define ISTNRM 0xA05F6900
#define ISTERR 0xA05F6908
#define IML2NRM 0xA05F6910
#define IML4NRM 0xA05F6920
#define IML6NRM 0xA05F6930
#define IML6ERR 0xA05F6938

/* Holly's normal interrupts (bit numbers of ISTNRM). */
#define IRQ_RENDER_DONE 0
#define IRQ_VBLANK_IN 3
#define IRQ_VBLANK_OUT 4
#define IRQ_YUV_DONE 6
#define IRQ_OPAQUE_DONE 7
#define IRQ_OPAQUE_MOD_DONE 8
#define IRQ_TRANSLUCENT_DONE 9
#define IRQ_TRANSLUCENT_MOD_DONE 10
#define IRQ_MAPLE_DONE 12
#define IRQ_G2_DMA_0 15
#define IRQ_CH2_DMA_DONE 19
#define IRQ_PUNCH_THROUGH_DONE 21
#define IRQ_BIT(n) (1u << (n))
#define LIST_END_BITS                                                                          \
    (IRQ_BIT(IRQ_OPAQUE_DONE) | IRQ_BIT(IRQ_OPAQUE_MOD_DONE) | IRQ_BIT(IRQ_TRANSLUCENT_DONE) | \
     IRQ_BIT(IRQ_TRANSLUCENT_MOD_DONE) | IRQ_BIT(IRQ_PUNCH_THROUGH_DONE))

/* Counts kept by the interrupt handlers: one per Holly normal interrupt
 * (indexed by its bit in ISTNRM) and the TMU0 underflows. The main program
 * only reads them: it takes a count before it starts something and waits
 * for the count to move. */
extern volatile u32 holly_count[32];
extern volatile u32 tmu_ticks;
static inline u32 irq_count(u32 n) {
    return load32(&holly_count[n]);
}
/* Sleeps until interrupt n has come since its count read before. */
void wait_irq(u32 n, u32 before);

/* sh4_start.S */
void enable_interrupts(void);
void wait_for_interrupt(void);
/* float.S. The float bits of the integer v. */
u32 float_bits(s32 v);
/* The float bits of a / b and of a x b + c (multiplied, rounded, then
 * added), each given as float bits. */
u32 float_div(u32 a, u32 b);
u32 float_mul_add(u32 a, u32 b, u32 c);
/* out[0..1] = the float bits of cx + r[0] cos(a), cy + r[1] sin(a) for the
 * angle a in 1/65536 turns, with cx, cy and r[] given as float bits. */
void polar_point(u32 angle, u32 cx, u32 cy, const u32 r[2], u32* out);

/* Serial console. */
void put_char(char c);
void put_text(const char* s);
void put_hex(u32 v, int digits);
void put_dec(u32 v);
void put_frame(u32 frame); /* "frame N: " */

void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);
int text_equal(const char* a, const char* b);
int text_equal_n(const void* a, const char* b, u32 n);
u32 crc32(const void* data, u32 size, u32 crc);

/* disc.c: the GD-ROM system calls and the ISO 9660 file system. */
int disc_open(void);
/* Reads a whole file; returns its size, or -1 when it is missing or larger than capacity. */
s32 disc_read_file(const char* name, void* buffer, u32 capacity);
/* Reads every asset, prints its digest and "disc ok" when all are known. */
int disc_check_assets(void);

/* scene.c: textures and the display lists of one frame. */
void scene_init(void);
void scene_frame(u32 frame, s32 x, s32 y);
/* Shows the second card in place of the render, until the next render. */
void scene_show_card_2(void);
extern u32 scene_renders, scene_by_sq, scene_by_dma;

/* maple.c: the pad, the vibration pack and the memory card on port A. */
struct Pad {
    u32 buttons; /* active high: a set bit is a pressed button */
    s32 stick_x, stick_y;
};
void maple_init(void);
void maple_start_frames(void);
/* The pad as the last vblank transfer read it; 0 when no new reply came. */
int maple_read_pad(struct Pad* pad);
void maple_rumble(void);
void maple_save(u32 score, u32 frames);
/* Replies of the commands queued last frame, printed once they came. */
void maple_report(u32 frame);
/* The save on the card: 1 with score and frames filled in, 0 for none. */
int maple_load(u32* score, u32* frames);

/* sound.c: the ARM7 program into sound memory, the voices and the DSP, and
 * the clock. */
void sound_load(void);
/* Once a frame: the jingle's notes as they fall due, the tone while B is held. */
void sound_frame(u32 frame, u32 buttons);
u32 sound_counter(void); /* the turns of the ARM7 program's main loop */
u32 sound_fiqs(void);    /* the timer-A interrupts it has taken */
void clock_print(void);

#define PAD_C 0x0001
#define PAD_B 0x0002
#define PAD_A 0x0004
#define PAD_START 0x0008
#define PAD_UP 0x0010
#define PAD_DOWN 0x0020
#define PAD_LEFT 0x0040
#define PAD_RIGHT 0x0080
#define PAD_Z 0x0100
#define PAD_Y 0x0200
#define PAD_X 0x0400
