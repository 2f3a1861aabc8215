/* The FPU in single and double precision: arithmetic, compares, conversions,
 * FMAC, FABS/FNEG, FMOV with every addressing mode and between register
 * pairs, bank and size switches, and rounding toward zero. FPSCR is set by each case; the C
 * code itself uses no floating point. FIPR, FTRV, FSCA and FSRRA are checked
 * elsewhere: the reference refuses or mistreats them. NaN results print as "nan" (the bit
 * pattern of a generated NaN is the host's). */
#include "guest_io.h"

/* Feeds fixed bit patterns to SH-4 FPU instructions and prints operands and results in hex, one
   line per case, so that two runs can be compared as text. The C code handles floats as integers:
   inline assembly moves each word into the FPU through FPUL, runs the instruction under an FPSCR
   value it loads itself, and moves the result back the same way. Tables of wrappers and names
   drive the single and double loops, while the FMOV cases fill the registers and scratch with
   distinct values and dump them whole. There one assembly block relies on what the previous one
   left in the FPU registers, so no floating-point C code may come between them. */
static const u32 singles[] = {
    0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x40490fdb, 0x3dcccccd,
    0xc0200000, 0x4f000000, 0xcf000000, 0x4effffff, 0x7f800000, 0xff800000,
    0x501502f9, 0x2edbe6ff, 0x47800100, 0x7f7fffff, 0x00800000, 0xc7f1202f,
};
#define NSINGLES (sizeof singles / sizeof singles[0])

/* Each row is the high word, then the low word. Several rows sit at the edge of the signed 32-bit
   range for FTRC: 0x41dfffff ffc00000 is 2^31 - 1, 0x41e00000 00000000 is 2^31 and does not fit,
   and 0xc1e00000 00100000 is -(2^31 + 0.5), which truncates to -2^31 and does. */
static const u32 doubles[][2] = {
    {0x00000000, 0x00000000}, {0x80000000, 0x00000000}, {0x3ff00000, 0x00000000}, {0x400921fb, 0x54442d18},
    {0x3fb99999, 0x9999999a}, {0xc0040000, 0x00000000}, {0x7e37e43c, 0x8800759c}, {0x41e00000, 0x00000000},
    {0xc1e00000, 0x00100000}, {0x7ff00000, 0x00000000}, {0x41dfffff, 0xffc00000}, {0x3e7ad7f2, 0x9abcaf48},
    {0xc09f4000, 0x00000001},
};
#define NDOUBLES (sizeof doubles / sizeof doubles[0])

/* Used both as integers for FLOAT and as raw single bit patterns. 0x01000001 is 2^24 + 1, which a
   single cannot hold, so the conversion has to round it to 2^24 (0x4b800000), while a double holds
   it exactly. */
static const u32 ints[] = {0, 1, 0xffffffff, 0x7fffffff, 0x80000000, 0x01000001, 0x12345678, 0xfedcba98};
#define NINTS (sizeof ints / sizeof ints[0])

/* Memory operand area for fmov_test: 32 words, with one pointer starting at the bottom and the
   other at the middle. */
static u32 scratch[32] __attribute__((aligned(32)));

__attribute__((noinline)) static void name_line(const char* name) {
    gio_str(name);
}

/* Single precision: FR4 op= FR5. */
#define SBIN(id, insn)                                                 \
    static u32 id(u32 a, u32 b, u32* t) {                              \
        u32 r, tt;                                                     \
        __asm__ volatile(                                              \
            "lds %[z],fpscr\n\tlds %[a],fpul\n\tfsts fpul,fr4\n\t"     \
            "lds %[b],fpul\n\tfsts fpul,fr5\n\tclrt\n\t" insn          \
            " fr5,fr4\n\tmovt %[tt]\n\tflds fr4,fpul\n\tsts fpul,%[r]" \
            : [r] "=&r"(r), [tt] "=&r"(tt)                             \
            : [a] "r"(a), [b] "r"(b), [z] "r"(0)                       \
            : "fr4", "fr5", "fpul", "t");                              \
        *t = tt;                                                       \
        return r;                                                      \
    }
/* clang-format off */
SBIN(s_fadd, "fadd")
SBIN(s_fsub, "fsub")
SBIN(s_fmul, "fmul")
SBIN(s_fdiv, "fdiv")
SBIN(s_fcmpeq, "fcmp/eq")
SBIN(s_fcmpgt, "fcmp/gt")
SBIN(s_fmov, "fmov")
/* clang-format on */

