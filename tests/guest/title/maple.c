/* Port A of the Maple bus: at boot one transfer started by register asks the
 * controller, the memory card and the vibration pack who they are, and reads
 * the card's media information and the save block. From then on the bus
 * sends the frame list at every vblank: the controller's condition, and for
 * one frame the vibration or the save's block writes when they are asked. */
#include "title.h"

#define MDSTAR 0xA05F6C04
#define MDTSEL 0xA05F6C10
#define MDEN 0xA05F6C14
#define MDST 0xA05F6C18
#define MSYS 0xA05F6C80
#define MDAPRO 0xA05F6C8C

#define LAST_DESCRIPTOR 0x80000000u
#define PORT_A 0
#define MAIN_UNIT 0x20
#define SUB_UNIT(n) (1u << (n))
#define CARD SUB_UNIT(0)
#define VIBRATION SUB_UNIT(1)

#define CMD_DEVICE_INFO 1
#define CMD_GET_CONDITION 9
#define CMD_MEDIA_INFO 10
#define CMD_BLOCK_READ 11
#define CMD_BLOCK_WRITE 12
#define CMD_WRITE_DONE 13
#define CMD_SET_CONDITION 14
#define REPLY_DEVICE_INFO 5
#define REPLY_DONE 7
#define REPLY_DATA 8
#define NO_DEVICE 0xFFFFFFFFu

#define FUNCTION_CONTROLLER 0x01000000u
#define FUNCTION_STORAGE 0x02000000u
#define FUNCTION_VIBRATION 0x00010000u
/* Strength 7, 10 Hz, no ramp: one pulse of 100 ms. */
#define RUMBLE_CONDITION 0x000A0700u

/* The save: one 512-byte block of the card, the last of its user blocks. */
#define SAVE_BLOCK 199
#define SAVE_PHASES 4
#define PHASE_WORDS 32
#define SAVE_MAGIC "KRELLMARK SAVE\0"

#define SLOTS 8
#define SLOT_WORDS 136 /* a block read's reply: header, two words, 128 data words */

struct Save {
    char magic[16];
    u32 score;
    u32 frames;
    u32 saves;
    u32 crc; /* CRC-32 of the 28 bytes before it */
};

static u32 list[SLOTS * (3 + 2 + PHASE_WORDS)] __attribute__((aligned(32)));
static u32 replies[SLOTS][SLOT_WORDS] __attribute__((aligned(32)));
static u32 used, slots;
static u32 card_present;
static u32 saves_made;
static u32 done_before; /* the transfer-end count when the list was last read */

/* Pending work of the frame list: each is sent once, replies reported. */
static int rumble_queued, save_queued;
static int rumble_sent, save_sent;
static struct Save save_record;

static void begin_list(void) {
    used = slots = 0;
}

static void add_frame(u32 recipient, u32 command, const u32* payload, u32 words) {
    u32* d = &list[used];
    d[0] = words | PORT_A << 16;
    d[1] = physical(replies[slots]);
    d[2] = command | recipient << 8 | (u32)PORT_A << 16 | words << 24;
    for (u32 i = 0; i < words; ++i) d[3 + i] = payload[i];
    used += 3 + words;
    slots++;
}

static void end_list(void) {
    u32 at = 0;
    for (u32 s = 0; s < slots; ++s) {
        const u32 words = list[at] & 0xFF;
        list[at] &= ~LAST_DESCRIPTOR;
        if (s + 1 == slots) list[at] |= LAST_DESCRIPTOR;
        at += 3 + words;
    }
}

static u32 reply_code(u32 slot) {
    return replies[slot][0] == NO_DEVICE ? NO_DEVICE : replies[slot][0] & 0xFF;
}

/* The device name of a device-information reply, without its blanks. */
static void put_device(u32 slot, const char* unit) {
    put_text("maple: ");
    put_text(unit);
    put_text(": ");
    if (reply_code(slot) != REPLY_DEVICE_INFO) {
        put_text("none\n");
        return;
    }
    const u8* info = (const u8*)&replies[slot][1];
    int end = 48;
    while (end > 18 && info[end - 1] == ' ') --end;
    for (int i = 18; i < end; ++i) put_char((char)info[i]);
    put_text(", function ");
    put_hex(replies[slot][1], 8);
    put_char('\n');
}

static u32 block_address(u32 block, u32 phase) {
    /* Payload bytes 4 to 7: partition, phase, block high, block low. */
    return phase << 8 | (block >> 8 & 0xFF) << 16 | (block & 0xFF) << 24;
}

