/* Integer arithmetic, logic, shifts, rotates, compares, T-bit operations,
 * extensions, multiplies and divide steps, each over a table of operands and
 * both values of T. ADDV and SUBV are checked elsewhere: the reference writes
 * their result to Rm. */
#include "guest_io.h"

/* All four groups of tests draw on this table, so changing an entry changes the output of each. It
   holds the edges of sign extension (0x7f, 0x80, 0x8000, 0xffff), of signed range, and of shift
   counts: 0x1f, 0x20, and 0xffffffe0, which is negative with its low five bits clear. */
static const u32 values[] = {
    0x00000000, 0x00000001, 0x00000002, 0x0000001f, 0x00000020, 0x0000007f,
    0x00000080, 0x0000ffff, 0x00008000, 0x12345678, 0x7fffffff, 0x80000000,
    0x80000001, 0xfffffffe, 0xffffffff, 0xffffffe0, 0xedcba987, 0x00ff00ff,
};
#define NVALUES (sizeof values / sizeof values[0])

/* T travels as an ordinary value, in through tin and out through tout, because compiled code
   between two asm statements may change it. The return value is Rn afterwards; for compares and
   TST that is n unchanged, and the result is in tout. */
typedef u32 (*binop)(u32 n, u32 m, u32 tin, u32* tout);
/* The same contract for instructions with one register or an immediate. */
typedef u32 (*unop)(u32 n, u32 tin, u32* tout);

/* T is set from tin with CMP/PL (tin is 0 or 1) just before the instruction. */
#define NM(id, insn)                                                       \
    static u32 id(u32 n, u32 m, u32 tin, u32* tout) {                      \
        u32 t;                                                             \
        __asm__ volatile("cmp/pl %[ti]\n\t" insn " %[m],%[n]\n\tmovt %[t]" \
                         : [n] "+&r"(n), [t] "=&r"(t)                      \
                         : [m] "r"(m), [ti] "r"(tin)                       \
                         : "t");                                           \
        *tout = t;                                                         \
        return n;                                                          \
    }
/* For MOVT the register receives the T just loaded, so both results equal tin. The earlyclobber on
   n keeps it out of the register that holds tin. */
#define N(id, insn)                                                   \
    static u32 id(u32 n, u32 tin, u32* tout) {                        \
        u32 t;                                                        \
        __asm__ volatile("cmp/pl %[ti]\n\t" insn " %[n]\n\tmovt %[t]" \
                         : [n] "+&r"(n), [t] "=&r"(t)                 \
                         : [ti] "r"(tin)                              \
                         : "t");                                      \
        *tout = t;                                                    \
        return n;                                                     \
    }
/* Operations on R0 with an immediate: the operand goes in as n. */
#define IMM0(id, insn)                                           \
    static u32 id(u32 n, u32 tin, u32* tout) {                   \
        u32 t;                                                   \
        __asm__ volatile("cmp/pl %[ti]\n\t" insn "\n\tmovt %[t]" \
                         : [n] "+&z"(n), [t] "=&r"(t)            \
                         : [ti] "r"(tin)                         \
                         : "t");                                 \
        *tout = t;                                               \
        return n;                                                \
    }
/* Here insn carries the immediate and the macro appends the register, so "add #-128" becomes an
   ADD to whichever register holds n. The 8-bit immediate is sign-extended, so adding #-128 to 0
   gives 0xffffff80. */
#define IMMN(id, insn)                                                \
    static u32 id(u32 n, u32 tin, u32* tout) {                        \
        u32 t;                                                        \
        __asm__ volatile("cmp/pl %[ti]\n\t" insn ",%[n]\n\tmovt %[t]" \
                         : [n] "+&r"(n), [t] "=&r"(t)                 \
                         : [ti] "r"(tin)                              \
                         : "t");                                      \
        *tout = t;                                                    \
        return n;                                                     \
    }

