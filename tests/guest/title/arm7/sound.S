/* The test title's ARM7 program: the exception vectors, then a counter that
 * the sound processor keeps going in sound memory, where the SH-4 side
 * reads it. */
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
    b       .               /* FIQ */

reset:
    mov     sp, #0x00008000
    mov     r0, #0x00001000 /* the counter */
    mov     r1, #0
count:
    add     r1, r1, #1
    str     r1, [r0]
    b       count
