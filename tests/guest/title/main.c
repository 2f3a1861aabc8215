/* The test title: booted by the BIOS as the disc's boot file, it prints a
 * banner with the BIOS's system information and the flash's settings, checks
 * its asset files on the disc, copies its ARM7 program into sound memory and
 * sets up the voices and the DSP, reads the clock and the memory card, and
 * then runs a frame loop driven by the vblank interrupt: the pad moves a
 * rotating triangle, A rumbles the vibration pack, B holds a tone, Start
 * saves to the card, Y shows a second card, and every frame after the title
 * card's first half second is drawn as display lists sent to the tile
 * accelerator; a jingle plays over the card. Everything it sees goes to the serial port. It never
 * returns: the run ends by its frame limit. */
#include "scene.h"
#include "title.h"

#define SCFTDR2 0xFFE8000C
#define SCFSR2 0xFFE80010
#define SCFSR2_TDFE 0x20

#define IPRA 0xFFD00004
#define TSTR 0xFFD80004
#define TCOR0 0xFFD80008
#define TCNT0 0xFFD8000C
#define TCR0 0xFFD80010
#define TCR_UNIE 0x0020
#define TMU0_LEVEL 8
/* One underflow per guest millisecond: TPSC 0 counts every 16 cycles of 200 MHz. */
#define TMU0_PERIOD 12500

#define INTEVT_IRL6 0x320
#define INTEVT_IRL4 0x360
#define INTEVT_TUNI0 0x400

#define SYSINFO_VECTOR 0x8C0000B0
#define FLASHROM_VECTOR 0x8C0000B8
#define BOOT_SECTORS 0x8C008000

#define MOVE_STEP 4
/* Frames the title card stays on show before the first render. */
#define CARD_FRAMES 30

extern u32 __bss_start[], _end[];

volatile u32 holly_count[32];
volatile u32 tmu_ticks;

typedef s32 (*syscall_fn)(u32, u32, u32, u32);

static syscall_fn vector(u32 address) {
    return (syscall_fn)rd32(address);
}

void on_irq(u32 intevt) {
    if (intevt == INTEVT_TUNI0) {
        wr16(TCR0, TCR_UNIE); /* UNF is write-zero-to-clear */
        tmu_ticks++;
        return;
    }
    if (intevt != INTEVT_IRL6 && intevt != INTEVT_IRL4) return;
    const u32 status = rd32(ISTNRM) & (rd32(IML6NRM) | rd32(IML4NRM));
    wr32(ISTNRM, status); /* write-one-to-clear */
    for (u32 n = 0; n < 30; ++n) {
        if (status & IRQ_BIT(n)) holly_count[n]++;
    }
}

void on_exception(u32 expevt, u32 spc) {
    put_text("exception ");
    put_hex(expevt, 3);
    put_text(" at ");
    put_hex(spc, 8);
    put_char('\n');
    for (;;) wait_for_interrupt();
}

void wait_irq(u32 n, u32 before) {
    while (irq_count(n) == before) wait_for_interrupt();
}

void put_char(char c) {
    while (!(rd16(SCFSR2) & SCFSR2_TDFE)) {
    }
    wr8(SCFTDR2, (u8)c);
}

void put_text(const char* s) {
    while (*s) put_char(*s++);
}

void put_hex(u32 v, int digits) {
    for (int i = digits - 1; i >= 0; --i) put_char("0123456789abcdef"[(v >> (i * 4)) & 15]);
}

void put_dec(u32 v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) put_char(digits[--n]);
}

void put_frame(u32 frame) {
    put_text("frame ");
    put_dec(frame);
    put_text(": ");
}