static const struct {
    const char* name;
    /* Returns the bits of FR4 after the operation and stores T through the last pointer. T is
       cleared first, so it reads 0 for instructions that do not set it. The compares leave FR4
       alone, so they return the first operand and their answer is in T: fcmp/gt gives 1 when the
       first operand is greater than the second. */
    u32 (*f)(u32, u32, u32*);
} sbins[] = {
    {"fadd", s_fadd},      {"fsub", s_fsub},      {"fmul", s_fmul}, {"fdiv", s_fdiv},
    {"fcmp/eq", s_fcmpeq}, {"fcmp/gt", s_fcmpgt}, {"fmov", s_fmov},
};

/* Double precision: DR4 op= DR6, with FPSCR.PR set around the operation only. */
#define DBIN(id, insn)                                                                                      \
    static void id(const u32* a, const u32* b, u32* r, u32* t) {                                            \
        u32 h, l, tt;                                                                                       \
        __asm__ volatile(                                                                                   \
            "lds %[z],fpscr\n\t"                                                                            \
            "lds %[ah],fpul\n\tfsts fpul,fr4\n\tlds %[al],fpul\n\tfsts fpul,fr5\n\t"                        \
            "lds %[bh],fpul\n\tfsts fpul,fr6\n\tlds %[bl],fpul\n\tfsts fpul,fr7\n\t"                        \
            "lds %[pr],fpscr\n\tclrt\n\t" insn                                                              \
            " dr6,dr4\n\tmovt %[tt]\n\t"                                                                    \
            "lds %[z],fpscr\n\t"                                                                            \
            "flds fr4,fpul\n\tsts fpul,%[h]\n\tflds fr5,fpul\n\tsts fpul,%[l]"                              \
            : [h] "=&r"(h), [l] "=&r"(l), [tt] "=&r"(tt)                                                    \
            : [ah] "r"(a[0]), [al] "r"(a[1]), [bh] "r"(b[0]), [bl] "r"(b[1]), [z] "r"(0), [pr] "r"(0x80000) \
            : "fr4", "fr5", "fr6", "fr7", "fpul", "t");                                                     \
        r[0] = h;                                                                                           \
        r[1] = l;                                                                                           \
        *t = tt;                                                                                            \
    }
/* clang-format off */
DBIN(d_fadd, "fadd")
DBIN(d_fsub, "fsub")
DBIN(d_fmul, "fmul")
DBIN(d_fdiv, "fdiv")
DBIN(d_fcmpeq, "fcmp/eq")
DBIN(d_fcmpgt, "fcmp/gt")
/* clang-format on */

static const struct {
    const char* name;
    /* Takes both operands as high and low words and writes the result in the same order, since FR4
       holds the high half of DR4 and FR5 the low half. T is reported as for the single-precision
       wrappers. */
    void (*f)(const u32*, const u32*, u32*, u32*);
} dbins[] = {
    {"dfadd", d_fadd}, {"dfsub", d_fsub},      {"dfmul", d_fmul},
    {"dfdiv", d_fdiv}, {"dfcmp/eq", d_fcmpeq}, {"dfcmp/gt", d_fcmpgt},
};

/* Single-precision operations on one register and FPUL, with the FPSCR given. */
static u32 s_unary(u32 which, u32 a, u32 fpscr, u32* fpul_out) {
    u32 r, f;
    /* The operand goes into both FR3 and FPUL, so the same wrapper serves FLOAT, which reads FPUL,
       and the instructions that read FR3. FPUL must be saved before FR3 is read back, because that
       read goes through FPUL and overwrites it. With a = 1, FLOAT returns r = 0x3f800000 and f =
       1; FTRC instead changes f and leaves r equal to a. */
    switch (which) {
#define UN(k, body)                                                                 \
    case k:                                                                         \
        __asm__ volatile(                                                           \
            "lds %[z],fpscr\n\tlds %[a],fpul\n\tfsts fpul,fr3\n\tlds %[a],fpul\n\t" \
            "lds %[s],fpscr\n\t" body                                               \
            "\n\tlds %[z],fpscr\n\t"                                                \
            "sts fpul,%[f]\n\tflds fr3,fpul\n\tsts fpul,%[r]"                       \
            : [r] "=&r"(r), [f] "=&r"(f)                                            \
            : [a] "r"(a), [z] "r"(0), [s] "r"(fpscr)                                \
            : "fr3", "fpul");                                                       \
        break;
        /* clang-format off */
        UN(0, "fabs fr3")
        UN(1, "fneg fr3")
        UN(2, "fsqrt fr3")
        UN(3, "ftrc fr3,fpul")
        UN(4, "float fpul,fr3")
        UN(5, "fldi0 fr3")
        UN(6, "fldi1 fr3")
        /* clang-format on */
#undef UN
        default:
            /* An unknown selector runs no instruction and reports zeros, which also keeps both
               results initialized. */
            r = f = 0;
    }
    *fpul_out = f;
    return r;
}
/* Indexed by the same numbers as the cases in s_unary, so the order and the loop bound of 7 in
   singles_test must change together with them. */
