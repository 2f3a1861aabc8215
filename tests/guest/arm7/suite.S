/* The ARM7 instruction suite: every instruction class, condition, shifter
 * form and carry case, the load and store addressing modes, the block
 * transfer orders with write-back, the multiplies and SWP, each followed by
 * a record of the registers (and of memory after stores). Run in User mode
 * by qemu-arm and by our core; the records must be identical. Left out, as
 * the reference departs from our core there: unaligned word loads, stores
 * of a written-back base, r15 read under a register-specified shift or
 * stored by STM, empty register lists, condition NV, the halfword transfers
 * and everything that needs a privileged mode. */
#include "arm7/check.inc"

#define EDGE_VALUES 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x80000001
#define SHIFT_VALUES 0x80000001, 0x7ffffffe, 0xffffffff, 0x12345678
#define MUL_VALUES 0, 1, 0xffffffff, 0x80000000, 0x7fffffff, 0x12345678, 0xffff0000, 0x10000
#define NZCV 0x00000000, 0x10000000, 0x20000000, 0x30000000, 0x40000000, 0x50000000, \
             0x60000000, 0x70000000, 0x80000000, 0x90000000, 0xa0000000, 0xb0000000, \
             0xc0000000, 0xd0000000, 0xe0000000, 0xf0000000

/* A literal pool out of the way of execution. */
    .macro POOL
    b       1f
    .ltorg
1:
    .endm

/* op r0, r1, r2 with each of two flag settings. */
    .macro DP3 op, a, b
    ldr     r1, =\a
    ldr     r2, =\b
    .irp flags, 0x00000000, 0xf0000000, 0x20000000
    mov     r0, #0x55
    msr     cpsr_f, #\flags
    \op     r0, r1, r2
    CHECK
    .endr
    .endm

/* op r1, r2 (comparisons) or op r0, r2 (moves). */
    .macro DP2 op, rd, a, b
    ldr     r1, =\a
    ldr     r2, =\b
    .irp flags, 0x00000000, 0xf0000000, 0x20000000
    mov     r0, #0x55
    msr     cpsr_f, #\flags
    \op     \rd, r2
    CHECK
    .endr
    .endm

/* A shifted second operand, with the carry clear and set. */
    .macro SHIFTED insn, value, amount
    ldr     r1, =0x01234567
    ldr     r2, =\value
    ldr     r3, =\amount
    .irp flags, 0x00000000, 0x20000000
    mov     r0, #0x55
    msr     cpsr_f, #\flags
    \insn
    CHECK
    .endr
    .endm

/* One load: the base r5 in the middle of the scratch area, index r6 = 16. */
    .macro LOAD insn
    ldr     r5, =scratch + 128
    mov     r6, #16
    mov     r0, #0x55
    msr     cpsr_f, #0
    \insn
    CHECK
    .endm

/* One store of r0, then the registers and the scratch area. */
    .macro STORE insn
    ldr     r5, =scratch + 128
    mov     r6, #16
    ldr     r0, =0xa1b2c3d4
    msr     cpsr_f, #0
    \insn
    CHECK
    CHECK_MEMORY scratch, 64
    .endm

/* A block transfer with base r4 in the middle of the scratch area and
 * distinct values in every other register. */
    .macro BLOCK insn
    ldr     r12, =block_values
    ldmia   r12, {r0-r3, r5-r12, lr}
    ldr     r4, =scratch + 128
    \insn
    CHECK
    CHECK_MEMORY scratch, 64
    .endm

    .text
    .arm
    .global main
main:
/* Data processing on every pair of edge values. */
    .irp op, and, ands, eor, eors, sub, subs, rsb, rsbs, add, adds, adc, adcs, sbc, sbcs, rsc, rscs, orr, orrs, bic, bics
    .irp a, EDGE_VALUES
    .irp b, EDGE_VALUES
    DP3     \op, \a, \b
    .endr
    POOL
    .endr
    .endr
    .irp op, tst, teq, cmp, cmn
    .irp a, EDGE_VALUES
    .irp b, EDGE_VALUES
    DP2     \op, r1, \a, \b
    .endr
    POOL
    .endr
    .endr
    .irp op, mov, movs, mvn, mvns
    .irp b, EDGE_VALUES
    DP2     \op, r0, 0, \b
    .endr
    POOL
    .endr

