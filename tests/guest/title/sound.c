/* The sound side: the ARM7 program from the disc, copied into sound memory
 * by G2 DMA while the ARM7 is held in reset, then released; and the
 * real-time clock beside the sound chip, read as seconds since 1950. */
#include "title.h"

#define G2_CH0 0xA05F7800
#define G2_G2_ADDRESS 0x00
#define G2_SYSTEM_ADDRESS 0x04
#define G2_LENGTH 0x08
#define G2_DIRECTION 0x0C
#define G2_TRIGGER 0x10
#define G2_ENABLE 0x14
#define G2_START 0x18
#define G2_PROTECTION 0xA05F78BC
#define G2_LENGTH_DISABLE_AT_END 0x80000000u
#define G2_TO_DEVICE 0

#define ARM_RESET 0xA0702C00
#define SOUND_RAM 0x00800000 /* on the G2 bus */
#define SOUND_RAM_P2 0xA0800000
#define SOUND_COUNTER 0x1000 /* where the ARM7 program counts */

#define RTC_HIGH 0xA0710000
#define RTC_LOW 0xA0710004

static u32 program[1024] __attribute__((aligned(32)));

void sound_load(void) {
    const s32 size = disc_read_file("SOUND.BIN", program, sizeof program);
    if (size <= 0) {
        put_text("sound: no SOUND.BIN\n");
        return;
    }
    const u32 length = ((u32)size + 31) & ~31u;
    wr32(ARM_RESET, 1);
    wr32(G2_PROTECTION, 0x4659404F);
    wr32(G2_CH0 + G2_G2_ADDRESS, SOUND_RAM);
    wr32(G2_CH0 + G2_SYSTEM_ADDRESS, physical(program));
    wr32(G2_CH0 + G2_LENGTH, length | G2_LENGTH_DISABLE_AT_END);
    wr32(G2_CH0 + G2_DIRECTION, G2_TO_DEVICE);
    wr32(G2_CH0 + G2_TRIGGER, 0);
    wr32(G2_CH0 + G2_ENABLE, 1);
    const u32 before = irq_count(IRQ_G2_DMA_0);
    wr32(G2_CH0 + G2_START, 1);
    wait_irq(IRQ_G2_DMA_0, before);

    u32 crc = 0;
    for (u32 i = 0; i < (u32)size; i += 4) {
        const u32 w = rd32(SOUND_RAM_P2 + i);
        crc = crc32(&w, (u32)size - i < 4 ? (u32)size - i : 4, crc);
    }
    wr32(ARM_RESET, 0);
    put_text("sound: ARM7 program, ");
    put_dec((u32)size);
    put_text(crc == crc32(program, (u32)size, 0) ? " bytes in sound memory by G2 DMA, ARM7 released\n"
                                                 : " bytes, wrong in sound memory\n");
}

u32 sound_counter(void) {
    return rd32(SOUND_RAM_P2 + SOUND_COUNTER);
}

static int leap_year(u32 year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

static void put_two(u32 v) {
    put_char((char)('0' + v / 10));
    put_char((char)('0' + v % 10));
}

void clock_print(void) {
    const u32 seconds = (rd32(RTC_HIGH) & 0xFFFF) << 16 | (rd32(RTC_LOW) & 0xFFFF);
    u32 days = seconds / 86400, rest = seconds % 86400;
    u32 year = 1950;
    for (;;) {
        const u32 length = leap_year(year) ? 366 : 365;
        if (days < length) break;
        days -= length;
        year++;
    }
    static const u8 month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int leap = leap_year(year);
    u32 month = 0;
    for (;;) {
        const u32 length = month_days[month] + (month == 1 && leap ? 1u : 0u);
        if (days < length) break;
        days -= length;
        month++;
    }
    put_text("clock: ");
    put_dec(year);
    put_char('-');
    put_two(month + 1);
    put_char('-');
    put_two(days + 1);
    put_char(' ');
    put_two(rest / 3600);
    put_char(':');
    put_two(rest / 60 % 60);
    put_char(':');
    put_two(rest % 60);
    put_char('\n');
}
