/* Output for the interpreter's differential guest programs. The Linux-user
 * build writes through the write system call and exits through exit; the bare
 * build appends to gio_out (length in gio_out_len) and ends by jumping to
 * gio_halt, which the host uses as the interpreter's stop address. Only
 * integer code here: no division, no floating point, so no libgcc helper runs. */
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

void gio_write(const char* s, u32 n);
void gio_exit(int code) __attribute__((noreturn));

static char gio_line[512];
static u32 gio_pos;

static inline void gio_flush(void) {
    gio_write(gio_line, gio_pos);
    gio_pos = 0;
}

static inline void gio_ch(char c) {
    gio_line[gio_pos++] = c;
    if (c == '\n' || gio_pos == sizeof gio_line) gio_flush();
}

static inline void gio_str(const char* s) {
    while (*s) gio_ch(*s++);
}

static inline void gio_hex(u32 v) {
    for (int i = 28; i >= 0; i -= 4) gio_ch("0123456789abcdef"[(v >> i) & 15]);
}

/* " xxxxxxxx" */
static inline void gio_shex(u32 v) {
    gio_ch(' ');
    gio_hex(v);
}

static inline void gio_nl(void) {
    gio_ch('\n');
}

/* A single float's bits, with every NaN printed as "nan": the host and the
 * reference produce different NaN bit patterns for the same operation. The
 * tests are plain arithmetic and one comparison: the cross compiler has been
 * seen to drop the second half of an && on the T bit. */
__attribute__((noinline)) static void gio_sfloat(u32 bits) {
    if ((bits & 0x7fffffffu) > 0x7f800000u) {
        gio_str(" nan     ");
    } else {
        gio_shex(bits);
    }
}

/* A double given as its high and low words, NaNs as for gio_sfloat. */
__attribute__((noinline)) static void gio_sdouble(u32 hi, u32 lo) {
    const u32 lo_set = (lo | (0u - lo)) >> 31;
    if (((hi & 0x7fffffffu) | lo_set) > 0x7ff00000u) {
        gio_str(" nan              ");
    } else {
        gio_shex(hi);
        gio_hex(lo);
    }
}