/* clang-format off */
NM(op_mov, "mov")
NM(op_add, "add")
NM(op_addc, "addc")
NM(op_sub, "sub")
NM(op_subc, "subc")
NM(op_neg, "neg")
NM(op_negc, "negc")
NM(op_not, "not")
NM(op_and, "and")
NM(op_or, "or")
NM(op_xor, "xor")
NM(op_tst, "tst")
NM(op_cmpeq, "cmp/eq")
NM(op_cmphs, "cmp/hs")
NM(op_cmpge, "cmp/ge")
NM(op_cmphi, "cmp/hi")
NM(op_cmpgt, "cmp/gt")
NM(op_cmpstr, "cmp/str")
NM(op_extsb, "exts.b")
NM(op_extsw, "exts.w")
NM(op_extub, "extu.b")
NM(op_extuw, "extu.w")
NM(op_swapb, "swap.b")
NM(op_swapw, "swap.w")
NM(op_xtrct, "xtrct")
NM(op_shad, "shad")
NM(op_shld, "shld")
NM(op_div0s, "div0s")
/* clang-format on */

static const struct {
    /* The name is only printed; the function beside it decides what runs, so the two must be kept
       in step. */
    const char* name;
    binop f;
} binops[] = {
    {"mov", op_mov},      {"add", op_add},        {"addc", op_addc},    {"sub", op_sub},
    {"subc", op_subc},    {"neg", op_neg},        {"negc", op_negc},    {"not", op_not},
    {"and", op_and},      {"or", op_or},          {"xor", op_xor},      {"tst", op_tst},
    {"cmp/eq", op_cmpeq}, {"cmp/hs", op_cmphs},   {"cmp/ge", op_cmpge}, {"cmp/hi", op_cmphi},
    {"cmp/gt", op_cmpgt}, {"cmp/str", op_cmpstr}, {"exts.b", op_extsb}, {"exts.w", op_extsw},
    {"extu.b", op_extub}, {"extu.w", op_extuw},   {"swap.b", op_swapb}, {"swap.w", op_swapw},
    {"xtrct", op_xtrct},  {"shad", op_shad},      {"shld", op_shld},    {"div0s", op_div0s},
};

/* clang-format off */
N(op_movt, "movt")
N(op_dt, "dt")
N(op_cmppz, "cmp/pz")
N(op_cmppl, "cmp/pl")
N(op_rotl, "rotl")
N(op_rotr, "rotr")
N(op_rotcl, "rotcl")
N(op_rotcr, "rotcr")
N(op_shal, "shal")
N(op_shar, "shar")
N(op_shll, "shll")
N(op_shlr, "shlr")
N(op_shll2, "shll2")
N(op_shlr2, "shlr2")
N(op_shll8, "shll8")
N(op_shlr8, "shlr8")
N(op_shll16, "shll16")
N(op_shlr16, "shlr16")
IMM0(op_cmpeqi, "cmp/eq #-1,r0")
IMM0(op_cmpeqi2, "cmp/eq #127,r0")
IMM0(op_andi, "and #0xa5,r0")
IMM0(op_ori, "or #0x81,r0")
IMM0(op_xori, "xor #0xff,r0")
IMM0(op_tsti, "tst #0x80,r0")
IMM0(op_tsti2, "tst #0x01,r0")
IMMN(op_addi, "add #-128")
IMMN(op_addi2, "add #127")
IMMN(op_movi, "mov #-2")
IMM0(op_clrt, "clrt")
IMM0(op_sett, "sett")
IMM0(op_div0u, "div0u")
/* clang-format on */