static const char* const s_unary_names[] = {"fabs", "fneg", "fsqrt", "ftrc", "float", "fldi0", "fldi1"};

/* FMAC FR0,FR5,FR4: FR4 = FR0 * FR5 + FR4. */
static u32 s_fmac(u32 a, u32 b, u32 c) {
    u32 r;
    /* FMAC takes its first factor from FR0 by definition, so a has to go there. The addend c is
       loaded into FR4, which the instruction then overwrites with the sum. */
    __asm__ volatile(
        "lds %[z],fpscr\n\tlds %[a],fpul\n\tfsts fpul,fr0\n\tlds %[b],fpul\n\tfsts fpul,fr5\n\t"
        "lds %[c],fpul\n\tfsts fpul,fr4\n\tfmac fr0,fr5,fr4\n\tflds fr4,fpul\n\tsts fpul,%[r]"
        : [r] "=&r"(r)
        : [a] "r"(a), [b] "r"(b), [c] "r"(c), [z] "r"(0)
        : "fr0", "fr4", "fr5", "fpul");
    return r;
}

/* Double-precision operations on DR4 and FPUL (FCNVSD and FCNVDS included). */
static void d_unary(u32 which, const u32* a, u32 in_fpul, u32* r, u32* fpul_out) {
    u32 h, l, f;
    /* FPUL carries the two halves of the operand into DR4 first, so in_fpul has to be loaded last
       to be there when FLOAT or FCNVSD reads it. On the way out FPUL is saved first, because
       reading FR4 and FR5 reuses it. FPSCR goes back to 0 before the results are moved. */
    switch (which) {
#define UN(k, body)                                                                            \
    case k:                                                                                    \
        __asm__ volatile(                                                                      \
            "lds %[z],fpscr\n\tlds %[ah],fpul\n\tfsts fpul,fr4\n\t"                            \
            "lds %[al],fpul\n\tfsts fpul,fr5\n\tlds %[fi],fpul\n\t"                            \
            "lds %[pr],fpscr\n\t" body                                                         \
            "\n\tlds %[z],fpscr\n\t"                                                           \
            "sts fpul,%[f]\n\tflds fr4,fpul\n\tsts fpul,%[h]\n\t"                              \
            "flds fr5,fpul\n\tsts fpul,%[l]"                                                   \
            : [h] "=&r"(h), [l] "=&r"(l), [f] "=&r"(f)                                         \
            : [ah] "r"(a[0]), [al] "r"(a[1]), [fi] "r"(in_fpul), [z] "r"(0), [pr] "r"(0x80000) \
            : "fr4", "fr5", "fpul");                                                           \
        break;
        /* clang-format off */
        UN(0, "fabs dr4")
        UN(1, "fneg dr4")
        UN(2, "fsqrt dr4")
        UN(3, "ftrc dr4,fpul")
        UN(4, "float fpul,dr4")
        UN(5, "fcnvds dr4,fpul")
        UN(6, "fcnvsd fpul,dr4")
        /* clang-format on */
#undef UN
        default:
            h = l = f = 0;
    }
    r[0] = h;
    r[1] = l;
    *fpul_out = f;
}
/* Same numbering as the cases in d_unary; doubles_test also picks its operand source and print
   format from these numbers. */
static const char* const d_unary_names[] = {"dfabs",  "dfneg",  "dfsqrt", "dftrc",
                                            "dfloat", "fcnvds", "fcnvsd"};

