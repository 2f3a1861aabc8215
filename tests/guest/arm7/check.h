/* The record routines of check.S for C test programs. No 16-bit types: the
 * compiler would load them with LDRH, which the core leaves undefined. */
#ifndef ZARN_GUEST_ARM7_CHECK_H
#define ZARN_GUEST_ARM7_CHECK_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

void check_memory(u32 id, const void* address, u32 words);
void check_flush(void);
void check_finish(void);

#endif
