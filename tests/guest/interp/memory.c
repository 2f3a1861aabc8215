/* Every addressing mode of the data moves, sign and zero extension of loads,
 * the pre-decrement and post-increment orders (also with Rm = Rn), MOVA and
 * the PC-relative loads, GBR-relative moves and logic, TAS.B, and MAC.L from
 * memory. Addresses are printed as offsets into the scratch area. */
#include "guest_io.h"

/* Runs SH-4 load, store and read-modify-write instructions on a small memory area and prints the
   loaded values, the pointer offsets and the area's contents. The area is filled with a repeatable
   pattern before the first test, and the tests that change it refill it before they return, so
   each starts from the same bytes and later output does not depend on earlier stores. Loads and
   flags are printed through out; the effect of stores is shown by dump. */
static u32 scratch[64] __attribute__((aligned(256)));
static u8* const s8 = (u8*)scratch;

static void fill(void) {
    /* The xorshift state must not be zero, since zero would map to itself and leave the area
       blank. The fixed seed makes each fill identical. */
    u32 x = 0x9e3779b9;
    for (u32 i = 0; i < 64; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        scratch[i] = x;
    }
    /* These two words put sign-bit cases at known places. In little-endian order the bytes are 01
       7f ff 80 00 80 80 00, so a byte load at offset 2 gives 0xffffffff and a word load at offset
       6 gives 0x00000080. */
    scratch[0] = 0x80ff7f01;
    scratch[1] = 0x00808000;
}

__attribute__((noinline)) static void dump(const char* name) {
    gio_str(name);
    /* Shows just the first 64 bytes, so a store meant to be seen here must land below offset 64. */
    for (u32 i = 0; i < 16; ++i) gio_shex(scratch[i]);
    gio_nl();
}

__attribute__((noinline)) static void out(const char* name, u32 a, u32 b, u32 c) {
    gio_str(name);
    gio_shex(a);
    gio_shex(b);
    gio_shex(c);
    gio_nl();
}

static u32 off(u32 p) {
    return p - (u32)scratch;
}

__attribute__((noinline)) static void loads(void) {
    for (u32 o = 0; o < 8; ++o) {
        u32 b, w, l, p = (u32)s8 + o;
        __asm__ volatile("mov.b @%[p],%[b]" : [b] "=r"(b) : [p] "r"(p) : "memory");
        out("mov.b@", o, b, 0);
        /* Word loads run at even offsets, and longword loads below at multiples of 4, because SH-4
           requires natural alignment. */
        if (!(o & 1)) {
            __asm__ volatile("mov.w @%[p],%[w]" : [w] "=r"(w) : [p] "r"(p) : "memory");
            out("mov.w@", o, w, 0);
        }
        if (!(o & 3)) {
            __asm__ volatile("mov.l @%[p],%[l]" : [l] "=r"(l) : [p] "r"(p) : "memory");
            out("mov.l@", o, l, 0);
        }
        /* Post-increment, and the same register as both operands. */
        u32 q = p;
        __asm__ volatile("mov.b @%[q]+,%[b]" : [b] "=&r"(b), [q] "+r"(q) : : "memory");
        out("mov.b@+", o, b, off(q));
        q = p;
        /* With one register as both pointer and destination, the loaded value wins and the
           increment is lost: at offset 2 the register ends as 0xffffffff, not as an address. */
        __asm__ volatile("mov.b @%[q]+,%[q]" : [q] "+r"(q) : : "memory");
        out("mov.b@+same", o, q, 0);
        if (!(o & 1)) {
            q = p;
            __asm__ volatile("mov.w @%[q]+,%[w]" : [w] "=&r"(w), [q] "+r"(q) : : "memory");
            out("mov.w@+", o, w, off(q));
            q = p;
            __asm__ volatile("mov.w @%[q]+,%[q]" : [q] "+r"(q) : : "memory");
            out("mov.w@+same", o, q, 0);
        }
        if (!(o & 3)) {
            q = p;
            __asm__ volatile("mov.l @%[q]+,%[l]" : [l] "=&r"(l), [q] "+r"(q) : : "memory");
            out("mov.l@+", o, l, off(q));
            q = p;
            __asm__ volatile("mov.l @%[q]+,%[q]" : [q] "+r"(q) : : "memory");
            out("mov.l@+same", o, q, 0);
        }
        /* Indexed by R0. */
        __asm__ volatile("mov.b @(r0,%[p]),%[b]" : [b] "=r"(b) : [p] "r"((u32)s8), "z"(o) : "memory");
        out("mov.b@(r0,rm)", o, b, 0);
        if (!(o & 1)) {
            /* The z constraint places the offset in R0, which this addressing mode uses as its
               index register. */
            __asm__ volatile("mov.w @(r0,%[p]),%[w]" : [w] "=r"(w) : [p] "r"((u32)s8), "z"(o) : "memory");
            out("mov.w@(r0,rm)", o, w, 0);
        }
        if (!(o & 3)) {
            __asm__ volatile("mov.l @(r0,%[p]),%[l]" : [l] "=r"(l) : [p] "r"((u32)s8), "z"(o) : "memory");
            out("mov.l@(r0,rm)", o, l, 0);
        }
    }
    /* Displacement forms. */
    u32 r0, r1, r2, r3, r4, r5;
    /* Byte and word displacement loads can target only R0, hence the copies; the longword form
       takes any register. Displacements 15, 30 and 60 are the largest that the 4-bit field can
       encode for each size. */
    __asm__ volatile(
        "mov.b @(3,%[p]),r0\n\tmov r0,%[a]\n\t"
        "mov.b @(15,%[p]),r0\n\tmov r0,%[b]\n\t"
        "mov.w @(6,%[p]),r0\n\tmov r0,%[c]\n\t"
        "mov.w @(30,%[p]),r0\n\tmov r0,%[d]\n\t"
        "mov.l @(60,%[p]),%[e]\n\t"
        "mov.l @(4,%[p]),%[f]"
        : [a] "=&r"(r0), [b] "=&r"(r1), [c] "=&r"(r2), [d] "=&r"(r3), [e] "=&r"(r4), [f] "=&r"(r5)
        : [p] "r"(scratch)
        : "r0", "memory");
    out("disp-loads", r0, r1, r2);
    out("disp-loads", r3, r4, r5);
}

__attribute__((noinline)) static void stores(void) {
    u32 p = (u32)scratch, q;
    u32 v = 0xa1b2c3d4;
    __asm__ volatile("mov.b %[v],@%[p]" : : [v] "r"(v), [p] "r"(p + 1) : "memory");
    __asm__ volatile("mov.w %[v],@%[p]" : : [v] "r"(v), [p] "r"(p + 6) : "memory");
    __asm__ volatile("mov.l %[v],@%[p]" : : [v] "r"(v), [p] "r"(p + 8) : "memory");
    dump("store@");
    fill();
    q = p + 16;
    __asm__ volatile("mov.b %[v],@-%[q]" : [q] "+r"(q) : [v] "r"(v) : "memory");
    __asm__ volatile("mov.w %[v],@-%[q]" : [q] "+r"(q) : [v] "r"(v) : "memory");
    __asm__ volatile("mov.l %[v],@-%[q]" : [q] "+r"(q) : [v] "r"(v) : "memory");
    out("predec", off(q), 0, 0);
    dump("predec");
    fill();
    /* The stored value is the register before the decrement (an address, so
     * printed as an offset; the area is 256-byte aligned in both builds). */
    q = p + 32;
    /* The value stored at offset 28, which is scratch[7], is the old pointer, so the line shows
       0x1c for the register and 0x20 for the memory. */
    __asm__ volatile("mov.l %[q],@-%[q]" : [q] "+r"(q) : : "memory");
    out("predec-same", off(q), off(scratch[7]), 0);
    q = p + 40;
    __asm__ volatile("mov.w %[q],@-%[q]\n\tmov.b %[q],@-%[q]" : [q] "+r"(q) : : "memory");
    /* The word at 38 holds the low half of the pointer before its decrement, so subtracting p and
       masking to 16 bits gives 0x28. The byte at 37 is then the low byte of p + 38, which is 0x26
       because p ends in 00. */
    out("predec-same-wb", off(q), s8[37], (((u32)s8[38] | (u32)s8[39] << 8) - p) & 0xffff);
    fill();
    __asm__ volatile(
        "mov.l %[v],@(0,%[p])\n\tmov.l %[v],@(60,%[p])\n\t"
        "mov %[v],r0\n\tmov.b r0,@(5,%[p])\n\tmov.w r0,@(10,%[p])\n\tmov.b r0,@(15,%[p])\n\tmov.w "
        "r0,@(30,%[p])"
        :
        : [v] "r"(v), [p] "r"(p)
        : "r0", "memory");
    dump("store-disp");
    fill();
    /* The three ranges do not overlap: bytes go to 16, 19, 22 and 25, words to 32 to 39, and
       longwords to 44 to 59. Adding o to the value shows which iteration wrote each one. */
    for (u32 o = 0; o < 4; ++o) {
        __asm__ volatile("mov.b %[v],@(r0,%[p])" : : [v] "r"(v + o), [p] "r"(p + 16), "z"(o * 3) : "memory");
        __asm__ volatile("mov.w %[v],@(r0,%[p])" : : [v] "r"(v + o), [p] "r"(p + 32), "z"(o * 2) : "memory");
        __asm__ volatile("mov.l %[v],@(r0,%[p])" : : [v] "r"(v + o), [p] "r"(p + 44), "z"(o * 4) : "memory");
    }
    dump("store-r0");
    fill();
    /* MOVCA.L is an ordinary store. */
    __asm__ volatile("movca.l r0,@%[p]" : : [p] "r"(p + 12), "z"(0x11223344) : "memory");
    dump("movca");
    fill();
}

__attribute__((noinline)) static void gbr_forms(void) {
    u32 saved, a, b, c, d, e, f;
    /* GBR is changed for the whole function and must be put back at the end, since the C
       environment may keep its thread pointer there. */
    __asm__ volatile("stc gbr,%0" : "=r"(saved));
    __asm__ volatile("ldc %0,gbr" : : "r"(scratch));
    /* R0 is the fixed destination of these loads. Offsets 250, 252 and 255 reach the end of the
       256-byte area and need the full 8-bit displacement. */
    __asm__ volatile(
        "mov.b @(3,gbr),r0\n\tmov r0,%[a]\n\t"
        "mov.w @(6,gbr),r0\n\tmov r0,%[b]\n\t"
        "mov.l @(12,gbr),r0\n\tmov r0,%[c]\n\t"
        "mov.b @(255,gbr),r0\n\tmov r0,%[d]\n\t"
        "mov.w @(250,gbr),r0\n\tmov r0,%[e]\n\t"
        "mov.l @(252,gbr),r0\n\tmov r0,%[f]"
        : [a] "=&r"(a), [b] "=&r"(b), [c] "=&r"(c), [d] "=&r"(d), [e] "=&r"(e), [f] "=&r"(f)
        :
        : "r0", "memory");
    out("gbr-loads", a, b, c);
    out("gbr-loads", d, e, f);
    /* -77 is sign-extended to 0xffffffb3, so the stores write b3, ffb3 and the full longword. */
    __asm__ volatile(
        "mov #-77,r0\n\tmov.b r0,@(1,gbr)\n\tmov.w r0,@(4,gbr)\n\tmov.l r0,@(8,gbr)\n\t"
        "mov.l r0,@(60,gbr)"
        :
        :
        : "r0", "memory");
    dump("gbr-stores");
    fill();
    u32 t1, t2, t3;
    /* On the filled pattern, AND turns byte 1 from 7f to 0f, OR leaves byte 2 at ff, and XOR turns
       byte 3 from 80 to 7f, so word 0 becomes 0x7fff0f01. The three TST.B masks match no set bits,
       so T is 1 each time. */
    __asm__ volatile(
        "mov #1,r0\n\tand.b #0x0f,@(r0,gbr)\n\t"
        "mov #2,r0\n\tor.b #0xf0,@(r0,gbr)\n\t"
        "mov #3,r0\n\txor.b #0xff,@(r0,gbr)\n\t"
        "mov #4,r0\n\ttst.b #0x80,@(r0,gbr)\n\tmovt %[t1]\n\t"
        "mov #5,r0\n\ttst.b #0x01,@(r0,gbr)\n\tmovt %[t2]\n\t"
        "mov #6,r0\n\ttst.b #0x00,@(r0,gbr)\n\tmovt %[t3]"
        : [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3)
        :
        : "r0", "t", "memory");
    out("gbr-logic", t1, t2, t3);
    dump("gbr-logic");
    fill();
    __asm__ volatile("ldc %0,gbr" : : "r"(saved));
}

