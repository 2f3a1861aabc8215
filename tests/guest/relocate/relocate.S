/* Relocation fixture: copies a piece of its own image into low RAM and runs
 * it there, then runs a handler that stays in the image. Both are reached as
 * trap handlers (VBR + 0x100), which the test title's translated program has
 * no translation for, so the run logs both as untranslated call targets: the
 * copy at 0x8C004000 and the image's own handler at 0x8C010100. Prints
 * "relocate: ok" on the serial port when both ran, then sleeps until the run
 * is stopped. */
    .text
    .global _start
_start:
    mov     #0, r9
    mov     #0, r10
    /* The copy: 16 words from copied_handler to 0x8C004000. */
    mov.l   .Lsource, r1
    mov.l   .Ldest, r2
    mov     #16, r3
1:  mov.l   @r1+, r0
    mov.l   r0, @r2
    dt      r3
    bf/s    1b
    add     #4, r2
    /* Trap into the copy: VBR + 0x100 = 0x8C004000. */
    mov.l   .Lvbr_copy, r0
    ldc     r0, vbr
    trapa   #1
    /* Trap into the image: VBR + 0x100 = image_handler. */
    mov.l   .Lvbr_image, r0
    ldc     r0, vbr
    trapa   #2
    /* r9 = 1 + 2 + ... + 30 from the copy, r10 = 0x5A from the image's handler. */
    mov.l   .Lexpect, r0
    cmp/eq  r0, r9
    bf      2f
    mov     r10, r0
    cmp/eq  #0x5A, r0
    bf      2f
    mova    .Lok, r0
    mov     r0, r4
    mov.l   .Lscftdr2, r5
3:  mov.b   @r4+, r0
    tst     r0, r0
    bt      2f
    bra     3b
    mov.b   r0, @r5
2:  sleep
    bra     2b
    nop

    .align 2
.Lsource:    .long copied_handler
.Ldest:      .long 0x8C004000
.Lvbr_copy:  .long 0x8C003F00
.Lvbr_image: .long 0x8C010000
.Lexpect:    .long 465
.Lscftdr2:   .long 0xFFE8000C
.Lok:        .asciz "relocate: ok\n"

/* Runs where the image put it. */
    . = _start + 0x100
image_handler:
    mov     #0x50, r10
    add     #0x0A, r10
    mov     #0x11, r1
    mov     #0x22, r2
    mov     #0x33, r3
    add     r1, r2
    add     r2, r3
    mov     #0, r1
    mov     #0, r2
    mov     #0, r3
    mov     #0x77, r0
    rte
    nop

/* Runs only as the copy at 0x8C004000: 64 bytes, the image's last. */
    . = _start + 0x140
copied_handler:
    add     #1, r9
    add     #2, r9
    add     #3, r9
    add     #4, r9
    add     #5, r9
    add     #6, r9
    add     #7, r9
    add     #8, r9
    add     #9, r9
    add     #10, r9
    add     #11, r9
    add     #12, r9
    add     #13, r9
    add     #14, r9
    add     #15, r9
    add     #16, r9
    add     #17, r9
    add     #18, r9
    add     #19, r9
    add     #20, r9
    add     #21, r9
    add     #22, r9
    add     #23, r9
    add     #24, r9
    add     #25, r9
    add     #26, r9
    add     #27, r9
    add     #28, r9
    add     #29, r9
    add     #30, r9
    rte
    nop
