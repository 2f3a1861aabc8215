/* Operands shared by the SH-4 helper program that runs under qemu-sh4 and by
 * the host test that runs the same operands through our helpers. Plain C. */
#ifndef ZARN_GUEST_HELPERS_OPERANDS_H
#define ZARN_GUEST_HELPERS_OPERANDS_H

static const unsigned helper_operands[] = {
    0x00000000, 0x00000001, 0x00000002, 0x0000001f, 0x00000020, 0x00000021, 0x0000003f, 0x00007fff,
    0x00008000, 0x0000ffff, 0x00010000, 0x12345678, 0x21436587, 0x5555aaaa, 0x7ffffffe, 0x7fffffff,
    0x80000000, 0x80000001, 0xab34cdef, 0xffff0000, 0xffffffc0, 0xffffffe0, 0xffffffe1, 0xffffffff,
};
#define HELPER_OPERAND_COUNT (sizeof helper_operands / sizeof helper_operands[0])

/* DIV1 steps recorded after DIV0S and after DIV0U. */
#define HELPER_DIV_STEPS 16

/* MAC.L starts from this MACH:MACL (S = 0). */
#define HELPER_MAC_START_HIGH 0x00007fffu
#define HELPER_MAC_START_LOW 0xfffffff0u

/* One output line per operand pair n, m (hex words separated by spaces):
 * n m cmpstr div0s-T {div0s-seq n T}x16 {div0u-seq n T}x16 negc(T=0) T negc(T=1) T
 * shad shld mach macl */

#endif
