/* Start-up shared by the interpreter's guest programs: a known FPSCR (the
 * Linux-user reference starts in double precision), a stack for the bare
 * build, main, then gio_exit with main's result. */
    .text
    .global _start
_start:
#ifdef ZARN_GUEST_BARE
    mov.l   .Lstack, r15
#endif
    mov     #0, r0
    lds     r0, fpscr
    mov.l   .Lmain, r0
    jsr     @r0
    nop
    mov.l   .Lexit, r1
    jmp     @r1
    mov     r0, r4

    .align 2
.Lmain: .long main
.Lexit: .long gio_exit
#ifdef ZARN_GUEST_BARE
.Lstack: .long 0x0cf00000
#endif

    .global gio_write
    .global gio_exit
#ifdef ZARN_GUEST_LINUX
/* gio_write(buf r4, len r5): write(1, buf, len). */
gio_write:
    mov     r5, r6
    mov     r4, r5
    mov     #4, r3
    mov     #1, r4
    trapa   #0x13
    rts
    nop

/* gio_exit(code r4): exit(code). */
gio_exit:
    mov     #1, r3
    trapa   #0x11
0:  bra     0b
    nop
#else
/* gio_write(buf r4, len r5): append to gio_out. */
gio_write:
    mov.l   .Llen, r1
    mov.l   @r1, r2
    mov.l   .Lout, r3
    add     r2, r3
    add     r5, r2
    mov.l   r2, @r1
    tst     r5, r5
    bt      2f
1:  mov.b   @r4+, r0
    dt      r5
    mov.b   r0, @r3
    bf/s    1b
    add     #1, r3
2:  rts
    nop

/* gio_exit(code r4): record the code and stop at gio_halt. */
gio_exit:
    mov.l   .Lcode, r1
    mov.l   r4, @r1
    .global gio_halt
gio_halt:
    bra     gio_halt
    nop

    .align 2
.Llen:  .long gio_out_len
.Lout:  .long gio_out
.Lcode: .long gio_exit_code

    .bss
    .align 2
    .global gio_out_len
    .global gio_exit_code
    .global gio_out
gio_out_len:    .space 4
gio_exit_code:  .space 4
gio_out:        .space 0x200000
#endif
