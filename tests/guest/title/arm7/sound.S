/* The test title's ARM7 program: the exception vectors, an FIQ handler that
 * counts timer A's interrupts, and a main loop that counts its own turns,
 * both in sound memory, where the SH-4 side reads them. */
#include "../sound.h"

#define REGISTERS   0x00802800  /* chip register 0x2800, as the ARM sees it */
#define TIMA        0x090       /* timer A: count in bits 0-7, prescale in 8-10 */
#define SCIEB       0x09C       /* ARM interrupt enables */
#define SCIRE       0x0A4       /* ARM interrupt reset */
#define ACKNOWLEDGE 0x504       /* 0x2D04: bit 0 releases the interrupt latch */
#define TIMER_A     0x40        /* interrupt source 6 */

    .text
    .arm
    .global _start
_start:
    b       reset           /* reset */
    b       .               /* undefined instruction */
    b       .               /* software interrupt */
    b       .               /* prefetch abort */
    b       .               /* data abort */
    b       .               /* reserved */
    b       .               /* IRQ */
/* FIQ, the only source enabled being timer A. The FIQ bank keeps the
 * register base in r8 and the count's address in r9. The request is reset
 * before the latch is released, or the latch would take it again. */
fiq:
    ldr     r10, [r9]
    add     r10, r10, #1
    str     r10, [r9]
    mov     r10, #TIMER_A
    str     r10, [r8, #SCIRE]
    mov     r10, #1
    str     r10, [r8, #ACKNOWLEDGE]
    subs    pc, lr, #4

reset:
    msr     cpsr_c, #0xD1   /* FIQ mode, interrupts off */
    ldr     r8, =REGISTERS
    ldr     r9, =SOUND_FIQ_COUNT
    msr     cpsr_c, #0xD3   /* supervisor mode */
    ldr     sp, =0x00008000
    ldr     r0, =REGISTERS
    /* Timer A from 0 at its prescale; an overflow of the time the ARM7
     * was held is reset before the interrupt is enabled. */
    mov     r1, #(SOUND_TIMER_A_PRESCALE << 8)
    str     r1, [r0, #TIMA]
    mov     r1, #TIMER_A
    str     r1, [r0, #SCIRE]
    str     r1, [r0, #SCIEB]
    msr     cpsr_c, #0x93   /* FIQs on, IRQs still off */
    ldr     r0, =SOUND_ARM7_COUNTER
    mov     r1, #0
count:
    add     r1, r1, #1
    str     r1, [r0]
    b       count
    .ltorg
