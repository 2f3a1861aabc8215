/* The ARM7 test programs' way out, shared by the programs (assembly and C)
 * and the test bus that runs their bare builds. A Linux-user build writes
 * through the write system call and ends with exit_group; a bare build hands
 * the same buffer to the port below, in the chip's register space, where the
 * test bus copies it out of sound memory. */
#ifndef ZARN_GUEST_ARM7_GUEST_IO_H
#define ZARN_GUEST_ARM7_GUEST_IO_H

#define GUEST_PORT 0x00807F00      /* bit 23: the register side of the bus */
#define GUEST_PORT_OFFSET 0x7F00   /* the same as a register offset */
#define GUEST_PORT_BUFFER 0        /* word: start of the bytes to write */
#define GUEST_PORT_WRITE 4         /* word: their count; writing it writes them */
#define GUEST_PORT_EXIT 8          /* word: the exit code; the program then spins */

/* Output records: an id word, a count word, then count words. A register
 * record holds r0-r14 and the CPSR as they were at the check. */
#define RECORD_REGISTER_WORDS 16

#endif