/* ROTL and ROTR leave T at 0 in the reference; their T is checked elsewhere. */
static const struct {
    /* Immediate forms carry their constant in the name, in hex for the logical ones and in decimal
       for the others, which keeps two forms of one instruction apart in the output. */
    const char* name;
    unop f;
} unops[] = {
    {"movt", op_movt},     {"dt", op_dt},         {"cmp/pz", op_cmppz},     {"cmp/pl", op_cmppl},
    {"rotl", op_rotl},     {"rotr", op_rotr},     {"rotcl", op_rotcl},      {"rotcr", op_rotcr},
    {"shal", op_shal},     {"shar", op_shar},     {"shll", op_shll},        {"shlr", op_shlr},
    {"shll2", op_shll2},   {"shlr2", op_shlr2},   {"shll8", op_shll8},      {"shlr8", op_shlr8},
    {"shll16", op_shll16}, {"shlr16", op_shlr16}, {"cmp/eq#-1", op_cmpeqi}, {"cmp/eq#127", op_cmpeqi2},
    {"and#a5", op_andi},   {"or#81", op_ori},     {"xor#ff", op_xori},      {"tst#80", op_tsti},
    {"tst#01", op_tsti2},  {"add#-128", op_addi}, {"add#127", op_addi2},    {"mov#-2", op_movi},
    {"clrt", op_clrt},     {"sett", op_sett},     {"div0u", op_div0u},
};

/* Multiplies: MACH and MACL preset to a marker so that MUL.L, MULS.W and
 * MULU.W show that they leave MACH alone. */
#define MUL(id, insn)                                                   \
    static void id(u32 n, u32 m, u32* hi, u32* lo) {                    \
        u32 h, l, mark = 0x5a5a5a5a;                                    \
        __asm__ volatile("lds %[k],mach\n\tlds %[k],macl\n\t" insn      \
                         " %[m],%[n]\n\tsts mach,%[h]\n\tsts macl,%[l]" \
                         : [h] "=&r"(h), [l] "=&r"(l)                   \
                         : [n] "r"(n), [m] "r"(m), [k] "r"(mark)        \
                         : "mach", "macl");                             \
        *hi = h;                                                        \
        *lo = l;                                                        \
    }
/* clang-format off */
MUL(op_mull, "mul.l")
MUL(op_mulsw, "muls.w")
MUL(op_muluw, "mulu.w")
MUL(op_dmulsl, "dmuls.l")
MUL(op_dmulul, "dmulu.l")
/* clang-format on */

static const struct {
    const char* name;
    /* The pointers receive MACH first, then MACL. T plays no part, so there is no tin. */
    void (*f)(u32, u32, u32*, u32*);
} mulops[] = {
    {"mul.l", op_mull},     {"muls.w", op_mulsw},   {"mulu.w", op_muluw},
    {"dmuls.l", op_dmulsl}, {"dmulu.l", op_dmulul},
};

/* Three DIV1 steps after DIV0S, with T forced afterwards: exercises every
 * combination of Q, M and T. A zero divisor is checked elsewhere: the
 * reference takes subtracting 0 for a borrow. */
__attribute__((noinline)) static u32 div_steps(u32 n, u32 m, u32 tin, u32* tout) {
    /* CMP/PL replaces only T, so Q and M keep the signs that DIV0S took from n and m. All of it is
       one asm statement because a division step in compiled code would disturb Q and M. For n = 0
       and m = 1, tin = 0 ends with 0xffffffff and T = 0, while tin = 1 ends with 0 and T = 1. */
    u32 t;
    __asm__ volatile(
        "div0s %[m],%[n]\n\tcmp/pl %[ti]\n\t"
        "div1 %[m],%[n]\n\tdiv1 %[m],%[n]\n\tdiv1 %[m],%[n]\n\tmovt %[t]"
        : [n] "+&r"(n), [t] "=&r"(t)
        : [m] "r"(m), [ti] "r"(tin)
        : "t");
    *tout = t;
    return n;
}

