#!/usr/bin/env python3
"""Writes a random SH-4 instruction sequence as GNU assembly: blocks of integer,
memory, FPU and branch instructions on R0-R12 and FR0-FR15, each followed by a
call of rnd_dump, which records every register for the C side to print. R13
holds the 256-byte scratch area (also GBR), R14 the dump routine, R15 the stack.
ADDV and SUBV (the reference writes their result to Rm) and DIV1 (it takes
subtracting 0 for a borrow) are left out; ROTL and ROTR are followed by a
CMP/PZ, as the reference leaves T at 0 after them.
Usage: gen_random.py SEED COUNT OUTPUT.S"""

import random
import sys

TWO_REG = ("mov add addc sub subc neg negc not and or xor tst cmp/eq cmp/hs cmp/ge "
           "cmp/hi cmp/gt cmp/str exts.b exts.w extu.b extu.w swap.b swap.w xtrct shad shld "
           "div0s mul.l muls.w mulu.w dmuls.l dmulu.l").split()
ONE_REG = ("movt dt cmp/pz cmp/pl rotcl rotcr shal shar shll shlr shll2 shlr2 shll8 "
           "shlr8 shll16 shlr16").split()
FP_TWO = "fadd fsub fmul fdiv fmov fcmp/eq fcmp/gt".split()
FP_ONE = "fneg fabs fldi0 fldi1 fsqrt".split()


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.out = []
        self.label = 0
        self.s_bit = False  # SR.S, tracked so MAC.L runs only unsaturated
        self.count = 0

    def reg(self, exclude=()):
        while True:
            r = self.rng.randrange(13)
            if r not in exclude:
                return r

    def fr(self):
        return self.rng.randrange(16)

    def emit(self, text):
        self.out.append("\t" + text)
        self.count += 1

    def new_label(self):
        self.label += 1
        return ".L%d" % self.label

    def alu(self, exclude=(), slot=False):
        """One instruction (two outside a delay slot) that writes no register in
        exclude and does not branch."""
        rng = self.rng
        kind = rng.randrange(100)
        if kind < 4 and not slot:
            # The reference leaves T at 0 after ROTL and ROTR: set it again from the result.
            r = self.reg(exclude)
            self.emit("%s r%d" % (rng.choice(["rotl", "rotr"]), r))
            self.emit("cmp/pz r%d" % r)
        elif kind < 40:
            op = rng.choice(TWO_REG)
            self.emit("%s r%d,r%d" % (op, self.reg(), self.reg(exclude)))
        elif kind < 60:
            self.emit("%s r%d" % (rng.choice(ONE_REG), self.reg(exclude)))
        elif kind < 70:
            choice = rng.randrange(4)
            if choice == 0:
                self.emit("mov #%d,r%d" % (rng.randrange(-128, 128), self.reg(exclude)))
            elif choice == 1:
                self.emit("add #%d,r%d" % (rng.randrange(-128, 128), self.reg(exclude)))
            elif choice == 2:
                self.emit("cmp/eq #%d,r0" % rng.randrange(-128, 128))
            elif 0 not in exclude:
                self.emit("%s #%d,r0" % (rng.choice(["and", "or", "xor", "tst"]), rng.randrange(256)))
        elif kind < 76:
            choice = rng.randrange(8)
            if choice == 0:
                self.emit("clrt")
            elif choice == 1:
                self.emit("sett")
            elif choice == 2:
                self.emit("clrmac")
            elif choice == 3:
                self.emit("div0u")
            elif choice == 4:
                self.s_bit = rng.randrange(2) == 1
                self.emit("sets" if self.s_bit else "clrs")
            elif choice == 5:
                self.emit("lds r%d,%s" % (self.reg(), rng.choice(["mach", "macl", "fpul"])))
            else:
                self.emit("sts %s,r%d" % (rng.choice(["mach", "macl", "fpul"]), self.reg(exclude)))
        else:
            self.fpu()

    def fpu(self):
        rng = self.rng
        kind = rng.randrange(10)
        if kind < 5:
            self.emit("%s fr%d,fr%d" % (rng.choice(FP_TWO), self.fr(), self.fr()))
        elif kind < 7:
            self.emit("%s fr%d" % (rng.choice(FP_ONE), self.fr()))
        elif kind < 8:
            self.emit("fmac fr0,fr%d,fr%d" % (self.fr(), self.fr()))
        else:
            self.emit("float fpul,fr%d" % self.fr())

    def memory(self):
        """A load or store inside the scratch area; may clobber R0, R11 and R12."""
        rng = self.rng
        kind = rng.randrange(9)
        if kind == 0:
            d = rng.randrange(16) * 4
            if rng.randrange(2):
                self.emit("mov.l r%d,@(%d,r13)" % (self.reg(), d))
            else:
                self.emit("mov.l @(%d,r13),r%d" % (d, self.reg()))
        elif kind == 1:
            size = rng.choice(["b", "w"])
            d = rng.randrange(16) * (1 if size == "b" else 2)
            if rng.randrange(2):
                self.emit("mov.%s r0,@(%d,r13)" % (size, d))
            else:
                self.emit("mov.%s @(%d,r13),r0" % (size, d))
        elif kind == 2:
            size = rng.choice(["b", "w", "l"])
            scale = {"b": 1, "w": 2, "l": 4}[size]
            self.emit("mov #%d,r0" % (rng.randrange(0, 128 // scale) * scale))
            if rng.randrange(2):
                self.emit("mov.%s r%d,@(r0,r13)" % (size, self.reg()))
            else:
                self.emit("mov.%s @(r0,r13),r%d" % (size, self.reg()))
        elif kind == 3:
            size = rng.choice(["b", "w", "l"])
            scale = {"b": 1, "w": 2, "l": 4}[size]
            d = rng.randrange(64) * scale
            if rng.randrange(2):
                self.emit("mov.%s r0,@(%d,gbr)" % (size, d))
            else:
                self.emit("mov.%s @(%d,gbr),r0" % (size, d))
        elif kind == 4:
            self.emit("mov #%d,r0" % rng.randrange(128))
            self.emit("%s.b #%d,@(r0,gbr)" % (rng.choice(["and", "or", "xor", "tst"]), rng.randrange(256)))
        elif kind == 5:
            size = rng.choice(["b", "w", "l"])
            scale = {"b": 1, "w": 2, "l": 4}[size]
            self.emit("mov r13,r12")
            self.emit("add #%d,r12" % (rng.randrange(1, 30) * scale))
            if rng.randrange(2):
                self.emit("mov.%s @r12+,r%d" % (size, self.reg()))
            else:
                self.emit("mov.%s r%d,@-r12" % (size, self.reg()))
        elif kind == 6:
            self.emit("mov r13,r12")
            self.emit("add #%d,r12" % rng.randrange(0, 128))
            self.emit("tas.b @r12")
        elif kind == 7 and not self.s_bit:
            self.emit("mov r13,r11")
            self.emit("add #%d,r11" % (rng.randrange(0, 30) * 4))
            self.emit("mov r13,r12")
            self.emit("add #%d,r12" % (rng.randrange(0, 30) * 4))
            self.emit("mac.l @r11+,@r12+")
        else:
            size = rng.choice(["b", "w", "l"])
            scale = {"b": 1, "w": 2, "l": 4}[size]
            self.emit("mov r13,r12")
            self.emit("add #%d,r12" % (rng.randrange(0, 30) * scale))
            if rng.randrange(2):
                self.emit("mov.%s @r12,r%d" % (size, self.reg()))
            else:
                self.emit("mov.%s r%d,@r12" % (size, self.reg()))

    def branch(self):
        rng = self.rng
        kind = rng.randrange(6)
        target = self.new_label()
        if kind <= 1:
            self.emit("%s %s" % ("bt" if kind == 0 else "bf", target))
            for _ in range(rng.randrange(1, 4)):
                self.alu()
        elif kind <= 3:
            self.emit("%s %s" % ("bt/s" if kind == 2 else "bf/s", target))
            self.alu(slot=True)
            for _ in range(rng.randrange(1, 4)):
                self.alu()
        elif kind == 4:
            self.emit("bra %s" % target)
            self.alu(slot=True)
            self.alu()
        else:
            # BRAF with an offset that fits MOV #imm; the slot may change the register.
            base = self.new_label()
            r = self.reg()
            self.emit("mov #(%s-%s),r%d" % (target, base, r))
            self.emit("braf r%d" % r)
            self.alu(slot=True)
            self.out.append(base + ":")
            self.alu()
        self.out.append(target + ":")

    def loop(self):
        """A counted loop on R12 with BF or BF/S."""
        rng = self.rng
        head = self.new_label()
        self.emit("mov #%d,r12" % rng.randrange(1, 6))
        self.out.append(head + ":")
        for _ in range(rng.randrange(1, 4)):
            self.alu(exclude=(12,))
        self.emit("dt r12")
        if rng.randrange(2):
            self.emit("bf %s" % head)
        else:
            self.emit("bf/s %s" % head)
            self.alu(exclude=(12,), slot=True)

    def subroutine(self):
        """A local subroutine reached by BSR (PR set before the slot) and left by RTS."""
        rng = self.rng
        skip, sub = self.new_label(), self.new_label()
        self.emit("bra %s" % skip)
        self.emit("nop")
        self.out.append(sub + ":")
        for _ in range(rng.randrange(1, 4)):
            self.alu()
        self.emit("rts")
        self.alu(slot=True)
        self.out.append(skip + ":")
        self.emit("sts.l pr,@-r15")
        self.emit("bsr %s" % sub)
        self.alu(slot=True)
        self.emit("lds.l @r15+,pr")

    def block(self):
        rng = self.rng
        for _ in range(rng.randrange(6, 16)):
            kind = rng.randrange(100)
            if kind < 62:
                self.alu()
            elif kind < 82:
                self.memory()
            elif kind < 93:
                self.branch()
            elif kind < 97:
                self.loop()
            else:
                self.subroutine()
        self.emit("jsr @r14")
        self.emit("nop")


PROLOGUE = """/* Generated by gen_random.py; seed %(seed)d. */
	.text
	.global rnd_run
/* rnd_run(scratch r4, initial values r5: 13 words for R0-R12, 16 for FR0-FR15) */
rnd_run:
	mov.l	r8,@-r15
	mov.l	r9,@-r15
	mov.l	r10,@-r15
	mov.l	r11,@-r15
	mov.l	r12,@-r15
	mov.l	r13,@-r15
	mov.l	r14,@-r15
	sts.l	pr,@-r15
	sts.l	mach,@-r15
	sts.l	macl,@-r15
	stc.l	gbr,@-r15
	sts.l	fpscr,@-r15
	mov	#0,r0
	lds	r0,fpscr
	fmov.s	fr12,@-r15
	fmov.s	fr13,@-r15
	fmov.s	fr14,@-r15
	fmov.s	fr15,@-r15
	mov	r4,r13
	ldc	r13,gbr
	mov.l	1f,r14
	bra	2f
	nop
	.align 2
1:	.long	rnd_dump
2:
	mov	r5,r0
	add	#52,r0
	.irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	fmov.s	@r0+,fr\\i
	.endr
	clrmac
	clrs
	clrt
	mov	#0,r0
	lds	r0,fpul
	mov.l	@(4,r5),r1
	mov.l	@(8,r5),r2
	mov.l	@(12,r5),r3
	mov.l	@(16,r5),r4
	mov.l	@(24,r5),r6
	mov.l	@(28,r5),r7
	mov.l	@(32,r5),r8
	mov.l	@(36,r5),r9
	mov.l	@(40,r5),r10
	mov.l	@(44,r5),r11
	mov.l	@(48,r5),r12
	mov.l	@(0,r5),r0
	mov.l	@(20,r5),r5
"""

EPILOGUE = """	fmov.s	@r15+,fr15
	fmov.s	@r15+,fr14
	fmov.s	@r15+,fr13
	fmov.s	@r15+,fr12
	lds.l	@r15+,fpscr
	ldc.l	@r15+,gbr
	lds.l	@r15+,macl
	lds.l	@r15+,mach
	lds.l	@r15+,pr
	mov.l	@r15+,r14
	mov.l	@r15+,r13
	mov.l	@r15+,r12
	mov.l	@r15+,r11
	mov.l	@r15+,r10
	mov.l	@r15+,r9
	rts
	mov.l	@r15+,r8

/* Records R0-R12, T, MACH, MACL, FPUL and FR0-FR15 in rnd_save, has rnd_print
 * print them, and restores every one of them. */
rnd_dump:
	mov.l	r0,@-r15
	mov.l	.Lsave,r0
	mov.l	r1,@(4,r0)
	mov.l	r2,@(8,r0)
	mov.l	r3,@(12,r0)
	mov.l	r4,@(16,r0)
	mov.l	r5,@(20,r0)
	mov.l	r6,@(24,r0)
	mov.l	r7,@(28,r0)
	mov.l	r8,@(32,r0)
	mov.l	r9,@(36,r0)
	mov.l	r10,@(40,r0)
	mov.l	r11,@(44,r0)
	mov.l	r12,@(48,r0)
	mov	r0,r1
	mov.l	@r15+,r0
	mov.l	r0,@(0,r1)
	movt	r0
	mov.l	r0,@(52,r1)
	sts	mach,r0
	mov.l	r0,@(56,r1)
	sts	macl,r0
	mov.l	r0,@(60,r1)
	add	#64,r1
	sts	fpul,r0
	mov.l	r0,@r1
	add	#4,r1
	.irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	fmov.s	fr\\i,@r1
	add	#4,r1
	.endr
	sts.l	pr,@-r15
	mov.l	.Lprint,r0
	mov.l	.Lsave,r4
	jsr	@r0
	nop
	lds.l	@r15+,pr
	mov.l	.Lsave,r1
	mov	r1,r0
	add	#68,r0
	.irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	fmov.s	@r0+,fr\\i
	.endr
	mov	r1,r0
	add	#64,r0
	mov.l	@r0,r0
	lds	r0,fpul
	mov.l	@(60,r1),r0
	lds	r0,macl
	mov.l	@(56,r1),r0
	lds	r0,mach
	mov.l	@(52,r1),r0
	shlr	r0
	mov.l	@(8,r1),r2
	mov.l	@(12,r1),r3
	mov.l	@(16,r1),r4
	mov.l	@(20,r1),r5
	mov.l	@(24,r1),r6
	mov.l	@(28,r1),r7
	mov.l	@(32,r1),r8
	mov.l	@(36,r1),r9
	mov.l	@(40,r1),r10
	mov.l	@(44,r1),r11
	mov.l	@(48,r1),r12
	mov.l	@(0,r1),r0
	rts
	mov.l	@(4,r1),r1

	.align 2
.Lsave:	.long	rnd_save
.Lprint: .long	rnd_print

	.bss
	.align 2
	.global rnd_save
rnd_save: .space 4 * 33
"""


def main():
    seed, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    gen = Generator(random.Random(seed))
    while gen.count < count:
        gen.block()
    with open(path, "w") as f:
        f.write(PROLOGUE % {"seed": seed})
        f.write("\n".join(gen.out) + "\n")
        f.write(EPILOGUE)


if __name__ == "__main__":
    main()
