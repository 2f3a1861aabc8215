/* The driver test program: booted by the BIOS as the disc's boot file, it
 * counts frames with a vblank interrupt handler, asks the BIOS for the system
 * information, reads the pad on port A through Maple DMA every frame, saves a
 * record to the memory card at frame 10 and at every press of Start, and
 * reports all of it through the serial port. It never returns: the run ends
 * by its frame limit. */
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile u8*)(a))

#define SCFTDR2 0xFFE8000C
#define SCFSR2 0xFFE80010
#define SCFSR2_TDFE 0x20

#define ISTNRM 0xA05F6900
#define IML6NRM 0xA05F6930
#define VBLANK_IN (1u << 3)
#define MAPLE_DONE (1u << 12)
#define INTEVT_IRL6 0x320

#define MAPLE_DMA_ADDRESS 0xA05F6C04
#define MAPLE_DMA_ENABLE 0xA05F6C14
#define MAPLE_DMA_START 0xA05F6C18
#define MAPLE_LAST 0x80000000u
#define MAPLE_MAIN_UNIT 0x20
#define MAPLE_SUB_UNIT0 0x01
#define CMD_GET_CONDITION 9
#define CMD_BLOCK_WRITE 12
#define REPLY_DONE 7
#define REPLY_DATA 8
#define FUNCTION_CONTROLLER 0x01000000
#define FUNCTION_STORAGE 0x02000000
#define SAVE_BLOCK 200
#define SAVE_WORDS 32 /* one 128-byte phase */

#define PAD_START 0x0008

#define SYSINFO_VECTOR 0x8C0000B0

void enable_interrupts(void);
void wait_for_interrupt(void);

extern u32 __bss_start[], _end[];

static volatile u32 frames;
static volatile u32 maple_done;
static u32 descriptor[48] __attribute__((aligned(32)));
static u32 reply[64] __attribute__((aligned(32)));
static u32 work[256];

void on_irq(u32 intevt) {
    if (intevt != INTEVT_IRL6) return;
    const u32 status = REG32(ISTNRM);
    if (status & VBLANK_IN) {
        REG32(ISTNRM) = VBLANK_IN; /* write-one-to-clear */
        frames++;
    }
    if (status & MAPLE_DONE) {
        REG32(ISTNRM) = MAPLE_DONE;
        maple_done = 1;
    }
}

static void put_char(char c) {
    while (!(REG16(SCFSR2) & SCFSR2_TDFE)) {
    }
    REG8(SCFTDR2) = (u8)c;
}

static void put_text(const char* s) {
    while (*s) put_char(*s++);
}

static void put_hex(u32 v, int digits) {
    for (int i = digits - 1; i >= 0; --i) put_char("0123456789abcdef"[(v >> (i * 4)) & 15]);
}

static void put_frame(u32 frame, const char* what) {
    put_text("frame ");
    put_hex(frame, 4);
    put_text(": ");
    put_text(what);
}

/* A load the compiler cannot drop: GCC 12 for SH-4 loses the volatile load of
 * a flag that is tested around a call in a loop. */
static inline u32 load32(const volatile u32* p) {
    u32 v;
    __asm__ volatile("mov.l @%1,%0" : "=r"(v) : "r"(p) : "memory");
    return v;
}

static u32 physical(const void* p) {
    return (u32)p & 0x1FFFFFFF;
}

/* Sends the descriptor list and waits for the end-of-transfer interrupt. */
static void maple_transfer(void) {
    maple_done = 0;
    REG32(MAPLE_DMA_ADDRESS) = physical(descriptor);
    REG32(MAPLE_DMA_START) = 1;
    while (!load32(&maple_done)) wait_for_interrupt();
}

static u32 read_pad(void) {
    descriptor[0] = 1 | MAPLE_LAST; /* one payload word, port A */
    descriptor[1] = physical(reply);
    descriptor[2] = CMD_GET_CONDITION | MAPLE_MAIN_UNIT << 8 | 1u << 24;
    descriptor[3] = FUNCTION_CONTROLLER;
    maple_transfer();
    if ((reply[0] & 0xFF) != REPLY_DATA) return 0xFFFF;
    return reply[2] & 0xFFFF;
}

/* One 128-byte record at the start of block SAVE_BLOCK of the card. */
static u32 save_to_card(u32 frame, u32 presses, u32 checksum) {
    static const char magic[16] = "DRIVERTEST SAVE";
    u32* payload = &descriptor[3];
    descriptor[0] = (2 + SAVE_WORDS) | MAPLE_LAST;
    descriptor[1] = physical(reply);
    descriptor[2] = CMD_BLOCK_WRITE | MAPLE_SUB_UNIT0 << 8 | (2u + SAVE_WORDS) << 24;
    payload[0] = FUNCTION_STORAGE;
    payload[1] = (u32)SAVE_BLOCK << 24; /* phase 0 in byte 5, the block in bytes 6 and 7 */
    u8* data = (u8*)&payload[2];
    for (int i = 0; i < SAVE_WORDS * 4; ++i) data[i] = i < 16 ? (u8)magic[i] : 0;
    payload[6] = frame;
    payload[7] = presses;
    payload[8] = checksum;
    maple_transfer();
    return reply[0] & 0xFF;
}

/* A little work per frame, so that the guest writes memory every frame. */
static u32 frame_work(u32 seed) {
    u32 x = seed;
    for (int i = 0; i < 256; ++i) {
        x = x * 1664525u + 1013904223u;
        work[i] ^= x;
    }
    u32 sum = 0;
    for (int i = 0; i < 256; ++i) sum = (sum << 1 | sum >> 31) ^ work[i];
    return sum;
}

int main(void) {
    for (u32* p = __bss_start; p < _end; ++p) *p = 0;

    put_text("drivertest: boot\n");
    u32 (*sysinfo)(u32, u32, u32, u32) = (u32(*)(u32, u32, u32, u32))REG32(SYSINFO_VECTOR);
    sysinfo(0, 0, 0, 0);
    const u8* block = (const u8*)sysinfo(0, 0, 0, 3);
    put_text("sysinfo: region digits ");
    for (int i = 8; i < 11; ++i) put_char((char)block[i]);
    put_char('\n');

    REG32(IML6NRM) = VBLANK_IN | MAPLE_DONE;
    enable_interrupts();
    REG32(MAPLE_DMA_ENABLE) = 1;

    u32 buttons_before = 0xFFFF;
    u32 presses = 0;
    u32 checksum = 0;
    for (;;) {
        const u32 seen = load32(&frames);
        while (load32(&frames) == seen) wait_for_interrupt();
        const u32 frame = load32(&frames);

        checksum = frame_work(checksum ^ frame);
        const u32 buttons = read_pad();
        if ((buttons ^ buttons_before) & PAD_START) {
            if (!(buttons & PAD_START)) {
                presses++;
                put_frame(frame, "start down, saved with reply ");
                put_hex(save_to_card(frame, presses, checksum), 2);
                put_char('\n');
            } else {
                put_frame(frame, "start up\n");
            }
        }
        buttons_before = buttons;
        if (frame == 10) {
            put_frame(frame, "saved with reply ");
            put_hex(save_to_card(frame, presses, checksum), 2);
            put_char('\n');
        }
        if ((frame & 31) == 0) {
            put_frame(frame, "checksum ");
            put_hex(checksum, 8);
            put_char('\n');
        }
    }
}