void maple_init(void) {
    wr32(MDAPRO, 0x6155407F); /* DMA may reach all of RAM */
    wr32(MSYS, 0x3A980000);
    wr32(MDTSEL, 0); /* started by register */
    wr32(MDEN, 1);

    const u32 storage = FUNCTION_STORAGE;
    const u32 read[2] = {FUNCTION_STORAGE, block_address(SAVE_BLOCK, 0)};
    begin_list();
    add_frame(MAIN_UNIT, CMD_DEVICE_INFO, 0, 0);
    add_frame(CARD, CMD_DEVICE_INFO, 0, 0);
    add_frame(VIBRATION, CMD_DEVICE_INFO, 0, 0);
    add_frame(CARD, CMD_MEDIA_INFO, &storage, 1);
    add_frame(CARD, CMD_BLOCK_READ, read, 2);
    end_list();
    wr32(MDSTAR, physical(list));
    const u32 before = irq_count(IRQ_MAPLE_DONE);
    wr32(MDST, 1);
    wait_irq(IRQ_MAPLE_DONE, before);

    put_device(0, "A");
    if (reply_code(0) == REPLY_DEVICE_INFO) {
        /* The sender byte of a main unit's reply marks the sub-units present. */
        put_text("maple: A: sub-units");
        for (u32 n = 0; n < 5; ++n) {
            if (replies[0][0] >> 16 & SUB_UNIT(n)) {
                put_char(' ');
                put_dec(n);
            }
        }
        put_char('\n');
    }
    put_device(1, "A0");
    put_device(2, "A1");
    card_present = reply_code(1) == REPLY_DEVICE_INFO;
    if (card_present && reply_code(3) == REPLY_DATA) {
        const u16* media = (const u16*)&replies[3][2];
        put_text("card: ");
        put_text(((const u8*)media)[14] ? "formatted" : "not formatted");
        put_text(", root block ");
        put_dec(media[2]);
        put_text(", FAT block ");
        put_dec(media[3]);
        put_text(", directory blocks ");
        put_dec(media[5] - media[6] + 1);
        put_text(" to ");
        put_dec(media[5]);
        put_text(", ");
        put_dec(media[8]);
        put_text(" user blocks\n");
    }
}

int maple_load(u32* score, u32* frames) {
    if (!card_present) {
        put_text("card: none on port A\n");
        return 0;
    }
    if (reply_code(4) != REPLY_DATA) {
        put_text("card: the save block cannot be read\n");
        return 0;
    }
    const struct Save* s = (const struct Save*)&replies[4][3];
    if (!text_equal_n(s->magic, SAVE_MAGIC, 16) || crc32(s, 28, 0) != s->crc) {
        put_text("card: no save\n");
        return 0;
    }
    *score = s->score;
    *frames = s->frames;
    saves_made = s->saves;
    return 1;
}

/* The frame list as the next vblank will send it. */
static void build_frame_list(void) {
    const u32 condition = FUNCTION_CONTROLLER;
    begin_list();
    add_frame(MAIN_UNIT, CMD_GET_CONDITION, &condition, 1);
    rumble_sent = rumble_queued;
    if (rumble_queued) {
        const u32 payload[2] = {FUNCTION_VIBRATION, RUMBLE_CONDITION};
        add_frame(VIBRATION, CMD_SET_CONDITION, payload, 2);
        rumble_queued = 0;
    }
    save_sent = save_queued;
    if (save_queued) {
        static u32 data[SAVE_PHASES * PHASE_WORDS];
        memset(data, 0, sizeof data);
        memcpy(data, &save_record, sizeof save_record);
        for (u32 phase = 0; phase < SAVE_PHASES; ++phase) {
            u32 payload[2 + PHASE_WORDS];
            payload[0] = FUNCTION_STORAGE;
            payload[1] = block_address(SAVE_BLOCK, phase);
            memcpy(&payload[2], &data[phase * PHASE_WORDS], PHASE_WORDS * 4);
            add_frame(CARD, CMD_BLOCK_WRITE, payload, 2 + PHASE_WORDS);
        }
        const u32 done[2] = {FUNCTION_STORAGE, block_address(SAVE_BLOCK, SAVE_PHASES)};
        add_frame(CARD, CMD_WRITE_DONE, done, 2);
        save_queued = 0;
    }
    end_list();
}

void maple_start_frames(void) {
    build_frame_list();
    done_before = irq_count(IRQ_MAPLE_DONE);
    wr32(MDSTAR, physical(list));
    wr32(MDTSEL, 1); /* every vblank */
}

int maple_read_pad(struct Pad* pad) {
    if (reply_code(0) != REPLY_DATA || replies[0][1] != FUNCTION_CONTROLLER) return 0;
    const u32 buttons = replies[0][2] & 0xFFFF, analogue = replies[0][3];
    pad->buttons = ~buttons & 0xFFFF;
    pad->stick_x = (s32)(analogue & 0xFF);
    pad->stick_y = (s32)(analogue >> 8 & 0xFF);
    return 1;
}

void maple_report(u32 frame) {
    /* Nothing new until the transfer that read this list has ended. */
    if (irq_count(IRQ_MAPLE_DONE) == done_before) {
        replies[0][0] = 0;
        return;
    }
    done_before = irq_count(IRQ_MAPLE_DONE);
    u32 slot = 1;
    if (rumble_sent) {
        put_frame(frame);
        put_text("vibration pack replied ");
        put_hex(reply_code(slot++), 2);
        put_char('\n');
    }
    if (save_sent) {
        u32 failed = 0;
        for (u32 i = 0; i <= SAVE_PHASES; ++i) failed += reply_code(slot++) != REPLY_DONE;
        put_frame(frame);
        if (failed) {
            put_text("card: save failed\n");
        } else {
            put_text("card: saved score ");
            put_dec(save_record.score);
            put_text(", frames ");
            put_dec(save_record.frames);
            put_text(", save ");
            put_dec(save_record.saves);
            put_char('\n');
        }
    }
    build_frame_list();
}

void maple_rumble(void) {
    rumble_queued = 1;
}

void maple_save(u32 score, u32 frames) {
    if (!card_present) {
        put_text("card: none, nothing saved\n");
        return;
    }
    memcpy(save_record.magic, SAVE_MAGIC, 16);
    save_record.score = score;
    save_record.frames = frames;
    save_record.saves = ++saves_made;
    save_record.crc = crc32(&save_record, 28, 0);
    save_queued = 1;
}
