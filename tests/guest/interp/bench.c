/* A compute-bound program for timing the interpreter against qemu-sh4: a
 * pseudo-random fill and a bitwise CRC-32 over it, repeated. Prints the CRC so
 * that both runs can be checked to agree. */
#include "guest_io.h"

#define ROUNDS 500

static u32 buffer[1024];

int main(void) {
    u32 crc = 0xffffffff, x = 1;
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
    }
    gio_str("crc");
    gio_shex(~crc);
    gio_str("\ndone\n");
    return 0;
}
