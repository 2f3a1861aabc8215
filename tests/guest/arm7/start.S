/* Start-up and system calls of the ARM7 test programs: a stack of their own
 * (so both builds see the same addresses), every register and flag cleared,
 * then main; its return value is the exit code. */
#include "arm7/guest_io.h"

    .text
    .arm
    .global _start
_start:
    ldr     sp, =guest_stack_top
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    mov     lr, #0
    msr     cpsr_f, #0
    bl      main
    b       guest_exit

/* guest_write(buffer r0, length r1); changes r0-r3. */
    .global guest_write
guest_write:
#if ZARN_GUEST_LINUX
    stmfd   sp!, {r7, lr}
    mov     r2, r1
    mov     r1, r0
    mov     r0, #1
    mov     r7, #4          /* write */
    swi     0
    ldmfd   sp!, {r7, pc}
#else
    ldr     r2, =GUEST_PORT
    str     r0, [r2, #GUEST_PORT_BUFFER]
    str     r1, [r2, #GUEST_PORT_WRITE]
    mov     pc, lr
#endif

/* guest_exit(code r0); does not return. */
    .global guest_exit
guest_exit:
#if ZARN_GUEST_LINUX
    mov     r7, #248        /* exit_group */
    swi     0
#else
    ldr     r2, =GUEST_PORT
    str     r0, [r2, #GUEST_PORT_EXIT]
#endif
1:  b       1b
    .ltorg
    /* The two builds' system calls differ in size: what follows keeps its address. */
    .balign 64

    .bss
    .balign 8
    .space  16384
guest_stack_top:
