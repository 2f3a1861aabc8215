/* The records of the ARM7 test programs, gathered in a buffer that is
 * written out whenever it fills up and at the end. The routines keep every
 * register and flag of the code under test. */
#include "arm7/guest_io.h"

#define BUFFER_BYTES 0x40000
#define MARGIN_BYTES 0x1000     /* room for the largest record */

    .text
    .arm

/* Called by CHECK (check.inc) with the caller's lr pushed and the record id
 * in the word after the call; returns past that word. */
    .global check_registers
check_registers:
    stmfd   sp!, {r0-r12}
    mrs     r4, cpsr
    ldr     r0, [lr], #4
    mov     r8, lr
    ldr     r5, =check_next
    ldr     r6, [r5]
    mov     r1, #RECORD_REGISTER_WORDS
    stmia   r6!, {r0, r1}
    mov     r0, sp
    ldmia   r0!, {r1-r3, r7, r9-r12}    /* r0-r7 of the caller */
    stmia   r6!, {r1-r3, r7, r9-r12}
    ldmia   r0!, {r1-r3, r7, r9}        /* r8-r12 */
    stmia   r6!, {r1-r3, r7, r9}
    ldr     r3, [r0]                    /* lr, pushed by CHECK */
    add     r2, r0, #4                  /* sp before CHECK */
    stmia   r6!, {r2-r4}
    str     r6, [r5]
    bl      check_make_room
    msr     cpsr_f, r4
    mov     lr, r8
    ldmfd   sp!, {r0-r12}
    mov     pc, lr

/* Called by CHECK_MEMORY with the caller's lr pushed and three words after
 * the call: the id, the address, the word count. */
    .global check_memory_words
check_memory_words:
    stmfd   sp!, {r0-r12}
    mrs     r4, cpsr
    ldmia   lr!, {r0-r2}
    mov     r8, lr
    bl      check_memory
    msr     cpsr_f, r4
    mov     lr, r8
    ldmfd   sp!, {r0-r12}
    mov     pc, lr

/* check_memory(id r0, address r1, words r2), callable from C: a record of
 * the words at the address. Changes r0-r3, r12 and the flags. */
    .global check_memory
check_memory:
    stmfd   sp!, {r4-r6, lr}
    ldr     r5, =check_next
    ldr     r6, [r5]
    stmia   r6!, {r0, r2}
1:  subs    r2, r2, #1
    ldrpl   r3, [r1], #4
    strpl   r3, [r6], #4
    bpl     1b
    str     r6, [r5]
    bl      check_make_room
    ldmfd   sp!, {r4-r6, pc}

/* Writes the buffer out when it is nearly full; changes r0-r3 and the flags. */
check_make_room:
    ldr     r0, =check_next
    ldr     r0, [r0]
    ldr     r1, =check_buffer + BUFFER_BYTES - MARGIN_BYTES
    cmp     r0, r1
    movlo   pc, lr
    /* fall through */

/* check_flush(): writes out what the buffer holds. Changes r0-r3, r12 and the flags. */
    .global check_flush
check_flush:
    stmfd   sp!, {r4, lr}
    ldr     r4, =check_next
    ldr     r1, [r4]
    ldr     r0, =check_buffer
    sub     r1, r1, r0
    str     r0, [r4]
    bl      guest_write
    ldmfd   sp!, {r4, pc}

/* check_finish(): writes out the rest and exits with 0. */
    .global check_finish
check_finish:
    bl      check_flush
    mov     r0, #0
    b       guest_exit
    .ltorg

    .data
    .balign 4
check_next:
    .word   check_buffer

    .bss
    .balign 4
check_buffer:
    .space  BUFFER_BYTES