__attribute__((noinline)) static void singles_test(void) {
    for (u32 k = 0; k < sizeof sbins / sizeof sbins[0]; ++k)
        for (u32 i = 0; i < NSINGLES; ++i)
            for (u32 j = 0; j < NSINGLES; ++j) {
                u32 t, r = sbins[k].f(singles[i], singles[j], &t);
                name_line(sbins[k].name);
                gio_shex(singles[i]);
                gio_shex(singles[j]);
                gio_str(" ->");
                gio_sfloat(r);
                gio_shex(t);
                gio_nl();
            }
    for (u32 i = 0; i < NSINGLES; ++i)
        for (u32 j = 0; j < NSINGLES; j += 3) {
            /* The addend is taken from elsewhere in the table and wraps at its end: i = 0, j = 0
               picks entry 5, and i = 17, j = 15 gives 37 % 18 = 1, the negative zero. Stepping j
               by 3 keeps this to 18 * 6 = 108 lines. */
            u32 c = singles[(i + j + 5) % NSINGLES];
            name_line("fmac");
            gio_shex(singles[i]);
            gio_shex(singles[j]);
            gio_shex(c);
            gio_str(" ->");
            gio_sfloat(s_fmac(singles[i], singles[j], c));
            gio_nl();
        }
    for (u32 w = 0; w < 7; ++w) {
        /* FTRC (case 3) gets just the singles table. The integer table read as floats contains NaN
           patterns such as 0x7fffffff, so here FTRC meets infinities and out-of-range values like
           2^31 (0x4f000000) but no NaN. The other cases run over all 18 + 8 = 26 words. */
        const u32 count = w == 3 ? NSINGLES : NINTS + NSINGLES;
        for (u32 i = 0; i < count; ++i) {
            u32 a = i < NSINGLES ? singles[i] : ints[i - NSINGLES], f, r;
            /* FLOAT reads its operand as an integer, so the integer table comes first and the
               float patterns follow as large integers. It is the same set of 26 words in another
               order, with i = 8 reaching singles[0]. */
            if (w == 4) a = i < NINTS ? ints[i] : singles[i - NINTS];
            r = s_unary(w, a, 0, &f);
            name_line(s_unary_names[w]);
            gio_shex(a);
            gio_str(" ->");
            /* FR3 goes through the NaN filter, but FPUL is printed raw: it holds either the
               integer from FTRC or the unchanged input word. */
            gio_sfloat(r);
            gio_shex(f);
            gio_nl();
        }
    }
}

__attribute__((noinline)) static void doubles_test(void) {
    for (u32 k = 0; k < sizeof dbins / sizeof dbins[0]; ++k)
        for (u32 i = 0; i < NDOUBLES; ++i)
            for (u32 j = 0; j < NDOUBLES; ++j) {
                u32 r[2], t;
                dbins[k].f(doubles[i], doubles[j], r, &t);
                name_line(dbins[k].name);
                /* The low word is printed without a leading space, so the two halves read as one
                   16-digit number. */
                gio_shex(doubles[i][0]);
                gio_hex(doubles[i][1]);
                gio_shex(doubles[j][0]);
                gio_hex(doubles[j][1]);
                gio_str(" ->");
                gio_sdouble(r[0], r[1]);
                gio_shex(t);
                gio_nl();
            }
    for (u32 w = 0; w < 7; ++w) {
        /* The count follows the table that supplies the operand: integers in FPUL for FLOAT,
           singles in FPUL for FCNVSD, and DR4 for the rest. */
        const u32 count = (w == 4) ? NINTS : (w == 6) ? NSINGLES : NDOUBLES;
        for (u32 i = 0; i < count; ++i) {
            u32 r[2], f, in = 0;
            /* The modulo is needed for FCNVSD, whose 18 inputs outnumber the 13 rows, so i = 13
               starts again at row 0. For the two cases that read FPUL this row is still loaded and
               printed, but the result replaces it in DR4. */
            const u32* a = doubles[i % NDOUBLES];
            if (w == 4) in = ints[i];
            if (w == 6) in = singles[i];
            d_unary(w, a, in, r, &f);
            name_line(d_unary_names[w]);
            gio_shex(a[0]);
            gio_hex(a[1]);
            gio_shex(in);
            gio_str(" ->");
            gio_sdouble(r[0], r[1]);
            /* FCNVDS leaves a single in FPUL, so it is printed as a float; in the other cases FPUL
               is shown as a plain word. */
            if (w == 5) {
                gio_sfloat(f);
            } else {
                gio_shex(f);
            }
            gio_nl();
        }
    }
}

