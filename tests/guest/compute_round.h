/* The compute-bound round of the interpreter benchmarks' guest programs: a
 * pseudo-random fill of 1024 words and a bitwise CRC-32 over their bytes.
 * Plain int and char types only, so that an ARM build has no halfword
 * access. */
#ifndef ZARN_GUEST_COMPUTE_ROUND_H
#define ZARN_GUEST_COMPUTE_ROUND_H

#define COMPUTE_WORDS 1024

/* One round: fills buffer from the generator state *x, folds its bytes into
 * crc and returns the new crc. */
static unsigned int compute_round(unsigned int* buffer, unsigned int* x, unsigned int crc) {
    for (unsigned int i = 0; i < COMPUTE_WORDS; ++i) {
        buffer[i] = *x;
        *x = *x * 1664525 + 1013904223;
    }
    const unsigned char* p = (const unsigned char*)buffer;
    for (unsigned int i = 0; i < COMPUTE_WORDS * 4; ++i) {
        crc ^= p[i];
        for (unsigned int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return crc;
}

#endif