void* memcpy(void* dst, const void* src, unsigned n) {
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, unsigned n) {
    u8* d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

int text_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

int text_equal_n(const void* a, const char* b, u32 n) {
    const u8* p = a;
    for (u32 i = 0; i < n; ++i) {
        if (p[i] != (u8)b[i]) return 0;
    }
    return 1;
}

u32 crc32(const void* data, u32 size, u32 crc) {
    static u32 table[256];
    if (!table[1]) {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    const u8* p = data;
    crc = ~crc;
    while (size--) crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* Characters of a fixed-width field without its trailing blanks. */
static void put_field(const u8* s, int width) {
    while (width > 0 && (s[width - 1] == ' ' || s[width - 1] == 0)) --width;
    for (int i = 0; i < width; ++i) put_char((char)s[i]);
}

static void print_system_info(void) {
    syscall_fn sysinfo = vector(SYSINFO_VECTOR);
    sysinfo(0, 0, 0, 0);
    const u8* block = (const u8*)sysinfo(0, 0, 0, 3);
    put_text("sysinfo: console id ");
    for (int i = 0; i < 8; ++i) put_hex(block[i], 2);
    put_text(", factory digits ");
    put_field(block + 8, 5);
    put_char('\n');
}

/* CRC-16/GENIBUS of the first 62 bytes, which a flash block stores at 62. */
static u32 flash_block_crc(const u8* block) {
    u32 crc = 0xFFFF;
    for (int i = 0; i < 62; ++i) {
        crc ^= (u32)block[i] << 8;
        for (int k = 0; k < 8; ++k) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return ~crc & 0xFFFF;
}

/* The factory text and the system settings (block id 5 of partition 2),
 * read with the BIOS's flash call. */
static void print_flash_settings(void) {
    syscall_fn flashrom = vector(FLASHROM_VECTOR);
    static u8 block[64];
    static u8 bitmap[64];
    u32 partition[2];

    flashrom(0, (u32)partition, 0, 0);
    flashrom(partition[0], (u32)block, 16, 1);
    put_text("flash: factory text \"");
    put_field(block, 16);
    put_text("\"\n");

    if (flashrom(2, (u32)partition, 0, 0) != 0) {
        put_text("flash: no partition 2\n");
        return;
    }
    const u32 base = partition[0], blocks = partition[1] / 64;
    flashrom(base, (u32)block, 64, 1);
    if (!text_equal_n(block, "CONSOLE_FLASH___", 16) || block[16] != 2) {
        put_text("flash: partition 2 has no header\n");
        return;
    }
    /* One bitmap block: a clear bit marks a used data block. */
    flashrom(base + (blocks - 1) * 64, (u32)bitmap, 64, 1);
    u32 found = 0;
    static u8 settings[64];
    for (u32 j = 1; j < blocks - 1; ++j) {
        const u32 bit = j - 1;
        if (bitmap[bit / 8] & (0x80 >> (bit % 8))) break;
        flashrom(base + j * 64, (u32)block, 64, 1);
        if ((block[0] | block[1] << 8) == 5) {
            found = j;
            memcpy(settings, block, 64);
        }
    }
    put_text("flash: partition 2 at 0x");
    put_hex(base, 5);
    put_text(", ");
    put_dec(partition[1]);
    put_text(" bytes; ");
    if (!found) {
        put_text("no system settings\n");
        return;
    }
    put_text("system settings in block ");
    put_dec(found);
    const u32 stored = settings[62] | (u32)settings[63] << 8;
    put_text(stored == flash_block_crc(settings) ? ", crc ok:" : ", crc wrong:");
    for (int i = 2; i < 10; ++i) {
        put_char(' ');
        put_hex(settings[i], 2);
    }
    put_char('\n');
}

static void print_boot_sectors(void) {
    const u8* ip = (const u8*)BOOT_SECTORS;
    put_text("boot sectors: \"");
    put_field(ip + 0x80, 32);
    put_text("\", product ");
    put_field(ip + 0x40, 10);
    put_text(", boot file ");
    put_field(ip + 0x60, 16);
    put_char('\n');
}

static void start_timer(void) {
    wr8(TSTR, 0);
    wr32(TCOR0, TMU0_PERIOD - 1);
    wr32(TCNT0, TMU0_PERIOD - 1);
    wr16(TCR0, TCR_UNIE); /* TPSC 0 */
    wr16(IPRA, TMU0_LEVEL << 12);
    wr8(TSTR, 1);
}

static const struct {
    u32 mask;
    const char* name;
} BUTTONS[] = {
    {PAD_A, "a"},         {PAD_B, "b"},   {PAD_X, "x"},       {PAD_Y, "y"},
    {PAD_START, "start"}, {PAD_UP, "up"}, {PAD_DOWN, "down"}, {PAD_LEFT, "left"},
    {PAD_RIGHT, "right"}, {PAD_C, "c"},   {PAD_Z, "z"},
};

static s32 clamp(s32 v, s32 lo, s32 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int main(void) {
    for (u32* p = __bss_start; p < _end; ++p) *p = 0;

    put_text("Krellmark test title\n");
    print_boot_sectors();
    print_system_info();
    print_flash_settings();

    wr32(IML6NRM, IRQ_BIT(IRQ_VBLANK_IN) | IRQ_BIT(IRQ_MAPLE_DONE) | IRQ_BIT(IRQ_RENDER_DONE));
    wr32(IML4NRM, LIST_END_BITS | IRQ_BIT(IRQ_CH2_DMA_DONE) | IRQ_BIT(IRQ_YUV_DONE) | IRQ_BIT(IRQ_G2_DMA_0));
    start_timer();
    enable_interrupts();

    const int disc_good = disc_open() && disc_check_assets();
    sound_load();
    clock_print();

    u32 score = 0, saved_frames = 0;
    maple_init();
    if (maple_load(&score, &saved_frames)) {
        put_text("card: save loaded: score ");
        put_dec(score);
        put_text(", frames ");
        put_dec(saved_frames);
        put_char('\n');
    }
    scene_init();
    maple_start_frames();
    put_text(disc_good ? "ready\n" : "ready, but the disc is not as built\n");

    s32 x = TRIANGLE_START_X, y = TRIANGLE_START_Y;
    u32 held = 0;
    int moving = 0;
    const u32 first_render = irq_count(IRQ_VBLANK_IN) + CARD_FRAMES;
    for (;;) {
        const u32 seen = irq_count(IRQ_VBLANK_IN);
        wait_irq(IRQ_VBLANK_IN, seen);
        const u32 frame = irq_count(IRQ_VBLANK_IN);

        maple_report(frame);
        struct Pad pad;
        if (maple_read_pad(&pad)) {
            const u32 down = pad.buttons & ~held, up = held & ~pad.buttons;
            for (unsigned i = 0; i < sizeof BUTTONS / sizeof BUTTONS[0]; ++i) {
                if (!((down | up) & BUTTONS[i].mask)) continue;
                put_frame(frame);
                put_text(down & BUTTONS[i].mask ? "pressed " : "released ");
                put_text(BUTTONS[i].name);
                put_char('\n');
            }
            if (down & PAD_A) {
                score += 10;
                put_frame(frame);
                put_text("score ");
                put_dec(score);
                put_text(", rumble\n");
                maple_rumble();
            }
            if (down & PAD_START) maple_save(score, saved_frames + frame);
            held = pad.buttons;

            s32 dx = (pad.stick_x - 128) / 32, dy = (pad.stick_y - 128) / 32;
            if (held & PAD_LEFT) dx -= MOVE_STEP;
            if (held & PAD_RIGHT) dx += MOVE_STEP;
            if (held & PAD_UP) dy -= MOVE_STEP;
            if (held & PAD_DOWN) dy += MOVE_STEP;
            x = clamp(x + dx, 80, SCREEN_W - 80);
            y = clamp(y + dy, 80, SCREEN_H - 80);
            if (dx | dy) {
                moving = 1;
            } else if (moving) {
                moving = 0;
                put_frame(frame);
                put_text("triangle at ");
                put_dec((u32)x);
                put_char(',');
                put_dec((u32)y);
                put_char('\n');
            }
        }

        if (held & PAD_Y) {
            scene_show_card_2();
        } else if ((s32)(frame - first_render) >= 0) {
            scene_frame(frame, x, y);
        }
        sound_frame(frame, held);

        if (frame % 60 == 0) {
            put_frame(frame);
            put_text("ticks ");
            put_dec(load32(&tmu_ticks));
            put_text(", renders ");
            put_dec(scene_renders);
            put_text(" (");
            put_dec(scene_by_sq);
            put_text(" by store queue, ");
            put_dec(scene_by_dma);
            put_text(" by DMA), ARM7 counter ");
            put_dec(sound_counter());
            put_text(", FIQs ");
            put_dec(sound_fiqs());
            put_char('\n');
        }
    }
}
