/* Entry, exception vectors and interrupt entry of the SH-4 programs that the
 * BIOS boots from a disc: the driver test program and the test title. The
 * BIOS leaves the CPU privileged, register bank 0, interrupts masked and the
 * FPU in single precision; _start moves VBR to the table here, and the
 * program lowers the mask when it is ready. Handlers run with RB set, so
 * R0-R7 of bank 1 are theirs. The program gives on_irq(INTEVT), called for
 * every interrupt, and may give on_exception(EXPEVT, SPC); without it an
 * unexpected exception stops the program where it is. */
    .text
    .global _start
_start:
    mov.l   .Lstack, r15
    mov.l   .Lvbr, r0
    ldc     r0, vbr
    mov.l   .Lmain, r0
    jsr     @r0
    nop
halt:
    sleep
    bra     halt
    nop

    .align 2
.Lstack: .long 0x8cff0000
.Lvbr:   .long vbr_base
.Lmain:  .long main

    /* On a 1 KiB boundary, 0x8C010400 for a program linked at 0x8C010000,
     * so that a translated program can name the interrupt handler at
     * 0x8C010A00. The assembler rounds this section up to the same
     * alignment, so the code after it starts on such a boundary too. */
    .balign 1024
vbr_base:
    /* General exceptions: nothing here raises one on purpose. */
    . = vbr_base + 0x100
    mov.l   .Lexception, r0
    jmp     @r0
    nop
    .align 2
.Lexception: .long exception_entry

/* The C side gets EXPEVT and SPC, and does not come back. */
exception_entry:
    mov.l   .Lexpevt, r0
    mov.l   @r0, r4
    stc     spc, r5
    mov.l   .Lexception_c, r0
    jmp     @r0
    nop

    .align 2
.Lexpevt:      .long 0xff000024
.Lexception_c: .long on_exception

    .weak on_exception
on_exception:
    sleep
    bra     on_exception
    nop

    /* These fill the space before the interrupt vector, so the code that
     * follows it lies where it would without them. */
    . = vbr_base + 0x600
    mov.l   .Lirq, r0
    jmp     @r0
    nop
    .align 2
.Lirq:  .long irq_entry

/* Every interrupt: the C handler gets INTEVT. */
irq_entry:
    sts.l   pr, @-r15
    sts.l   mach, @-r15
    sts.l   macl, @-r15
    stc.l   ssr, @-r15
    stc.l   spc, @-r15
    mov.l   .Lintevt, r0
    mov.l   @r0, r4
    mov.l   .Lirq_c, r0
    jsr     @r0
    nop
    ldc.l   @r15+, spc
    ldc.l   @r15+, ssr
    lds.l   @r15+, macl
    lds.l   @r15+, mach
    lds.l   @r15+, pr
    rte
    nop

    .align 2
.Lintevt: .long 0xff000028
.Lirq_c:  .long on_irq

/* SR with BL clear and IMASK 0, MD and RB as they are. */
    .global enable_interrupts
enable_interrupts:
    stc     sr, r0
    mov.l   .Lsr_mask, r1
    and     r1, r0
    ldc     r0, sr
    rts
    nop
    .align 2
.Lsr_mask: .long 0xefffff0f

/* Waits for the next interrupt. */
    .global wait_for_interrupt
wait_for_interrupt:
    sleep
    rts
    nop

    .section .note.GNU-stack,"",@progbits