/* The shifter with immediate amounts: amount 0 of LSR and ASR means 32, of ROR RRX. */
    .irp value, SHIFT_VALUES
    .irp op, movs, mvns, mov
    .irp amount, 0, 1, 4, 31
    SHIFTED "\op r0, r2, lsl #\amount", \value, 0
    .endr
    .irp amount, 1, 4, 31, 32
    SHIFTED "\op r0, r2, lsr #\amount", \value, 0
    SHIFTED "\op r0, r2, asr #\amount", \value, 0
    .endr
    .irp amount, 1, 4, 31
    SHIFTED "\op r0, r2, ror #\amount", \value, 0
    .endr
    SHIFTED "\op r0, r2, rrx", \value, 0
    POOL
    .endr
    .irp op, adds, ands, sbcs, eors
    SHIFTED "\op r0, r1, r2, lsl #3", \value, 0
    SHIFTED "\op r0, r1, r2, lsr #32", \value, 0
    SHIFTED "\op r0, r1, r2, asr #5", \value, 0
    SHIFTED "\op r0, r1, r2, rrx", \value, 0
    .endr
    POOL
    .endr

/* The shifter with amounts from a register: only the low byte counts; 0
 * leaves value and carry; 32 and above have their own results. */
    .irp value, SHIFT_VALUES
    .irp amount, 0, 1, 4, 31, 32, 33, 64, 255, 256, 0xffffff01
    .irp shift, lsl, lsr, asr, ror
    SHIFTED "movs r0, r2, \shift r3", \value, \amount
    .endr
    SHIFTED "adds r0, r1, r2, ror r3", \value, \amount
    SHIFTED "bics r0, r1, r2, asr r3", \value, \amount
    SHIFTED "mvn r0, r2, lsl r3", \value, \amount
    POOL
    .endr
    .endr

/* Rotated immediates: the carry follows bit 31 of the result only when the rotation is not 0. */
    .irp a, 0, 0x80000000, 0xffffffff, 0x12345678
    .irp flags, 0x00000000, 0x20000000, 0xf0000000
    ldr     r1, =\a
    msr     cpsr_f, #\flags
    movs    r0, #0xff
    CHECK
    msr     cpsr_f, #\flags
    movs    r0, #0xff000000
    CHECK
    msr     cpsr_f, #\flags
    movs    r0, #0, 2
    CHECK
    msr     cpsr_f, #\flags
    mvns    r0, #0x3fc
    CHECK
    .irp op, ands, orrs, eors, bics, adds, subs, rsbs, adcs, sbcs, rscs
    msr     cpsr_f, #\flags
    \op     r0, r1, #0xf000000f
    CHECK
    msr     cpsr_f, #\flags
    \op     r0, r1, #0x104
    CHECK
    .endr
    .irp op, tst, teq, cmp, cmn
    msr     cpsr_f, #\flags
    \op     r1, #0x80000000
    CHECK
    msr     cpsr_f, #\flags
    \op     r1, #1
    CHECK
    .endr
    POOL
    .endr
    .endr

/* Every condition under every flag setting. */
    .irp flags, NZCV
    .irp cond, eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al
    mov     r0, #0
    msr     cpsr_f, #\flags
    mov\cond r0, #1
    CHECK
    .endr
    POOL
    .endr
