/* The sound side: the ARM7 program from the disc, copied into sound memory
 * by G2 DMA while the ARM7 is held in reset, then released; the voices and
 * the DSP's echo set up by the SH-4 and played frame by frame (the jingle at
 * boot, the tone while button B is held); and the real-time clock beside
 * the sound chip, read as seconds since 1950. */
#include "sound.h"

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

/* The sound chip's registers: a 16-bit register every 4 bytes. */
#define AICA 0xA0700000
#define AICA_VOICE(n) (AICA + 0x80 * (n))
#define CH_KEY 0x00   /* KYONEX 15, KYONB 14, LPCTL 9, PCMS 7-8, start address bits 16-22 */
#define CH_START 0x04 /* start address bits 0-15 */
#define CH_LOOP_START 0x08
#define CH_LOOP_END 0x0C
#define CH_ENVELOPE_1 0x10
#define CH_ENVELOPE_2 0x14
#define CH_PITCH 0x18
#define CH_LFO 0x1C
#define CH_SEND 0x20
#define CH_DIRECT 0x24
#define CH_LEVEL 0x28 /* TL 8-15, LPOFF 5 */
#define KEY_EXECUTE 0x8000
#define KEY_ON 0x4000
#define KEY_LOOP 0x0200
#define LEVEL_FILTER_OFF 0x0020
#define EFFECT_OUT(n) (AICA + 0x2000 + 4 * (n)) /* EFSDL 8-11, EFPAN 0-4 */
#define MASTER (AICA + 0x2800)                  /* MVOL 0-3 */
#define RING_BUFFER (AICA + 0x2804)             /* RBL 13-14, RBP 0-11 in 2 KiB */
#define COEF(n) (AICA + 0x3000 + 4 * (n))
#define MADRS(n) (AICA + 0x3200 + 4 * (n))
#define MPRO(n) (AICA + 0x3400 + 16 * (n))

/* The echo's DSP program, four words a step (the steps not named are
 * zero). Step 0 takes MIXS 0 times COEF 0 (unity), step 1 writes it into the
 * ring at MADRS 0 (0), step 3 reads the ring at MADRS 1 (the delay), which
 * step 5 moves into MEMS 0; step 6 takes MEMS 0 times COEF 6 (unity) and
 * step 7 puts that out as EFREG 0. The ring's addresses move down a word
 * every sample, so the read at MADRS 1 finds what the write at 0 put there
 * that many samples before. */
#define DSP_XSEL 0x8000 /* word 1: X from INPUTS */
#define DSP_YSEL_COEF 0x2000
#define DSP_IRA(n) ((n) << 7)
#define DSP_IWT 0x0040 /* word 1: MEMS[IWA] from the read */
#define DSP_MWT 0x4000 /* word 2 */
#define DSP_MRD 0x2000
#define DSP_EWT 0x1000
#define DSP_ZERO 0x0002
#define DSP_MASA(n) ((n) << 9) /* word 3 */
#define DSP_MIXS(n) (32 + (n))
#define DSP_UNITY 0x7FF8
#define DSP_ZERO_WORD 0x6000
static const u16 echo_program[8][4] = {
    {0, DSP_XSEL | DSP_YSEL_COEF | DSP_IRA(DSP_MIXS(0)), DSP_ZERO, 0},
    {0, 0, DSP_MWT | DSP_ZERO, DSP_MASA(0)},
    {0, 0, 0, 0},
    {0, 0, DSP_MRD | DSP_ZERO, DSP_MASA(1)},
    {0, 0, 0, 0},
    {0, DSP_IWT, DSP_ZERO, 0},
    {0, DSP_XSEL | DSP_YSEL_COEF | DSP_IRA(0), DSP_ZERO, 0},
    {0, 0, DSP_EWT | DSP_ZERO, 0},
};

#define RTC_HIGH 0xA0710000
#define RTC_LOW 0xA0710004

static u32 program[1024] __attribute__((aligned(32)));

static const struct { u32 pitch, start, frames; } jingle[SOUND_JINGLE_NOTES] = SOUND_JINGLE;

static void sound_start(void);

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
    sound_start();
}

/* One cycle of a sine by Bhaskara's approximation, sin(pi u / h) close to
 * 16 u (h - u) / (5 h^2 - 4 u (h - u)) for 0 <= u <= h, in integers. */
static s32 wave_sample(u32 i) {
    const s32 h = SOUND_WAVE_SAMPLES / 2, u = (s32)(i % (u32)h), p = u * (h - u);
    const s32 v = SOUND_WAVE_PEAK * 16 * p / (5 * h * h - 4 * p);
    return i < (u32)h ? v : -v;
}

