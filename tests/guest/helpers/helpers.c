/* Runs CMP/STR, DIV0S/DIV0U/DIV1 sequences, NEGC, SHAD, SHLD and MAC.L (S = 0)
 * over every pair of operands and writes one line of results per pair to
 * standard output, for comparison with the host's helpers. Linux user only. */
#include "helpers/operands.h"

/* Output gathers here and leaves in blocks of up to 8192 bytes, so that a character does not cost
   a system call. */
static char out[8192];
static unsigned out_len;

/* SH Linux takes the call number in r3 (4 is write) and arguments from r4 on; the trap number is
   0x10 plus their count. The memory clobber makes the compiler store the buffered bytes before the
   trap. */
static void sys_write(const char* buf, unsigned len) {
    register unsigned r3 __asm__("r3") = 4;
    register unsigned r4 __asm__("r4") = 1;
    register const char* r5 __asm__("r5") = buf;
    register unsigned r6 __asm__("r6") = len;
    __asm__ volatile("trapa #0x13" : "+r"(r3) : "r"(r4), "r"(r5), "r"(r6) : "r0", "memory");
}

/* Nothing called _start, so there is nowhere to return to; the loop keeps control here. */
static void sys_exit(unsigned code) {
    register unsigned r3 __asm__("r3") = 1;
    register unsigned r4 __asm__("r4") = code;
    __asm__ volatile("trapa #0x11" : : "r"(r3), "r"(r4) : "memory");
    for (;;) {
    }
}

static void flush(void) {
    sys_write(out, out_len);
    out_len = 0;
}

/* The flush comes before the store, so the index stays below the buffer size. */
static void put_char(char c) {
    if (out_len == sizeof out) flush();
    out[out_len++] = c;
}

static void put_hex(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) put_char(digits[(v >> shift) & 15]);
    put_char(' ');
}

/* T does not survive between statements (the compiler uses it), so each step
 * loads it from t; Q and M are touched only by these instructions. */
static unsigned div1_step(unsigned n, unsigned m, unsigned* t) {
    /* SHLR moves bit 0 of tin into T inside the same statement as DIV1. Q and M carry over from
       the previous step, so steps must follow a DIV0S or DIV0U. */
    unsigned tin = *t, tout;
    __asm__ volatile("shlr %1\n\tdiv1 %3,%0\n\tmovt %2" : "+r"(n), "+r"(tin), "=r"(tout) : "r"(m) : "t");
    *t = tout;
    return n;
}

static void div_sequence(unsigned n, unsigned m, int use_div0s) {
    /* DIV0S sets Q and M from the signs of n and m and T to their XOR; DIV0U clears all three. */
    unsigned t;
    if (use_div0s)
        __asm__ volatile("div0s %1,%2\n\tmovt %0" : "=r"(t) : "r"(m), "r"(n) : "t");
    else
        __asm__ volatile("div0u\n\tmovt %0" : "=r"(t) : : "t");
    for (int i = 0; i < HELPER_DIV_STEPS; ++i) {
        n = div1_step(n, m, &t);
        put_hex(n);
        put_hex(t);
    }
}

void _start(void) {
    for (unsigned i = 0; i < HELPER_OPERAND_COUNT; ++i) {
        for (unsigned j = 0; j < HELPER_OPERAND_COUNT; ++j) {
            const unsigned n = helper_operands[i], m = helper_operands[j];
            unsigned t, r, tin;
            put_hex(n);
            put_hex(m);
            __asm__ volatile("cmp/str %1,%2\n\tmovt %0" : "=r"(t) : "r"(m), "r"(n) : "t");
            put_hex(t);
            __asm__ volatile("div0s %1,%2\n\tmovt %0" : "=r"(t) : "r"(m), "r"(n) : "t");
            put_hex(t);
            div_sequence(n, m, 1);
            div_sequence(n, m, 0);
            /* NEGC computes 0 - m - T and leaves the borrow in T: m = 1 with T = 1 gives
               0xfffffffe and T = 1. */
            for (unsigned tstart = 0; tstart < 2; ++tstart) {
                tin = tstart;
                r = n;
                __asm__ volatile("shlr %1\n\tnegc %3,%0\n\tmovt %2" : "+r"(r), "+r"(tin), "=r"(t) : "r"(m) : "t");
                put_hex(r);
                put_hex(t);
            }
            r = n;
            /* A negative count with its low five bits clear shifts everything out: 0x80000000 by
               0xffffffe0 gives 0xffffffff here and 0 with SHLD. */
            __asm__ volatile("shad %1,%0" : "+r"(r) : "r"(m));
            put_hex(r);
            r = n;
            __asm__ volatile("shld %1,%0" : "+r"(r) : "r"(m));
            put_hex(r);
            {
                /* MAC.L reads its operands from memory and advances both pointers. With S clear
                   the sum is not saturated: 0x20 * 1 carries into MACH, giving
                   0x00008000:0x00000010. */
                unsigned a = n, b = m, mach, macl;
                const unsigned* pa = &a;
                const unsigned* pb = &b;
                __asm__ volatile(
                    "clrs\n\tlds %4,mach\n\tlds %5,macl\n\tmac.l @%2+,@%3+\n\tsts mach,%0\n\tsts macl,%1"
                    : "=r"(mach), "=r"(macl), "+r"(pa), "+r"(pb)
                    : "r"(HELPER_MAC_START_HIGH), "r"(HELPER_MAC_START_LOW), "m"(a), "m"(b));
                put_hex(mach);
                put_hex(macl);
            }
            put_char('\n');
        }
    }
    /* Writes the last, partly filled buffer, which the exit would otherwise lose. */
    flush();
    sys_exit(0);
}