/* Round toward zero (FPSCR.RM = 1) for inexact single and double results. */
__attribute__((noinline)) static void rounding_test(void) {
    for (u32 i = 0; i < NSINGLES; ++i)
        for (u32 j = 0; j < NSINGLES; ++j) {
            u32 r;
            /* Computes a / b + a * b with all three operations truncating. The copy to FR6 has to
               come before FDIV, which overwrites a in FR4. For a = 1 and b = 0x3dcccccd the
               quotient is just under 10: rounding to nearest would give 0x41200000, truncation
               gives 0x411fffff. */
            __asm__ volatile(
                "lds %[z],fpscr\n\tlds %[a],fpul\n\tfsts fpul,fr4\n\tlds %[b],fpul\n\tfsts fpul,fr5\n\t"
                "fmov fr4,fr6\n\tlds %[rm],fpscr\n\tfdiv fr5,fr4\n\tfmul fr5,fr6\n\tfadd fr6,fr4\n\t"
                "lds %[z],fpscr\n\tflds fr4,fpul\n\tsts fpul,%[r]"
                : [r] "=&r"(r)
                : [a] "r"(singles[i]), [b] "r"(singles[j]), [z] "r"(0), [rm] "r"(1)
                : "fr4", "fr5", "fr6", "fpul");
            name_line("rtz");
            gio_shex(singles[i]);
            gio_shex(singles[j]);
            gio_str(" ->");
            gio_sfloat(r);
            gio_nl();
        }
    for (u32 i = 0; i < NDOUBLES; ++i) {
        u32 r[2], f;
        /* The square root under round to nearest, printed beside the truncated one so that a line
           shows whether the mode made a difference. The FPUL value in f is not printed. */
        d_unary(2, doubles[i], 0, r, &f);
        u32 h, l, fl;
        /* 0x80001 sets double precision and RM = 1 together. FCNVDS narrows the root that was
           already truncated, again toward zero, and leaves DR4 intact, so both the double and the
           single can be read afterwards. */
        __asm__ volatile(
            "lds %[z],fpscr\n\tlds %[ah],fpul\n\tfsts fpul,fr4\n\tlds %[al],fpul\n\tfsts fpul,fr5\n\t"
            "lds %[m],fpscr\n\tfsqrt dr4\n\tfcnvds dr4,fpul\n\tlds %[z],fpscr\n\t"
            "sts fpul,%[fl]\n\tflds fr4,fpul\n\tsts fpul,%[h]\n\tflds fr5,fpul\n\tsts fpul,%[l]"
            : [h] "=&r"(h), [l] "=&r"(l), [fl] "=&r"(fl)
            : [ah] "r"(doubles[i][0]), [al] "r"(doubles[i][1]), [z] "r"(0), [m] "r"(0x80001)
            : "fr4", "fr5", "fpul");
        name_line("rtz-dsqrt");
        gio_shex(doubles[i][0]);
        gio_hex(doubles[i][1]);
        gio_str(" ->");
        gio_sdouble(r[0], r[1]);
        gio_sdouble(h, l);
        gio_sfloat(fl);
        gio_nl();
    }
}

static void fill(void) {
    /* Word i is 1 + i/32, negative for odd i, so each word identifies its own index: word 1 is
       0xbf840000, or -1.03125. The largest step, 31 << 18, still fits in the fraction and does not
       reach the exponent. */
    for (u32 i = 0; i < 32; ++i) scratch[i] = 0x3f800000 + (i << 18) + (i & 1 ? 0x80000000 : 0);
}

__attribute__((noinline)) static void dump_scratch(const char* name) {
    name_line(name);
    for (u32 i = 0; i < 32; ++i) gio_shex(scratch[i]);
    gio_nl();
}

/* Reads all 32 FPU registers through FRCHG. */
__attribute__((noinline)) static void dump_regs(const char* name) {
    u32 v[32];
    /* The pointer starts past the end of v and moves down, so FR0 lands in v[31] and FR15 in
       v[16]; the other bank fills v[15] to v[0]. The second FRCHG puts the original bank back in
       front. */
    __asm__ volatile(
        "lds %[z],fpscr\n\t"
        ".irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tflds fr\\i,fpul\n\tsts.l fpul,@-%[p]\n\t.endr\n\t"
        "frchg\n\t"
        ".irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tflds fr\\i,fpul\n\tsts.l fpul,@-%[p]\n\t.endr\n\t"
        "frchg"
        :
        : [p] "r"(v + 32), [z] "r"(0)
        : "fpul", "memory");
    name_line(name);
    /* Reading backwards undoes the descending store: FR0 to FR15 come first, then XF0 to XF15. */
    for (u32 i = 0; i < 32; ++i) gio_shex(v[31 - i]);
    gio_nl();
}

