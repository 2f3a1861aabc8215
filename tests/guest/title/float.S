/* The test title's FPU helpers, which C cannot say. */
    .text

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
