#!/usr/bin/env python3
"""Writes a random ARM7 instruction sequence as GNU assembly: blocks of data
processing, multiplies, single and block transfers and swaps, about a third
of them conditional, each block followed by a register check (check.inc) and
every few blocks by a check of the scratch area.

Registers: r0-r10, r12 and r14 hold data; r11 points into the middle of a
2 KiB scratch area; r12 is also the base of write-back and block transfers,
set just before them; r13 is the stack. Every address stays in the scratch
area and is aligned to its access size. Left out, as the core and qemu-arm
differ there: r15 read under a register-specified shift, stores of the
written-back base register, empty lists, and unaligned word loads.
Usage: gen_random.py SEED COUNT OUTPUT.S"""

import random
import sys

DATA = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14]
DP_OPS = "and eor sub rsb add adc sbc rsc tst teq cmp cmn orr mov bic mvn".split()
TESTS = {"tst", "teq", "cmp", "cmn"}
MOVES = {"mov", "mvn"}
CONDITIONS = "eq ne cs cc mi pl vs vc hi ls ge lt gt le".split()
ORDERS = ["ia", "ib", "da", "db"]
SCRATCH_BYTES = 2048
BLOCK = 8


def reg(r):
    return {13: "sp", 14: "lr", 15: "pc"}.get(r, "r%d" % r)


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.out = []
        self.count = 0

    def emit(self, text):
        self.out.append("\t" + text)

    def insn(self, text):
        self.emit(text)
        self.count += 1

    def data(self, exclude=()):
        return self.rng.choice([r for r in DATA if r not in exclude])

    def cond(self):
        return self.rng.choice(CONDITIONS) if self.rng.randrange(3) == 0 else ""

    def word(self):
        kind = self.rng.randrange(6)
        if kind == 0:
            return self.rng.choice([0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001])
        if kind == 1:
            return self.rng.randrange(256)
        return self.rng.getrandbits(32)

    def shift_immediate(self):
        kind = self.rng.randrange(5)
        if kind == 0:
            return "lsl #%d" % self.rng.randrange(32)
        if kind == 1:
            return "lsr #%d" % self.rng.randrange(1, 33)
        if kind == 2:
            return "asr #%d" % self.rng.randrange(1, 33)
        if kind == 3:
            return "ror #%d" % self.rng.randrange(1, 32)
        return "rrx"

    def operand2(self):
        """The three forms of the second operand, and whether it is shifted by a
        register; r15 only without a register shift."""
        kind = self.rng.randrange(3)
        if kind == 0:
            return "#%d, %d" % (self.rng.randrange(256), 2 * self.rng.randrange(16)), False
        if kind == 1:
            rm = 15 if self.rng.randrange(20) == 0 else self.data()
            return "%s, %s" % (reg(rm), self.shift_immediate()), False
        shift = self.rng.choice(["lsl", "lsr", "asr", "ror"])
        return "%s, %s %s" % (reg(self.data()), shift, reg(self.data())), True

    def data_processing(self):
        op = self.rng.choice(DP_OPS)
        s = "s" if op not in TESTS and self.rng.randrange(2) else ""
        c = self.cond()
        operand, register_shift = self.operand2()
        rn = self.data() if register_shift or self.rng.randrange(20) else 15
        if op in TESTS:
            self.insn("%s%s %s, %s" % (op, c, reg(rn), operand))
        elif op in MOVES:
            self.insn("%s%s%s %s, %s" % (op, s, c, reg(self.data()), operand))
        else:
            self.insn("%s%s%s %s, %s, %s" % (op, s, c, reg(self.data()), reg(rn), operand))

    def multiply(self):
        c = self.cond()
        s = "s" if self.rng.randrange(2) else ""
        kind = self.rng.randrange(3)
        if kind < 2:
            rd = self.data()
            rm = self.data((rd,))
            if kind == 0:
                self.insn("mul%s%s %s, %s, %s" % (s, c, reg(rd), reg(rm), reg(self.data())))
            else:
                self.insn("mla%s%s %s, %s, %s, %s" % (s, c, reg(rd), reg(rm), reg(self.data()), reg(self.data())))
        else:
            lo = self.data()
            hi = self.data((lo,))
            rm = self.data((lo, hi))
            op = self.rng.choice(["umull", "umlal", "smull", "smlal"])
            self.insn("%s%s%s %s, %s, %s, %s" % (op, s, c, reg(lo), reg(hi), reg(rm), reg(self.data())))

    def base(self, low, high, align):
        """r12 := r11 + a random offset in [low, high], a multiple of align."""
        offset = self.rng.randrange(low // align, high // align + 1) * align
        self.emit("%s r12, r11, #%d" % ("add" if offset >= 0 else "sub", abs(offset)))

    def transfer(self):
        rng = self.rng
        c = self.cond()
        kind = rng.randrange(9)
        load = rng.randrange(2) == 0
        byte = rng.randrange(3) == 0
        name = ("ldr" if load else "str") + ("b" if byte else "")
        align = 1 if byte else 4
        sign = rng.choice(["", "-"])
        rd = self.data((12,))
        if kind <= 1:
            offset = rng.randrange(1021 // align) * align
            self.insn("%s%s %s, [r11, #%s%d]" % (name, c, reg(rd), sign, offset))
        elif kind <= 3:
            # Write-back: pre-indexed with !, or post-indexed; a load may write r12 itself.
            self.base(-512, 508, 4)
            rd = self.data() if load else self.data((12,))
            offset = rng.randrange(256 // align) * align
            if kind == 2:
                self.insn("%s%s %s, [r12, #%s%d]!" % (name, c, reg(rd), sign, offset))
            else:
                self.insn("%s%s %s, [r12], #%s%d" % (name, c, reg(rd), sign, offset))
        elif kind <= 5:
            # An index masked so that the shifted offset stays in the area and aligned.
            if byte:
                forms = [(0xFF, ""), (0xFF, ", lsl #2"), (0x3FC, ", lsr #1"), (0x3FC, ", ror #2")]
            else:
                forms = [(0x3FC, ""), (0xFF, ", lsl #2"), (0x7F0, ", lsr #1"), (0x3F0, ", ror #2")]
            mask, shift = rng.choice(forms)
            self.emit("and r12, %s, #%d" % (reg(self.data()), mask))
            self.insn("%s%s %s, [r11, %sr12%s]" % (name, c, reg(rd), sign, shift))
        elif kind == 6:
            # The T forms are post-indexed.
            self.base(-512, 508, 4)
            offset = rng.randrange(256 // align) * align
            rd = self.data() if load else self.data((12,))
            self.insn("%st%s %s, [r12], #%s%d" % (name, c, reg(rd), sign, offset))
        elif kind == 7:
            halfword = rng.randrange(2) == 0
            name = "ldrsh" if halfword else "ldrsb"
            align = 2 if halfword else 1
            if rng.randrange(2):
                offset = rng.randrange(256 // align) * align
                self.insn("%s%s %s, [r11, #%s%d]" % (name, c, reg(self.data()), sign, offset))
            else:
                self.base(-512, 508, 4)
                offset = rng.randrange(256 // align) * align
                form = rng.choice(["[r12, #%s%d]!", "[r12], #%s%d"]) % (sign, offset)
                self.insn("%s%s %s, %s" % (name, c, reg(self.data()), form))
        else:
            self.base(-512, 508, 4)
            swap = "swpb" if byte else "swp"
            rd = self.data((12,))
            self.insn("%s%s %s, %s, [r12]" % (swap, c, reg(rd), reg(self.data((12,)))))

    def block_transfer(self):
        rng = self.rng
        c = self.cond()
        self.base(-448, 448, 4)
        write_back = rng.randrange(2) == 0
        candidates = [r for r in DATA if not (write_back and r == 12)]
        members = sorted(rng.sample(candidates, rng.randrange(1, len(candidates) + 1)))
        op = rng.choice(["ldm", "stm"])
        self.insn("%s%s%s r12%s, {%s}" % (op, rng.choice(ORDERS), c, "!" if write_back else "",
                                          ", ".join(reg(r) for r in members)))

    def one(self):
        kind = self.rng.randrange(100)
        if kind < 45:
            self.data_processing()
        elif kind < 60:
            self.multiply()
        elif kind < 88:
            self.transfer()
        else:
            self.block_transfer()


def main():
    seed, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    g = Generator(rng)
    g.out += ["/* Generated by gen_random.py %d %d: do not edit. */" % (seed, count),
              '#include "arm7/check.inc"', "\t.syntax unified", "\t.text", "\t.arm", "\t.global main", "main:"]
    g.emit("ldr r11, =scratch + %d" % (SCRATCH_BYTES // 2))
    for r in DATA:
        g.emit("ldr %s, =0x%08x" % (reg(r), g.word()))
    g.emit("msr cpsr_f, #0x%x" % (rng.randrange(16) << 28))
    g.emit("b 1f")
    g.emit(".ltorg")
    g.out.append("1:")
    blocks = 0
    while g.count < count:
        for _ in range(BLOCK):
            g.one()
        g.emit("CHECK")
        blocks += 1
        if blocks % 8 == 0:
            g.emit("CHECK_MEMORY scratch, %d" % (SCRATCH_BYTES // 4))
    g.emit("CHECK_MEMORY scratch, %d" % (SCRATCH_BYTES // 4))
    g.emit("bl check_finish")
    g.emit(".ltorg")
    g.out += ["\t.data", "\t.balign 4", "scratch:"]
    for _ in range(SCRATCH_BYTES // 16):
        g.emit(".word " + ", ".join("0x%08x" % rng.getrandbits(32) for _ in range(4)))
    with open(path, "w") as f:
        f.write("\n".join(g.out) + "\n")


if __name__ == "__main__":
    main()
