/* Branches and their delay slots: the condition and target are taken before
 * the slot runs, PR is set before a call's slot, a slot may write the branch's
 * own register, and RTS returns to the PR held before its slot. Each case
 * leaves a value that shows which instructions ran. */
#include "guest_io.h"

__attribute__((noinline)) static void out(const char* name, u32 a, u32 b) {
    gio_str(name);
    gio_shex(a);
    gio_shex(b);
    gio_nl();
}

__attribute__((noinline)) static void conditional(void) {
    for (u32 tin = 0; tin < 2; ++tin) {
        u32 r, t;
        /* BT/S and BF/S test T before the slot changes it. */
        __asm__ volatile(
            "mov #0,%[r]\n\tcmp/pl %[ti]\n\t"
            "bt/s 1f\n\tnot %[ti],%[t]\n\t"
            "add #1,%[r]\n"
            "1:\tadd #2,%[r]\n\t"
            "cmp/pl %[ti]\n\t"
            "bt/s 2f\n\tclrt\n\t"
            "add #4,%[r]\n"
            "2:\tcmp/pl %[ti]\n\t"
            "bf/s 3f\n\tsett\n\t"
            "add #8,%[r]\n"
            "3:\tmovt %[t]"
            : [r] "=&r"(r), [t] "=&r"(t)
            : [ti] "r"(tin)
            : "t");
        out("bt/s-bf/s", tin, r | t << 8);
        /* BT and BF, forward and backward. */
        __asm__ volatile(
            "mov #0,%[r]\n\tmov #3,%[t]\n"
            "1:\tadd #16,%[r]\n\t"
            "dt %[t]\n\t"
            "bf 1b\n\t"
            "cmp/pl %[ti]\n\t"
            "bf 2f\n\t"
            "add #1,%[r]\n"
            "2:\tcmp/pl %[ti]\n\t"
            "bt 3f\n\t"
            "add #2,%[r]\n"
            "3:"
            : [r] "=&r"(r), [t] "=&r"(t)
            : [ti] "r"(tin)
            : "t");
        out("bt-bf", tin, r);
        /* The usual counted loop: DT with BF/S and work in the slot. */
        __asm__ volatile(
            "mov #0,%[r]\n\tmov #5,%[t]\n"
            "1:\tdt %[t]\n\t"
            "bf/s 1b\n\t"
            "add %[t],%[r]"
            : [r] "=&r"(r), [t] "=&r"(t)
            :
            : "t");
        out("dt-bf/s", tin, r);
    }
}

__attribute__((noinline)) static void unconditional(void) {
    u32 r, x, y;
    __asm__ volatile(
        "mov #0,%[r]\n\t"
        "bra 1f\n\tadd #1,%[r]\n\t"
        "add #2,%[r]\n"
        "1:\tadd #4,%[r]"
        : [r] "=&r"(r));
    out("bra", r, 0);
    /* BRAF and JMP whose slot changes the register: the old value is the target. */
    __asm__ volatile(
        "mov #0,%[r]\n\t"
        "mov #(2f-1f),%[x]\n\t"
        "braf %[x]\n\tadd #2,%[x]\n"
        "1:\tadd #1,%[r]\n\t"
        "add #2,%[r]\n"
        "2:\tadd #4,%[r]"
        : [r] "=&r"(r), [x] "=&r"(x));
    out("braf", r, x);
    __asm__ volatile(
        "mov #0,%[r]\n\t"
        "mova 1f,r0\n\t"
        "mov r0,%[x]\n\t"
        "jmp @r0\n\tadd #2,r0\n\t"
        "add #1,%[r]\n\t"
        ".align 2\n"
        "1:\tadd #4,%[r]\n\t"
        "add #8,%[r]\n\t"
        "sub %[x],r0\n\t"
        "mov r0,%[x]"
        : [r] "=&r"(r), [x] "=&r"(x)
        :
        : "r0");
    out("jmp", r, x);
    (void)y;
}

/* BSR, BSRF and JSR set PR before the slot; RTS returns to the PR read before
 * its own slot. */