static u32 key_word(void) {
    return KEY_LOOP | (SOUND_WAVE >> 16);
}

static void set_up_voice(u32 voice, u32 pitch) {
    const u32 base = AICA_VOICE(voice);
    wr32(base + CH_KEY, key_word());
    wr32(base + CH_START, SOUND_WAVE & 0xFFFF);
    wr32(base + CH_LOOP_START, 0);
    wr32(base + CH_LOOP_END, SOUND_WAVE_SAMPLES);
    wr32(base + CH_ENVELOPE_1, SOUND_ENVELOPE_1);
    wr32(base + CH_ENVELOPE_2, SOUND_ENVELOPE_2);
    wr32(base + CH_PITCH, pitch);
    wr32(base + CH_LFO, 0);
    wr32(base + CH_SEND, SOUND_SEND);
    wr32(base + CH_DIRECT, SOUND_DIRECT);
    wr32(base + CH_LEVEL, SOUND_TOTAL_LEVEL << 8 | LEVEL_FILTER_OFF);
}

/* A key-on or key-off takes effect with KYONEX, for every voice at once. */
static void key(u32 voice, int on) {
    wr32(AICA_VOICE(voice) + CH_KEY, KEY_EXECUTE | (on ? KEY_ON : 0) | key_word());
}

static void sound_start(void) {
    for (u32 i = 0; i < SOUND_WAVE_SAMPLES; i += 2) {
        const u32 pair = (u32)wave_sample(i) & 0xFFFF;
        wr32(SOUND_RAM_P2 + SOUND_WAVE + 2 * i, pair | (u32)wave_sample(i + 1) << 16);
    }
    set_up_voice(SOUND_JINGLE_VOICE, jingle[0].pitch);
    set_up_voice(SOUND_TONE_VOICE, SOUND_TONE_PITCH);

    /* The ring holds the DSP's own 16-bit floating-point words, whose zero
     * is 0x6000 (a word of zero bits reads as half of full scale). */
    for (u32 i = 0; i < (8192u << SOUND_RING_SIZE) * 2; i += 4) {
        wr32(SOUND_RAM_P2 + SOUND_RING + i, DSP_ZERO_WORD << 16 | DSP_ZERO_WORD);
    }
    wr32(RING_BUFFER, SOUND_RING_SIZE << 13 | SOUND_RING / 2048);
    wr32(MADRS(0), 0);
    wr32(MADRS(1), SOUND_ECHO_DELAY);
    wr32(COEF(0), DSP_UNITY);
    wr32(COEF(6), DSP_UNITY);
    for (u32 i = 0; i < 8; ++i) {
        for (u32 w = 0; w < 4; ++w) wr32(MPRO(i) + 4 * w, echo_program[i][w]);
    }
    wr32(EFFECT_OUT(0), SOUND_ECHO_LEVEL << 8 | SOUND_ECHO_PAN);
    wr32(MASTER, 15);
    put_text("sound: a ");
    put_dec(SOUND_WAVE_SAMPLES);
    put_text("-sample sine on voices ");
    put_dec(SOUND_JINGLE_VOICE);
    put_text(" and ");
    put_dec(SOUND_TONE_VOICE);
    put_text(", the DSP's echo after ");
    put_dec(SOUND_ECHO_DELAY);
    put_text(" samples\n");
}

void sound_frame(u32 frame, u32 buttons) {
    static u32 first_frame, note = SOUND_JINGLE_NOTES, tone;
    if (!first_frame) first_frame = frame;

    /* The jingle's note that should sound now, if any; a frame that came
     * late still finds it. */
    const u32 t = frame - first_frame;
    u32 due = SOUND_JINGLE_NOTES;
    for (u32 i = 0; i < SOUND_JINGLE_NOTES; ++i) {
        if (t >= jingle[i].start && t < jingle[i].start + jingle[i].frames) due = i;
    }
    if (due != note) {
        if (note != SOUND_JINGLE_NOTES) key(SOUND_JINGLE_VOICE, 0);
        if (due != SOUND_JINGLE_NOTES) {
            wr32(AICA_VOICE(SOUND_JINGLE_VOICE) + CH_PITCH, jingle[due].pitch);
            key(SOUND_JINGLE_VOICE, 1);
        }
        note = due;
    }

    const u32 held = (buttons & SOUND_TONE_BUTTON) != 0;
    if (held != tone) key(SOUND_TONE_VOICE, (int)held);
    tone = held;
}

u32 sound_counter(void) {
    return rd32(SOUND_RAM_P2 + SOUND_ARM7_COUNTER);
}

u32 sound_fiqs(void) {
    return rd32(SOUND_RAM_P2 + SOUND_FIQ_COUNT);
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
