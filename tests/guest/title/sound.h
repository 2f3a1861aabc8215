/* The test title's sound as data: where its pieces lie in sound memory, the
 * waveform its voices play, the notes of the jingle at boot, the tone that
 * button B holds, the envelope and levels of both voices and the DSP's echo.
 * sound.c plays it, the ARM7 program counts where it says, and the host
 * tests work out from it what a recording must hold. Macros and
 * initialisers only: assembly, C and C++ all include it. */
#pragma once

/* Sound memory, as the ARM7 sees it from address 0 (the SH-4 at 0x00800000
 * on the G2 bus). The ARM7 program lies at 0 and its stack below 0x8000. */
#define SOUND_ARM7_COUNTER 0x1000 /* turns of the ARM7's main loop */
#define SOUND_FIQ_COUNT 0x1004    /* timer-A interrupts its FIQ handler took */
#define SOUND_WAVE 0x10000        /* the waveform, 16-bit PCM */
#define SOUND_RING 0x100000       /* the DSP's ring buffer */

/* Timer A counts every 2^SOUND_TIMER_A_PRESCALE samples and interrupts the
 * ARM7 each time its 8-bit count wraps: every 256 << prescale samples. */
#define SOUND_TIMER_A_PRESCALE 0

/* One cycle of a sine, looped: SOUND_WAVE_SAMPLES samples peaking at
 * SOUND_WAVE_PEAK. */
#define SOUND_WAVE_SAMPLES 64
#define SOUND_WAVE_PEAK 24000

/* A voice's pitch word: octave -8 to 7 in bits 11-14 and the fraction FNS
 * in bits 0-9. The voice steps (1024 + FNS) << octave / 1024 samples of the
 * waveform each output sample, so the note's frequency is the output rate
 * times that over SOUND_WAVE_SAMPLES. */
#define SOUND_PITCH(octave, fns) ((((octave)&15) << 11) | (fns))

/* The jingle at boot on voice SOUND_JINGLE_VOICE: each note as its pitch,
 * the frame it is keyed on (counted from the title's first frame loop) and
 * the frames it is held. C, E and G of the fifth octave and C of the sixth:
 * 523.2, 659.1, 784.0 and 1046.4 Hz at 44,100 samples a second. */
#define SOUND_JINGLE_VOICE 0
#define SOUND_JINGLE                                                                              \
    {                                                                                             \
        {SOUND_PITCH(-1, 531), 0, 6}, {SOUND_PITCH(-1, 935), 8, 6}, {SOUND_PITCH(0, 141), 16, 6}, \
            {SOUND_PITCH(0, 531), 24, 18},                                                        \
    }
#define SOUND_JINGLE_NOTES 4
#define SOUND_JINGLE_FRAMES 42 /* the last note's key-off */

/* The tone on voice SOUND_TONE_VOICE while button B (bit 1 of the pad's
 * buttons) is held: 880.2 Hz. */
#define SOUND_TONE_VOICE 1
#define SOUND_TONE_BUTTON 0x0002
#define SOUND_TONE_PITCH SOUND_PITCH(0, 284)

/* The envelope of both voices, with key scaling off (KRS 15: each rate
 * counts twice its field): attack rate 28, a first decay at rate 20 down to
 * decay level 2 (6 dB), held there (second decay rate 0) until key-off, then
 * released at rate 24, about 40 ms to silence. */
#define SOUND_ENVELOPE_1 (0 << 11 | 20 << 6 | 28) /* D2R, D1R, AR */
#define SOUND_ENVELOPE_2 (15 << 10 | 2 << 5 | 24) /* KRS, DL, RR */
#define SOUND_TOTAL_LEVEL 16                      /* 6 dB down */
#define SOUND_DIRECT 0x0F00                       /* DISDL 15 (full), DIPAN 0 (centre) */
#define SOUND_SEND 0x00F0                         /* IMXL 15 (full) into MIXS 0 */

/* The DSP's echo: the voices' send delayed by SOUND_ECHO_DELAY samples in
 * the ring buffer (16,384 words), back out of output 0 at EFSDL 13 (6 dB
 * down) on the right only. The left side is the voices alone. */
#define SOUND_ECHO_DELAY 6615 /* 0.15 s */
#define SOUND_RING_SIZE 1     /* RBL: 16,384 words */
#define SOUND_ECHO_LEVEL 13
#define SOUND_ECHO_PAN 0x0F