/* Unsigned 64/32 division: (hi:lo) / d with 32 ROTCL/DIV1 steps, hi < d. */
__attribute__((noinline)) static u32 udiv64(u32 hi, u32 lo, u32 d, u32* rem) {
    /* Each ROTCL puts the previous quotient bit into the bottom of lo and moves the next dividend
       bit into T, from where DIV1 shifts it into hi. DIV0U leaves T at 0, and the 33rd ROTCL
       pushes that 0 out again while it collects the last quotient bit. With hi < d the quotient
       fits in 32 bits. */
    __asm__ volatile(
        "div0u\n\t"
        ".rept 32\n\trotcl %[lo]\n\tdiv1 %[d],%[hi]\n\t.endr\n\t"
        "rotcl %[lo]"
        : [hi] "+&r"(hi), [lo] "+&r"(lo)
        : [d] "r"(d)
        : "t");
    *rem = hi;
    /* DIV1 does not restore a failed subtraction, so when the lowest quotient bit is 0 the value
       in rem is d too small: 0:0 / 1 returns 0 with 0xffffffff in rem. */
    return lo;
}

/* Signed 32/16 division as in the programming manual: r1 (32 bits) / r0 (16
 * bits) -> quotient in the low 16 bits of r1 after EXTS.W. */
__attribute__((noinline)) static u32 sdiv16(u32 dividend, u32 divisor) {
    /* DIV1 works on the top of the register, so the 16-bit divisor is moved to the upper half and
       its bit 15 becomes its sign: 0xffff divides as -1. */
    u32 d = divisor << 16, q = dividend, tmp;
    /* The 16 steps shift quotient bits in at the bottom as dividend bits leave at the top. After
       EXTS.W, ROTCL adds the last quotient bit and moves the sign into T, and ADDC with zero adds
       that T, turning a negative quotient from one's into two's complement. */
    __asm__ volatile(
        "div0s %[d],%[q]\n\t"
        ".rept 16\n\tdiv1 %[d],%[q]\n\t.endr\n\t"
        "exts.w %[q],%[q]\n\t"
        "rotcl %[q]\n\t"
        "addc %[z],%[q]\n\t"
        "exts.w %[q],%[q]"
        : [q] "+&r"(q), [tmp] "=&r"(tmp)
        : [d] "r"(d), [z] "r"(0)
        : "t");
    (void)tmp;
    return q;
}

