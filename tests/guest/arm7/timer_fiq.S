/* A sound driver in miniature: it sets up timer A to raise the ARM's FIQ
 * through the chip's registers, and its FIQ handler counts the interrupts,
 * keeps the level it read, acknowledges and reloads the timer. Runs from
 * reset at address 0. */
#define REGISTERS   0x00802800  /* chip register 0x2800, as the ARM sees it */
#define TIMA        0x090       /* timer A: count in bits 0-7, prescale in 8-10 */
#define SCIEB       0x09C       /* ARM interrupt enables */
#define SCIRE       0x0A4       /* ARM interrupt reset */
#define SCILV0      0x0A8
#define SCILV1      0x0AC
#define SCILV2      0x0B0
#define LEVEL       0x500       /* 0x2D00: the latched interrupt level */
#define ACKNOWLEDGE 0x504       /* 0x2D04 */
#define TIMER_A     0x40        /* interrupt source 6 */
#define RELOAD      0xF0        /* overflows 16 samples after a reload */

#define FIQ_COUNT   0x1000      /* where the handler counts */
#define FIQ_LEVEL   0x1004
#define IDLE_COUNT  0x1008      /* the main loop's turns */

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
fiq:
    ldr     r10, [r8, #LEVEL]
    str     r10, [r9, #FIQ_LEVEL - FIQ_COUNT]
    ldr     r10, [r9]
    add     r10, r10, #1
    str     r10, [r9]
    mov     r10, #TIMER_A
    str     r10, [r8, #SCIRE]
    mov     r10, #1
    str     r10, [r8, #ACKNOWLEDGE]
    mov     r10, #RELOAD
    str     r10, [r8, #TIMA]
    subs    pc, lr, #4

reset:
    /* The FIQ bank keeps the register base in r8 and the counter's address in r9. */
    msr     cpsr_c, #0xD1
    ldr     r8, =REGISTERS
    mov     r9, #FIQ_COUNT
    msr     cpsr_c, #0xD3
    ldr     sp, =0x8000
    ldr     r0, =REGISTERS
    mov     r1, #TIMER_A
    str     r1, [r0, #SCILV0]   /* level 5 for timer A */
    mov     r1, #0
    str     r1, [r0, #SCILV1]
    mov     r1, #TIMER_A
    str     r1, [r0, #SCILV2]
    mov     r1, #RELOAD
    str     r1, [r0, #TIMA]
    mov     r1, #TIMER_A
    str     r1, [r0, #SCIEB]
    msr     cpsr_c, #0x13       /* FIQs on */
    ldr     r2, =IDLE_COUNT
    mov     r3, #0
idle:
    add     r3, r3, #1
    str     r3, [r2]
    b       idle
    .ltorg
