/* The GD-ROM guest program's mailbox in main RAM, shared with the host test. */
#pragma once

#define MAILBOX 0x8c0f0000

#define GD_SEND 0
#define GD_CHECK 1
#define GD_MAIN_LOOP 2
#define GD_INIT 3
#define GD_CHECK_DRIVE 4
#define GD_TRANSFER_END 5

struct Mailbox {
    /* Written by the host. */
    unsigned read_fad;
    unsigned read_count;
    unsigned read_destination;
    /* Written by the guest. */
    unsigned done;
    int init;
    unsigned drive[2];
    int read_state;
    unsigned read_result[4];
    unsigned progress_count;
    unsigned progress[8];
    unsigned istnrm_after_read;
    unsigned istnrm_after_end;
    int toc_state[2];
    unsigned toc_result[2][4];
    unsigned toc[2][102];
    int session_state[3];
    unsigned session_result[3][4];
    unsigned char session[3][8];
};