__attribute__((noinline)) static void calls(void) {
    u32 r, slot_pr, after;
    __asm__ volatile(
        "sts.l pr,@-r15\n\t"
        "mov #0,%[r]\n\t"
        "bsr 1f\n\tsts pr,%[s]\n\t"
        "bra 2f\n\tadd #1,%[r]\n"
        "1:\tadd #2,%[r]\n\t"
        "sts pr,%[a]\n\t"
        "rts\n\tadd #4,%[r]\n"
        "2:\tsub %[s],%[a]\n\t"
        "mova 3f,r0\n"
        "3:\tlds.l @r15+,pr"
        : [r] "=&r"(r), [s] "=&r"(slot_pr), [a] "=&r"(after)
        :
        : "r0", "pr");
    out("bsr", r, after);
    __asm__ volatile(
        "sts.l pr,@-r15\n\t"
        "mov #0,%[r]\n\t"
        "mov #(1f-0f),%[a]\n\t"
        "bsrf %[a]\n\tsts pr,%[s]\n"
        "0:\tbra 2f\n\tadd #1,%[r]\n\t"
        "add #16,%[r]\n"
        "1:\tadd #2,%[r]\n\t"
        "rts\n\tadd #4,%[r]\n"
        "2:\tmov.l 5f,r0\n\t"
        "sub r0,%[s]\n\t"
        "bra 6f\n\t"
        "lds.l @r15+,pr\n\t"
        ".align 2\n"
        "5:\t.long 0b\n"
        "6:"
        : [r] "=&r"(r), [s] "=&r"(slot_pr), [a] "=&r"(after)
        :
        : "r0", "pr");
    out("bsrf", r, slot_pr);
    /* JSR whose slot overwrites the target register. */
    __asm__ volatile(
        "sts.l pr,@-r15\n\t"
        "mov #0,%[r]\n\t"
        "mova 1f,r0\n\t"
        "mov r0,%[a]\n\t"
        "jsr @%[a]\n\tmov #0,%[a]\n\t"
        "bra 2f\n\tadd #1,%[r]\n\t"
        ".align 2\n"
        "1:\tadd #2,%[r]\n\t"
        "rts\n\tadd #4,%[r]\n"
        "2:\tlds.l @r15+,pr"
        : [r] "=&r"(r), [a] "=&r"(after)
        :
        : "r0", "pr");
    out("jsr", r, after);
    /* RTS whose slot reloads PR: the return uses the old PR. */
    __asm__ volatile(
        "sts.l pr,@-r15\n\t"
        "mov #0,%[r]\n\t"
        "mova 4f,r0\n\t"
        "mov.l r0,@-r15\n\t"
        "bsr 1f\n\tnop\n\t"
        "bra 2f\n\tadd #1,%[r]\n"
        "1:\tadd #2,%[r]\n\t"
        "rts\n\tlds.l @r15+,pr\n\t"
        ".align 2\n"
        "4:\tadd #8,%[r]\n"
        "2:\tsts pr,%[a]\n\t"
        "mov.l 5f,r0\n\t"
        "sub r0,%[a]\n\t"
        "bra 6f\n\t"
        "lds.l @r15+,pr\n\t"
        ".align 2\n"
        "5:\t.long 4b\n"
        "6:"
        : [r] "=&r"(r), [a] "=&r"(after)
        :
        : "r0", "pr");
    out("rts-slot-pr", r, after);
}

/* Recursion through the stack: exercises BSR/JSR/RTS nesting. */
__attribute__((noinline)) static u32 fib(u32 n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* A switch through a jump table (BRAF). */
__attribute__((noinline)) static u32 pick(u32 k) {
    switch (k) {
        case 0:
            return 0x11;
        case 1:
            return 0x23;
        case 2:
            return 0x35;
        case 3:
            return 0x47;
        case 4:
            return 0x59;
        case 5:
            return 0x6b;
        case 6:
            return 0x7d;
        default:
            return 0xff;
    }
}

int main(void) {
    conditional();
    unconditional();
    calls();
    out("fib", fib(15), 0);
    u32 acc = 0;
    for (u32 k = 0; k < 9; ++k) acc = acc * 3 + pick(k);
    out("switch", acc, 0);
    gio_str("done\n");
    return 0;
}
