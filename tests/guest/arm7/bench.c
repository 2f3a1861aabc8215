/* A compute-bound program for timing our ARM7 core against qemu-arm: a
 * pseudo-random fill, a bitwise CRC-32 over it and a division per round
 * (libgcc's), repeated. Its one record holds the result, so that both runs
 * can be checked to agree. */
#include "arm7/check.h"
#include "compute_round.h"

#define ROUNDS 100

static u32 buffer[COMPUTE_WORDS];

int main(void) {
    u32 crc = 0xffffffff, x = 1, quotients = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        crc = compute_round(buffer, &x, crc);
        quotients += x / (round + 3) + (u32)((s32)crc / -7);
    }
    u32 result[2] = {~crc, quotients};
    check_memory(1, result, 2);
    check_finish();
    return 0;
}