/* Conditions on other classes: a failed condition does nothing. */
    ldr     r5, =scratch + 128
    .irp flags, 0x00000000, 0x40000000
    msr     cpsr_f, #\flags
    mov     r0, #0
    mov     r1, #3
    mov     r2, #5
    ldreq   r0, [r5, #4]
    mulne   r1, r2, r2
    addeq   r2, r2, r2, lsl r1
    CHECK
    streq   r1, [r5, #8]!
    ldmneia r5, {r6, r7}
    CHECK
    CHECK_MEMORY scratch, 64
    .endr
    POOL

/* Multiplies: MUL and MLA set N and Z only; the long forms write RdLo then RdHi. */
    .irp a, MUL_VALUES
    .irp b, MUL_VALUES
    ldr     r1, =\a
    ldr     r2, =\b
    ldr     r3, =0x89abcdef
    ldr     r4, =0x01234567
    .irp op, mul, muls
    msr     cpsr_f, #0x30000000
    \op     r0, r1, r2
    CHECK
    .endr
    .irp op, mla, mlas
    msr     cpsr_f, #0x30000000
    \op     r0, r1, r2, r3
    CHECK
    .endr
    .irp op, umull, umulls, smull, smulls, umlal, umlals, smlal, smlals
    mov     r5, r3
    mov     r6, r4
    msr     cpsr_f, #0x30000000
    \op     r5, r6, r1, r2
    CHECK
    .endr
    .endr
    POOL
    .endr
    ldr     r1, =0x12345678
    mul     r0, r1, r1
    mla     r1, r0, r1, r0
    umull   r2, r3, r1, r1
    umlal   r1, r2, r3, r1
    smlal   r0, r1, r2, r1
    CHECK
    POOL

/* Word and byte loads in every addressing mode. */
    .irp rd, r0, r5
    LOAD    "ldr \rd, [r5]"
    LOAD    "ldr \rd, [r5, #4]"
    LOAD    "ldr \rd, [r5, #-8]"
    LOAD    "ldr \rd, [r5, #4]!"
    LOAD    "ldr \rd, [r5, #-8]!"
    LOAD    "ldr \rd, [r5], #4"
    LOAD    "ldr \rd, [r5], #-4"
    LOAD    "ldr \rd, [r5, r6]"
    LOAD    "ldr \rd, [r5, -r6]"
    LOAD    "ldr \rd, [r5, r6]!"
    LOAD    "ldr \rd, [r5, -r6]!"
    LOAD    "ldr \rd, [r5], r6"
    LOAD    "ldr \rd, [r5], -r6"
    LOAD    "ldr \rd, [r5, r6, lsl #2]"
    LOAD    "ldr \rd, [r5, -r6, lsr #2]!"
    LOAD    "ldr \rd, [r5, r6, asr #2]"
    LOAD    "ldr \rd, [r5, r6, ror #2]"
    LOAD    "ldr \rd, [r5, r6, rrx]"
    LOAD    "ldr \rd, [r5, r6, lsr #32]"
    LOAD    "ldr \rd, [r5], -r6, asr #1"
    LOAD    "ldrb \rd, [r5, #1]"
    LOAD    "ldrb \rd, [r5, #-3]"
    LOAD    "ldrb \rd, [r5, #7]!"
    LOAD    "ldrb \rd, [r5], #-5"
    LOAD    "ldrb \rd, [r5, r6]"
    LOAD    "ldrb \rd, [r5, -r6, lsl #3]!"
    LOAD    "ldrb \rd, [r5], r6, lsr #3"
    LOAD    "ldrt \rd, [r5], #4"
    LOAD    "ldrt \rd, [r5], -r6"
    LOAD    "ldrbt \rd, [r5], #-1"
    LOAD    "ldrbt \rd, [r5], r6, lsl #1"
    LOAD    "ldrsb \rd, [r5, #1]"
    LOAD    "ldrsb \rd, [r5, #-3]!"
    LOAD    "ldrsb \rd, [r5], #6"
    LOAD    "ldrsb \rd, [r5, r6]"
    LOAD    "ldrsb \rd, [r5, -r6]!"
    LOAD    "ldrsb \rd, [r5], r6"
    LOAD    "ldrsh \rd, [r5, #2]"
    LOAD    "ldrsh \rd, [r5, #-6]!"
    LOAD    "ldrsh \rd, [r5], #2"
    LOAD    "ldrsh \rd, [r5, r6]"
    LOAD    "ldrsh \rd, [r5, -r6]!"
    LOAD    "ldrsh \rd, [r5], -r6"
    POOL
    .endr

/* Word and byte stores in every addressing mode (the stored register is never the written-back base). */
    STORE   "str r0, [r5]"
    STORE   "str r0, [r5, #4]"
    STORE   "str r0, [r5, #-8]!"
    STORE   "str r0, [r5], #12"
    STORE   "str r0, [r5, -r6]"
    STORE   "str r0, [r5, r6, lsl #1]!"
    STORE   "str r0, [r5], -r6, ror #2"
    STORE   "str r5, [r5, #4]"
    STORE   "str r6, [r5, r6]"
    STORE   "strb r0, [r5, #1]"
    STORE   "strb r0, [r5, #-3]!"
    STORE   "strb r0, [r5], #7"
    STORE   "strb r0, [r5, r6, lsr #2]"
    STORE   "strb r0, [r5], -r6"
    STORE   "strt r0, [r5], #4"
    STORE   "strt r0, [r5], r6, lsl #2"
    STORE   "strbt r0, [r5], #-2"
    STORE   "strbt r0, [r5], -r6"
    STORE   "str pc, [r5, #8]"
    POOL

/* Block transfers: the four orders, with and without write-back. */
    .irp order, ia, ib, da, db
    .irp wb, , !
    BLOCK   "stm\order r4\wb, {r0}"
    BLOCK   "stm\order r4\wb, {r0-r3}"
    BLOCK   "stm\order r4\wb, {r1, r3, r7, r12}"
    BLOCK   "stm\order r4\wb, {r0-r3, r5-r12, lr}"
    BLOCK   "ldm\order r4\wb, {r0}"
    BLOCK   "ldm\order r4\wb, {r0-r3}"
    BLOCK   "ldm\order r4\wb, {r2, r5, r9, lr}"
    BLOCK   "ldm\order r4\wb, {r0-r3, r5-r12, lr}"
    BLOCK   "ldm\order r4\wb, {r1, r4, r6}"
    POOL
    .endr
    BLOCK   "stm\order r4, {r0, r4, r8}"
    BLOCK   "stm\order r4!, {r4, r5}"
    .endr
    POOL
/* Push and pop through the stack, and a return by LDM. */
    ldr     r12, =block_values
    ldmia   r12, {r0-r3, r5-r12}
    stmfd   sp!, {r0-r3}
    bl      pop_in_a_routine
    CHECK
    ldr     r4, =scratch
    adr     r0, 1f
    str     r0, [r4, #4]
    ldmia   r4, {r1, pc}
    mov     r1, #0
1:  CHECK
    POOL

/* SWP and SWPB. */
    ldr     r5, =scratch + 64
    ldr     r1, =0x11223344
    swp     r0, r1, [r5]
    CHECK
    swp     r2, r2, [r5]
    CHECK
    add     r5, r5, #3
    swpb    r0, r1, [r5]
    CHECK
    sub     r5, r5, #2
    swpb    r3, r3, [r5]
    CHECK
    CHECK_MEMORY scratch, 64
    POOL

/* Branches and r15 as an operand (the instruction's address plus 8). */
    mov     r0, pc
    add     r1, pc, #4
    mov     r2, #3
    add     r3, pc, r2, lsl #4
    sub     r4, pc, #0
    CHECK
    mov     r0, #0
    msr     cpsr_f, #0x40000000
    beq     1f
    mov     r0, #1
1:  bne     2f
    add     r0, r0, #2
2:  bl      3f
3:  CHECK
    mov     r1, #0
    mov     r2, #10
4:  add     r1, r1, r2
    subs    r2, r2, #1
    bne     4b
    CHECK
    adr     r0, 5f + 3
    mov     pc, r0
    mov     r1, #0x99
5:  CHECK
    ldr     pc, =6f
    mov     r1, #0x98
6:  CHECK
    add     pc, pc, #4
    mov     r1, #0x97
    mov     r1, #0x96
    CHECK
    POOL

/* MRS and MSR as User mode has them: only the flags can change. */
    msr     cpsr_f, #0xf0000000
    mrs     r0, cpsr
    CHECK
    ldr     r1, =0xffffffff
    msr     cpsr_f, r1
    mrs     r0, cpsr
    CHECK
    ldr     r1, =0x500000d3
    msr     cpsr_fsxc, r1
    mrs     r0, cpsr
    CHECK
    msr     cpsr_c, #0x1f
    mrs     r0, cpsr
    CHECK
    msr     cpsr_f, #0
    POOL

    bl      check_finish

pop_in_a_routine:
    stmfd   sp!, {r4, lr}
    ldr     r4, [sp, #8]
    add     r4, r4, #1
    ldmfd   sp!, {r4, lr}
    ldmfd   sp!, {r5-r8}
    mov     pc, lr
    .ltorg

    .data
    .balign 4
block_values:
    .word   0x10000000, 0x11111111, 0x22222222, 0x33333333, 0x55555555, 0x66666666, 0x77777777
    .word   0x88888888, 0x99999999, 0xaaaaaaaa, 0xbbbbbbbb, 0xcccccccc, 0xeeeeeeee
/* Bytes with and without their sign bit, so that every load shows its extension. */
scratch:
    .set    k, 0
    .rept   64
    .word   0x80f17f02 + k * 0x01040309
    .set    k, k + 1
    .endr
