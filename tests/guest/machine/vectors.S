/* Exception and interrupt entry points of the machine test program. The
 * handlers run with RB set, so R0-R7 of bank 1 are theirs to use. */
    .text
    .global _start
_start:
    mov.l   .Lstack, r15
    mov.l   .Lvbr, r0
    ldc     r0, vbr
    mov.l   .Lmain, r0
    jsr     @r0
    nop
    .global machine_halt
machine_halt:
    bra     machine_halt
    nop

    .align 2
.Lstack: .long 0x0cf00000
.Lvbr:   .long vbr_base
.Lmain:  .long main

    .balign 4096
vbr_base:
    . = vbr_base + 0x100
    mov.l   .Ltrap, r0
    jmp     @r0
    nop
    .align 2
.Ltrap: .long trap_entry

    . = vbr_base + 0x600
    mov.l   .Lirq, r0
    jmp     @r0
    nop
    .align 2
.Lirq:  .long irq_entry

/* TRAPA: the C handler gets TRA and SPC; its result becomes the new SPC. */
trap_entry:
    sts.l   pr, @-r15
    mov.l   .Ltra, r0
    mov.l   @r0, r4
    stc     spc, r5
    mov.l   .Ltrap_c, r0
    jsr     @r0
    nop
    ldc     r0, spc
    lds.l   @r15+, pr
    rte
    nop

/* Interrupts: the C handler gets INTEVT and SPC; its result becomes the new SPC. */
irq_entry:
    sts.l   pr, @-r15
    stc.l   ssr, @-r15
    mov.l   .Lintevt, r0
    mov.l   @r0, r4
    stc     spc, r5
    mov.l   .Lirq_c, r0
    jsr     @r0
    nop
    ldc.l   @r15+, ssr
    ldc     r0, spc
    lds.l   @r15+, pr
    rte
    nop

    .align 2
.Ltra:    .long 0xff000020
.Lintevt: .long 0xff000028
.Ltrap_c: .long on_trap
.Lirq_c:  .long on_irq

/* Lets the guest raise a TRAPA from C: machine_trapa21(). */
    .global machine_trapa21
machine_trapa21:
    trapa   #0x21
    rts
    nop

    .global machine_trapa22
machine_trapa22:
    trapa   #0x22
    rts
    nop

/* Drops SR to RB and BL clear, IMASK 0: the program runs in bank 0, the
 * handlers in bank 1. */
    .global machine_enable_interrupts
machine_enable_interrupts:
    stc     sr, r0
    mov.l   .Lsr_mask, r1
    and     r1, r0
    ldc     r0, sr
    rts
    nop
    .align 2
.Lsr_mask: .long 0xcfffff0f
