/* A compute-bound program for timing our ARM7 core against qemu-arm: a
 * pseudo-random fill, a bitwise CRC-32 over it and a division per round
 * (libgcc's), repeated. Its one record holds the result, so that both runs
 * can be checked to agree. */
#include "arm7/check.h"

#define ROUNDS 100

static u32 buffer[1024];

int main(void) {
    u32 crc = 0xffffffff, x = 1, quotients = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        for (u32 i = 0; i < 1024; ++i) {
            buffer[i] = x;
            x = x * 1664525 + 1013904223;
        }
        const u8* p = (const u8*)buffer;
        for (u32 i = 0; i < sizeof buffer; ++i) {
            crc ^= p[i];
            for (u32 k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
        }
        quotients += x / (round + 3) + (u32)((s32)crc / -7);
    }
    u32 result[2] = {~crc, quotients};
    check_memory(1, result, 2);
    check_finish();
    return 0;
}
