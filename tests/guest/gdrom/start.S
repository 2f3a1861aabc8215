/* Start-up of the GD-ROM guest program: a stack of its own above the boot
 * sectors, main, then a return to the caller's PR. */
    .text
    .global _start
_start:
    mov.l   .Lstack, r1
    mov     r15, r2
    mov     r1, r15
    mov.l   r2, @-r15
    sts.l   pr, @-r15
    mov.l   .Lmain, r0
    jsr     @r0
    nop
    lds.l   @r15+, pr
    mov.l   @r15+, r15
    rts
    nop

    .align 2
.Lmain:  .long main
.Lstack: .long 0x8c0e0000

    .section .note.GNU-stack,"",@progbits
