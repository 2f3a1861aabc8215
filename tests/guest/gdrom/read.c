/* Drives the BIOS's GD-ROM system call the way a game does: reset the drive,
 * check it, read sectors by FAD with the main loop and a polling check, clear
 * the transfer-end interrupt, and ask for the tables of contents and the
 * sessions. The host puts the request in the mailbox and reads the replies. */
#include "gdrom/mailbox.h"

typedef int (*syscall_fn)(int r4, int r5, int r6, int r7);

#define VECTOR_GDROM 0x8c0000bc
#define ISTNRM (*(volatile unsigned*)0xa05f6900)

static int gdrom(int function, int r4, int r5) {
    syscall_fn call = *(syscall_fn volatile*)VECTOR_GDROM;
    return call(r4, r5, 0, function);
}

/* Sends a command and runs the drive until the request leaves the busy
 * state. Returns the state the check reported; the four result words land
 * in result. Each new byte count seen while busy is kept in progress. */
static int run_command(int command, unsigned* params, unsigned* result, unsigned* progress,
                       unsigned max_progress, unsigned* seen) {
    int id = gdrom(GD_SEND, command, (int)params);
    int state;
    unsigned last = 0;
    if (id == 0) return -2;
    for (;;) {
        gdrom(GD_MAIN_LOOP, 0, 0);
        state = gdrom(GD_CHECK, id, (int)result);
        if (progress && result[2] != last && *seen < max_progress) {
            last = result[2];
            progress[(*seen)++] = last;
        }
        if (state != 1) return state;
    }
}

int main(void) {
    struct Mailbox* box = (struct Mailbox*)MAILBOX;
    unsigned params[4];

    box->init = gdrom(GD_INIT, 0, 0);
    gdrom(GD_CHECK_DRIVE, (int)box->drive, 0);

    params[0] = box->read_fad;
    params[1] = box->read_count;
    params[2] = box->read_destination;
    params[3] = 0;
    box->read_state = run_command(16, params, box->read_result, box->progress, 8, &box->progress_count);
    box->istnrm_after_read = ISTNRM;
    gdrom(GD_TRANSFER_END, 0, 0);
    box->istnrm_after_end = ISTNRM;

    for (unsigned area = 0; area < 2; ++area) {
        params[0] = area;
        params[1] = (unsigned)box->toc[area];
        box->toc_state[area] = run_command(19, params, box->toc_result[area], 0, 0, 0);
    }
    for (unsigned session = 0; session < 3; ++session) {
        params[0] = session;
        params[1] = (unsigned)box->session[session];
        box->session_state[session] = run_command(35, params, box->session_result[session], 0, 0, 0);
    }
    box->done = 1;
    return 0;
}
