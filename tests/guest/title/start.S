/* Entry, exception vectors and the few routines of the test title that C
 * cannot say: the interrupt entry, SR changes, SLEEP and the FPU helpers.
 * The BIOS leaves the CPU privileged, register bank 0, interrupts masked and
 * the FPU in single precision; handlers run with RB set, so R0-R7 of bank 1
 * are theirs. */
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

    /* At a fixed place, 0x8C010400, so that the translated program can
     * name the interrupt handler at 0x8C010A00. */
    . = _start + 0x400
vbr_base:
    /* General exceptions: nothing here raises one on purpose. */
    . = vbr_base + 0x100
    mov.l   .Lexception, r0
    jmp     @r0
    nop
    .align 2
.Lexception: .long exception_entry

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

/* An unexpected exception: the C side reports EXPEVT and SPC and stops. */
exception_entry:
    mov.l   .Lexpevt, r0
    mov.l   @r0, r4
    stc     spc, r5
    mov.l   .Lexception_c, r0
    jmp     @r0
    nop

    .align 2
.Lintevt:      .long 0xff000028
.Lexpevt:      .long 0xff000024
.Lirq_c:       .long on_irq
.Lexception_c: .long on_exception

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

/* u32 float_bits(s32 v) */
    .global float_bits
float_bits:
    lds     r4, fpul
    float   fpul, fr0
    flds    fr0, fpul
    rts
    sts     fpul, r0

/* u32 float_div(u32 a, u32 b) */
    .global float_div
float_div:
    lds     r4, fpul
    fsts    fpul, fr0
    lds     r5, fpul
    fsts    fpul, fr1
    fdiv    fr1, fr0        /* fr0 = a / b */
    flds    fr0, fpul
    rts
    sts     fpul, r0

/* u32 float_mul_add(u32 a, u32 b, u32 c) */
    .global float_mul_add
float_mul_add:
    lds     r4, fpul
    fsts    fpul, fr0
    lds     r5, fpul
    fsts    fpul, fr1
    lds     r6, fpul
    fsts    fpul, fr2
    fmul    fr1, fr0
    fadd    fr2, fr0
    flds    fr0, fpul
    rts
    sts     fpul, r0

/* void polar_point(u32 angle, u32 cx, u32 cy, const u32 r[2], u32* out) */
    .global polar_point
polar_point:
    mov.l   @r15, r1
    lds     r4, fpul
    fsca    fpul, dr0       /* fr0 = sin, fr1 = cos */
    fmov.s  @r7+, fr2
    fmov.s  @r7, fr5
    lds     r5, fpul
    fsts    fpul, fr3
    lds     r6, fpul
    fsts    fpul, fr4
    fmul    fr2, fr1
    fmul    fr5, fr0
    fadd    fr3, fr1
    fadd    fr4, fr0
    fmov.s  fr1, @r1
    add     #4, r1
    rts
    fmov.s  fr0, @r1

    .section .note.GNU-stack,"",@progbits