/* Loads all 32 FPU registers with distinct values. */
__attribute__((noinline)) static void load_regs(void) {
    /* Register n gets 0x40000000 + n * 0x00100000, counting the second bank as 16 to 31, so FR3
       holds 0x40300000 and XF0 holds 0x41000000. After a move, the value in a dump tells which
       register it came from. */
    __asm__ volatile(
        "lds %[z],fpscr\n\t"
        ".irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tlds %[v],fpul\n\tfsts fpul,fr\\i\n\tadd "
        "%[d],%[v]\n\t.endr\n\t"
        "frchg\n\t"
        ".irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tlds %[v],fpul\n\tfsts fpul,fr\\i\n\tadd "
        "%[d],%[v]\n\t.endr\n\t"
        "frchg"
        :
        : [v] "r"(0x40000000), [d] "r"(0x00100000), [z] "r"(0)
        : "fpul");
}

/* FMOV with FPSCR.SZ = 0 and 1, every addressing mode, DR and XD operands. */
__attribute__((noinline)) static void fmov_test(void) {
    u32 p = (u32)scratch, q, s;
    fill();
    load_regs();
    q = p + 64;
    s = p;
    /* With R0 = 12, FR1 takes word 0 and S moves to byte 4; FR2 takes word 1 before FR3 overwrites
       it. Q drops from 64 to 60 and FR4 goes to word 15. The indexed forms load FR5 from byte 4 +
       12 (word 4) and store FR6 at byte 60 + 12 (word 18). */
    __asm__ volatile(
        "lds %[z],fpscr\n\t"
        "fmov.s @%[s]+,fr1\n\tfmov.s @%[s],fr2\n\tfmov.s fr3,@%[s]\n\t"
        "fmov.s fr4,@-%[q]\n\tfmov.s @(r0,%[s]),fr5\n\tfmov.s fr6,@(r0,%[q])\n\tfmov fr7,fr8"
        : [s] "+r"(s), [q] "+r"(q)
        : [z] "r"(0), "z"(12)
        : "fr1", "fr2", "fr5", "fr8", "memory");
    dump_scratch("fmov.s-mem");
    dump_regs("fmov.s-regs");
    gio_str("fmov.s-ptr");
    /* Offsets rather than addresses, so the output does not depend on where scratch is placed. The
       trace above gives 4 and 0x3c. */
    gio_shex(s - p);
    gio_shex(q - p);
    gio_nl();
    /* 64-bit moves between registers; the memory forms are checked elsewhere:
     * the reference puts FR n + 1, not FR n, at the lower address. */
    load_regs();
    /* With SZ set, each FMOV copies a pair, source first, and covers the four combinations of DR
       and XD. In the dump FR10 should show XF8's 0x41800000, FR0 should show FR4's 0x40400000, and
       XF6 should show FR2's 0x40200000. */
    __asm__ volatile(
        "lds %[sz],fpscr\n\t"
        "fmov dr2,xd6\n\tfmov xd8,dr10\n\tfmov xd14,xd2\n\tfmov dr4,dr0\n\tfmov xd0,xd12\n\t"
        "lds %[z],fpscr"
        :
        : [z] "r"(0), [sz] "r"(0x100000)
        : "fr0", "fr1", "fr10", "fr11");
    dump_regs("fmov.d-regs");
    /* FSCHG flips SZ; FRCHG swaps the banks. */
    u32 f1, f2;
    load_regs();
    /* The first FSCHG sets SZ, so the DR4 move copies both FR4 and FR5 into FR8 and FR9; the
       second clears it again. Between the two FRCHGs, FR1 and FR2 name the other bank, so that
       move appears in the dump as XF2 holding XF1's 0x41100000. */
    __asm__ volatile(
        "lds %[z],fpscr\n\tfschg\n\tsts fpscr,%[a]\n\tfmov dr4,dr8\n\tfschg\n\tsts fpscr,%[b]\n\t"
        "frchg\n\tfmov fr1,fr2\n\tfrchg"
        : [a] "=&r"(f1), [b] "=&r"(f2)
        : [z] "r"(0)
        : "fr8", "fr9", "memory");
    gio_str("fschg");
    /* The mask keeps the rounding mode and the DN, PR, SZ and FR bits and drops the exception
       fields. The expected pair is 0x00100000, then 0. */
    gio_shex(f1 & 0x3c0003);
    gio_shex(f2 & 0x3c0003);
    gio_nl();
    dump_regs("fschg-frchg-regs");
}

int main(void) {
    singles_test();
    doubles_test();
    rounding_test();
    fmov_test();
    gio_str("done\n");
    return 0;
}
