/* Entry and interrupt vector of the driver test program. The BIOS leaves the
 * CPU privileged with interrupts masked; the program moves VBR to its own
 * table before it lowers the mask. Handlers run with RB set, so R0-R7 of
 * bank 1 are theirs. */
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

    .balign 1024
vbr_base:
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
