/* Driver of the generated random-instruction program: seeds the registers and
 * the scratch area, runs it, and prints the register record after each block
 * and the scratch area at the end. */
#include "guest_io.h"

void rnd_run(u32* scratch, const u32* init);

/* At the same address in both builds, so that addresses that reach registers
 * and memory print the same. */
#define SCRATCH 0x0c800000u
static u32* const scratch = (u32*)SCRATCH;

static void map_scratch(void) {
#ifdef ZARN_GUEST_LINUX
    /* mmap2(SCRATCH, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) */
    register u32 r3 __asm__("r3") = 192;
    register u32 r4 __asm__("r4") = SCRATCH;
    register u32 r5 __asm__("r5") = 4096;
    register u32 r6 __asm__("r6") = 3;
    register u32 r7 __asm__("r7") = 0x32;
    register u32 r0 __asm__("r0") = 0xffffffff;
    register u32 r1 __asm__("r1") = 0;
    __asm__ volatile("trapa #0x16"
                     : "+r"(r0)
                     : "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(r1)
                     : "memory");
    if (r0 != SCRATCH) gio_exit(3);
#endif
}
static u32 blocks;

void rnd_print(const u32* save) {
    gio_str("blk");
    gio_shex(blocks++);
    for (u32 i = 0; i < 17; ++i) gio_shex(save[i]);
    gio_nl();
    gio_str("   ");
    for (u32 i = 17; i < 33; ++i) gio_sfloat(save[i]);
    gio_nl();
}

int main(void) {
    static const u32 fr_values[16] = {
        0x3f800000, 0x40000000, 0xbf800000, 0x3fc00000, 0x40490fdb, 0xc0a00000, 0x3e800000, 0x41200000,
        0x00000000, 0x80000000, 0x42c80000, 0xbe4ccccd, 0x3dcccccd, 0x447a0000, 0xc1f00000, 0x3f000000,
    };
    u32 init[29];
    map_scratch();
    u32 x = 0x2545f491;
    for (u32 i = 0; i < 64; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        scratch[i] = x;
        if (i < 13) init[i] = (i & 3) == 3 ? x & 0xff : x;
    }
    for (u32 i = 0; i < 16; ++i) init[13 + i] = fr_values[i];
    rnd_run(scratch, init);
    gio_str("scratch");
    for (u32 i = 0; i < 64; ++i) gio_shex(scratch[i]);
    gio_nl();
    gio_str("done\n");
    return 0;
}