__attribute__((noinline)) static void pc_relative(void) {
    u32 w1, w2, l1, l2, d;
    /* The literals sit behind the BRA so that they are not executed. Its delay slot subtracts the
       address stored at label 5 from the one MOVA computed; both name label 3, so d is 0 wherever
       the code is loaded. */
    __asm__ volatile(
        "mov.w 1f,%[w1]\n\t"
        "mov.w 2f,%[w2]\n\t"
        "mov.l 3f,%[l1]\n\t"
        "mov.l 4f,%[l2]\n\t"
        "mova 3f,r0\n\t"
        "mov.l 5f,%[d]\n\t"
        "bra 6f\n\t"
        "sub %[d],r0\n\t"
        "1: .word 0x8001\n"
        "2: .word 0x7ffe\n"
        "  .align 2\n"
        "3: .long 0xdeadbeef\n"
        "4: .long 0x01234567\n"
        "5: .long 3b\n"
        "6: mov r0,%[d]"
        : [w1] "=&r"(w1), [w2] "=&r"(w2), [l1] "=&r"(l1), [l2] "=&r"(l2), [d] "=&r"(d)
        :
        : "r0");
    out("pcrel", w1, w2, d);
    out("pcrel", l1, l2, 0);
}

__attribute__((noinline)) static void tas(void) {
    s8[0] = 0;
    s8[1] = 0x41;
    s8[2] = 0x80;
    u32 t0, t1, t2;
    /* TAS.B sets T if the byte was zero and then sets bit 7 in any case. The three bytes give T =
       1, 0, 0 and become 80, c1 and 80. */
    __asm__ volatile("tas.b @%[p]\n\tmovt %[t]" : [t] "=r"(t0) : [p] "r"(s8) : "t", "memory");
    __asm__ volatile("tas.b @%[p]\n\tmovt %[t]" : [t] "=r"(t1) : [p] "r"(s8 + 1) : "t", "memory");
    __asm__ volatile("tas.b @%[p]\n\tmovt %[t]" : [t] "=r"(t2) : [p] "r"(s8 + 2) : "t", "memory");
    out("tas.b", t0, t1, t2);
    dump("tas.b");
    fill();
}

/* MAC.L without saturation, on two different registers. MAC.W and MAC.L on
 * one register are checked elsewhere: the reference loads 32 bits for MAC.W
 * and reads both MAC.L operands before advancing either register. */
__attribute__((noinline)) static void macs(void) {
    for (u32 k = 0; k < 8; ++k) {
        u32 pn = (u32)scratch + 4 * k, pm = (u32)scratch + 64 + 8 * k, hi, lo;
        /* CLRS selects the full 64-bit accumulation, and MACH and MACL start from pattern words
           instead of zero. The two MAC.L in a row check both the running sum and that each pointer
           advances by 4 per instruction. */
        __asm__ volatile(
            "clrs\n\tlds %[h],mach\n\tlds %[l],macl\n\t"
            "mac.l @%[m]+,@%[n]+\n\tmac.l @%[m]+,@%[n]+\n\t"
            "sts mach,%[h]\n\tsts macl,%[l]"
            : [n] "+r"(pn), [m] "+r"(pm), [h] "=&r"(hi), [l] "=&r"(lo)
            : "[h]"(scratch[20 + k]), "[l]"(scratch[30 + k])
            : "mach", "macl", "memory");
        /* Packs both final offsets into one word, with pm in the upper half: for k = 0 they are 8
           and 72, printed as 0x00480008. */
        out("mac.l", hi, lo, off(pn) | off(pm) << 16);
    }
}

int main(void) {
    fill();
    loads();
    stores();
    gbr_forms();
    pc_relative();
    tas();
    macs();
    gio_str("done\n");
    return 0;
}
