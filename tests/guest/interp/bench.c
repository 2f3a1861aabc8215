/* A compute-bound program for timing the interpreter against qemu-sh4: a
 * pseudo-random fill and a bitwise CRC-32 over it, repeated. Prints the CRC so
 * that both runs can be checked to agree. */
#include "compute_round.h"
#include "guest_io.h"

#define ROUNDS 500

static u32 buffer[COMPUTE_WORDS];

int main(void) {
    u32 crc = 0xffffffff, x = 1;
    for (u32 round = 0; round < ROUNDS; ++round) crc = compute_round(buffer, &x, crc);
    gio_str("crc");
    gio_shex(~crc);
    gio_str("\ndone\n");
    return 0;
}