/* Signed 32/32 division as in the programming manual. */
__attribute__((noinline)) static u32 sdiv32(u32 dividend, u32 divisor) {
    /* r2 is the upper half of a 64-bit dividend and r3 a scratch copy, rotated only to bring the
       dividend's sign into T. */
    u32 r1 = dividend, r2 = 0, r0 = divisor, r3;
    /* SUBC of r2 from itself spreads the sign over the upper half and keeps it in T; the next SUBC
       takes 1 from a negative dividend, making it one's complement. The closing ADDC undoes this
       for a negative quotient. For -2 / 1, r1 goes in as 0xfffffffd, comes out of the steps as
       0xfffffffd, and ends as 0xfffffffe. */
    __asm__ volatile(
        "mov %[r1],%[r3]\n\t"
        "rotcl %[r3]\n\t"
        "subc %[r2],%[r2]\n\t"
        "subc %[z],%[r1]\n\t"
        "div0s %[r0],%[r2]\n\t"
        ".rept 32\n\trotcl %[r1]\n\tdiv1 %[r0],%[r2]\n\t.endr\n\t"
        "rotcl %[r1]\n\t"
        "addc %[z],%[r1]"
        : [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "=&r"(r3)
        : [r0] "r"(r0), [z] "r"(0)
        : "t");
    return r1;
}

/* One result line: name, the operands, "->", the results. */
__attribute__((noinline)) static void line(const char* name, u32 nargs, const u32* args, u32 nres,
                                           const u32* res) {
    gio_str(name);
    /* The inputs are printed along with the results, so a differing line says by itself which case
       to rerun. */
    for (u32 i = 0; i < nargs; ++i) gio_shex(args[i]);
    gio_str(" ->");
    for (u32 i = 0; i < nres; ++i) gio_shex(res[i]);
    gio_nl();
}

/* 28 instructions over 18 by 18 operands and two values of T make 18144 lines, in table order. */
__attribute__((noinline)) static void run_binops(void) {
    for (u32 k = 0; k < sizeof binops / sizeof binops[0]; ++k)
        for (u32 i = 0; i < NVALUES; ++i)
            for (u32 j = 0; j < NVALUES; ++j)
                for (u32 tin = 0; tin < 2; ++tin) {
                    u32 in[3] = {values[i], values[j], tin}, out[2];
                    /* ADDC of 0xffffffff and 1 with T = 1, for instance, records 1 and a T of 1. */
                    out[0] = binops[k].f(in[0], in[1], tin, &out[1]);
                    line(binops[k].name, 3, in, 2, out);
                }
}

/* 31 entries, 18 operands and two values of T make 1116 lines. */
__attribute__((noinline)) static void run_unops(void) {
    for (u32 k = 0; k < sizeof unops / sizeof unops[0]; ++k)
        for (u32 i = 0; i < NVALUES; ++i)
            for (u32 tin = 0; tin < 2; ++tin) {
                u32 in[2] = {values[i], tin}, out[2];
                out[0] = unops[k].f(in[0], tin, &out[1]);
                /* T is blanked for these two rotates whatever the instruction left in it, so that
                   the lines can match the reference. The rotated value is still recorded: ROTL of
                   0x80000000 prints 1 with a T of 0. */
                if (unops[k].f == op_rotl || unops[k].f == op_rotr) out[1] = 0;
                line(unops[k].name, 2, in, 2, out);
            }
}

__attribute__((noinline)) static void run_mulops(void) {
    for (u32 k = 0; k < sizeof mulops / sizeof mulops[0]; ++k)
        for (u32 i = 0; i < NVALUES; ++i)
            for (u32 j = 0; j < NVALUES; ++j) {
                u32 in[2] = {values[i], values[j]}, out[2];
                /* The operand 0xffffffff times itself tells the forms apart: DMULS.L gives 0:1,
                   DMULU.L 0xfffffffe:1, and in MACL MULS.W gives 1 but MULU.W 0xfffe0001. */
                mulops[k].f(in[0], in[1], &out[0], &out[1]);
                line(mulops[k].name, 2, in, 2, out);
            }
}

__attribute__((noinline)) static void run_divides(void) {
    for (u32 i = 0; i < NVALUES; ++i)
        for (u32 j = 0; j < NVALUES; ++j) {
            /* The test on values[j] sits in the loop condition, so a zero divisor skips both
               values of T. */
            for (u32 tin = 0; tin < 2 && values[j] != 0; ++tin) {
                u32 in[3] = {values[i], values[j], tin}, out[2];
                out[0] = div_steps(in[0], in[1], tin, &out[1]);
                line("div1x3", 3, in, 2, out);
            }
            u32 d = values[j];
            if (d != 0) {
                u32 hi = values[i] >> 1;
                /* Keeps the precondition of udiv64 that hi < d. For 0x80000000 and d = 2, hi
                   starts as 0x40000000 and is cut to 1; d is not zero here, so d - 1 cannot wrap. */
                if (hi >= d) hi = d - 1;
                u32 in[3] = {hi, values[i] ^ d, d}, out[2];
                out[0] = udiv64(in[0], in[1], d, &out[1]);
                line("udiv64", 3, in, 2, out);
                /* The table includes 0x80000000 / 0xffffffff, whose quotient does not fit in a
                   signed word. C leaves that division undefined, but the DIV1 steps simply run
                   through. */
                u32 in2[2] = {values[i], d}, out2 = sdiv32(values[i], d);
                line("sdiv32", 2, in2, 1, &out2);
            }
            /* The mask can yield zero from a nonzero operand, as 0x80000000 does, so this needs a
               check of its own. The masked divisor is also the one printed. */
            u32 d16 = values[j] & 0xffff;
            if (d16 != 0) {
                u32 in[2] = {values[i], d16}, out = sdiv16(values[i], d16);
                line("sdiv16", 2, in, 1, &out);
            }
        }
}

int main(void) {
    run_binops();
    run_unops();
    run_mulops();
    run_divides();
    /* Comes after all the groups, so output without this line was cut short. */
    gio_str("done\n");
    return 0;
}
